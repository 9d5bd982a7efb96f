// TCalculationThread_2DPacking: packs the parts of one build platform in the
// platform plane on a calculation thread (4 MiB stack) while its owner
// waits. Parts keep their height and may move in x and y and turn about z;
// a placed part's lowest point lies at the minimum z of PlatformBox, and a
// part taller than PlatformSize's z is not placed (a leftover).
// Locked parts (restriction locked or move lock) stay and are obstacles; the
// others (active, and selected unless OnlySelectedParts is off) become
// placement objects of a TPackingTool; parts found identical by the
// classification are hulled and rasterised once and copied.
//
// Results: after every object was tried, OnPartPlaced (id, matrix) for each
// placed part, synchronised with the waiting owner (who copies the matrix);
// then the states: packed 1, leftover 2, every other part ignored 6. With
// MoveLeftovers, the leftovers lying over the platform are moved together
// by one shift in +x, beyond the platform's maximum x + Distance (their
// layout kept). Progress: 0-50 % preparing, 50-100 % packing.
// Finish codes: 1 done, 3 done after a terminate request, 4 failed or
// terminated at a checkpoint (with the message); a run stopped before the
// placements are reported reports none and writes no state.
// Parameters (public fields, set before Start) are clamped by Execute:
// VoxelSize at least 0.1, ZRotationSteps at least 0, DistanceWallXY at most
// a third of the platform's x and y size, CellFactor at least 1. A packing
// area of more than 2^20 cells on a side fails the run (code 4).
// Parts' boxes are not read: the thread computes the leftovers' boxes from
// their matrices itself.
// Ownership: parts are borrowed and must outlive the thread; the owner
// starts the thread, waits for it and frees it. A thread runs once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Unit_MeshPackingObjectDescription.h"
#include "Unit_PackingCalculationThread.h"
#include "Unit_QGM_PartTree.h"

class TPackingTool;

using TPartPlacedEvent = std::function<void(std::int32_t PartId, const TMMatrix& Matrix)>;

class TCalculationThread_2DPacking : public TPackingCalculationThread {
 public:
  // Created suspended.
  explicit TCalculationThread_2DPacking(TPartPlacedEvent OnPartPlaced);
  ~TCalculationThread_2DPacking() override;

  // Takes, in order, every part whose mesh has at least one face.
  void SetParts(const std::vector<scanline::TQGM_Part*>& List);
  // PlatformSize and a PlatformBox from (0, 0, 0) to that size.
  void SetPlatformSize(float X, float Y, float Z);
  static bool IsPartLocked(const scanline::TQGM_Part& Part);

  bool SortByHeight = false;
  std::vector<scanline::TQGM_Part*> Parts;
  float DistanceWallXY = 0.0f;
  float Distance = 0.0f;
  std::map<std::int32_t, scanline::TQGM_Part*> PartMap;
  float VoxelSize = 1.0f;
  std::int32_t CellFactor = 3;
  bool OnlySelectedParts = false;
  bool MoveLeftovers = false;
  std::int32_t ZRotationSteps = 5;
  std::string PrepareStatusText, PackStatusText;
  std::unique_ptr<TMeshPackingObjectDescriptionHandler> DescriptionHandler;
  TPartPlacedEvent OnPartPlaced;
  TVector3f PlatformSize{0.0f, 0.0f, 0.0f};
  TOutbox PlatformBox{};

 protected:
  void Execute() override;
  void PrepareParts(TPackingTool& Tool, TProgressHandler& Progress);
  void PackParts(TPackingTool& Tool, TProgressHandler& Progress);
  void NotifyPartPlaced(std::int32_t Id, const TMMatrix& Matrix);

 private:
  bool IsCandidate(const scanline::TQGM_Part& Part) const;
  bool IsObstacle(const scanline::TQGM_Part& Part) const;
  void CheckTerminated() const;
};
