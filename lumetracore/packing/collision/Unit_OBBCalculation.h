// TOBBCalculation: a tight oriented box around a point set, chosen among at
// most 22 candidate frames: the world axes and the frames of the edges of a
// ditetrahedron of extremal points (a base triangle of far-apart points and
// the two points farthest below and above its plane).
//
// Points are added up to the capacity; one more raises "obb calculation
// point count overflow". Compute needs at least one point (assertion). The
// extremal points are the first least and greatest projections on 16 fixed
// directions (32 points); the box extents are measured over those 32 points,
// not over all points. The candidate of least surface area wins (the first
// of equal areas). Degenerate inputs (one point, collinear points) leave the
// world frame only.
// Cost: one pass over the points, then constant work. Single precision.
// Thread safety: none; one thread at a time per object.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_OBB.h"
#include "Unit_Object.h"

class TOBBCalculation : public TObject {
 public:
  static constexpr std::int32_t kDirectionCount = 16;
  static constexpr std::int32_t kExtremalCount = 2 * kDirectionCount;
  static constexpr std::int32_t kMaxCandidates = 22;

  // Capacity >= 1 and Epsilon > 0 (assertions).
  TOBBCalculation(std::int32_t Capacity, float Epsilon);

  void AddPoint(const TVector3f& Point);
  TOBB Compute();

  std::int32_t GetPointCount() const { return _pointCount; }
  std::int32_t GetCandidateCount() const { return _candidateCount; }

 private:
  struct TFrame {
    TVector3f U, N, M;
  };

  void FindExtremalPoints();
  bool AddTriangleFrames(const TVector3f& A, const TVector3f& B, const TVector3f& C);
  void AddEdgeFrame(const TVector3f& X, const TVector3f& Y, const TVector3f& Z);
  void AddDitetrahedronFrames();

  std::int32_t _capacity;
  std::int32_t _pointCount = 0;
  std::vector<TVector3f> _points;
  std::int32_t _extremalCount = 0;
  TVector3f _extremal[kExtremalCount] = {};
  TFrame _frames[kMaxCandidates] = {};
  TVector3f _boxMin[kMaxCandidates] = {};
  TVector3f _boxMax[kMaxCandidates] = {};
  float _areas[kMaxCandidates] = {};
  std::int32_t _candidateCount = 0;
  float _epsilon;
};
