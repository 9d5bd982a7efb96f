// Support minimisation: the local minima of the support cost over all
// rotations of a part, recorded as candidate orientations.
//
// TSupportCostFunctionCalculator prices a rotation by the face data's support
// area (mode 0) or support volume (mode 1) at its current smoothness; its
// points are the free coordinates of the rotation vector (x, y under no
// constraint; x or y alone under the "x"/"y" constraint). TSimplexPointBuffer
// holds sampled down directions with their cost (directions within 9.54e-7
// collapse into the cheaper one). TSupportSimplexGenerator samples the sphere
// (12 icosahedron + 20 dodecahedron directions turned at random, or 12 on
// the circle across the constraint axis) and builds start simplices around
// the cheapest samples. TSupportMinimizer runs the amoeba from each simplex
// (smoothness 1.0, again at 0.1 when the result is above 0), adds the minima
// to the position buffer (kind 3 area, 4 volume) and in area mode without
// bottom support tries resting the part on its large flat faces. Each Run
// keeps the directions it priced (samples and feasible amoeba evaluations)
// for TakeEvaluatedPoints. Progress and cancel through the minimizer's
// ProgressManager (the generator's hangs below it); a cancel ends the
// sampling and the amoeba loop early.
// Random draws come from the library's one generator.
// Errors: "Wrong rotation mode", "Wtong support minimizer mode" and
// "Unknown support minimization mode" (EGeneralException).
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Unit_AmoebaMinimizer.h"
#include "Unit_AngularPositionBuffer.h"
#include "Unit_FaceOrientationData.h"
#include "Unit_ProgressManager.h"

class TSupportCostFunctionCalculator {
 public:
  explicit TSupportCostFunctionCalculator(TFaceOrientationData& FaceData);

  float Smoothness = 0.0f;
  std::int32_t Mode = 0;

  const TPartOrienterParameters& Parameters() const { return _faceData->Parameters(); }
  TFaceOrientationData& FaceData() const { return *_faceData; }
  TVector3f PointToRotation(const TAmoebaPoint& Point) const;
  TAmoebaPoint RotationToPoint(const TVector3f& Rotation) const;
  std::int32_t SimplexVertexCount() const;
  float Cost(const TVector3f& Rotation, bool SubtractBottom);
  float Evaluate(const TAmoebaPoint& Point) { return Cost(PointToRotation(Point), false); }
  float GetMinimumValue() const { return 0.0f; }

 private:
  TFaceOrientationData* _faceData;
};

struct TSimplexPoint {
  TVector3f Direction;
  TVector3f Rotation;
  float Value;
  std::uint8_t State;  // 0 free, 1 neighbour of a simplex centre, 2 used in a simplex
};

// Sampled directions with their cost: a direction within 9.54e-7 of a stored
// one replaces the nearest such record when cheaper, else it is dropped.
class TSimplexPointBuffer {
 public:
  void AddPoint(const TVector3f& Direction, const TVector3f& Rotation, float Value);
  // The direction is the down direction of Rotation.
  void AddRotation(const TVector3f& Rotation, float Value);
  void Sort();
  void GetMinDistances(float& Near, float& Next) const;
  // Indices of the samples within Radius of sample Index (boundary included).
  std::vector<std::int32_t> CollectNear(std::int32_t Index, float Radius) const;
  std::int32_t GetCount() const { return static_cast<std::int32_t>(_points.size()); }
  TSimplexPoint& GetRecord(std::int32_t Index) { return _points[Index]; }
  const TSimplexPoint& GetRecord(std::int32_t Index) const { return _points[Index]; }
  void Clear();

 private:
  static std::uint64_t CellKey(std::int64_t X, std::int64_t Y, std::int64_t Z);
  static std::int64_t CellOf(float C);
  static bool Filed(const TVector3f& D);
  void File(std::int32_t Index);
  void Unfile(std::int32_t Index);

  std::vector<TSimplexPoint> _points;
  // Records by cell of a grid as fine as the merge distance.
  std::unordered_multimap<std::uint64_t, std::int32_t> _cells;
};

class TSupportSimplexGenerator {
 public:
  explicit TSupportSimplexGenerator(TSupportCostFunctionCalculator& CostCalculator) : _cost(&CostCalculator) {}

  void Generate();
  std::int32_t GetSimplexCount() const { return static_cast<std::int32_t>(_simplices.size()); }
  TAmoebaSimplex GetSimplex(std::int32_t Index) const;
  const TSimplexPointBuffer& Points() const { return *_points; }
  // Hands the samples over and starts an empty buffer.
  std::unique_ptr<TSimplexPointBuffer> TakePoints();
  TProgressManager& ProgressManager() { return _progress; }

 private:
  void AddSamples();
  void BuildSimplex(std::int32_t Index, float Radius1, float Radius2);

  TSupportCostFunctionCalculator* _cost;
  std::unique_ptr<TSimplexPointBuffer> _points = std::make_unique<TSimplexPointBuffer>();
  std::vector<std::vector<TSimplexPoint>> _simplices;
  TProgressManager _progress;
};

class TSupportMinimizer {
 public:
  TSupportMinimizer(TSupportCostFunctionCalculator& CostCalculator, TAngularPositionBuffer& PositionBuffer);

  // Stops early (minima found so far kept) when the progress manager's
  // cancel query answers true.
  void Run(std::int32_t Mode);
  TSupportSimplexGenerator& Generator() { return _generator; }
  // The directions priced by the last Run (samples and every feasible amoeba
  // evaluation) with their costs; null once taken.
  std::unique_ptr<TSimplexPointBuffer> TakeEvaluatedPoints() { return std::move(_evaluatedPoints); }
  TProgressManager& ProgressManager() { return _progress; }

 private:
  std::uint8_t KindOfMode() const;
  void RefineWithBottomFaces();

  std::int32_t _mode = 0;
  TSupportCostFunctionCalculator* _cost;
  TSupportSimplexGenerator _generator;
  TAngularPositionBuffer* _positions;
  std::unique_ptr<TSimplexPointBuffer> _evaluatedPoints;
  TProgressManager _progress;
};
