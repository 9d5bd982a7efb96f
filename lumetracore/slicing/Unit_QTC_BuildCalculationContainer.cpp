/*
 * Caches slices as flat arrays, one slot per layer, and writes them back into slices on request.
 * StoreLayer fills a slot and marks it as cached; LoadLayer relies on that mark and on the contour
 * offsets recorded there. The generator seeded in the constructor picks the start points of
 * contours when RandomStart is set.
 */
#include "Unit_QTC_BuildCalculationContainer.h"

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

namespace {
constexpr const char* kModule = "Unit_QTC_BuildCalculationContainer";
}

TQTC_BuildCalculationContainer::TQTC_BuildCalculationContainer(std::int32_t layerCount, void* owner, bool randomStart,
                                                               std::uint32_t seed)
    : Owner(owner), RandomStart(randomStart), _generator(std::make_unique<TRandomGeneratorCMWC>()) {
  LUM_ASSERT(layerCount >= 0, kModule);
  _layers.resize(static_cast<std::size_t>(layerCount));
  std::uint32_t s = seed;
  // Each lag is derived from the one before in wrapping 32-bit arithmetic, so equal seeds give
  // equal start points. Seed 0 makes the first lag 1013904223.
  for (std::uint32_t& lag : _generator->Lags) {
    s = s * 1664525u + 1013904223u;
    lag = s;
  }
  _generator->Carry = 362436u;
  _generator->Index = 4095u;
}

bool TQTC_BuildCalculationContainer::IsCached(std::int32_t index) const {
  return index >= 0 && index < LayerCount() && _layers[static_cast<std::size_t>(index)].cached;
}

void TQTC_BuildCalculationContainer::ClearLayer(std::int32_t index) {
  if (index < 0 || index >= LayerCount()) return;
  _layers[static_cast<std::size_t>(index)] = TQTC_StoredLayer{};
}

// The slot is cleared first and marked as cached last, so a copy broken off by an exception leaves
// it uncached.
void TQTC_BuildCalculationContainer::StoreLayer(std::int32_t index, const TQGS_Slice* slice, float closingTolerance) {
  LUM_ASSERT(slice != nullptr, kModule);
  if (index < 0 || index >= LayerCount()) throw EGeneralException("invalid layer index");
  ClearLayer(index);
  TQTC_StoredLayer& layer = _layers[static_cast<std::size_t>(index)];
  for (std::int32_t c = 0; c < slice->GetContourCount(); ++c) {
    const TQGS_SlicePolyline* contour = slice->GetContour(c);
    if (!slice->IsContourClosed(contour, closingTolerance)) continue;
    LUM_ASSERT(contour->count >= 1, kModule);
    // pointCount is still the total before this contour, which makes it the index of its first
    // point: contours of 5 and 4 points start at 0 and 5.
    layer.contours.push_back({layer.pointCount, contour->count});
    for (std::int32_t k = 0; k < contour->count; ++k) {
      const TQGS_SlicePoint* p = slice->GetContourPoint(contour, k);
      layer.points.insert(layer.points.end(), {p->x, p->y});
    }
    ++layer.contourCount;
    layer.pointCount += contour->count;
  }
  LUM_ASSERT(layer.points.size() == 2 * static_cast<std::size_t>(layer.pointCount), kModule);
  layer.hatchCount = slice->GetHatchCount();
  for (std::int32_t i = 0; i < layer.hatchCount; ++i) {
    const TQGS_SliceHatch* h = slice->GetHatch(i);
    layer.hatches.insert(layer.hatches.end(), {h->x1, h->y1, h->x2, h->y2});
  }
  layer.cached = true;
}

void TQTC_BuildCalculationContainer::LoadLayer(std::int32_t index, TQGS_Slice* slice) {
  LUM_ASSERT(slice != nullptr, kModule);
  if (index < 0 || index >= LayerCount()) return;
  const TQTC_StoredLayer& layer = _layers[static_cast<std::size_t>(index)];
  if (!layer.cached) throw EGeneralException("tried to load non-cached layer!");
  for (const TQTC_StoredContour& c : layer.contours) {
    TQGS_SlicePolyline* contour = slice->AddContour();
    const std::int32_t n = c.pointCount;
    // A contour of at most one point stays empty in the target. Going on with n = 1 would also
    // take a remainder by zero below.
    if (n <= 1) continue;
    const std::int32_t r = RandomStart ? _generator->Random(n - 1) : 0;
    for (std::int32_t j = 0; j < n; ++j) {
      // The stored last point is skipped and the start point repeated in its place, so the ring
      // closes exactly even if it was closed only within the tolerance. With n = 5 and r = 2 the
      // points come in the order 2, 3, 0, 1, 2.
      const std::size_t at = 2 * static_cast<std::size_t>(c.firstPoint + (j + r) % (n - 1));
      slice->AddPoint(contour, layer.points[at], layer.points[at + 1], nullptr);
    }
  }
  for (std::int32_t i = 0; i < layer.hatchCount; ++i) {
    const float* h = layer.hatches.data() + 4 * static_cast<std::size_t>(i);
    slice->AddHatch(h[0], h[1], h[2], h[3], nullptr);
  }
}
