/*
 * Clips the hatches of one layer against its closed contours by way of the polygon-tools library.
 * Calculate copies hatches and contours into two path sets of a session, clips the first by the
 * second into a third, and reads that back as plain floats. Target hatches are added only after
 * the session has been released, so no library call can fail once the target starts to change.
 */
#include "Unit_QGS_SingleSlice_HatchCutting.h"

#include <algorithm>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_PolygonToolsSession.h"

namespace {
constexpr const char* kModule = "Unit_QGS_SingleSlice_HatchCutting";
}

TQGS_SingleSliceHatchCutting::TQGS_SingleSliceHatchCutting(TQGS_Slice* source, bool ownsSource, TQGS_Slice* target,
                                                           bool ownsTarget, TQlo2dPolygonToolsLibrary* library,
                                                           bool keepInside, float tolerance)
    : TQGS_SingleSlicePointCalculation(source, ownsSource, target, ownsTarget),
      Library(library),
      KeepInside(keepInside),
      Tolerance(tolerance) {
  LUM_ASSERT(library != nullptr, kModule);
  LUM_ASSERT(tolerance > 0.0f, kModule);
}

void TQGS_SingleSliceHatchCutting::Calculate() {
  LUM_ASSERT(Library != nullptr, kModule);
  const std::int32_t hatches = _source->GetHatchCount();
  if (hatches == 0) return;
  TPolygonToolsSession session(Library);
  std::vector<float> xy;
  xy.reserve(4 * static_cast<std::size_t>(hatches));
  // Four floats per hatch, in the order x1, y1, x2, y2; the result is read back in the same
  // layout.
  for (std::int32_t i = 0; i < hatches; ++i) {
    const TQGS_SliceHatch* h = _source->GetHatch(i);
    xy.insert(xy.end(), {h->x1, h->y1, h->x2, h->y2});
  }
  void* hatchSet = session.CreatePathSet();
  TQlo2dPolygonToolsLibrary::CheckResult(
      session.Entry<zir_create_hatch_paths_t>(Library->zir_create_hatch_paths)(hatchSet, xy.data(), hatches));
  void* contourSet = session.CreatePathSet();
  const auto createPath = session.Entry<zir_create_path_t>(Library->zir_create_path);
  for (std::int32_t c = 0; c < _source->GetContourCount(); ++c) {
    const TQGS_SlicePolyline* contour = _source->GetContour(c);
    // An open contour bounds no region, so it is left out of the clip set.
    if (!_source->IsContourClosed(contour, Tolerance)) continue;
    xy.clear();
    for (std::int32_t k = 0; k < contour->count; ++k) {
      const TQGS_SlicePoint* p = _source->GetContourPoint(contour, k);
      xy.insert(xy.end(), {p->x, p->y});
    }
    TQlo2dPolygonToolsLibrary::CheckResult(createPath(contourSet, xy.data(), contour->count, -1));
  }
  void* resultSet = session.CreatePathSet();
  // The KeepInside flag travels as an integer: -1 when set, 0 when clear.
  TQlo2dPolygonToolsLibrary::CheckResult(session.Entry<zir_clip_paths_t>(Library->zir_clip_paths)(
      hatchSet, contourSet, resultSet, KeepInside ? -1 : 0));
  const auto getHatches = session.Entry<zir_get_hatch_paths_t>(Library->zir_get_hatch_paths);
  std::int32_t count = 0;
  // The first call passes no buffer and only asks for the count; the second fills a buffer of that
  // size. The min keeps the loop below inside xy should the second call report more.
  TQlo2dPolygonToolsLibrary::CheckResult(getHatches(resultSet, nullptr, &count));
  if (count > 0) {
    const std::int32_t capacity = count;
    xy.assign(4 * static_cast<std::size_t>(capacity), 0.0f);
    TQlo2dPolygonToolsLibrary::CheckResult(getHatches(resultSet, xy.data(), &count));
    count = std::min(count, capacity);
  }
  // From here on only xy is read, which holds copies of the coordinates; hatch 3, for example,
  // starts at float 12.
  session.Release();
  for (std::int32_t i = 0; i < count; ++i) {
    const float* h = xy.data() + 4 * static_cast<std::size_t>(i);
    _target->AddHatch(h[0], h[1], h[2], h[3], nullptr);
  }
}
