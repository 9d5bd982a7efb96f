/*
 * Lays out a voxel grid with a border around the usable range, checks voxel lists in and out of
 * its cells, and works out how far two touching elements must shift to free their contact voxels.
 * The layout is computed before the base raster exists, because it fixes both the enlarged box and
 * the corrections to the limits. Wall tests and the freeing search share those limits, so moving a
 * limit changes both. The search only reads the cells and relies on the elements being checked in.
 */
#include "Unit_MonteCarloPackerRaster.h"

#include <cstdlib>
#include <limits>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_RandomGenerator.h"

namespace {

constexpr const char* kModule = "Unit_MonteCarloPackerRaster";

}  // namespace

TMonteCarloPackerRaster::TLayout TMonteCarloPackerRaster::MakeLayout(const TOutbox& Box, float VoxelSize,
                                                                     std::int32_t WallLayers) {
  // The walls are whole voxels thick, so growing the box by w leaves its bounds at the same place
  // within a voxel. The shifts found on the grown box therefore fit the original one too.
  const float w = static_cast<float>(WallLayers) * VoxelSize;
  const TVoxelizedSpace space(Box, VoxelSize, w + VoxelSize);
  TLayout layout{Box, {0, 0, 0}, {0, 0, 0}};
  TOutbox& b = layout.Box;
  for (int a = 0; a < 3; ++a) {
    b.Lower[a] -= w;
    b.Upper[a] += w;
  }
  const TVector3f lo = space.VoxelLowerCornerOf({b.Lower[0], b.Lower[1], b.Lower[2]});
  const TVector3f hi = space.VoxelUpperCornerOf({b.Upper[0], b.Upper[1], b.Upper[2]});
  for (int a = 0; a < 3; ++a) {
    // A bound inside a voxel makes that voxel unusable, so it serves as the border: with voxel
    // size 1 and a bound at 0.3 in voxel 0..1, the first usable voxel is the next one. Otherwise a
    // border voxel is added.
    if (lo[a] < b.Lower[a])
      layout.LowShift[a] = 1;
    else
      b.Lower[a] -= VoxelSize;
    // An upper bound at 7.4 in voxel 7..8 likewise ends the usable range at voxel 6..7. Without
    // that shift the bound's own voxel stays usable, so the box grows by two voxels to keep a
    // border beyond it.
    if (b.Upper[a] < hi[a]) {
      b.Upper[a] += VoxelSize;
      layout.HighShift[a] = -1;
    } else {
      b.Upper[a] += 2.0f * VoxelSize;
    }
  }
  return layout;
}

TMonteCarloPackerRaster::TMonteCarloPackerRaster(const TOutbox& Box, float VoxelSize, std::int32_t WallLayers)
    : TMonteCarloPackerRaster(Box, VoxelSize, MakeLayout(Box, VoxelSize, WallLayers)) {}

TMonteCarloPackerRaster::TMonteCarloPackerRaster(const TOutbox& Box, float VoxelSize, const TLayout& Layout)
    : TPackedRaster(Layout.Box, VoxelSize) {
  // The limits come from the original box, but as indices into the enlarged raster, so the base
  // must be built first.
  _lowLimit = IndexOfPoint({Box.Lower[0], Box.Lower[1], Box.Lower[2]});
  _highLimit = IndexOfPoint({Box.Upper[0], Box.Upper[1], Box.Upper[2]});
  VectorAddTo3i(_lowLimit, Layout.LowShift);
  VectorAddTo3i(_highLimit, Layout.HighShift);
}

void TMonteCarloPackerRaster::SetLowLimit(std::int32_t Axis, float Position, std::int32_t Offset) {
  LUM_ASSERT(Axis >= 0 && Axis < 3, kModule);
  // The sum is made in 64 bits so that Offset cannot overflow it. The lowest value allowed is 1,
  // which keeps voxel 0 as border.
  const std::int64_t v = static_cast<std::int64_t>(AxisIndexOf(Axis, Position)) + Offset;
  if (v < 1 || v > std::numeric_limits<std::int32_t>::max()) throw EGeneralException("Invalid value of APosition.");
  _lowLimit[Axis] = static_cast<std::int32_t>(v);
}

void TMonteCarloPackerRaster::SetHighLimit(std::int32_t Axis, float Position, std::int32_t Offset) {
  LUM_ASSERT(Axis >= 0 && Axis < 3, kModule);
  const std::int64_t v = static_cast<std::int64_t>(AxisIndexOf(Axis, Position)) - Offset;
  // With 10 voxels on the axis the highest limit allowed is 8, leaving voxel 9 as border.
  if (v >= static_cast<std::int64_t>(Size()[Axis]) - 1 || v < std::numeric_limits<std::int32_t>::min())
    throw EGeneralException("Invalid value of APosition.");
  _highLimit[Axis] = static_cast<std::int32_t>(v);
}

bool TMonteCarloPackerRaster::IsWithinLimits(std::int32_t Axis, std::int32_t Index) const {
  LUM_ASSERT(Axis >= 0 && Axis < 3, kModule);
  return _lowLimit[Axis] <= Index && Index <= _highLimit[Axis];
}

std::int32_t TMonteCarloPackerRaster::WallHit(const TVector3i& Index, std::int32_t Axis,
                                              std::int32_t Direction) const {
  LUM_ASSERT(Axis >= 0 && Axis < 3, kModule);
  // Only the wall ahead of the move is tested. Moving down past the limit on axis 1 gives -11, up
  // on axis 2 gives -22; neither clashes with item ids or with -1 for no wall.
  if (Direction < 0) return Index[Axis] < _lowLimit[Axis] ? -(10 + Axis) : -1;
  if (Direction > 0) return Index[Axis] > _highLimit[Axis] ? -(20 + Axis) : -1;
  return -1;
}

std::int32_t TMonteCarloPackerRaster::CheckInElement(TVoxelList* List, IMonteCarloPackerElement* Element,
                                                     bool Force) {
  LUM_ASSERT(List != nullptr && Element != nullptr, kModule);
  std::vector<std::int32_t> members;
  Element->GetMemberIndices(members);
  LUM_ASSERT(!members.empty(), kModule);
  const std::int32_t id = members.front();
  // The cast to a 16-bit cell would wrap a larger id: 40000 would turn into -25536 and read as no
  // item.
  if (id < 0 || id > std::numeric_limits<std::int16_t>::max())
    throw EGeneralException("The item id does not fit a raster cell.");
  const std::int32_t count = List->Count();
  const std::int32_t voxels = GetVoxelCount();
  for (std::int32_t k = 0; k < count; ++k) {
    const std::int32_t l = List->GetVoxel(k);
    LUM_ASSERT(l >= 0 && l < voxels, kModule);
    const std::int32_t cell = GetCell(l);
    // Free cells pass as well, because ContainsIndex accepts -1. The id returned below is
    // therefore never -1, which stays reserved for success.
    if (Element->ContainsIndex(cell)) {
      SetCell(l, static_cast<std::int16_t>(id));
      continue;
    }
    if (Force) {
      Element->JoinWith(cell);
      LUM_ASSERT(Element->ContainsIndex(GetCell(l)), kModule);
      continue;
    }
    // Only voxels before k can have been written, so the undo stops there.
    for (std::int32_t j = 0; j < k; ++j) {
      const std::int32_t m = List->GetVoxel(j);
      if (GetCell(m) == id) SetCell(m, -1);
    }
    return cell;
  }
  return -1;
}

TVoxelFreeingCalculator::TVoxelFreeingCalculator(IMonteCarloPackerRasterClient* ClientA,
                                                 IMonteCarloPackerRasterClient* ClientB, std::int32_t LinearA,
                                                 std::int32_t LinearB)
    : _clientA(ClientA), _clientB(ClientB) {
  LUM_ASSERT(ClientA != nullptr && ClientB != nullptr, kModule);
  _raster = ClientA->GetRaster();
  LUM_ASSERT(_raster != nullptr && ClientB->GetRaster() == _raster, kModule);
  const std::int32_t count = _raster->GetVoxelCount();
  LUM_ASSERT(LinearA >= 0 && LinearA < count && LinearB >= 0 && LinearB < count, kModule);
  _voxelA = _raster->SplitLinearIndex(LinearA);
  _voxelB = _raster->SplitLinearIndex(LinearB);
}

TAxisValue TVoxelFreeingCalculator::ContactAxis() const {
  TVector3i d = _voxelB;
  VectorSubFrom3i(d, _voxelA);
  return SingleAxisOf3i(d);
}

bool TVoxelFreeingCalculator::IsFreeOf(IMonteCarloPackerRasterClient* Client, const TVector3i& Voxel) const {
  if (!_raster->Contains(Voxel)) return true;
  const std::int32_t cell = _raster->GetCell(_raster->LinearIndex(Voxel));
  // The sign is tested first because ContainsIndex accepts -1. A cell of a third element counts as
  // free, since only the client's own voxels matter.
  return cell < 0 || !Client->ContainsIndex(cell);
}

TVector3i TVoxelFreeingCalculator::Calculate(const TVector3i& Direction) {
  VectorSign3i(_direction, Direction);
  _openDirection = _direction;
  _shift = {0, 0, 0};
  _distance = {0, 0, 0};
  _result = {0, 0, 0};
  _done = false;
  TOutbox box;
  // Walls are tested with the leading side of A's box, so the whole element stays inside, not just
  // its contact voxel.
  _clientA->GetOutboxAt(box, 0.0f);
  for (int a = 0; a < 3; ++a) {
    if (_direction[a] < 0)
      _limit[a] = _raster->AxisIndexOf(a, box.Lower[a]);
    else if (_direction[a] > 0)
      _limit[a] = _raster->AxisIndexOf(a, box.Upper[a]);
    else
      _limit[a] = 0;
  }
  while (!_done) {
    std::int32_t primary = -1;
    std::int32_t secondary = -1;
    // The least moved open axis becomes primary and is stepped next; secondary is another axis
    // that may add to the shift, even one already stopped by a wall. A random number is drawn only
    // on a tie, so changing this test alters the random sequence for later users.
    for (std::int32_t i = 0; i < 3; ++i) {
      if (_openDirection[i] == 0) {
        if (_shift[i] != 0) secondary = i;
      } else if (primary == -1) {
        primary = i;
      } else if (_distance[primary] < _distance[i] ||
                 (_distance[primary] == _distance[i] && RandomBelow(2) == 0)) {
        secondary = i;
      } else {
        secondary = primary;
        primary = i;
      }
    }
    if (primary == -1) {
      // No open axis (a zero direction): nothing can be freed by moving.
      _result = _shift;
      break;
    }
    _shift[primary] += _openDirection[primary];
    if (!_raster->IsWithinLimits(primary, _limit[primary] + _shift[primary])) {
      _shift[primary] -= _openDirection[primary];
      // At the wall the step is undone and the axis closed. Every turn thus lengthens a shift or
      // closes an axis, so the loop ends. With all axes closed, the result goes one step past the
      // reached shift in each direction.
      _openDirection[primary] = 0;
      if (_openDirection[0] == 0 && _openDirection[1] == 0 && _openDirection[2] == 0) {
        _result = _shift;
        VectorAddTo3i(_result, _direction);
        _done = true;
      }
    } else {
      const std::int32_t s = secondary == -1 ? 0 : _direction[secondary];
      const std::int32_t n = secondary == -1 ? 0 : _distance[secondary];
      _result = {0, 0, 0};
      _result[primary] = _shift[primary];
      // Shorter secondary shifts are tried first: with primary at 3 and secondary at 2, the tries
      // are (3,0), (3,1) and (3,2).
      for (std::int32_t k = 0; k <= n; ++k) {
        if (secondary != -1) _result[secondary] = s * k;
        // A shift of A by the result brings the cell at A's voxel minus the result onto the
        // contact; for B the opposite shift applies. If A fills z 2..4 and touches at 4, going up
        // needs 3, as cells 3 and 2 are still its own.
        TVector3i a = _voxelA;
        VectorSubFrom3i(a, _result);
        TVector3i b = _voxelB;
        VectorAddTo3i(b, _result);
        if (IsFreeOf(_clientA, a) && IsFreeOf(_clientB, b)) {
          _done = true;
          break;
        }
      }
    }
    _distance[primary] = std::abs(_shift[primary]);
  }
  return _result;
}
