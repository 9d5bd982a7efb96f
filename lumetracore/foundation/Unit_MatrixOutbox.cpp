// Outboxes: the growing box object, the box functions and the line test.
#include <cmath>
#include <string>

#include "Unit_Matrix.h"

#include "Unit_Assert.h"

#define OUTBOX_CHECK(cond) LUM_ASSERT(cond, "Unit_Matrix")

// ---------------------------------------------------------------------------
// TMOutbox and TMVector::ExtendOutbox

void TMOutbox::AddPoint(float X, float Y, float Z, const TMMatrix* Matrix) {
  // The coordinates are by-value copies, so transforming them first puts the point in the box's
  // space without touching the caller's values.
  if (Matrix != nullptr) Matrix->TransformPoint(X, Y, Z);
  if (Empty) {
    // A first point that is not a number would poison the box for good.
    if (std::isnan(X) || std::isnan(Y) || std::isnan(Z)) return;
    // Both corners start at the first point, so later comparisons have real values to work
    // against.
    Lower = TMVector(X, Y, Z);
    Upper = Lower;
    Empty = false;
    return;
  }
  const float p[3] = {X, Y, Z};
  float* lo[3] = {&Lower.X, &Lower.Y, &Lower.Z};
  float* hi[3] = {&Upper.X, &Upper.Y, &Upper.Z};
  for (int k = 0; k < 3; ++k) {
    // A coordinate that is not a number fails both comparisons and leaves its axis as it was,
    // while the other axes still grow.
    if (*lo[k] > p[k]) *lo[k] = p[k];
    if (*hi[k] < p[k]) *hi[k] = p[k];
  }
}

// An empty box is reported as all zeros, which the caller cannot tell from a box holding just the
// origin.
void TMOutbox::GetOutbox(TOutbox& B) const {
  B.Lower = {0.0f, 0.0f, 0.0f, 0.0f};
  B.Upper = {0.0f, 0.0f, 0.0f, 0.0f};
  if (Empty) return;
  B.Lower = {Lower.X, Lower.Y, Lower.Z, 0.0f};
  B.Upper = {Upper.X, Upper.Y, Upper.Z, 0.0f};
}

float TMOutbox::SurfaceArea() const {
  const float dx = Upper.X - Lower.X, dy = Upper.Y - Lower.Y, dz = Upper.Z - Lower.Z;
  return ((dx * dy + dx * dz) + dy * dz) * 2.0f;
}

void TMVector::ExtendOutbox(TOutbox& B) const {
  const float v[3] = {X, Y, Z};
  // The two tests are independent, not an either-or, so a box started inverted (Lower above Upper)
  // takes both bounds from its first point.
  for (int k = 0; k < 3; ++k) {
    if (v[k] < B.Lower[k]) B.Lower[k] = v[k];
    if (v[k] > B.Upper[k]) B.Upper[k] = v[k];
  }
}

// ---------------------------------------------------------------------------
// Free box functions

void ExtendOutbox(TOutbox& A, const TOutbox& B) {
  for (int k = 0; k < 3; ++k) {
    if (B.Lower[k] < A.Lower[k]) A.Lower[k] = B.Lower[k];
    if (B.Upper[k] > A.Upper[k]) A.Upper[k] = B.Upper[k];
  }
}

float OutboxDiagonal(const TOutbox& B) {
  const float dx = B.Upper[0] - B.Lower[0], dy = B.Upper[1] - B.Lower[1], dz = B.Upper[2] - B.Lower[2];
  return std::sqrt(dz * dz + (dy * dy + dx * dx));
}

TVector3f OutboxCenter(const TOutbox& B) { return TOutboxFunctons::Center(B); }

bool OutboxContainsPoint(const TOutbox& B, const TVector3f& P) {
  // Points on a face count as inside. The negated test puts a coordinate that is not a number
  // outside.
  for (int k = 0; k < 3; ++k)
    if (!(B.Lower[k] <= P[k] && P[k] <= B.Upper[k])) return false;
  return true;
}

// Clips an infinite line, in both directions, against the three slabs and checks that a common
// parameter range remains. For a box from 0 to 2 on each axis, P = (-1,1,1) and D = (1,0,0), x
// gives 1 to 3, y and z only check the position, and the line meets the box. D need not have unit
// length.
bool LineIntersectsOutboxD(const TOutbox& B, const TVector3d& P, const TVector3d& D) {
  // A line that is not a number meets nothing (the slab tests below would
  // let it through).
  for (int k = 0; k < 3; ++k)
    if (std::isnan(P[k]) || std::isnan(D[k])) return false;
  double tmin = -1.7e308, tmax = 1.7e308;
  for (int k = 0; k < 3; ++k) {
    const double lo = B.Lower[k], hi = B.Upper[k];
    // A smaller component is treated as parallel to the slab: dividing by it would give huge or
    // undefined parameters, so only the position is tested, with 1e-4 of slack.
    if (std::fabs(D[k]) > 1e-4) {
      double t0, t1;
      // The sign decides which face is met first, so that t0 is the entry and t1 the exit.
      if (D[k] > 0) {
        t1 = (hi - P[k]) / D[k];
        t0 = (lo - P[k]) / D[k];
      } else {
        t1 = (lo - P[k]) / D[k];
        t0 = (hi - P[k]) / D[k];
      }
      if (t1 <= tmax) tmax = t1;
      if (t0 >= tmin) tmin = t0;
    } else if (lo - 1e-4 > P[k] || P[k] > hi + 1e-4) {
      return false;
    }
  }
  // The slack, in units of the parameter, lets a line through that only grazes an edge or corner.
  return tmin - 1e-4 <= tmax;
}

bool LineIntersectsOutbox(const TOutbox& B, const TVector3f& P, const TVector3f& D) {
  return LineIntersectsOutboxD(B, Vector3dFrom3f(P), Vector3dFrom3f(D));
}

// ---------------------------------------------------------------------------
// TOutboxFunctons

TVector3f TOutboxFunctons::Center(const TOutbox& B) {
  return {(B.Lower[0] + B.Upper[0]) * 0.5f, (B.Lower[1] + B.Upper[1]) * 0.5f, (B.Lower[2] + B.Upper[2]) * 0.5f};
}

TVector3f TOutboxFunctons::Size(const TOutbox& B) {
  return {B.Upper[0] - B.Lower[0], B.Upper[1] - B.Lower[1], B.Upper[2] - B.Lower[2]};
}

float TOutboxFunctons::Height(const TOutbox& B) { return B.Upper[2] - B.Lower[2]; }

float TOutboxFunctons::BaseArea(const TOutbox& B) { return (B.Upper[1] - B.Lower[1]) * (B.Upper[0] - B.Lower[0]); }

float TOutboxFunctons::Volume(const TOutbox& B) { return Height(B) * BaseArea(B); }

TGF2DPoint TOutboxFunctons::BaseSize2D(const TOutbox& B) { return {B.Upper[0] - B.Lower[0], B.Upper[1] - B.Lower[1]}; }

TOutbox TOutboxFunctons::FromCorners(const TVector3f& A, const TVector3f& B) {
  // A becomes Lower and B becomes Upper as given; they are not sorted, so the caller must pass
  // them in that order.
  return {{A[0], A[1], A[2], 1.0f}, {B[0], B[1], B[2], 1.0f}};
}

// Each side moves by D, so every dimension grows by 2·D; a negative D shrinks the box. The fourth
// components are kept.
TOutbox TOutboxFunctons::Enlarge(const TOutbox& B, float D) {
  return {{B.Lower[0] - D, B.Lower[1] - D, B.Lower[2] - D, B.Lower[3]},
          {B.Upper[0] + D, B.Upper[1] + D, B.Upper[2] + D, B.Upper[3]}};
}

void TOutboxFunctons::Translate(TOutbox& B, const TVector3f& V) {
  for (int k = 0; k < 3; ++k) TranslateAxis(B, k, V[k]);
}

void TOutboxFunctons::TranslateXYZ(TOutbox& B, float X, float Y, float Z) { Translate(B, {X, Y, Z}); }

void TOutboxFunctons::TranslateAxis(TOutbox& B, std::int32_t Axis, float D) {
  OUTBOX_CHECK(Axis >= 0 && Axis <= 2);
  B.Lower[Axis] += D;
  B.Upper[Axis] += D;
}

// A MaxCount of zero or less means all boxes, and one larger than the span is cut to its size. No
// boxes at all give a zero box instead of the inverted start values.
TOutbox TOutboxFunctons::Union(std::span<const TOutbox> Boxes, std::int32_t MaxCount) {
  std::size_t n = Boxes.size();
  if (MaxCount > 0 && static_cast<std::size_t>(MaxCount) < n) n = static_cast<std::size_t>(MaxCount);
  TOutbox R{{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
  if (n == 0) return R;
  constexpr float kFar = 3.4e38f;
  // Starts inverted so that the first box replaces both bounds.
  R.Lower = {kFar, kFar, kFar, 1.0f};
  R.Upper = {-kFar, -kFar, -kFar, 1.0f};
  for (std::size_t b = 0; b < n; ++b)
    for (int k = 0; k < 3; ++k) {
      if (Boxes[b].Lower[k] < R.Lower[k]) R.Lower[k] = Boxes[b].Lower[k];
      if (Boxes[b].Upper[k] > R.Upper[k]) R.Upper[k] = Boxes[b].Upper[k];
    }
  return R;
}

bool TOutboxFunctons::Overlaps(const TOutbox& A, const TOutbox& B) {
  // Strict comparisons make boxes that merely touch count as overlapping.
  for (int k = 0; k < 3; ++k)
    if (A.Upper[k] < B.Lower[k] || B.Upper[k] < A.Lower[k]) return false;
  return true;
}

TOutbox TOutboxFunctons::Intersect(const TOutbox& A, const TOutbox& B) {
  // Disjoint boxes would give Lower above Upper. With overlap, x ranges 0 to 4 and 3 to 6 give 3
  // to 4.
  OUTBOX_CHECK(Overlaps(A, B));
  TOutbox R = A;
  for (int k = 0; k < 3; ++k) {
    if (B.Lower[k] > R.Lower[k]) R.Lower[k] = B.Lower[k];
    if (B.Upper[k] < R.Upper[k]) R.Upper[k] = B.Upper[k];
  }
  return R;
}
