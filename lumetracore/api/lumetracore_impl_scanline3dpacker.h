// TLumetraCoreScanline3dPacker: packs a scene's selected items onto its
// platform box with the 3D scan-line packer (voxel rasters of the parts
// dropped into a voxel volume, lowest place first).
//
// Parameters (checked by the setters, 3 and the old value kept otherwise):
// voxel size 0.5 to 5 (default 1), z rotation steps 0 to 7 (default 0,
// compared unsigned), wall distance in x and y and platform distance in z
// at least 0 (default 0); a non-finite value is refused. Three switches:
// interlocking protection (pack each part's genus-0 hull), minimize outbox
// (turn each part to its smallest flat outbox first), flipping upside down.
// Pack: copies the selected items onto a fresh platform, runs one driver
// (one raster thread, coarsening 1, leftovers moved to x < -10) and writes
// matrices and states back; pack result 0 when every selected unlocked item
// ended packed, else 700. Locked items are obstacles and keep their place.
// Progress goes to the context's status callback (the preparation's
// "3DPACKING_INITIALIZING"); the pack is not cancellable.
// Thread safety: one pack per instance and per scene at a time.
#pragma once

#include <cstdint>

#include "lumetracore_impl_base.h"
#include "lumetracore_impl_scene.h"

class TLumetraCoreScanline3dPacker : public TLumetraCoreBase, public ILumetraCoreScanline3dPacker {
 public:
  using TLumetraCoreBase::TLumetraCoreBase;

  void SetVoxelSize(float Value);
  void SetDistanceWallXY(float Value);
  void SetDistancePlatformZ(float Value);
  void SetZRotationSteps(std::int32_t Value);
  // The pack result (0 or 700).
  std::int32_t Pack(TLumetraCoreScene& Scene);

  float VoxelSize = 1.0f;
  std::int32_t ZRotationSteps = 0;
  float DistanceWallXY = 0.0f;
  float DistancePlatformZ = 0.0f;
  bool InterlockingProtection = false;
  bool MinimizeOutbox = false;
  bool FlippingUpsideDown = false;
};
