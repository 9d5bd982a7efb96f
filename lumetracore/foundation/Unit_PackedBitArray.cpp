/*
 * Stores flags in 32-bit words, finding each by word and bit offset: index 37 is bit 5 of word 1.
 */
#include "Unit_PackedBitArray.h"

#include <algorithm>

#include "Unit_Exceptions.h"

namespace {
[[noreturn]] void InvalidBit() { throw EGeneralException("invalid bit index"); }
}  // namespace

bool TPackedBitArray::GetBit(std::uint32_t index) const {
  if (index >= Capacity()) InvalidBit();
  return (_words[index / 32] >> (index % 32)) & 1u;
}

void TPackedBitArray::SetBit(std::uint32_t index, bool value) {
  if (index >= Capacity()) InvalidBit();
  std::uint32_t& w = _words[index / 32];
  const std::uint32_t mask = 1u << (index % 32);
  // Toggles only when the stored bit differs from the wanted value.
  if (((w & mask) != 0) != value) w ^= mask;
}

void TPackedBitArray::SetSize(std::uint32_t bitCount) {
  // Widened before adding 31, so the largest bit counts cannot wrap.
  const std::size_t words = (static_cast<std::size_t>(bitCount) + 31) / 32;
  _words.resize(words, 0u);
}

void TPackedBitArray::ClearAll() { std::fill(_words.begin(), _words.end(), 0u); }
