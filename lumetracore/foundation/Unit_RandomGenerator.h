// The library's one pseudo-random generator: a process-wide MT19937 seeded
// with 0 at the first draw and never reseeded, so that the orientation search
// and the packers repeat their results in a fresh process.
// RandomNext32: the next 32-bit output.
// RandomBelow(N): the high 32 bits of (next output x N), in 0..N-1 (0 for N = 0).
// RandomSingle: next output / 2^32 as a double in [0, 1) (exact).
// Threads: one lock guards the generator, so draws from several threads never
// tear its state; the sequence of one thread alone is the plain MT19937 one.
// Cost: O(1) per draw (plus the lock).
#pragma once

#include <cstdint>

std::uint32_t RandomNext32();
std::uint32_t RandomBelow(std::uint32_t N);
double RandomSingle();
