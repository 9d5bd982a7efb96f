/*
 * Looks up the user's documents folder in the environment, XDG_DOCUMENTS_DIR before HOME, and
 * hands it back as a wide string without trailing slashes.
 */
#include "oscompat_known_folders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace oscompat {

namespace {
std::wstring widen(const std::string& s) {
  return std::filesystem::path(s).wstring();
}
}  // namespace

bool GetDocumentsFolder(std::wstring& path) {
  path.clear();
  if (const char* xdg = std::getenv("XDG_DOCUMENTS_DIR"); xdg != nullptr && *xdg != '\0') {
    path = widen(xdg);
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    std::error_code ec;
    const std::filesystem::path docs = std::filesystem::path(home) / "Documents";
    // Only the HOME guess is checked on disk; XDG_DOCUMENTS_DIR is taken as it stands.
    if (!std::filesystem::is_directory(docs, ec)) return false;
    path = docs.wstring();
  } else {
    return false;
  }
  while (path.size() > 1 && path.back() == L'/') path.pop_back();
  return true;
}

}  // namespace oscompat
