// TOutboxCostFunctionCalculator: the axis-aligned box ("outbox") of a placed
// mesh under a rotation vector, and its cost by a minimisation mode, computed
// on a growing subset of extreme points.
//
// SourcePoints are the placed mesh's nodes minus its box centre; the box
// under a rotation is taken over ExtremePoints only, which CalcOutbox with
// UpdateExtremes grows by the source points that are extreme under that
// rotation (then the box is exact). Modes (base cost; point <-> rotation):
// 0 volume (x, y, z); 1 height (x, y), z = 0; 2 base area (x, y, z);
// 3 base area (z); 4 zero (x, y, z); 5 zero (z). Another mode raises
// "Invalid minimization mode" where it is used. With a penalty weight w != 0
// the cost becomes (cost + 1) w (p_x + p_y [+ p_z, not in modes 3, 5]) with
// p_a = 0 when the extent fits 99 % of the bin, else the squared overshoot in
// units of 1 % of the bin; so every rotation that fits costs 0.
// Errors (EGeneralException): "Invalid bin dimentions" when w != 0 and a bin
// extent is not positive; a placed mesh without nodes or with a non-finite
// node coordinate is refused at construction (nothing to measure).
// Cost: an evaluation without update is linear in the extreme points; with
// update linear in the source points. Threads: one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_QGM_Mesh_Placed.h"
#include "Unit_Vector3fList.h"

class TOutboxCostFunctionCalculator {
 public:
  TOutboxCostFunctionCalculator(TQGM_PlacedMesh& PlacedMesh, std::uint8_t Mode);

  std::uint8_t Mode;
  const TVector3f& Center() const { return _center; }
  const TVector3f& BinSize() const { return _binSize; }
  float PenaltyWeight() const { return _penaltyWeight; }
  const TVector3fList& SourcePoints() const { return _source; }
  const TVector3fList& ExtremePoints() const { return _extreme; }

  void SetBinSize(const TVector3f& Size);
  void SetPenaltyWeight(float Weight);

  void CalcOutbox(const TVector3f& Rotation, bool UpdateExtremes, TOutbox& Box);
  float Cost(const TVector3f& Rotation, bool UpdateExtremes);
  bool FitsBin(const TVector3f& Rotation, bool UpdateExtremes);
  TVector3f PointToRotation(const std::vector<float>& Point) const;
  std::vector<float> RotationToPoint(const TVector3f& Rotation) const;
  float CostAtPoint(const std::vector<float>& Point, bool UpdateExtremes);
  // The function handed to the amoeba: CostAtPoint without update.
  float CostFunction(const std::vector<float>& Point) { return CostAtPoint(Point, false); }
  // A random start rotation of the mode, shorter than pi, as a point.
  std::vector<float> RandomPoint() const;
  void RotatePoints(const TVector3f& Rotation);

 private:
  void CheckBin() const;

  float _penaltyWeight = 0.0f;
  TVector3f _binSize{0.0f, 0.0f, 0.0f};
  TVector3fList _source;
  TVector3fList _extreme;
  TVector3f _center{0.0f, 0.0f, 0.0f};
};
