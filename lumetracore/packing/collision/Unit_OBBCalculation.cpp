/*
 * Fits an oriented box by reducing the points to a few extremes and trying several frames on them.
 * AddPoint only stores; Compute works in a fixed order: extremes, candidate frames built from
 * them, extents and area per frame, then the winner's box in world coordinates. The steps pass
 * data through member arrays, so each relies on the one before. Every run refills what it uses, so
 * points may be added and Compute called again.
 */
#include "Unit_OBBCalculation.h"

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

namespace {

constexpr float kPhi = 0.618034f;

// No opposite directions are listed: the least projection on one is the greatest on its opposite,
// and both ends are kept.
TVector3f Direction(int k) {
  const float p = kPhi, q = 1.0f + kPhi;
  static const TVector3f kDirections[TOBBCalculation::kDirectionCount] = {
      {0, p, q},  {0, p, -q}, {p, q, 0},  {p, -q, 0}, {q, 0, p},  {q, 0, -p}, {1, 1, 1},  {1, 1, -1},
      {1, -1, 1}, {1, -1, -1}, {0, 1, p}, {0, 1, -p}, {1, p, 0},  {1, -p, 0}, {p, 0, 1},  {p, 0, -1}};
  TVector3f d = kDirections[k];
  VectorNormalize3f(d);
  return d;
}

// Distance of E from the line through P along the unit direction D.
float DistanceFromLine(const TVector3f& E, const TVector3f& P, const TVector3f& D) {
  const TVector3f foot = VectorAdd3f(P, VectorScaled3f(D, VectorDot3f(VectorSub3f(E, P), D)));
  return VectorLength3f(VectorSub3f(E, foot));
}

}  // namespace

TOBBCalculation::TOBBCalculation(std::int32_t Capacity, float Epsilon) : _capacity(Capacity), _epsilon(Epsilon) {
  LUM_ASSERT(Capacity >= 1, "Unit_OBBCalculation");
  LUM_ASSERT(Epsilon > 0.0f, "Unit_OBBCalculation");
  _points.reserve(static_cast<std::size_t>(Capacity));
}

void TOBBCalculation::AddPoint(const TVector3f& Point) {
  if (_pointCount >= _capacity) throw EGeneralException("obb calculation point count overflow");
  _points.push_back(Point);
  ++_pointCount;
}

void TOBBCalculation::FindExtremalPoints() {
  TVector3f directions[kDirectionCount];
  float least[kDirectionCount], greatest[kDirectionCount];
  for (int k = 0; k < kDirectionCount; ++k) directions[k] = Direction(k);
  // One pass over the points; strict comparisons keep the first extreme.
  for (std::int32_t i = 0; i < _pointCount; ++i) {
    const TVector3f& p = _points[static_cast<std::size_t>(i)];
    for (int k = 0; k < kDirectionCount; ++k) {
      const float s = VectorDot3f(p, directions[k]);
      // The first point seeds every slot, so the bounds are never read unset. Direction 3 fills
      // slots 6 and 7; one point may fill many slots, and a single point fills all 32.
      if (i == 0 || s < least[k]) {
        least[k] = s;
        _extremal[2 * k] = p;
      }
      if (i == 0 || s > greatest[k]) {
        greatest[k] = s;
        _extremal[2 * k + 1] = p;
      }
    }
  }
  _extremalCount = kExtremalCount;
}

// Makes a frame flush with edge XY and the triangle's plane: X (0,0,0), Y (2,0,0), Z (0,3,0) give
// u (1,0,0), n (0,0,1), m (0,-1,0).
void TOBBCalculation::AddEdgeFrame(const TVector3f& X, const TVector3f& Y, const TVector3f& Z) {
  TVector3f u = VectorSub3f(Y, X), v = VectorSub3f(Z, X);
  if (VectorLength3f(u) <= _epsilon || VectorLength3f(v) <= _epsilon) return;
  VectorNormalize3f(u);
  VectorNormalize3f(v);
  TVector3f n = VectorCross3f(u, v);
  // Both edges are unit length now, so this tests the sine of the angle at X, where the earlier
  // test compared distances.
  if (VectorLength3f(n) <= _epsilon) return;
  VectorNormalize3f(n);
  TVector3f m = VectorCross3f(u, n);
  if (VectorLength3f(m) <= _epsilon) return;
  VectorNormalize3f(m);
  // The world frame plus three edges of each of seven triangles makes 22, so one Compute just
  // fits.
  LUM_ASSERT(_candidateCount < kMaxCandidates, "Unit_OBBCalculation");
  _frames[_candidateCount++] = {u, n, m};
}

// Each edge leads once. The result is true even when every edge was skipped, so it says nothing
// about frames added.
bool TOBBCalculation::AddTriangleFrames(const TVector3f& A, const TVector3f& B, const TVector3f& C) {
  AddEdgeFrame(A, B, C);
  AddEdgeFrame(B, C, A);
  AddEdgeFrame(C, A, B);
  return true;
}

void TOBBCalculation::AddDitetrahedronFrames() {
  // Base triangle: the farthest pair, then the point farthest from its line.
  int i0 = 0, i1 = 0;
  // Starting below zero lets even coincident points set i0 and i1; the length test after the loops
  // then rejects them.
  float best = -1.0f;
  for (int i = 0; i < _extremalCount; ++i) {
    for (int j = i + 1; j < _extremalCount; ++j) {
      const float d = VectorLength3f(VectorSub3f(_extremal[j], _extremal[i]));
      if (d > best) {
        best = d;
        i0 = i;
        i1 = j;
      }
    }
  }
  const TVector3f p0 = _extremal[i0], p1 = _extremal[i1];
  TVector3f d = VectorSub3f(p1, p0);
  if (VectorLength3f(d) <= _epsilon) return;
  VectorNormalize3f(d);
  int i2 = 0;
  best = -1.0f;
  for (int i = 0; i < _extremalCount; ++i) {
    const float s = DistanceFromLine(_extremal[i], p0, d);
    if (s > best) {
      best = s;
      i2 = i;
    }
  }
  if (!(best > _epsilon)) return;
  const TVector3f p2 = _extremal[i2];

  // Apexes: least and greatest projection on the base plane's normal.
  TVector3f e1 = VectorSub3f(p1, p0), e2 = VectorSub3f(p2, p0);
  if (VectorLength3f(e1) <= _epsilon || VectorLength3f(e2) <= _epsilon) return;
  VectorNormalize3f(e1);
  VectorNormalize3f(e2);
  TVector3f n = VectorCross3f(e1, e2);
  if (VectorLength3f(n) <= _epsilon) return;
  VectorNormalize3f(n);
  // If all points lie in the base plane, both apexes may be one point or a base corner;
  // AddEdgeFrame drops triangles with repeated corners.
  int lowest = 0, highest = 0;
  float least = VectorDot3f(_extremal[0], n), greatest = least;
  for (int i = 1; i < _extremalCount; ++i) {
    const float s = VectorDot3f(_extremal[i], n);
    if (s < least) {
      least = s;
      lowest = i;
    }
    if (s > greatest) {
      greatest = s;
      highest = i;
    }
  }
  const TVector3f q0 = _extremal[lowest], q1 = _extremal[highest];

  AddTriangleFrames(p0, p1, p2);
  AddTriangleFrames(p0, p1, q0);
  AddTriangleFrames(p0, p1, q1);
  AddTriangleFrames(p1, p2, q0);
  AddTriangleFrames(p1, p2, q1);
  AddTriangleFrames(p2, p0, q0);
  AddTriangleFrames(p2, p0, q1);
}

TOBB TOBBCalculation::Compute() {
  LUM_ASSERT(_pointCount >= 1, "Unit_OBBCalculation");
  TOBB result{};
  _frames[0] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  _candidateCount = 1;
  FindExtremalPoints();
  AddDitetrahedronFrames();

  int winner = 0;
  for (int c = 0; c < _candidateCount; ++c) {
    const TFrame& f = _frames[c];
    for (int i = 0; i < _extremalCount; ++i) {
      const TVector3f local = {VectorDot3f(_extremal[i], f.U), VectorDot3f(_extremal[i], f.N),
                               VectorDot3f(_extremal[i], f.M)};
      for (int k = 0; k < 3; ++k) {
        if (i == 0 || local[k] < _boxMin[c][k]) _boxMin[c][k] = local[k];
        if (i == 0 || local[k] > _boxMax[c][k]) _boxMax[c][k] = local[k];
      }
    }
    const float a = _boxMax[c][0] - _boxMin[c][0], b = _boxMax[c][1] - _boxMin[c][1],
                e = _boxMax[c][2] - _boxMin[c][2];
    // Extents 2, 3, 4 give 2 * (6 + 12 + 8) = 52. A flat 2, 3, 0 still scores 12, where its volume
    // would be 0.
    _areas[c] = 2.0f * (a * b + b * e + e * a);
    if (_areas[c] < _areas[winner]) winner = c;
  }

  const TFrame& f = _frames[winner];
  const TVector3f* axes[3] = {&f.U, &f.N, &f.M};
  for (int k = 0; k < 3; ++k) {
    // The midpoint is in frame coordinates: bounds 2 and 6 give centre 4 and size 4. Summing
    // midpoint times axis turns it back to world coordinates, starting from the zeroed Centre.
    const float centre = (_boxMin[winner][k] + _boxMax[winner][k]) * 0.5f;
    result.Size[k] = _boxMax[winner][k] - _boxMin[winner][k];
    VectorAddTo3f(result.Centre, VectorScaled3f(*axes[k], centre));
  }
  result.Axis0 = f.U;
  result.Axis1 = f.N;
  result.Axis2 = f.M;
  return result;
}
