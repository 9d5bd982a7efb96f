// TPackRaster2D: one height map of the outbox packer. Per (u, v) cell it
// holds the height reached; boxes are dropped onto the map and rest on the
// highest cell under their footprint. Cost of a position: the extent of the
// used space along CostAxis (0 u, 1 v, 2 height) after placing, plus the
// variance of the heights under the footprint.
// Heights are 32-bit, so any height limit up to 2^31 - 1 is stored as is.
// FindPlace prices every start of the reachable region in O(cells) through
// running window sums (exact; squares in 128 bits where 64 could overflow) and sliding-window
// maxima; its prices equal TestPlace's at every start. Its scratch (about
// one int32 per reachable cell) stays with the map.
// Sizes below 1, a footprint beyond the map and boxes with a side below 1
// are assertion failures. Thread safety: none.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_Object.h"

__extension__ typedef __int128 TSquareSum;

class TPackRaster2D : public TObject {
 public:
  TPackRaster2D(std::int32_t CountU, std::int32_t CountV, std::int32_t HeightLimit, std::int32_t CostAxis,
                std::int32_t Step);

  // The cheapest start (lowest v, then u, on ties) within the used region
  // and one box beyond it; false when the box fits nowhere.
  bool FindPlace(std::int32_t W, std::int32_t H, std::int32_t D, std::int32_t& U, std::int32_t& V,
                 std::int32_t& Height, float& Cost, bool FloorOnly) const;
  // Whether the box fits at (U, V); then its resting height and cost.
  bool TestPlace(std::int32_t U, std::int32_t V, std::int32_t W, std::int32_t H, std::int32_t D,
                 std::int32_t& Height, float& Cost, bool FloorOnly) const;
  // Raises the footprint's cells to Base + D (never lowers them).
  void MarkBox(std::int32_t U, std::int32_t V, std::int32_t Base, std::int32_t W, std::int32_t H, std::int32_t D);

  std::int32_t GetCell(std::int32_t U, std::int32_t V) const;
  std::int32_t GetCountU() const { return _countU; }
  std::int32_t GetCountV() const { return _countV; }
  std::int32_t GetUsedU() const { return _usedU; }
  std::int32_t GetUsedV() const { return _usedV; }
  std::int32_t GetMaxTop() const { return _maxTop; }

 private:
  // The cost of a start from its footprint's maximum, sum and sum of squares.
  bool Price(std::int64_t Max, double Sum, double Squares, std::int32_t U, std::int32_t V, std::int32_t W,
             std::int32_t H, std::int32_t D, std::int32_t& Height, float& Cost, bool FloorOnly) const;

  std::vector<std::int32_t> _cells;
  // Scratch of FindPlace, kept between calls.
  mutable std::vector<std::int64_t> _columnSums;
  mutable std::vector<TSquareSum> _columnSquares;
  mutable std::vector<std::int64_t> _columnSquares64;
  mutable std::vector<std::int32_t> _windowMax;
  mutable std::vector<std::int32_t> _queue;
  std::int32_t _countU;
  std::int32_t _countV;
  std::int32_t _heightLimit;
  std::int32_t _costAxis;
  std::int32_t _step;
  std::int32_t _usedU = 0;
  std::int32_t _usedV = 0;
  std::int32_t _maxTop = 0;
};
