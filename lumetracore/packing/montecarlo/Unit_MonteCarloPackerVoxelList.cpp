/*
 * Builds the voxel list of an element and derives lists moved one voxel at a time, testing each
 * target cell against the raster. A shift only reads the raster's cells; a collision is reported
 * through the source's shift info, not through the return value. The caller must therefore inspect
 * the source before using the new list.
 */
#include "Unit_MonteCarloPackerVoxelList.h"

#include "Unit_Assert.h"

namespace {

constexpr const char* kModule = "Unit_MonteCarloPackerVoxelList";

}  // namespace

TMonteCarloPackerVoxelList::TMonteCarloPackerVoxelList(TMonteCarloPackerRaster* Raster,
                                                       IMonteCarloPackerElement* Client)
    : TVoxelList(Raster, false), _raster(Raster), _client(Client) {
  LUM_ASSERT(Raster != nullptr && Client != nullptr, kModule);
}

std::unique_ptr<TMonteCarloPackerVoxelList> TMonteCarloPackerVoxelList::CreateResampled(
    TVoxelList& Source, TMonteCarloPackerRaster* Raster, IMonteCarloPackerElement* Client) {
  auto list = std::make_unique<TMonteCarloPackerVoxelList>(Raster, Client);
  list->AddResampled(Source);
  return list;
}

std::unique_ptr<TMonteCarloPackerVoxelList> TMonteCarloPackerVoxelList::CreateResampledShifted(
    TVoxelList& Source, TMonteCarloPackerRaster* Raster, IMonteCarloPackerElement* Client, const TVector3f& Offset) {
  auto list = std::make_unique<TMonteCarloPackerVoxelList>(Raster, Client);
  list->AddResampledShifted(Source, Offset);
  return list;
}

std::unique_ptr<TMonteCarloPackerVoxelList> TMonteCarloPackerVoxelList::CreateShifted(
    TMonteCarloPackerVoxelList& Source, std::int32_t Axis, std::int32_t Direction) {
  LUM_ASSERT(Direction == 1 || Direction == -1, kModule);
  LUM_ASSERT(Axis >= 0 && Axis < 3, kModule);
  auto list = std::make_unique<TMonteCarloPackerVoxelList>(Source._raster, Source._client);
  list->_frontCount = Source._frontCount;
  const TVoxelListShiftInfo& info = Source._shiftInfo;
  LUM_ASSERT(info.Axis == -1 || info.Axis == Axis, kModule);
  // Direction must still be 0, so a source that recorded a hit cannot be shifted again until its
  // info is cleared. The product keeps a chain from turning back: Steps 3 with Direction -1 gives
  // -3 and fails.
  LUM_ASSERT(info.Direction == 0 && info.Steps * Direction >= 0, kModule);
  LUM_ASSERT(info.HitId == -1 && info.SourceVoxel == -1 && info.TargetVoxel == -1, kModule);
  list->_shiftInfo = info;
  TMonteCarloPackerRaster* raster = Source._raster;
  const std::int32_t count = Source.Count();
  for (std::int32_t k = 0; k < count; ++k) {
    const std::int32_t l = Source.GetVoxel(k);
    TVector3i p = raster->SplitLinearIndex(l);
    p[Axis] += Direction;
    std::int32_t hit = raster->WallHit(p, Axis, Direction);
    const std::int32_t target = raster->LinearIndex(p);
    if (hit == -1) {
      hit = raster->GetCell(target);
      // Cells of the moving element count as empty, since it moves as a whole; otherwise a body
      // two voxels thick would hit itself.
      if (Source._client->ContainsIndex(hit)) hit = -1;
      if (hit == -1) {
        list->AddVoxel(target);
        continue;
      }
    }
    Source.MoveToFront(k);
    Source._shiftInfo = {Axis, Direction, list->_shiftInfo.Steps, hit, l, target};
    return list;
  }
  list->_shiftInfo.Axis = Axis;
  list->_shiftInfo.Steps += Direction;
  return list;
}

void TMonteCarloPackerVoxelList::MoveToFront(std::int32_t K) {
  LUM_ASSERT(K >= 0 && K < Count(), kModule);
  const std::int32_t v = GetVoxel(K);
  if (K >= 1) {
    if (K < _frontCount) {
      SetVoxel(K, GetVoxel(0));
    } else {
      // With a b c d e, two front entries and K = 4, c goes to slot 4, a to slot 2 and e to slot
      // 0: e b a d c with three front entries. The old front entries stay inside the block.
      SetVoxel(K, GetVoxel(_frontCount));
      SetVoxel(_frontCount, GetVoxel(0));
      ++_frontCount;
    }
    SetVoxel(0, v);
  } else if (_frontCount == 0) {
    _frontCount = 1;
  }
}
