/*
 * Selects the points of a contour that must stay. The constructor chooses two anchor points, and
 * Execute keeps them and simplifies the run between them, plus the run back to the start for a
 * closed contour. Simplify splits a run at its farthest point until the rest lies within the
 * tolerance.
 */
#include "Unit_RDPAlgorithm2.h"

#include <cmath>
#include <utility>
#include <vector>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_RDPAlgorithm2";
}  // namespace

TQGS_RDPAlgorithm::TQGS_RDPAlgorithm(const TQGS_Slice* layer, const TQGS_SlicePolyline* contour, float tolerance)
    : _layer(layer), _contour(contour), _tolerance(tolerance) {
  LUM_ASSERT(layer != nullptr, kModule);
  LUM_ASSERT(contour != nullptr, kModule);
  const std::int32_t n = contour->count;
  if (n > 0 && layer->IsContourClosed(contour, tolerance)) {
    _open = false;
    std::int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    const auto p = [&](std::int32_t i) { return layer->GetContourPoint(contour, i); };
    for (std::int32_t i = 1; i < n; ++i) {
      const TQGS_SlicePoint* q = p(i);
      if (q->x < p(minX)->x) minX = i;
      if (q->y < p(minY)->y) minY = i;
      if (q->x > p(maxX)->x) maxX = i;
      if (q->y > p(maxY)->y) maxY = i;
    }
    // Splitting along the longer extent gives the first chords two points that lie well apart.
    if (p(maxY)->y - p(minY)->y > p(maxX)->x - p(minX)->x) {
      _startIndex = minY;
      _endIndex = maxY;
    } else {
      _startIndex = minX;
      _endIndex = maxX;
    }
  } else {
    _startIndex = 0;
    _endIndex = n > 0 ? n - 1 : 0;
  }
}

void TQGS_RDPAlgorithm::Execute() {
  _kept.Clear();
  if (_contour->count == 0) return;
  _kept.Add(_startIndex);
  _kept.Add(_endIndex);
  Simplify(_startIndex, _endIndex);
  if (!_open) Simplify(_endIndex, _startIndex);
  // Points are added in the order the runs are split, not in contour order, so sorting is needed.
  _kept.Sort(false);
}

void TQGS_RDPAlgorithm::Simplify(std::int32_t a, std::int32_t b) {
  const std::int64_t n = _contour->count;
  LUM_ASSERT(n > 0, kModule);
  std::int64_t end = b;
  // Unwraps the run so that its indices only rise: with n = 10, a = 7 and b = 2 the end becomes
  // 12, and inner indices 8 to 11 map back to 8, 9, 0, 1.
  if (end < a) end += n;
  if (end == a) return;
  LUM_ASSERT(a < end, kModule);
  const auto point = [&](std::int64_t i) { return _layer->GetContourPoint(_contour, static_cast<std::int32_t>(i % n)); };
  std::vector<std::pair<std::int64_t, std::int64_t>> runs{{a, end}};
  while (!runs.empty()) {
    const auto [ra, rb] = runs.back();
    runs.pop_back();
    if (rb - ra < 2) continue;
    const TQGS_SlicePoint* pa = point(ra);
    const TQGS_SlicePoint* pb = point(rb);
    const float cx = pb->x - pa->x, cy = pb->y - pa->y;
    const float len = std::sqrt(cx * cx + cy * cy);
    // Starting below 0 lets even a point at distance 0 become the farthest.
    float best = -1.0f;
    std::int64_t farthest = ra + 1;
    for (std::int64_t k = ra + 1; k < rb; ++k) {
      const TQGS_SlicePoint* q = point(k);
      const float dx = q->x - pa->x, dy = q->y - pa->y;
      // The cross product over the chord length is the distance to the chord's line: for a chord
      // from (0, 0) to (4, 0) and the point (2, 3) it is 12 / 4 = 3.
      const float d = len > 0.0f ? std::fabs(dy * cx - dx * cy) / len : std::sqrt(dx * dx + dy * dy);
      if (d > best) {
        best = d;
        farthest = k;
      }
    }
    if (_tolerance > best) continue;
    _kept.Add(static_cast<std::int32_t>(farthest % n));
    // Both parts share the split point as an end, and ends are never tested again, so its index is
    // added once.
    runs.emplace_back(farthest, rb);
    runs.emplace_back(ra, farthest);
  }
}
