/*
 * Turns slice contours into lines of one planar graph and has that graph's outcome written to a
 * target slice. Coordinates are scaled by the inverse resolution, rounded to integers and entered
 * as polygons, layer after layer, into the same graph, so equal grid points of different layers
 * meet. Splitting, winding classification and output happen in a shared template once the graph is
 * full. The _executed flag therefore bars both adding and a second run after Execute has begun.
 */
#include "Unit_BoolOpsSlice.h"

#include <cmath>
#include <vector>

namespace {
constexpr const char* kModule = "Unit_BoolOpsSlice";

// Nearest grid integer of v x inverse resolution, halves to even; false when
// not finite or beyond the grid limit.
bool Snap(double v, double invResolution, std::int64_t& out) {
  const double r = std::nearbyint(v * invResolution);
  // The test is negated so that NaN, which fails both comparisons, is refused along with
  // infinities, and the cast below stays defined. With resolution 0.5, v = 1.25 becomes 2.5 and
  // snaps to 2.
  if (!(r >= -static_cast<double>(kBoolOpsGridLimit) && r <= static_cast<double>(kBoolOpsGridLimit))) return false;
  out = static_cast<std::int64_t>(r);
  return true;
}

struct TSnapped {
  TBoolOpsGridPoint Grid;
  // Kept unrounded because intermediate points of a long line are computed from these values and
  // snapped afterwards.
  double X, Y;  // slice units
};
}  // namespace

TBoolOpsSlice::TBoolOpsSlice(double resolution) : _resolution(resolution), _invResolution(1.0 / resolution) {
  // The inverse is tested as well: a tiny denormal resolution is positive and finite, yet its
  // inverse overflows to infinity.
  if (!(resolution > 0.0 && std::isfinite(resolution) && std::isfinite(_invResolution)))
    throw EBoolOpsSlice("Grid resolution must be a positive finite number.");
  _graph = std::make_unique<TGraphContainer>(true, true);
}

TBoolOpsSlice::~TBoolOpsSlice() = default;

void TBoolOpsSlice::AddSlice(const TQGS_Slice* slice, bool reversed, std::int32_t tag) {
  if (slice == nullptr) return;
  LUM_ASSERT(_graph != nullptr && !_executed, kModule);
  // Snap the whole layer first, so that a bad coordinate adds nothing.
  std::vector<std::vector<TSnapped>> contours(static_cast<std::size_t>(slice->GetContourCount()));
  for (std::int32_t c = 0; c < slice->GetContourCount(); ++c) {
    const TQGS_SlicePolyline* contour = slice->GetContour(c);
    LUM_ASSERT(contour != nullptr, kModule);
    auto& pts = contours[static_cast<std::size_t>(c)];
    pts.reserve(static_cast<std::size_t>(contour->count));
    for (std::int32_t i = 0; i < contour->count; ++i) {
      const TQGS_SlicePoint* p = slice->GetContourPoint(contour, i);
      TSnapped s{{0, 0}, p->x, p->y};
      if (!Snap(s.X, _invResolution, s.Grid.x) || !Snap(s.Y, _invResolution, s.Grid.y))
        throw EBoolOpsSlice("Contour coordinate is not finite or exceeds the grid range.");
      pts.push_back(s);
    }
  }

  const double inv = _invResolution;
  for (const auto& pts : contours) {
    AddGraphPolygon(
        *_graph, static_cast<std::int64_t>(pts.size()), [&](std::int64_t i) { return pts[static_cast<std::size_t>(i)].Grid; },
        reversed, tag, [&](std::int64_t ia, std::int64_t ib, std::int64_t j, std::int64_t h) {
          const TSnapped& a = pts[static_cast<std::size_t>(ia)];
          const TSnapped& b = pts[static_cast<std::size_t>(ib)];
          TBoolOpsGridPoint g{0, 0};
          // Between two snapped end points: always within the limit.
          Snap(CutPieceAt(a.X, b.X, j, h), inv, g.x);
          Snap(CutPieceAt(a.Y, b.Y, j, h), inv, g.y);
          return g;
        });
  }
}

void TBoolOpsSlice::Execute(TQGS_Slice* target, std::int32_t outsideMax, std::int32_t insideMin) {
  LUM_ASSERT(_graph != nullptr && target != nullptr && !_executed, kModule);
  _executed = true;
  _graph->ComputeAllLineDeltas();
  // With the lookup off, any point added from here on gets its own id, even at coordinates already
  // present.
  _graph->SetPointTreeEnabled(false);
  IntersectClassifyWrite<EBoolOpsSlice>(*_graph, _resolution, target, outsideMax, insideMin);
}
