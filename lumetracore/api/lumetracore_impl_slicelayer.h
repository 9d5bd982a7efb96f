// TLumetraCoreSliceLayer: one layer of contours and hatches handed to the
// client by a slice object. It owns its copy of the layer: later loads do not
// change it, and it stays usable after its slice object and its context are
// released.
//
// Operations (in the order of the exports):
// - ContourCount, HatchCount: the layer's counts.
// - ContourLength: per contour the sum of the distances between consecutive
//   points (a closed contour repeats its first point, so no closing edge is
//   added), summed over the contours. HatchLength: the sum of hatch lengths.
// - GetPointCount (contour): "invalid array index" outside 0..count-1.
// - GetPointPos (contour, point): the point as x, y; "invalid array index"
//   for the contour, then "invalid point index" for the point.
// - GetSize: the planar box of all contour points and both ends of every
//   hatch, without a placement; computed on the first call and kept. An
//   empty layer gives two zero corners.
// Errors are plain library exceptions (6 at the boundary).
// Cost: O(points + hatches) for the lengths and the first GetSize, O(1)
// otherwise. Thread safety: one call at a time per layer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Unit_QGS_SliceFile.h"
#include "lumetracore_impl_base.h"

// A planar point or box corner as it crosses the boundary.
struct TLumetraCorePoint2D {
  float X;
  float Y;
};

class ILumetraCoreSliceLayer : public virtual ILumetraCoreBase {
 public:
  virtual std::int32_t ContourCount() = 0;
  virtual std::int32_t HatchCount() = 0;
  virtual float ContourLength() = 0;
  virtual float HatchLength() = 0;
  virtual std::int32_t GetPointCount(std::int32_t contourIndex) = 0;
  virtual TLumetraCorePoint2D GetPointPos(std::int32_t contourIndex, std::int32_t pointIndex) = 0;
  virtual void GetSize(TLumetraCorePoint2D& minimum, TLumetraCorePoint2D& maximum) = 0;
};

class TLumetraCoreSliceLayer : public TLumetraCoreBase, public ILumetraCoreSliceLayer {
 public:
  // Takes Layer (not null) over.
  TLumetraCoreSliceLayer(std::shared_ptr<TQCContext> context, std::unique_ptr<TQGS_Slice> layer);

  std::int32_t ContourCount() override;
  std::int32_t HatchCount() override;
  float ContourLength() override;
  float HatchLength() override;
  std::int32_t GetPointCount(std::int32_t contourIndex) override;
  TLumetraCorePoint2D GetPointPos(std::int32_t contourIndex, std::int32_t pointIndex) override;
  void GetSize(TLumetraCorePoint2D& minimum, TLumetraCorePoint2D& maximum) override;

  const TQGS_Slice& Slice() const { return *_layer; }

 private:
  const std::unique_ptr<TQGS_Slice> _layer;
  std::optional<TOutbox> _extent;
};
