/*
 * Holds the process-wide entry-point table and answers version questions by splitting the text
 * from its GetString entry. The text is queried and parsed again on each call, so a changed table
 * takes effect at once.
 */
#include "Unit_OGLfacility.h"

#include <charconv>
#include <cstring>

TOGLEntryPoints& OGLEntryPoints() {
  static TOGLEntryPoints table;
  return table;
}

std::vector<std::string> OGLVersionParts() {
  std::vector<std::string> parts;
  const auto& gl = OGLEntryPoints();
  if (!gl.GetString) return parts;
  const auto* text = reinterpret_cast<const char*>(gl.GetString(ogl::GL_VERSION));
  if (!text) return parts;
  std::string current;
  // "4.6.0 Build 12" gives "4", "6", "0", "Build", "12".
  for (const char* p = text; *p; ++p) {
    if (*p == '.' || *p == ' ') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current.push_back(*p);
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

namespace {
// The whole part must be a number in int range: "6x" fails.
bool ReadInt(const std::string& s, int& value) {
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, value);
  return ec == std::errc() && ptr == end;
}
}  // namespace

bool OGLVersionAtLeast(int Major, int Minor, std::size_t MinParts) {
  const auto parts = OGLVersionParts();
  // The second test protects parts[1] when MinParts is below 2.
  if (parts.size() < MinParts || parts.size() < 2) return false;
  int major = 0, minor = 0;
  if (!ReadInt(parts[0], major) || !ReadInt(parts[1], minor)) return false;
  // The minor counts only for equal majors: 4.1 satisfies 3.3, 3.2 does not.
  return major > Major || (major == Major && minor >= Minor);
}

int OGLMajorVersion() {
  const auto parts = OGLVersionParts();
  int major = 0;
  if (parts.empty() || !ReadInt(parts[0], major)) return -1;
  return major;
}
