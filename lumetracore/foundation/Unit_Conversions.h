// Number texts of the mesh library, independent of the process locale.
// Writing: Int32 in decimal; floats rounded to 15 significant digits in plain
// notation for decimal exponents -5..14 (and zero), otherwise as mantissa "E"
// exponent (1E-6, 1.5E20); a fixed form with N decimals (N capped at 18).
// Reading: strict conversions raise EConvertError with the text in double
// quotes followed by " is an invalid integer" / " is an invalid float".
// Cost: linear in the text length. Thread safety: stateless, safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Unit_Exceptions.h"

class EConvertError : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

std::string IntToStr(std::int64_t value);
// Default float form ("2.5", "100", "0.0001", "1E-6", "-2.25E-7", "1.5E20").
std::string FloatToStr(double value);
// Fixed form: exactly Decimals digits after the point (0..18; above 18 counts as 18).
std::string FloatToStrFixed(double value, int decimals);
// "1" / "0".
std::string BoolToStr(bool value);

// Strict integer: leading spaces/tabs skipped; decimal with optional sign, or
// "$" and hexadecimal digits (32 bits, read as two's complement); nothing after.
std::int32_t StrToInt(std::string_view text);
// Strict float: blanks (code <= 32) around the number ignored; '.' separator,
// optional exponent, no grouping, no "inf"/"nan".
double StrToFloat(std::string_view text);
// Lenient float: Default on a bad text.
double StrToFloatDef(std::string_view text, double defaultValue);
// Lenient integer: Default on a bad text.
std::int32_t StrToIntDef(std::string_view text, std::int32_t defaultValue);
// True exactly for "1" and "true".
bool StrToBool(std::string_view text);
