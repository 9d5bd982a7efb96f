// The PCG32 random generator (PCG-XSH-RR: 64-bit state, 32-bit output) shared
// by the two remeshers, with the published default state and increment, the
// published seeding and logarithmic jump-ahead.
//
// Header-only. A Pcg32 object is plain data: copy it freely, share it between
// threads only under the owner's lock.
#pragma once

#include <cstdint>

namespace remesh_shared {

struct Pcg32 {
  static constexpr uint64_t DEFAULT_STATE = 0x853c49e6748fea9bULL;
  static constexpr uint64_t DEFAULT_STREAM = 0xda3e39cb94b95bdbULL;
  static constexpr uint64_t MULT = 6364136223846793005ULL;

  uint64_t state = DEFAULT_STATE;
  uint64_t inc = DEFAULT_STREAM;

  // Restarts the generator from `initstate` on the stream `initseq`.
  void seed(uint64_t initstate, uint64_t initseq = 1u) {
    state = 0u;
    inc = (initseq << 1u) | 1u;
    next_uint();
    state += initstate;
    next_uint();
  }

  uint32_t next_uint() {
    uint64_t old = state;
    state = old * MULT + inc;
    uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
    uint32_t rot = static_cast<uint32_t>(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((~rot + 1u) & 31));
  }

  // Uniform in [0, bound), unbiased by rejection.
  uint32_t next_uint(uint32_t bound) {
    uint32_t threshold = (~bound + 1u) % bound;
    for (;;) {
      uint32_t r = next_uint();
      if (r >= threshold) return r % bound;
    }
  }

  // Uniform in [0, 1) from the top 23 bits.
  float next_float() {
    union {
      uint32_t u;
      float f;
    } x;
    x.u = (next_uint() >> 9) | 0x3f800000u;
    return x.f - 1.0f;
  }

  // Moves the state `delta` steps ahead.
  void advance(uint64_t delta) {
    uint64_t cur_mult = MULT, cur_plus = inc, acc_mult = 1u, acc_plus = 0u;
    while (delta > 0) {
      if (delta & 1) {
        acc_mult *= cur_mult;
        acc_plus = acc_plus * cur_mult + cur_plus;
      }
      cur_plus = (cur_mult + 1) * cur_plus;
      cur_mult *= cur_mult;
      delta /= 2;
    }
    state = acc_mult * state + acc_plus;
  }
};

}  // namespace remesh_shared
