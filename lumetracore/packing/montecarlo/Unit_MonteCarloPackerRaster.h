// TMonteCarloPackerRaster: the raster of a Monte-Carlo packing run over the
// platform's working box; each cell holds the id of the item occupying it
// (-1 free). LowLimit..HighLimit (relative indices, per axis) are the voxels
// an item may occupy: a voxel below LowLimit[a] hits the lower wall of axis
// a (id -10 - a), one above HighLimit[a] the upper wall (id -20 - a). The
// raster keeps at least one voxel of border outside the limits on every side.
//
// IMonteCarloPackerElement: the part of an item's (or group's) element
// interface that check-in and shifted lists use (the rest belongs to the
// packer's items). IMonteCarloPackerRasterClient: what the voxel freeing
// calculator needs of an element.
// TVoxelFreeingCalculator: for two elements touching at VoxelA / VoxelB
// (voxels differing on one axis), the smallest shift, grown axis by axis in
// a given direction, that frees both voxels; ties between axes moved equally
// far are broken by one RandomBelow(2) draw.
//
// Errors: limits outside the raster raise EGeneralException "Invalid value
// of APosition."; contact voxels differing on more than one axis "The vector
// has more than one nonzero component"; missing lists or elements, indices
// outside the raster or a join that did not resolve a collision are
// assertions. Item ids must fit a 16-bit cell (see TPackedRaster).
// Cost: CheckInElement is linear in the list. Threads: one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_PackedRaster.h"
#include "Unit_VoxelVectorHelpers.h"

class TMonteCarloPackerRaster;

class IMonteCarloPackerElement {
 public:
  virtual ~IMonteCarloPackerElement() = default;
  // The item indices of the element (an item answers its own index).
  virtual void GetMemberIndices(std::vector<std::int32_t>& Indices) = 0;
  // True for -1, the element's own index, or an index of its group.
  virtual bool ContainsIndex(std::int32_t Value) = 0;
  // Joins the element with the item of that index.
  virtual void JoinWith(std::int32_t Value) = 0;
};

class IMonteCarloPackerRasterClient {
 public:
  virtual ~IMonteCarloPackerRasterClient() = default;
  virtual void GetMemberIndices(std::vector<std::int32_t>& Indices) = 0;
  virtual bool ContainsIndex(std::int32_t Value) = 0;
  virtual void JoinWith(std::int32_t Value) = 0;
  virtual TMonteCarloPackerRaster* GetRaster() = 0;
  virtual void GetOutboxAt(TOutbox& Box, float Distance) = 0;
};

class TMonteCarloPackerRaster : public TPackedRaster {
 public:
  TMonteCarloPackerRaster(const TOutbox& Box, float VoxelSize, std::int32_t WallLayers);

  const TVector3i& LowLimit() const { return _lowLimit; }
  const TVector3i& HighLimit() const { return _highLimit; }
  void SetLowLimit(std::int32_t Axis, float Position, std::int32_t Offset);
  void SetHighLimit(std::int32_t Axis, float Position, std::int32_t Offset);
  bool IsWithinLimits(std::int32_t Axis, std::int32_t Index) const;
  std::int32_t WallHit(const TVector3i& Index, std::int32_t Axis, std::int32_t Direction) const;
  // -1 when every voxel of List was taken for the element; else the id of
  // the first cell held by another item (the cells taken in this call are
  // freed again). With Force a foreign cell joins its item to the element
  // and is left as it is; no hit is reported.
  std::int32_t CheckInElement(TVoxelList* List, IMonteCarloPackerElement* Element, bool Force);

 private:
  struct TLayout {
    TOutbox Box;
    TVector3i LowShift;
    TVector3i HighShift;
  };
  TMonteCarloPackerRaster(const TOutbox& Box, float VoxelSize, const TLayout& Layout);
  static TLayout MakeLayout(const TOutbox& Box, float VoxelSize, std::int32_t WallLayers);

  TVector3i _lowLimit{0, 0, 0};
  TVector3i _highLimit{0, 0, 0};
};

class TVoxelFreeingCalculator {
 public:
  TVoxelFreeingCalculator(IMonteCarloPackerRasterClient* ClientA, IMonteCarloPackerRasterClient* ClientB,
                          std::int32_t LinearA, std::int32_t LinearB);
  TAxisValue ContactAxis() const;
  TVector3i Calculate(const TVector3i& Direction);

  const TVector3i& VoxelA() const { return _voxelA; }
  const TVector3i& VoxelB() const { return _voxelB; }

 private:
  bool IsFreeOf(IMonteCarloPackerRasterClient* Client, const TVector3i& Voxel) const;

  IMonteCarloPackerRasterClient* _clientA;
  IMonteCarloPackerRasterClient* _clientB;
  TMonteCarloPackerRaster* _raster;
  TVector3i _voxelA;
  TVector3i _voxelB;
  TVector3i _shift{0, 0, 0};
  TVector3i _distance{0, 0, 0};
  TVector3i _direction{0, 0, 0};
  TVector3i _openDirection{0, 0, 0};
  TVector3i _limit{0, 0, 0};
  TVector3i _result{0, 0, 0};
  bool _done = false;
};
