/*
 * Converts numbers to and from text without consulting the process locale. The two Try functions
 * do all the parsing and report failure by returning false; the strict readers turn that into
 * EConvertError and the lenient ones into the caller's default. Float output takes rounded digits
 * and an exponent from to_chars, then places the decimal point itself.
 */
#include "Unit_Conversions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <stdlib.h>
#include <system_error>

namespace {

[[noreturn]] void InvalidInteger(std::string_view text) {
  throw EConvertError("\"" + std::string(text) + "\" is an invalid integer");
}

[[noreturn]] void InvalidFloat(std::string_view text) {
  throw EConvertError("\"" + std::string(text) + "\" is an invalid float");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool TryStrToInt(std::string_view text, std::int32_t& out) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::string_view s = text.substr(i);
  if (s.empty()) return false;
  if (s[0] == '$') {
    s.remove_prefix(1);
    // Sixteen digits fill the 64-bit accumulator exactly, so the shift loses nothing. Leading
    // zeros pass, larger values fail the 32-bit check below, and "$FFFFFFFF" reads as -1.
    if (s.empty() || s.size() > 16) return false;
    std::uint64_t v = 0;
    for (char c : s) {
      int h = HexValue(c);
      if (h < 0) return false;
      v = (v << 4) | static_cast<std::uint64_t>(h);
    }
    if (v > 0xFFFFFFFFull) return false;
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
  }
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::int64_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
    // The limit is one above INT32_MAX so that "-2147483648" gets through; the range check after
    // the sign is applied rejects the positive form. Stopping here also keeps long digit strings
    // from overflowing v.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

bool TryStrToFloat(std::string_view text, double& out) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  std::string_view s = text.substr(b, e - b);
  // Shape check: [+-] digits [. digits] [(e|E) [+-] digits], at least one mantissa digit.
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::size_t mantissaStart = i;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." alone fails.
  int digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    int expDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != s.size()) return false;
  double v = 0;
  // from_chars rejects a leading "+", so the sign is left out here and applied at the end. It
  // would accept "inf" and "nan", which the shape check has already turned away.
  std::string_view body = s.substr(mantissaStart);
  auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // This code covers both overflow and underflow and leaves v unset, so strtod_l tells them apart:
  // "1e-400" comes back as 0 and is accepted, "1e400" as infinity and is refused.
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is not a number of this library.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    // strtod_l needs a terminating null, which a string_view does not guarantee.
    std::string copy(body);
    v = strtod_l(copy.c_str(), nullptr, cLocale);
    if (!std::isfinite(v) || std::fabs(v) >= 1.0) return false;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return false;
  }
  out = negative ? -v : v;
  return true;
}

}  // namespace

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Also catches negative zero, which would otherwise come out as "-0".
  if (value == 0) return "0";
  // d.dddddddddddddde+XX: exactly 15 significant digits.
  char buf[64];
  // Precision 14 counts the digits after the point; the one before it makes 15.
  auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific, 14);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t ePos = sci.find('e');
  std::string digits;
  digits += sci[0];
  // Skips the point, leaving bare digits: 2.5 arrives as "2.50000000000000e+00" and ends as "25"
  // with exponent 0 once the zeros are trimmed.
  digits += std::string(sci.substr(2, ePos - 2));
  int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  if (exponent >= -5 && exponent <= 14) {
    if (exponent < 0) {
      out += "0.";
      // For 0.00125 the digits are "125" and the exponent is -3, so two zeros go between "0." and
      // the digits.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= intDigits) {
        out += digits;
        // Restores trimmed zeros: 1500 has digits "15" and exponent 3, so four integer digits are
        // needed and two zeros are added.
        out.append(intDigits - digits.size(), '0');
      } else {
        out += digits.substr(0, intDigits);
        out += '.';
        out += digits.substr(intDigits);
      }
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'E';
    // Printing the parsed number drops the plus sign and padding, so "e-07" becomes "E-7".
    out += std::to_string(exponent);
  }
  return out;
}

std::string FloatToStrFixed(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // The longest result is a sign, 309 integer digits, a point and 18 decimals, 329 characters in
  // all, so to_chars always has room.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

std::string BoolToStr(bool value) { return value ? "1" : "0"; }

std::int32_t StrToInt(std::string_view text) {
  std::int32_t v = 0;
  if (!TryStrToInt(text, v)) InvalidInteger(text);
  return v;
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t defaultValue) {
  std::int32_t v = 0;
  return TryStrToInt(text, v) ? v : defaultValue;
}

double StrToFloat(std::string_view text) {
  double v = 0;
  if (!TryStrToFloat(text, v)) InvalidFloat(text);
  return v;
}

double StrToFloatDef(std::string_view text, double defaultValue) {
  double v = 0;
  return TryStrToFloat(text, v) ? v : defaultValue;
}

bool StrToBool(std::string_view text) { return text == "1" || text == "true"; }
