// The interfaces through which the Monte-Carlo packer moves and queries its
// elements (single items and groups of items) and its platform.
//
// IMonteCarloPackerMember: the whole element interface (the raster's
// IMonteCarloPackerElement plus everything the shifters, the placer and the
// tool ask) and the element's group-member link. Items and groups answer it
// alike; an item forwards most questions to the outermost group it belongs
// to while that group is not busy walking its members. A query for an
// interface is a dynamic_cast: the object answers the table or none.
// IMonteCarloPackerPlatform: what items and shifters ask of their platform.
// Nothing is reference counted: the platform owns its items, items own their
// shifters and links, groups are owned by the link that started them.
// Threads: one at a time.
#pragma once

#include <cstdint>

#include "Unit_Matrix.h"
#include "Unit_MonteCarloPackerRaster.h"
#include "Unit_PackingPartsOption.h"

class TMonteCarloPackerPlatform;
class TMonteCarloPackerShifter;
class TMonteCarloPackerGroupMemberHelper;

class IMonteCarloPackerPlatform {
 public:
  virtual ~IMonteCarloPackerPlatform() = default;
  virtual bool GetCheckNeighbours() = 0;
  virtual void ResetAllShifters(std::int32_t Level) = 0;
  virtual bool GetResettingAll() = 0;
  virtual void CheckAllNeighbours() = 0;
  virtual void MarkFlushPending() = 0;
  virtual float GetHalfDistance() = 0;
  virtual TOutbox GetPackingRegion() = 0;
  virtual TOutbox GetWorkingBox() = 0;
  // The packing region's minimum corner minus the working box's.
  virtual TVector3f GetRegionOffset() = 0;
  virtual std::uint8_t GetDefaultRotation() = 0;
  virtual bool GetKeepPlacedItems() = 0;
  virtual bool GetKeepMarkedParts() = 0;
  virtual float GetDistanceWallXY() = 0;
  virtual void MarkVolumeDirty() = 0;
  virtual std::int32_t GetFailureLevel() = 0;
  // Stores the larger of Level and 2.
  virtual void SetFailureLevel(std::int32_t Level) = 0;
  virtual bool GetPlacementDone() = 0;
};

class IMonteCarloPackerMember : public IMonteCarloPackerElement {
 public:
  virtual TMonteCarloPackerPlatform* GetPlatform() = 0;
  virtual IMonteCarloPackerPlatform* GetPlatformInterface() = 0;
  virtual TMonteCarloPackerRaster* GetRaster() const = 0;
  virtual bool IsFixed() = 0;
  virtual bool IsKeptOrFixed() = 0;
  // arbitrary 0, zaxis 1, forbidden 2 (an item's "default" answers the
  // platform's rotation).
  virtual std::int32_t GetRotationMode() = 0;
  virtual bool IsVoxelised() const = 0;
  virtual bool IsCheckedIn() const = 0;
  // The shifter that moves the element: the outermost group's when grouped.
  virtual TMonteCarloPackerShifter* GetShifter() = 0;
  virtual bool IsInside() = 0;
  virtual float GetHalfDistance() = 0;
  virtual TOutbox GetPartOutbox() const = 0;
  virtual TOutbox GetVoxelOutbox() const = 0;
  virtual TOutbox GetOutboxAt(float Distance) = 0;
  virtual bool IsAtLimit(std::int32_t Axis, std::int32_t Direction, std::int32_t Delta) = 0;
  virtual void SetState(TPackingState State) = 0;
  virtual bool IsActive() const = 0;
  virtual void SetLinedUp(bool Flag) = 0;
  virtual void MakeTransientGroup() = 0;
  virtual void DissolveTransientGroup() = 0;
  virtual bool IsInTransientGroup() = 0;
  virtual bool OwnsTransientGroup() = 0;
  virtual bool IsTransientRoot() = 0;
  virtual bool IsTransientGroup() = 0;
  // The level of the shift moving the element, -1 when none.
  virtual std::int32_t GetShiftInProgress() = 0;
  virtual TMonteCarloPackerGroupMemberHelper* GetMemberHelper() = 0;
};
