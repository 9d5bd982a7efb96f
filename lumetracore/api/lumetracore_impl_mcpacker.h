// TLumetraCoreMCPacker: packs a scene's selected items into its platform box
// with the Monte-Carlo packer (voxelised parts dropped into storeys, then
// shaken along z at voxel sizes halving down to the base size).
//
// Parameters (checked by the setters, 3 and the old value kept otherwise;
// NaN is refused): pack quality -8 to 8 (default 0; each step makes the
// voxels a fourth root of 2 finer), distance between parts 0 to 1000
// (default 1), distances to the walls in x and y and to the platform in z at
// least 0 (default 0). They live in the parameter block that the pack hands
// to the packing manager; the pack fills in the platform height (the box's
// maximum z) and the packing region, the switches stay off.
// Pack: the shared pack frame, then place and pack; pack result 0, or 400
// "Not all items are packed.", 401 "Some are not packed.", 402 "No item can
// be packed.", 403 "Empty scene.", 404 "Packing not possible.", 405 "General
// error.". No progress, no cancel. Every item is checked out before the
// manager goes.
// Thread safety: one pack per instance and per scene at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_MonteCarloPackerPlatform.h"
#include "lumetracore_impl_base.h"
#include "lumetracore_impl_scene.h"

class TLumetraCoreMCPacker : public TLumetraCoreBase, public ILumetraCoreMCPacker {
 public:
  explicit TLumetraCoreMCPacker(std::shared_ptr<TQCContext> Context);

  void SetPackQuality(std::int32_t Value);
  void SetDistance(float Value);
  void SetDistanceWallXY(float Value);
  void SetDistancePlatformZ(float Value);
  // The pack result (0, 400..405).
  std::int32_t Pack(TLumetraCoreScene& Scene);

  TMonteCarloPackerParameters Parameters;
};
