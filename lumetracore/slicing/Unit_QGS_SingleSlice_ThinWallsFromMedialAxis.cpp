/*
 * Turns narrow parts of a layer into hatch lines. Calculate builds the contour tree of the source,
 * then treats each outer contour on its own: the contour and its holes go into an input path set,
 * are healed, and the narrow paths computed from them come back as point lists that are split into
 * hatches. Each outer contour gets its own session, so library state does not carry over from one
 * to the next.
 */
#include "Unit_QGS_SingleSlice_ThinWallsFromMedialAxis.h"

#include <algorithm>
#include <vector>

#include "Unit_PolygonToolsSession.h"
#include "Unit_QGS_ExtractContourTree.h"

namespace {
// Serves both as the healing tolerance and as the tolerance of the narrow-path call.
constexpr float kHealingTolerance = 0.0025f;
constexpr float kNarrowFactor = 0.8f;

// A closed contour as interleaved x, y pairs (closing repetition included).
void AddPath(TPolygonToolsSession& session, void* set, const TQGS_Slice& layer, const TQGS_SlicePolyline* contour,
             std::vector<float>& xy) {
  // The buffer belongs to the caller and is reused between paths to save allocations, so old
  // coordinates must go first.
  xy.clear();
  for (std::int32_t k = 0; k < contour->count; ++k) {
    const TQGS_SlicePoint* p = layer.GetContourPoint(contour, k);
    xy.push_back(p->x);
    xy.push_back(p->y);
  }
  TQlo2dPolygonToolsLibrary::CheckResult(session.Entry<zir_create_path_t>(session.Library->zir_create_path)(
      set, xy.data(), contour->count, -1));
}
}  // namespace

// Looks the library up once, at construction; Calculate keeps using that pointer.
TQGS_SingleSliceThinWallsFromMedialAxis::TQGS_SingleSliceThinWallsFromMedialAxis(TQGS_Slice* source, bool ownsSource,
                                                                                 TQGS_Slice* target, bool ownsTarget,
                                                                                 float wallWidthA, float wallWidthB)
    : TQGS_SingleSliceThinWallsFromMedialAxis(source, ownsSource, target, ownsTarget, wallWidthA, wallWidthB,
                                              GetPolygonToolsLibrary()) {}

TQGS_SingleSliceThinWallsFromMedialAxis::TQGS_SingleSliceThinWallsFromMedialAxis(
    TQGS_Slice* source, bool ownsSource, TQGS_Slice* target, bool ownsTarget, float wallWidthA, float wallWidthB,
    TQlo2dPolygonToolsLibrary* library)
    : TQGS_SingleSlicePointCalculation(source, ownsSource, target, ownsTarget),
      WallWidthA(wallWidthA),
      WallWidthB(wallWidthB),
      _library(library) {}

void TQGS_SingleSliceThinWallsFromMedialAxis::Calculate() {
  if (!PolygonToolsAvailable(_library)) return;
  TSweepLayer sweep(_source);
  // The tree must stay alive through the loop, because outer holds plain pointers to its nodes.
  const std::unique_ptr<TContourRelation> root = sweep.BuildTree();
  std::vector<const TContourRelation*> outer;
  TContourRelation::CollectOuter(root.get(), outer);
  std::vector<float> xy;
  for (const TContourRelation* relation : outer) {
    const TQGS_SlicePolyline* contour = _source->GetContour(relation->ContourIndex);
    if (contour->count <= 2) continue;
    TPolygonToolsSession session(_library);
    TQlo2dPolygonToolsLibrary* lib = _library;
    void* input = session.CreatePathSet();
    void* output = session.CreatePathSet();
    AddPath(session, input, *_source, contour, xy);
    // Only direct children are added as holes; contours nested deeper are not visited from this
    // relation.
    for (const auto& hole : relation->Children) {
      const TQGS_SlicePolyline* h = _source->GetContour(hole->ContourIndex);
      if (h->count > 2) AddPath(session, input, *_source, h, xy);
    }
    TQlo2dPolygonToolsLibrary::CheckResult(
        session.Entry<zir_pathset_healing_t>(lib->zir_pathset_healing)(input, kHealingTolerance));
    // The call receives the address of result and may replace the set it points to, so everything
    // below reads result and not output.
    void* result = output;
    const std::int32_t narrow = session.Entry<zir_calculate_narrow_paths_t>(lib->zir_calculate_narrow_paths)(
        input, WallWidthA, WallWidthB, kNarrowFactor, kHealingTolerance, &result);
    // Adopted before the return code is checked, so that a set handed back by a failing call is
    // also in the session's care when CheckResult throws.
    session.Adopt(result);
    TQlo2dPolygonToolsLibrary::CheckResult(narrow);
    std::int32_t paths = 0;
    TQlo2dPolygonToolsLibrary::CheckResult(session.Entry<zir_get_path_count_t>(lib->zir_get_path_count)(result, &paths));
    const auto coordinates = session.Entry<zir_get_path_xy_coordinates_t>(lib->zir_get_path_xy_coordinates);
    for (std::int32_t k = 0; k < paths; ++k) {
      std::int32_t m = 0;
      // Asks for the number of points first, then fetches them; the later min keeps reads within
      // the allocated buffer.
      TQlo2dPolygonToolsLibrary::CheckResult(coordinates(result, k, &m, nullptr));
      if (m <= 0) continue;
      const std::int32_t capacity = m;
      xy.assign(2 * static_cast<std::size_t>(capacity), 0.0f);
      TQlo2dPolygonToolsLibrary::CheckResult(coordinates(result, k, &m, xy.data()));
      m = std::min(m, capacity);
      // Neighbouring points share an end: 4 points give 3 hatches, and a single point gives none.
      for (std::int32_t j = 0; j + 1 < m; ++j)
        _target->AddHatch(xy[2 * j], xy[2 * j + 1], xy[2 * j + 2], xy[2 * j + 3], nullptr);
    }
    session.Release();
  }
}
