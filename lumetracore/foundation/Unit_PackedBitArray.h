// TPackedBitArray: one flag per index in 32-bit words (bit i is bit i % 32 of
// word i / 32). Capacity is rounded up to whole words; indices at or beyond
// it raise "invalid bit index". Thread safety: none.
#pragma once

#include <cstdint>
#include <vector>

class TPackedBitArray {
 public:
  explicit TPackedBitArray(std::uint32_t bitCount) { SetSize(bitCount); }

  bool GetBit(std::uint32_t index) const;
  void SetBit(std::uint32_t index, bool value);
  // Keeps the bits that still fit; new bits are clear.
  void SetSize(std::uint32_t bitCount);
  void ClearAll();
  std::uint32_t Capacity() const { return static_cast<std::uint32_t>(_words.size()) * 32u; }

 private:
  std::vector<std::uint32_t> _words;
};
