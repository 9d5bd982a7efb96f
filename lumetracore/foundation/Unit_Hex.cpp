/*
 * Converts byte buffers to hexadecimal text and back. Decoding filters the digits out of the text
 * first and then pairs them, so separators may stand anywhere, even inside a pair.
 */
#include "Unit_Hex.h"

#include <cstring>

namespace {
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string BytesToHex(const void* buffer, std::int32_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  if (count <= 0) return out;
  out.resize(static_cast<std::size_t>(count) * 2);
  const auto* p = static_cast<const unsigned char*>(buffer);
  for (std::int32_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 15];
  }
  return out;
}

void HexToBytes(const std::string& text, void* buffer, std::int32_t count) {
  if (count <= 0) return;
  auto* out = static_cast<unsigned char*>(buffer);
  // Bytes for which the text has no digits keep this zero.
  std::memset(out, 0, static_cast<std::size_t>(count));
  std::string digits;
  for (char c : text)
    if (DigitValue(c) >= 0) digits += c;
  const std::size_t n = text.size() < static_cast<std::size_t>(count) ? text.size() : static_cast<std::size_t>(count);
  for (std::size_t i = 0; i < n; ++i) {
    if (2 * i >= digits.size()) break;
    int v = DigitValue(digits[2 * i]);
    // A last digit without a partner becomes the low half of its byte: "ABC" with count 2 gives
    // AB, 0C.
    if (2 * i + 1 < digits.size()) v = v * 16 + DigitValue(digits[2 * i + 1]);
    out[i] = static_cast<unsigned char>(v);
  }
}
