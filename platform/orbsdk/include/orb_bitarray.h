// BitArray: a resizable set of flags by index.
// Reading or writing a bit outside [0, GetSize()) raises
// OrbSDK::Util::TabOutOfRangeException. Cost: O(1) per bit, O(n/64) for
// whole-set operations. Thread safety: none.
#pragma once

#include <cstdint>
#include <vector>

#include "orb_export.h"

class ORBSDK_API BitArray {
 public:
  BitArray() = default;
  explicit BitArray(int n) { SetSize(n); }

  int GetSize() const { return _size; }
  // Resizes; with save the existing bits are kept, new bits are clear.
  void SetSize(int n, int save = 0);
  void Set(int i);
  void Set(int i, bool value);
  void Clear(int i);
  bool operator[](int i) const;
  void SetAll();
  void ClearAll();
  int NumberSet() const;
  bool IsEmpty() const { return NumberSet() == 0; }
  bool AnyBitSet() const { return NumberSet() != 0; }

  BitArray operator~() const;
  BitArray& operator|=(const BitArray& o);
  BitArray& operator&=(const BitArray& o);
  bool operator==(const BitArray& o) const;

 private:
  void check(int i) const;
  void trim();

  int _size = 0;
  std::vector<std::uint64_t> _words;
};
