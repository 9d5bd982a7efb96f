/*
 * Formats a single in fixed notation, parses that text back in both precisions, and falls back to
 * nine significant digits when either result differs.
 */
#include "Unit_CoordinateText.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

// The text reads back as Value in single and in double precision.
bool ReadsBack(const char* Begin, const char* End, float Value) {
  float Single = 0.0f;
  double Double = 0.0;
  const auto S = std::from_chars(Begin, End, Single);
  const auto D = std::from_chars(Begin, End, Double);
  return S.ec == std::errc() && S.ptr == End && D.ec == std::errc() && D.ptr == End && Single == Value &&
         static_cast<float>(Double) == Value;
}

}  // namespace

char* QGM_CoordinateText(char* Buffer, float Value, int Digits) {
  char* const Limit = Buffer + kCoordinateTextSize;
  if (std::isfinite(Value)) {
    const auto Fixed = std::to_chars(Buffer, Limit, static_cast<double>(Value), std::chars_format::fixed, Digits);
    // With Digits = 6, 2^-30 becomes 0.000000, which reads back as 0, so 9.31322575e-10 is written
    // instead.
    if (Fixed.ec == std::errc() && ReadsBack(Buffer, Fixed.ptr, Value)) return Fixed.ptr;
  }
  return std::to_chars(Buffer, Limit, static_cast<double>(Value), std::chars_format::general, 9).ptr;
}
