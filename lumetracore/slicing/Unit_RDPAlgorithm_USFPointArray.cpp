/*
 * Thins a polyline by splitting index ranges at their farthest point, with the pending ranges on a
 * stack and the outcome left in the caller's mark array, the points themselves unchanged.
 */
#include "Unit_RDPAlgorithm_USFPointArray.h"

#include <cmath>
#include <utility>
#include <vector>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_RDPAlgorithm_USFPointArray";
}

TRDPAlgorithm_USFPointArray::TRDPAlgorithm_USFPointArray(const std::int32_t* points, std::int32_t count,
                                                         float tolerance, std::int32_t* marks, std::int32_t stamp)
    : _points(points), _count(count), _tolerance(tolerance), _marks(marks), _stamp(stamp) {
  LUM_ASSERT(_points != nullptr && _marks != nullptr, kModule);
  LUM_ASSERT(_count > 2, kModule);
  LUM_ASSERT(_tolerance > 0.0f, kModule);
}

void TRDPAlgorithm_USFPointArray::Run() {
  const std::int32_t first = 0, last = _count - 1;
  LUM_ASSERT(first < last, kModule);
  // Dropped points keep their old marks, so Stamp must differ from what the array already holds.
  _marks[first] = _stamp;
  _marks[last] = _stamp;
  std::vector<std::pair<std::int32_t, std::int32_t>> ranges{{first, last}};
  while (!ranges.empty()) {
    const auto [a, b] = ranges.back();
    ranges.pop_back();
    std::int32_t best = -1;
    float bestDistance = -1.0f;
    // Differences in 64 bits first: int32 grid values may lie far apart.
    const std::int64_t ax = _points[2 * a], ay = _points[2 * a + 1];
    const float bax = static_cast<float>(_points[2 * b] - ax), bay = static_cast<float>(_points[2 * b + 1] - ay);
    const float len = std::sqrt(bax * bax + bay * bay);
    for (std::int32_t i = a + 1; i < b; ++i) {
      const float pax = static_cast<float>(_points[2 * i] - ax), pay = static_cast<float>(_points[2 * i + 1] - ay);
      // The cross product is a parallelogram's area, so dividing by its base gives the height:
      // with a (0, 0), b (10, 0) and a point (4, 3) it is |3 x 10 - 4 x 0| / 10 = 3.
      const float d = len == 0.0f ? std::sqrt(pax * pax + pay * pay) : std::fabs(pay * bax - pax * bay) / len;
      if (d > bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
    // Neighbouring ends have no point between them, so best stays -1 and the range is finished.
    if (best < 0 || !(bestDistance >= _tolerance)) continue;
    _marks[best] = _stamp;
    ranges.push_back({best, b});
    ranges.push_back({a, best});
  }
}
