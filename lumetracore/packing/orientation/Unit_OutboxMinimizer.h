// TOutboxMinimizer: turns a placed mesh to the rotation whose axis-aligned box
// is smallest by a measure, or to one whose box fits a bin.
//
// Minimize(Type): 0 volume, 1 volume with the smallest extent put along z,
// 2 base area, 3 base area by turns about z only, 4 height by turns about x
// and y, then base area by turns about z; another type raises "Unknown
// orientation mode" before any search. Each search is an amoeba (Nelder-Mead)
// run from random starts of the library's one generator (so results repeat in
// a fresh process) and ends with the box-equivalent quarter turn of least
// total turn. Bin fitting: FitIntoBin3D, FitIntoBinZ, FitIntoFootprint,
// FitIntoBinWithFlips.
// Rotations are rotation vectors; the result is Compose(baked, current):
// the calculator's points are kept turned by the baked part.
// The plain entries create a minimizer for the placed mesh, search, turn the
// placed mesh about its box centre (ApplyToMesh) and free the minimizer.
// Errors (EGeneralException): "Invalid minimization mode", "Invalid bin
// dimentions", "Unknown orientation mode", "Invalid orientation mode",
// "FMesh is not assigned" (ApplyToMesh or LiftToPlatform without a mesh);
// the calculator refuses a mesh without nodes or with non-finite coordinates.
// Cost: a few hundred amoeba runs of cheap evaluations on the extreme points
// plus one pass over all nodes per accepted candidate.
// Threads: one thread at a time per minimizer; the random draws are locked.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_OutboxCostFunctionCalculator.h"
#include "Unit_QGM_Mesh_Placed.h"

class TOutboxMinimizer {
 public:
  // Owns a calculator made for the placed mesh in mode 3.
  static std::unique_ptr<TOutboxMinimizer> CreateForMesh(TQGM_PlacedMesh& PlacedMesh);
  // Borrows Calculator; ApplyToMesh and LiftToPlatform then raise.
  static std::unique_ptr<TOutboxMinimizer> Create(TOutboxCostFunctionCalculator& Calculator);

  TOutboxCostFunctionCalculator& Calculator() { return *_calculator; }
  const TVector3f& CurrentRotation() const { return _current; }
  const TVector3f& BakedRotation() const { return _baked; }

  void Minimize(std::int32_t Type);
  void FitIntoBin3D(const TVector3f& Size);
  void FitIntoBinZ(const TVector3f& Size);
  void FitIntoFootprint(float X, float Y);
  void FitIntoBinWithFlips(const TVector3f& Size);

  void SetRotation(const TVector3f& Rotation);
  void GetResult(TVector3f& Rotation) const;
  void ResetPoints();
  void ApplyToMesh();
  void LiftToPlatform();

  void Bake();
  void SetCostMode(std::uint8_t Mode);
  void RandomRestartSearch(std::uint8_t Mode);
  void LocalSearch(std::uint8_t Mode);
  void Flatten(bool WithTurn);
  void PickSmallestTurn(std::int32_t Type);

  static void MinimizeOutbox(TQGM_PlacedMesh& PlacedMesh, std::int32_t Type, bool Lift);
  static void MinimizeOutboxInFootprint(TQGM_PlacedMesh& PlacedMesh, const float XY[2]);
  static void MinimizeOutboxInBin(TQGM_PlacedMesh& PlacedMesh, const TVector3f& Size);

 private:
  TOutboxMinimizer(TQGM_PlacedMesh* PlacedMesh, TOutboxCostFunctionCalculator* Calculator, bool Owns);
  // Bin fitting by Mode (0 or 3), falling back on the zero-cost FallbackMode.
  void FitIntoBin(const TVector3f& Size, std::uint8_t Mode, std::uint8_t FallbackMode);
  TVector3f Extents(bool UpdateExtremes);
  TQGM_PlacedMesh& RequireMesh() const;

  TQGM_PlacedMesh* _placedMesh;
  std::unique_ptr<TOutboxCostFunctionCalculator> _owned;
  TOutboxCostFunctionCalculator* _calculator;
  TVector3f _current{0.0f, 0.0f, 0.0f};
  TVector3f _baked{0.0f, 0.0f, 0.0f};
};
