// TRawOffset2D: the raw offset polygons of the closed contours of a slice
// layer on an integer grid. Every vertex emits the points pushed out along the
// right-hand normals of its two edges (outwards for counter-clockwise
// contours; `inner` flips them); a convex corner adds arc points at most
// `roundness` radians apart, a concave one goes back through the vertex. The
// polygons overlap themselves where the offset folds over: TBoolOpsOffset2D
// turns them into clean contours.
// Input: resolution > 0 (slice units per grid unit); offsets >= 0 in slice
//   units, x and y may differ ("offset is negative" otherwise); roundness > 0
//   ("roundness is negative" otherwise). These are assertion failures. Only
//   contours closed at the resolution with more than 2 points are used; each
//   is snapped once (nearest grid point, halves to even), repeats merged, and
//   dropped when fewer than 2 grid points remain. A coordinate or offset that
//   is not finite or lies beyond +-kRawOffsetGridLimit grid units raises
//   ERawOffset2D (nothing is built).
// Output: grid integers x0, y0, x1, y1, ... per contour, on demand; an arc
//   has at most as many points as it is long in grid units (and at most
//   65536), so a tiny roundness cannot flood a corner; the cap moves the arc
//   by less than a grid unit.
// Cost: O(layer points) to build; O(emitted points) per polygon.
// Thread safety: const operations may run on several threads at once.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_Exceptions.h"
#include "Unit_FastIntegerList.h"
#include "Unit_Object.h"
#include "Unit_QGS_SliceFile.h"

class ERawOffset2D : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

// Snapped coordinates stay within this many grid units, offsets within half
// of it, so that every emitted point fits an Int32.
constexpr std::int32_t kRawOffsetGridLimit = std::int32_t{1} << 30;

struct TRawOffset2DContour {
  std::int32_t Start;  // index of its first grid point
  std::int32_t Count;
};

struct TRawOffset2DPoint {
  std::int32_t x;
  std::int32_t y;
};

// x' = m[0][0] x + m[0][1] y + m[0][2], y' = m[1][0] x + m[1][1] y + m[1][2].
struct TRawOffset2DTransform {
  float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

class TRawOffset2D : public TObject {
 public:
  // Every contour of the layer, identity transform.
  static TRawOffset2D CreateFromSlice(float resolution, const TQGS_Slice* layer, float offsetX, float offsetY,
                                      float roundness, bool inner);
  TRawOffset2D(float resolution, const TQGS_Slice* layer, const std::vector<const TQGS_SlicePolyline*>& contours,
               float offsetX, float offsetY, float roundness, bool inner, const TRawOffset2DTransform& transform);
  TRawOffset2D(TRawOffset2D&&) = default;
  ~TRawOffset2D() override = default;

  // Appends the raw offset polygon of one grid contour (>= 2 points, assertion).
  void OffsetContour(const TRawOffset2DContour& contour, TFastIntegerList& out) const;
  // index within 0..ContourCount()-1 (assertion).
  void GetOffsetContour(std::int32_t index, TFastIntegerList& out) const;
  // Every raw polygon as a contour of target (not null, assertion), in slice
  // units, explicitly closed; no clean-up.
  void WriteToSlice(TQGS_Slice* target) const;
  // Appends the points of one corner P (previous Q, next R) in travel order.
  virtual void OffsetVertex(TFastIntegerList& out, const TRawOffset2DPoint& current,
                            const TRawOffset2DPoint& previous, const TRawOffset2DPoint& next) const;

  std::int32_t ContourCount() const { return _contourCount; }
  std::int32_t PointCount() const { return _pointCount; }
  const TRawOffset2DContour& GetContour(std::int32_t index) const;
  const TRawOffset2DPoint& GetPoint(std::int32_t index) const;
  float Resolution() const { return _resolution; }

 protected:
  // Appends the grid point of P + normal x offset.
  void EmitOffsetPoint(TFastIntegerList& out, const TRawOffset2DPoint& p, float nx, float ny) const;

  float _resolution;
  float _offsetX;  // grid units
  float _offsetY;
  bool _inner;
  float _roundness;
  std::int32_t _contourCount = 0;
  std::int32_t _pointCount = 0;
  std::vector<TRawOffset2DPoint> _points;
  std::vector<TRawOffset2DContour> _contours;
};
