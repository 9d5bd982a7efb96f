// TVoxelList: linear voxel indices of one TVoxelizedSpace (the voxels a part
// occupies) with a cached outbox, kept relative to the space's origin
// coordinate so that moving the space on the grid does not invalidate it.
//
// AddResampled takes the voxels of another list into this list's space: the
// own voxel size must be a whole multiple (1 or more) of the source's, else
// EGeneralException "Invalid VoxelSize of AVoxelizedSpace."; each source
// voxel centre (moved by Offset in the shifted form) that lies in the own
// space adds its voxel; with a coarser space the entries are then sorted and
// made unique, with the same size they keep the source order.
// GetOutbox: the snapped box of the listed voxels in absolute coordinates; an
// empty list gives the degenerate box at the origin coordinate.
// The space is borrowed unless OwnsSpace. Cost: resampling and the outbox are
// linear in the entries. Threads: one at a time per list.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_FastIntegerList.h"
#include "Unit_VoxelizedSpace.h"

class TVoxelList : public TFastIntegerList {
 public:
  TVoxelList(TVoxelizedSpace* Space, bool OwnsSpace);
  virtual ~TVoxelList();
  TVoxelList(const TVoxelList&) = delete;
  TVoxelList& operator=(const TVoxelList&) = delete;
  static std::unique_ptr<TVoxelList> CreateResampled(TVoxelList& Source, TVoxelizedSpace* Space);

  virtual TVoxelizedSpace* GetVoxelizedSpace() const { return _space; }
  bool OwnsSpace() const { return _ownsSpace; }
  bool OutboxValid() const { return _outboxValid; }

  std::int32_t GetVoxel(std::int32_t I) { return GetItem(I); }
  void AddVoxel(std::int32_t L);
  void SetVoxel(std::int32_t I, std::int32_t L);
  void Clear();
  void AddResampled(TVoxelList& Source);
  void AddResampledShifted(TVoxelList& Source, const TVector3f& Offset);
  void UpdateOutbox();
  TOutbox GetOutbox();

 private:
  TVoxelizedSpace* _space;
  bool _ownsSpace;
  bool _outboxValid = false;
  TOutbox _outbox{};
};
