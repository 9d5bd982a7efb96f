// Polygon sets of the contour benchmarks, in grid units of 0.001: random
// star-shaped 64-gons over a square about three layers deep, and a spiky
// self-intersecting star going three times around.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace contour_bench {

using Contour = std::vector<std::pair<std::int64_t, std::int64_t>>;

// n random 64-gons of radius 0.5 to 1.5 mm.
inline std::vector<Contour> RandomPolygons(int n) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double side = std::sqrt(n * std::numbers::pi / 3.0) * 1000.0;
  std::vector<Contour> out;
  for (int i = 0; i < n; ++i) {
    const double cx = unit(rng) * side, cy = unit(rng) * side, r = 500.0 + unit(rng) * 1000.0;
    Contour c;
    for (int k = 0; k < 64; ++k) {
      const double a = 2 * std::numbers::pi * (k + 0.8 * unit(rng)) / 64, rr = r * (0.6 + 0.4 * unit(rng));
      c.push_back({std::llround(cx + rr * std::cos(a)), std::llround(cy + rr * std::sin(a))});
    }
    out.push_back(std::move(c));
  }
  return out;
}

// n points alternating between radius 30 and 50 mm; with n prime to 3 no two
// points meet.
inline std::vector<Contour> Star(int n) {
  Contour c;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * 3.0 * i / n, r = (i % 2 ? 30000.0 : 50000.0);
    c.push_back({std::llround(r * std::cos(a)), std::llround(r * std::sin(a))});
  }
  return {c};
}

// Three stars of n points each (as above), turned by 0, 1/3 and 2/3 of a
// spike against each other: the spikes of different stars cross everywhere.
inline std::vector<Contour> ThreeStars(int n) {
  std::vector<Contour> out;
  for (int s = 0; s < 3; ++s) {
    Contour c;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * std::numbers::pi * (3.0 * i + s / 3.0) / n, r = (i % 2 ? 30000.0 : 50000.0);
      c.push_back({std::llround(r * std::cos(a)), std::llround(r * std::sin(a))});
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace contour_bench
