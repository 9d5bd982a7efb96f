/*
 * Builds a contour graph from raw offset polygons in the constructor and reduces it to boundary
 * contours in Execute, which needs only the stored graph and resolution.
 */
#include "Unit_BoolOpsOffset2D.h"

#include <cmath>

#include "Unit_FastIntegerList.h"

namespace {
constexpr const char* kModule = "Unit_BoolOpsOffset2D";
}  // namespace

TBoolOpsOffset2D::TBoolOpsOffset2D(const TRawOffset2D* rawOffset) {
  LUM_ASSERT(rawOffset != nullptr, kModule);
  _resolution = rawOffset->Resolution();
  _graph = std::make_unique<TGraphContainer>(true, true);
  TGraphContainer& graph = *_graph;
  for (std::int32_t c = 0; c < rawOffset->ContourCount(); ++c) {
    TFastIntegerList list;
    rawOffset->GetOffsetContour(c, list);
    const std::int32_t n = list.Count() / 2;
    if (n == 0) continue;
    const auto at = [&](std::int64_t i) {
      const auto k = static_cast<std::int32_t>(2 * i);
      return TBoolOpsGridPoint{list.GetItem(k), list.GetItem(k + 1)};
    };
    // Cut points are rounded back to whole grid units: from x = 0 to 3000001 with h = 2, j = 1
    // gives 1000000.33, stored as 1000000.
    AddGraphPolygon(graph, n, at, false, -1, [&](std::int64_t ia, std::int64_t ib, std::int64_t j, std::int64_t h) {
      const TBoolOpsGridPoint a = at(ia), b = at(ib);
      return TBoolOpsGridPoint{
          static_cast<std::int64_t>(std::nearbyint(CutPieceAt(static_cast<double>(a.x), static_cast<double>(b.x), j, h))),
          static_cast<std::int64_t>(std::nearbyint(CutPieceAt(static_cast<double>(a.y), static_cast<double>(b.y), j, h)))};
    });
  }
  graph.ComputeAllLineDeltas();
  // Equal points merge through the tree, so it stays on until the last polygon is loaded; the
  // intersection asserts that it is off.
  graph.SetPointTreeEnabled(false);
}

TBoolOpsOffset2D::~TBoolOpsOffset2D() = default;

void TBoolOpsOffset2D::Execute(TQGS_Slice* target, std::int32_t outsideMax, std::int32_t insideMin) {
  LUM_ASSERT(_graph != nullptr && target != nullptr && !_executed, kModule);
  // Set before the work, so a run that throws cannot be repeated on the already split graph.
  _executed = true;
  IntersectClassifyWrite<EBoolOpsOffset2D>(*_graph, _resolution, target, outsideMax, insideMin);
}
