/*
 * Each helper draws through RandomNext32, so integer and floating results all advance the same
 * locked sequence by one step.
 */
#include "Unit_RandomGenerator.h"

#include <mutex>
#include <random>

namespace {

struct TSharedGenerator {
  std::mutex Lock;
  // Seeded explicitly: the standard engine's default seed is 5489.
  std::mt19937 Engine{0u};
};

TSharedGenerator& Shared() {
  static TSharedGenerator generator;
  return generator;
}

}  // namespace

std::uint32_t RandomNext32() {
  TSharedGenerator& g = Shared();
  std::lock_guard<std::mutex> guard(g.Lock);
  return static_cast<std::uint32_t>(g.Engine());
}

std::uint32_t RandomBelow(std::uint32_t N) {
  // Scaling keeps the draw's proportion of the full range: 0x80000000 with N = 10 gives 5.
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(RandomNext32()) * N) >> 32);
}

double RandomSingle() { return static_cast<double>(RandomNext32()) / 4294967296.0; }
