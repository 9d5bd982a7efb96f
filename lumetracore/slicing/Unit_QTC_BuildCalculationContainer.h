// TQTC_BuildCalculationContainer: caches the layers of a build calculation in
// a compact form, one slot per layer index. StoreLayer keeps the contours
// closed at a tolerance (their points) and every hatch; LoadLayer writes each
// stored contour of n > 1 points as the ring of its first n - 1 points,
// starting at offset r and ending on that point again (r = 0, or a random
// 0..n-2 when RandomStart is set), then the hatches.
// Errors: StoreLayer of an index outside the slots raises "invalid layer
// index"; LoadLayer of an uncached slot "tried to load non-cached layer!";
// LoadLayer and ClearLayer ignore indices outside the slots. Null slices are
// assertion failures.
// Owner: the object the container belongs to, handed to request methods.
// Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_QGS_SliceFile.h"
#include "Unit_RandomGeneratorCMWC.h"

struct TQTC_StoredContour {
  std::int32_t firstPoint;  // index into the slot's points
  std::int32_t pointCount;
};

struct TQTC_StoredLayer {
  std::int32_t contourCount = 0;
  std::int32_t pointCount = 0;
  std::vector<TQTC_StoredContour> contours;
  std::vector<float> points;   // x, y pairs, contour after contour
  std::int32_t hatchCount = 0;
  std::vector<float> hatches;  // x1, y1, x2, y2 per hatch
  bool cached = false;
};

class TQTC_BuildCalculationContainer : public TObject {
 public:
  // LayerCount >= 0 (assertion); Seed fills the generator's state.
  TQTC_BuildCalculationContainer(std::int32_t layerCount, void* owner, bool randomStart, std::uint32_t seed = 0);

  void StoreLayer(std::int32_t index, const TQGS_Slice* slice, float closingTolerance);
  void LoadLayer(std::int32_t index, TQGS_Slice* slice);
  void ClearLayer(std::int32_t index);
  bool IsCached(std::int32_t index) const;

  std::int32_t LayerCount() const { return static_cast<std::int32_t>(_layers.size()); }
  void* const Owner;
  bool RandomStart;

 private:
  std::vector<TQTC_StoredLayer> _layers;
  std::unique_ptr<TRandomGeneratorCMWC> _generator;
};
