/*
 * Orders two strings by their first differing byte, widened to the whole character around it so
 * that collation sees characters and not fragments. If either side fails to decode there, the raw
 * bytes decide.
 */
#include "Unit_StringOrder.h"

#include <cwchar>

namespace {

// Decodes the UTF-8 character that holds byte `at`; false when invalid.
bool CharAt(const std::string& s, std::size_t at, char32_t& cp) {
  // The differing byte may lie inside a character: "é" (C3 A9) and "è" (C3 A8) differ at index 1,
  // so the scan steps back to C3. Three steps are enough for a four-byte sequence.
  std::size_t start = at;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && at - start < 3) --start;
  auto b0 = static_cast<unsigned char>(s[start]);
  std::size_t len;
  if (b0 < 0x80) {
    cp = b0;
    return start == at;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return false;
  }
  if (start + len > s.size() || at >= start + len) return false;
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[start + i]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Smallest code point allowed per length; C0 80 decodes to 0, below 0x80, and is rejected as
  // overlong.
  static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  return true;
}

}  // namespace

std::int32_t CompareUTF8Keys(const std::string& a, const std::string& b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  char32_t ca, cb;
  if (CharAt(a, i, ca) && CharAt(b, i, cb)) {
    wchar_t wa[2] = {static_cast<wchar_t>(ca), 0};
    wchar_t wb[2] = {static_cast<wchar_t>(cb), 0};
    int c = std::wcscoll(wa, wb);
    if (c != 0) return c;
    return ca < cb ? -1 : 1;
  }
  // Unsigned comparison keeps bytes from 0x80 up after ASCII even where char is signed.
  return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
}
