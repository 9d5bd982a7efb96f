// WStr: the host's wide-character string (wchar_t on Linux) with printf.
// Thread safety: none.
#pragma once

#include <string>

#include "orb_export.h"

class ORBSDK_API WStr {
 public:
  WStr() = default;
  WStr(const wchar_t* s) : _s(s != nullptr ? s : L"") {}
  WStr(std::wstring s) : _s(std::move(s)) {}

  // Formats like swprintf into this string; returns the length.
  int printf(const wchar_t* format, ...);
  const wchar_t* data() const { return _s.c_str(); }
  operator const wchar_t*() const { return _s.c_str(); }
  int Length() const { return static_cast<int>(_s.size()); }
  bool isNull() const { return _s.empty(); }
  const std::wstring& str() const { return _s; }
  std::string ToUTF8() const;
  static WStr FromUTF8(const std::string& s);

  WStr& operator+=(const WStr& o) {
    _s += o._s;
    return *this;
  }
  bool operator==(const WStr& o) const { return _s == o._s; }
  bool operator!=(const WStr& o) const { return _s != o._s; }
  bool operator<(const WStr& o) const { return _s < o._s; }

 private:
  std::wstring _s;
};
