// TLumetraCoreScanline2dPacker: packs a scene's selected items onto its
// platform box with the 2D scan-line packer (footprint rasters placed in the
// platform plane; parts keep their height and turn only about z).
//
// Parameters (checked by the setters, 3 and the old value kept otherwise;
// a non-finite value is refused): distance between parts 0 to 100 (default
// 0), voxel size 0.1 to 100 compared in double (default 1), wall distance in
// x and y at least 0 (default 0), z rotation steps 0 to 18 (default 0,
// compared unsigned).
// Pack: copies the selected items onto a fresh platform and runs one 2D
// packing thread (raster cell = voxel size, leftovers moved beyond the
// platform's maximum x) while the caller waits; the caller's thread hands
// the thread's progress to the context's status callback and applies each
// placement. Pack result 0 when every selected unlocked item ended packed,
// else 600; a failure on the thread shows only through the states. Locked
// items are obstacles and keep their place.
// Thread safety: one pack per instance and per scene at a time.
#pragma once

#include <cstdint>
#include <map>

#include "Unit_QGM_PartTree.h"
#include "lumetracore_impl_base.h"
#include "lumetracore_impl_scene.h"

class TLumetraCoreScanline2dPacker : public TLumetraCoreBase, public ILumetraCoreScanline2dPacker {
 public:
  using TLumetraCoreBase::TLumetraCoreBase;

  void SetDistance(float Value);
  void SetVoxelSize(float Value);
  void SetDistanceWallXY(float Value);
  void SetZRotationSteps(std::int32_t Value);
  // The pack result (0 or 600).
  std::int32_t Pack(TLumetraCoreScene& Scene);

  float VoxelSize = 1.0f;
  float Distance = 0.0f;
  float DistanceWallXY = 0.0f;
  std::int32_t ZRotationSteps = 0;
  // Part id to part of the running pack; refilled by every pack.
  std::map<std::int32_t, scanline::TQGM_Part*> PartMap;
};
