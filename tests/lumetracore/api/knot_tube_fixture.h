// Generated closed meshes shared by the boolean tests: a knotted tube.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace apitest {

using TriSoup = std::vector<std::array<double, 3>>;  // three corners a face

// A closed tube of Around sides along a trefoil knot (Along rings), radius
// Radius, facing outward: the tangent never points along z, so the ring
// frame is periodic. (n, b, tangent) is right-handed and j turns from n to
// b, so the faces run from ring i to ring i + 1 against j.
inline TriSoup KnotTube(int along, int around, double radius) {
  auto curve = [](double t) {
    return std::array<double, 3>{std::sin(t) + 2 * std::sin(2 * t), std::cos(t) - 2 * std::cos(2 * t), -std::sin(3 * t)};
  };
  auto tangent = [](double t) {
    return std::array<double, 3>{std::cos(t) + 4 * std::cos(2 * t), -std::sin(t) + 4 * std::sin(2 * t), -3 * std::cos(3 * t)};
  };
  std::vector<std::array<double, 3>> rings;
  for (int i = 0; i < along; ++i) {
    const double t = 2 * M_PI * i / along;
    const auto c = curve(t);
    auto d = tangent(t);
    const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& x : d) x /= dl;
    // n = d x z, b = d x n
    std::array<double, 3> n{d[1], -d[0], 0.0};
    const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1]);
    for (double& x : n) x /= nl;
    const std::array<double, 3> b{d[1] * n[2] - d[2] * n[1], d[2] * n[0] - d[0] * n[2], d[0] * n[1] - d[1] * n[0]};
    for (int j = 0; j < around; ++j) {
      const double a = 2 * M_PI * j / around;
      rings.push_back({c[0] + radius * (std::cos(a) * n[0] + std::sin(a) * b[0]),
                       c[1] + radius * (std::cos(a) * n[1] + std::sin(a) * b[1]),
                       c[2] + radius * (std::cos(a) * n[2] + std::sin(a) * b[2])});
    }
  }
  TriSoup soup;
  auto at = [&](int i, int j) { return rings[static_cast<std::size_t>((i % along) * around + (j % around))]; };
  for (int i = 0; i < along; ++i)
    for (int j = 0; j < around; ++j) {
      soup.push_back(at(i, j)), soup.push_back(at(i + 1, j + 1)), soup.push_back(at(i + 1, j));
      soup.push_back(at(i, j)), soup.push_back(at(i, j + 1)), soup.push_back(at(i + 1, j + 1));
    }
  return soup;
}

// Moves the soup's box centre to the origin and its box diagonal to 1.
inline TriSoup Normalized(TriSoup soup) {
  std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (const auto& p : soup)
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  const double d = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                             (hi[2] - lo[2]) * (hi[2] - lo[2]));
  for (auto& p : soup)
    for (int k = 0; k < 3; ++k) p[k] = (p[k] - (lo[k] + hi[k]) / 2) / d;
  return soup;
}

}  // namespace apitest
