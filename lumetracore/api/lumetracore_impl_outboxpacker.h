// TLumetraCoreOutboxPacker: packs the axis-aligned outboxes of a scene's
// selected items into its platform box on a grid of cubic cells, without a
// build platform: unlocked items are placed by priority (highest first, then
// smaller id) at the cheapest free place; locked items are obstacles.
//
// Parameters (checked by the setters, 3 and the old value kept otherwise; a
// non-finite value is refused): voxel size 0.1 to 100 compared in double
// (default 1), distance between parts 0 to 100 (default 1); the floor-only
// switch stays off. Wall and platform distances are not offered: their
// four functions answer 2 after the instance check.
// Pack: the scene box (minimum P, extent E; 3 when not finite or inverted)
// becomes a grid of E + 2d with walls d / 2, so placed outboxes keep at
// least d from each other, from locked outboxes and lie inside the box.
// Placed items: state packed, "packed", the outbox minimum moved to
// P + place - d (rotation kept). Items with no room: state leftover,
// "notpacked", lined up beside the box in -x, each outbox ending d before
// it in -x, -y and -z, d apart. Locked items: state ignored, "notpacked",
// matrix kept. Pack result 0, or 500 when an unlocked item stayed out.
// A selected item whose mesh is not filed raises 305; an item outbox that
// is not finite raises 3; a grid that would not fit in memory raises 6. The
// context's cancel callback is asked before every item (6, and no matrix or
// state has changed); progress goes to the context's status callback.
// Cost: items x grid cells of the used floor x outbox footprint at worst.
// Thread safety: one pack per instance and per scene at a time.
#pragma once

#include <cstdint>

#include "lumetracore_impl_base.h"
#include "lumetracore_impl_scene.h"

class TLumetraCoreOutboxPacker : public TLumetraCoreBase, public ILumetraCoreOutboxPacker {
 public:
  using TLumetraCoreBase::TLumetraCoreBase;

  void SetVoxelSize(float Value);
  void SetDistance(float Value);
  // The pack result (0 or 500).
  std::int32_t Pack(TLumetraCoreScene& Scene);

  float VoxelSize = 1.0f;
  float Distance = 1.0f;
  bool FloorOnly = false;
};
