// The baseline of the bar benchmarks: a closed 5-sided tube of Rings rings
// (radius Radius, from z Length down to 0 at (x, y)) appended to plain point
// and triangle arrays, with fan caps.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace supportbench {

inline void AppendPlainTube(std::vector<std::array<float, 3>>& Points,
                            std::vector<std::array<std::int32_t, 3>>& Triangles, float x, float y, double Length,
                            std::int32_t Rings, double Radius) {
  const auto Base = static_cast<std::int32_t>(Points.size());
  for (std::int32_t r = 0; r < Rings; ++r) {
    const float z = float(Length * (1.0 - double(r) / (Rings - 1)));
    for (int k = 0; k < 5; ++k) {
      const double a = 2.0 * M_PI * k / 5;
      Points.push_back({x + float(Radius * std::cos(a)), y + float(Radius * std::sin(a)), z});
    }
    if (r == 0) continue;
    for (int k = 0; k < 5; ++k) {
      const std::int32_t a = Base + 5 * (r - 1) + k, b = Base + 5 * (r - 1) + (k + 1) % 5;
      Triangles.push_back({a, b, b + 5});
      Triangles.push_back({a, b + 5, a + 5});
    }
  }
  for (int End = 0; End < 2; ++End) {  // fan caps
    const std::int32_t First = Base + (End == 0 ? 0 : 5 * (Rings - 1));
    for (int k = 1; k < 4; ++k) Triangles.push_back({First, First + k, First + k + 1});
  }
}

}  // namespace supportbench
