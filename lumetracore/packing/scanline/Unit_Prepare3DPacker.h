// TPrepare_3DPackingTool: turns a build platform's parts (and optionally
// part groups packed as one) into the content of a 3D packing tool: the bin
// size in cells, obstacles for locked parts, one placement object per free
// part or group (its orientation rasters thereby requested) and cheap copies
// for parts that are copies of one another (same mesh, matrices differing
// by a turn about z and a translation; with AngleCount 0 and no flipping
// every part is its own class).
//
// Parts: a part is skipped (state ignored) when locked, packed with its
// group, inactive or without a shell; a locked part with a shell becomes an
// obstacle at its current place. With the tool's MinimizeOutbox, every free
// part is first turned to its smallest flat outbox (for good, placed or not).
// Objects are aligned so that the narrowest hull width lies along y.
// Bin size per axis: Floor(((size - 2 border) / voxel + 2) / coarsening)
// (z with one border), at least 0 (a platform smaller than its borders holds
// nothing) and at most 2^28.
// Progress: the text of "3DPACKING_INITIALIZING" with the share of parts
// (then of groups) done, on the calling thread.
// Errors: a part's entry without a mesh raises "fatal error: empty mesh
// manager entry!"; obstacles pass ERaster3D through.
// Threads: the driver's thread, before any raster is computed.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_GrahamScan.h"
#include "Unit_MeshPacking3D.h"
#include "Unit_Progress.h"
#include "Unit_QGM_PartTree.h"

class TPrepare_3DPackingTool {
 public:
  TPrepare_3DPackingTool(T3DPackingTool* Tool, TProgressHandler* Progress, float BorderSpacingXY,
                         float BorderSpacingZ, bool InterlockingProtection, float VoxelSize, float PlatformSizeZ,
                         std::int32_t AngleCount, std::int32_t Coarsening, const TOutbox& PlatformBox);

  std::int32_t VoxelCountX(float SizeX) const;
  std::int32_t VoxelCountY(float SizeY) const { return VoxelCountX(SizeY); }
  std::int32_t VoxelCountZ(float SizeZ) const;

  void Prepare(const std::vector<scanline::TQGM_Part*>& Parts,
               const std::vector<scanline::TQGM_PartGroup*>* Groups);

  static bool IsLockedPart(const scanline::TQGM_Part& Part);
  void MinimizePartOutbox(scanline::TQGM_Part& Part);
  static void AddMeshPointsToHull(TConvexHullCalculator& Hull, TQGM_VirtualMesh& Mesh, const TMMatrix& Matrix,
                                  std::int32_t AxisA, std::int32_t AxisB);
  static void BuildAlignment(const TConvexHullCalculator& Hull, TMMatrix& Matrix, std::int32_t AxisA,
                             std::int32_t AxisB);

  T3DPackingTool* const Tool;
  TProgressHandler* const Progress;
  const float BorderSpacingXY, BorderSpacingZ;
  std::int32_t PartCount = 0;
  std::int32_t PartsDone = 0;
  const bool InterlockingProtection;
  const float VoxelSize;
  const float PlatformSizeZ;
  const std::int32_t AngleCount;
  const std::int32_t Coarsening;
  const TOutbox PlatformBox;

 private:
  void ReportProgress(std::int32_t Done, std::int32_t Count);
  std::int32_t CellCount(double Cells) const;
};
