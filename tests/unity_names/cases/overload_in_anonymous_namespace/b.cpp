#include <string>
#include <string_view>

namespace {

std::string_view Trimmed(std::string_view line) { return line.substr(line.find_first_not_of(' ')); }

}  // namespace

// In one unit with a.cpp, a std::string argument binds to a.cpp's overload.
std::string_view ReadLine(const std::string& line) { return Trimmed(line); }
