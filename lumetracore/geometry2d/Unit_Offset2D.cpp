/*
 * Converts closed slice contours to integer grid polygons once, then computes their offset
 * outlines on request. The constructor validates the parameters, transforms and snaps the points,
 * and packs them into _points, with _contours holding start and count ranges into it.
 * GetOffsetContour and OffsetContour walk one range and hand each corner with its two neighbours
 * to OffsetVertex, which appends flat x, y pairs through EmitOffsetPoint. WriteToSlice runs the
 * same path and scales the pairs back by the resolution. The stored state stays fixed after
 * construction, so an outline is recomputed on each request.
 */
#include "Unit_Offset2D.h"

#include <algorithm>
#include <cmath>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_Offset2D";
constexpr double kMaxArcSteps = 65536.0;

// Nearest integer, halves to even (the default rounding mode).
bool SnapSingle(float v, std::int32_t limit, std::int32_t& out) {
  const float r = std::nearbyint(v);
  // The range test must precede the cast, because converting an out-of-range float to an integer
  // is undefined. NaN passes both comparisons, so isfinite has to catch it.
  if (!std::isfinite(r) || r < -static_cast<float>(limit) || r > static_cast<float>(limit)) return false;
  out = static_cast<std::int32_t>(r);
  return true;
}

bool SamePoint(const TRawOffset2DPoint& a, const TRawOffset2DPoint& b) { return a.x == b.x && a.y == b.y; }
}  // namespace

TRawOffset2D TRawOffset2D::CreateFromSlice(float resolution, const TQGS_Slice* layer, float offsetX, float offsetY,
                                           float roundness, bool inner) {
  LUM_ASSERT(layer != nullptr, kModule);
  std::vector<const TQGS_SlicePolyline*> contours;
  contours.reserve(static_cast<std::size_t>(layer->GetContourCount()));
  for (std::int32_t i = 0; i < layer->GetContourCount(); ++i) contours.push_back(layer->GetContour(i));
  return TRawOffset2D(resolution, layer, contours, offsetX, offsetY, roundness, inner, TRawOffset2DTransform{});
}

TRawOffset2D::TRawOffset2D(float resolution, const TQGS_Slice* layer,
                           const std::vector<const TQGS_SlicePolyline*>& contours, float offsetX, float offsetY,
                           float roundness, bool inner, const TRawOffset2DTransform& transform)
    : _resolution(resolution), _inner(inner), _roundness(roundness) {
  LUM_ASSERT(resolution > 0.0f, kModule);
  LUM_ASSERT(layer != nullptr, kModule);
  // Written as a negated comparison so that NaN fails too; offsetX < 0 would let it through.
  if (!(offsetX >= 0.0f && offsetY >= 0.0f)) LumetraAssertionFailed("offset is negative", kModule, __LINE__);
  if (!(roundness > 0.0f)) LumetraAssertionFailed("roundness is negative", kModule, __LINE__);
  _offsetX = offsetX / resolution;
  _offsetY = offsetY / resolution;
  constexpr float kOffsetLimit = static_cast<float>(kRawOffsetGridLimit / 2);
  if (!(_offsetX <= kOffsetLimit && _offsetY <= kOffsetLimit))
    throw ERawOffset2D("Offset is not finite or exceeds the grid range.");
  // Returning only here means bad parameters are reported even for an empty contour list.
  if (contours.empty()) return;
  // Both vectors keep this size, but only the first _contourCount and _pointCount entries get
  // filled. The accessors therefore check against the counts, not size().
  _contours.resize(contours.size());
  _points.resize(static_cast<std::size_t>(layer->GetPointCount()));

  const auto& m = transform.m;
  for (const TQGS_SlicePolyline* c : contours) {
    LUM_ASSERT(c != nullptr, kModule);
    if (c->count <= 2 || !layer->IsContourClosed(c, resolution)) continue;
    const TQGS_SlicePoint* first = layer->GetContourPoint(c, 0);
    const TQGS_SlicePoint* last = layer->GetContourPoint(c, c->count - 1);
    // The last point is skipped only when it repeats the first, so that an
    // always-closed contour stored without the repeat keeps its last vertex.
    const bool repeatsFirst = std::hypot(static_cast<double>(last->x) - first->x,
                                         static_cast<double>(last->y) - first->y) < resolution;
    const std::int32_t used = repeatsFirst ? c->count - 1 : c->count;
    const std::int32_t start = _pointCount;
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < used; ++i) {
      const TQGS_SlicePoint* sp = layer->GetContourPoint(c, i);
      const float x = m[0][0] * sp->x + m[0][1] * sp->y + m[0][2];
      const float y = m[1][0] * sp->x + m[1][1] * sp->y + m[1][2];
      TRawOffset2DPoint g{};
      if (!SnapSingle(x / resolution, kRawOffsetGridLimit, g.x) || !SnapSingle(y / resolution, kRawOffsetGridLimit, g.y))
        throw ERawOffset2D("Contour coordinate is not finite or exceeds the grid range.");
      // Compares with the last kept point after snapping, so no zero-length edge reaches
      // OffsetVertex, which asserts on one. At resolution 0.1, x values 1.01 and 1.04 both snap to
      // 10 and merge if y agrees.
      if (n > 0 && SamePoint(g, _points[static_cast<std::size_t>(start + n - 1)])) continue;
      _points[static_cast<std::size_t>(start + n)] = g;
      ++n;
    }
    // The ring also has an edge from last to first, so trailing points that snapped onto the start
    // go as well.
    while (n > 1 && SamePoint(_points[static_cast<std::size_t>(start + n - 1)], _points[static_cast<std::size_t>(start)]))
      --n;
    // _pointCount has not advanced yet, so the next contour overwrites the slots of a dropped one.
    // Two points are enough: they form an edge walked there and back.
    if (n < 2) continue;
    _contours[static_cast<std::size_t>(_contourCount++)] = TRawOffset2DContour{start, n};
    _pointCount += n;
  }
}

const TRawOffset2DContour& TRawOffset2D::GetContour(std::int32_t index) const {
  LUM_ASSERT(index >= 0 && index < _contourCount, kModule);
  return _contours[static_cast<std::size_t>(index)];
}

const TRawOffset2DPoint& TRawOffset2D::GetPoint(std::int32_t index) const {
  LUM_ASSERT(index >= 0 && index < _pointCount, kModule);
  return _points[static_cast<std::size_t>(index)];
}

void TRawOffset2D::OffsetContour(const TRawOffset2DContour& contour, TFastIntegerList& out) const {
  const std::int32_t n = contour.Count;
  LUM_ASSERT(n >= 2 && contour.Start >= 0 && contour.Start + n <= _pointCount, kModule);
  const auto at = [&](std::int32_t i) -> const TRawOffset2DPoint& {
    return _points[static_cast<std::size_t>(contour.Start + i)];
  };
  // Indices wrap around the ring; adding n keeps the left operand of % non-negative. With n = 2,
  // previous and next are the same point.
  for (std::int32_t c = 0; c < n; ++c) OffsetVertex(out, at(c), at((c - 1 + n) % n), at((c + 1) % n));
}

void TRawOffset2D::GetOffsetContour(std::int32_t index, TFastIntegerList& out) const {
  OffsetContour(GetContour(index), out);
}

void TRawOffset2D::WriteToSlice(TQGS_Slice* target) const {
  LUM_ASSERT(target != nullptr, kModule);
  for (std::int32_t i = 0; i < _contourCount; ++i) {
    // A fresh list per contour is needed because GetOffsetContour appends.
    TFastIntegerList list;
    GetOffsetContour(i, list);
    // OffsetVertex is virtual and an override may append nothing; the closing point below needs a
    // first pair.
    if (list.Count() == 0) continue;
    LUM_ASSERT(list.Count() % 2 == 0, kModule);
    TQGS_SlicePolyline* contour = target->AddContour();
    for (std::int32_t k = 0; k < list.Count(); k += 2)
      target->AddPoint(contour, static_cast<float>(list.GetItem(k)) * _resolution,
                       static_cast<float>(list.GetItem(k + 1)) * _resolution, nullptr);
    target->AddPoint(contour, static_cast<float>(list.GetItem(0)) * _resolution,
                     static_cast<float>(list.GetItem(1)) * _resolution, nullptr);
  }
}

void TRawOffset2D::EmitOffsetPoint(TFastIntegerList& out, const TRawOffset2DPoint& p, float nx, float ny) const {
  // Within range by construction: |p| <= 2^30 and |n x offset| stays near 2^29.
  out.Add(static_cast<std::int32_t>(std::nearbyint(nx * _offsetX + static_cast<float>(p.x))));
  out.Add(static_cast<std::int32_t>(std::nearbyint(ny * _offsetY + static_cast<float>(p.y))));
}

void TRawOffset2D::OffsetVertex(TFastIntegerList& out, const TRawOffset2DPoint& current,
                                const TRawOffset2DPoint& previous, const TRawOffset2DPoint& next) const {
  // Widened before subtracting: going from -2^30 to 2^30 gives 2^31, one more than Int32 holds.
  const std::int64_t d1x = std::int64_t{current.x} - previous.x, d1y = std::int64_t{current.y} - previous.y;
  const std::int64_t d2x = std::int64_t{next.x} - current.x, d2y = std::int64_t{next.y} - current.y;
  LUM_ASSERT(d1x != 0 || d1y != 0, kModule);
  LUM_ASSERT(d2x != 0 || d2y != 0, kModule);
  const double len1 = std::hypot(static_cast<double>(d1x), static_cast<double>(d1y));
  const float len2 = std::hypot(static_cast<float>(d2x), static_cast<float>(d2y));
  const float sign = _inner ? -1.0f : 1.0f;
  // The right-hand normal of (dx, dy) is (dy, -dx) / length. An edge (10, 0) gives (0, -1), or (0,
  // 1) when _inner is set.
  const float ninX = sign * static_cast<float>(static_cast<double>(d1y) / len1);
  const float ninY = sign * static_cast<float>(-static_cast<double>(d1x) / len1);
  const float noutX = sign * (static_cast<float>(d2y) / len2);
  const float noutY = sign * (-static_cast<float>(d2x) / len2);
  // Differences reach 2^31, so the products need more than 64 bits.
  __int128 cross = static_cast<__int128>(d1x) * d2y - static_cast<__int128>(d2x) * d1y;
  // Flipping the side swaps convex and concave. Edges (10, 0) then (0, 10) give cross = 100, an
  // arc; with _inner it is -100, a path through the vertex.
  if (_inner) cross = -cross;
  bool concave = cross < 0;
  if (cross == 0) {
    // A zero cross product means parallel edges: a positive dot is a straight run, a negative one
    // a full reversal, which is joined through the vertex.
    const __int128 dot = static_cast<__int128>(d1x) * d2x + static_cast<__int128>(d1y) * d2y;
    LUM_ASSERT(dot != 0, kModule);
    concave = dot < 0;
  }

  EmitOffsetPoint(out, current, ninX, ninY);
  if (concave) {
    out.Add(current.x);
    out.Add(current.y);
  } else {
    const float lenIn = std::hypot(ninX, ninY), lenOut = std::hypot(noutX, noutY);
    std::int64_t steps = 0;
    float angle = 0.0f;
    if (lenIn >= 0.01f && lenOut >= 0.01f) {
      // Rounding can push the cosine just past 1, where acos would return NaN.
      const float c = std::clamp((ninX * noutX + ninY * noutY) / (lenIn * lenOut), -1.0f, 1.0f);
      angle = std::acos(c);
      // Points finer than a grid unit apart along the arc would change
      // nothing; beyond kMaxArcSteps the chords stay within 0.2 grid units of
      // the arc for every offset the grid range admits.
      const double byRoundness = std::floor(static_cast<double>(angle) / _roundness);
      const double byLength = std::floor(static_cast<double>(angle) * std::max(_offsetX, _offsetY));
      // Counts only the points between the two edge normals. A right angle (1.571) with roundness
      // 0.5 and offset 100 gives min(3, 157) = 3. A zero offset gives 0.
      steps = static_cast<std::int64_t>(std::min({byRoundness, byLength, kMaxArcSteps}));
    }
    for (std::int64_t j = 1; j <= steps; ++j) {
      // Dividing by steps + 1 leaves both ends of the arc to the calls outside the loop. Three
      // steps over 1.571 are 0.393 apart, within the roundness of 0.5.
      const float t = angle * static_cast<float>(j) / static_cast<float>(steps + 1);
      const float ct = std::cos(t), st = std::sin(t);
      // An arc is reached on a left turn normally but on a right turn with _inner, so the normal
      // rotates clockwise here and counter-clockwise in the other branch.
      if (_inner)
        EmitOffsetPoint(out, current, ct * ninX + st * ninY, ct * ninY - st * ninX);
      else
        EmitOffsetPoint(out, current, ct * ninX - st * ninY, st * ninX + ct * ninY);
    }
  }
  // Emitted for convex and concave corners alike; it starts the offset of the outgoing edge, which
  // the next vertex's first point ends.
  EmitOffsetPoint(out, current, noutX, noutY);
}
