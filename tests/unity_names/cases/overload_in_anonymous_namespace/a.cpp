/*
 * Returns a line without its leading spaces, as a new string; leading tabs stay.
 */
#include <string>

namespace {

std::string Trimmed(const std::string& line) { return line.substr(line.find_first_not_of(' ')); }

}  // namespace

std::string ReadScene(const std::string& line) { return Trimmed(line); }
