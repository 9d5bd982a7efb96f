// TScanLinePackerExecutorConsole: one 3D scan-line packing of the parts of a
// build platform, inside one Execute call: the preparation fills the tool
// (Unit_Prepare3DPacker), worker threads compute every requested part raster
// (Unit_QGA_MultiThreadRastering; polled on the calling thread, which starts
// the next raster as soon as one has finished, or after 100 ms at most),
// then the packing runs on a calculation thread (Unit_CalculationThread_3DPacking)
// while the caller waits, and each outcome is written back to its part.
//
// After Execute: a packed part has state packed and its new matrix (moved by
// the border spacings and the platform box minimum); a part the packing did
// not place, or that got no outcome because a raster failed or the packing
// thread ended early, has state leftover (with MoveLeftovers its outbox ends
// at x = -10 when it overlapped the platform box); a part that the
// preparation did not turn into an object or copy keeps state ignored.
// ResultCode: 0 when everything was placed and every raster computed, else
// 1. Execute answers false only when a raster failed (ErrorText then holds
// the raster's message).
// Parameters: the setters refuse non-finite values as well as the listed
// ranges, raising EGeneralException with the parameter's message.
// Ownership: parts and groups are the caller's; the driver owns its tool and
// rasterer. A driver runs once.
// Threads: Execute on the caller's thread; OnPlacement on the packing thread
// while the caller waits, so parts are touched by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Unit_MeshPacking3D.h"
#include "Unit_Progress.h"
#include "Unit_QGA_MultiThreadRastering.h"
#include "Unit_QGM_PartTree.h"

class TScanLinePackerExecutorConsole {
 public:
  // Progress may be null; RasterThreadCount >= 1, Coarsening >= 1; VoxelSize
  // finite and > 0 (else "Invalid VoxelSize").
  TScanLinePackerExecutorConsole(TProgressHandler* Progress, std::int32_t RasterThreadCount, float VoxelSize,
                                 std::int32_t Coarsening, const TOutbox& PlatformBox);
  ~TScanLinePackerExecutorConsole();
  TScanLinePackerExecutorConsole(const TScanLinePackerExecutorConsole&) = delete;
  TScanLinePackerExecutorConsole& operator=(const TScanLinePackerExecutorConsole&) = delete;

  void SetMinimizeOutbox(bool Value);
  void SetMoveLeftovers(bool Value);
  void SetFlippingUpsideDown(bool Value);
  void SetInterlockingProtection(bool Value) { InterlockingProtection = Value; }
  void SetBorderSpacingZ(float Value);
  void SetBorderSpacingXY(float Value);
  void SetAngleCount(std::int32_t Value);
  void SetPlatformSizeX(float Value);
  void SetPlatformSizeY(float Value);
  void SetPlatformSizeZ(float Value);

  bool Execute(const std::vector<scanline::TQGM_Part*>& Parts,
               const std::vector<scanline::TQGM_PartGroup*>* Groups = nullptr);
  void OnPlacement(const T3DPlacementResult& Result, T3DPackingTool& Tool);

  TProgressHandler* const Progress;
  const std::int32_t RasterThreadCount;
  const float VoxelSize;
  const std::int32_t Coarsening;
  const TOutbox PlatformBox;
  float PlatformSizeX = 250.0f, PlatformSizeY = 250.0f, PlatformSizeZ = 250.0f;
  float BorderSpacingXY = 0.0f;
  float BorderSpacingZ = 0.0f;
  bool InterlockingProtection = false;
  std::int32_t AngleCount = 1;
  bool MinimizeOutbox = false;
  bool MoveLeftovers = false;
  bool FlippingUpsideDown = false;
  std::int32_t ResultCode = 0;
  std::string ErrorText;

  std::unique_ptr<T3DPackingTool> Tool;
  std::unique_ptr<TQGA_MultiThreadRasterer> Rasterer;

 private:
  void Unplaced(const TOutbox& Box, const std::function<void(float, float, float)>& Translate);

  std::map<std::int32_t, scanline::TQGM_Part*> _partMap;
  std::map<std::int32_t, scanline::TQGM_PartGroup*> _groupMap;
  std::set<const T3DPlacementObject*> _reported;
};
