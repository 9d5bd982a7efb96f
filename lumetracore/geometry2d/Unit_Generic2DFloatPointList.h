// TGF2DPointList: a growing list of single-precision 2D points kept in
// fixed blocks. A block is allocated zero-filled when the current one is
// full and never moved, so a point's address stays valid until Clear.
// Orientation tells whether a point ring runs clockwise or counter-clockwise
// (x to the right, y up) from the turn at its extreme point.
// Errors: GetPoint with an index outside 0..Count() - 1 raises
// EGeneralException "invalid array index".
// Cost: O(1) per added point, O(n) for Orientation.
// Thread safety: none; one thread per list.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_GeometryFunctions2D.h"  // TGF2DPoint: {x, y}


class TGF2DPointList {
 public:
  // blockSize: points per block (> 0).
  explicit TGF2DPointList(std::int32_t blockSize);
  TGF2DPointList(const TGF2DPointList&) = delete;
  TGF2DPointList& operator=(const TGF2DPointList&) = delete;

  // Frees every block; the next add starts a new block.
  void Clear();
  // A new zeroed point at the end.
  TGF2DPoint& NewPoint();
  void AddPoint(float x, float y);
  TGF2DPoint& GetPoint(std::int32_t index);
  const TGF2DPoint& GetPoint(std::int32_t index) const;
  std::int32_t Count() const { return fCount; }
  std::int32_t BlockSize() const { return fBlockSize; }

  // 0 (fewer than three points or no turn at the extreme point),
  // 1 clockwise, 2 counter-clockwise. closed: the last point repeats the
  // first and is left out.
  std::uint8_t Orientation(bool closed) const;

 private:
  std::vector<std::unique_ptr<TGF2DPoint[]>> fBlocks;
  TGF2DPoint* fCurrent = nullptr;
  std::int32_t fCount = 0;
  std::int32_t fUsedInBlock = 0;
  std::int32_t fBlockSize;
};
