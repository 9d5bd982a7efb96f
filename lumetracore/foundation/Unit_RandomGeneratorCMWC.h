// TRandomGeneratorCMWC: complementary-multiply-with-carry generator with 4096
// lags (multiplier 18705). Next: Index := (Index + 1) & 4095;
// t := 18705 * Lags[Index] + Carry; Carry := t >> 32;
// Lags[Index] := 0xFFFFFFFE - low32(t) (mod 2^32); returns it.
// Random(Range): 0 without a step when Range < 2, else (Next & 0x7FFFFFFF) % Range.
// Seeding is the owner's: fill Lags, Carry and Index as wanted.
// Thread safety: none; a state is owned by one thread at a time.
#pragma once

#include <cstdint>

struct TRandomGeneratorCMWC {
  std::uint32_t Lags[4096];
  std::uint32_t Carry;
  std::uint32_t Index;

  std::uint32_t Next() {
    Index = (Index + 1) & 4095u;
    const std::uint64_t t = 18705ull * Lags[Index] + Carry;
    Carry = static_cast<std::uint32_t>(t >> 32);
    Lags[Index] = 0xFFFFFFFEu - static_cast<std::uint32_t>(t);
    return Lags[Index];
  }

  std::int32_t Random(std::int32_t range) {
    if (range < 2) return 0;
    return static_cast<std::int32_t>((Next() & 0x7FFFFFFFu) % static_cast<std::uint32_t>(range));
  }
};
