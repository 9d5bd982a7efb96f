// Matrix, vector and box objects of the mesh library, and its distance
// kernels.
//
// TMMatrix: the 4x4 single transform of placements and orientations. A point
// p maps to M·(p, 1); the translation stands in column 3; row 3 is carried
// along. Translations, scalings, rotations (note: the rotation constructors
// build the transpose of the right-hand column-vector rotation, so a
// positive angle about +z turns (1, 0, 0) towards (0, -1, 0)), products,
// inverse, transforms, a sixteen-number text form, the nearest-rotation fit,
// rotation vectors (axis times angle) and planar-motion analysis.
// TMVector: one 3D vector with range-checked component access.
// TOutbox / TMOutbox / TOutboxFunctons: axis-aligned boxes; the record, a box
// grown point by point, and measures, unions, intersections, line tests.
// Distance kernels: point, line and segment closest points in double, with
// single-precision entry points; ray-triangle intersection in single.
//
// Precision: all TMMatrix and TMVector arithmetic is single; the distance
// kernels work in double and round the closest points back to single.
// Cost: O(1) per call (Union: O(number of boxes)); the rotation fit takes at
// most six orthonormalisation steps.
// Threads: objects are not synchronised (one thread per object at a time);
// the free and class functions are stateless.
// Failures: EMatrixError and EVectorError for bad indices and zero vectors,
// EGeneralException for the rotation fit and for bad number texts, the
// assertion error (EGeneralException naming module and line) for broken
// preconditions. Bad input never crashes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Unit_Exceptions.h"
#include "Unit_GeometryFunctions.h"
#include "Unit_GeometryFunctions2D.h"

class EMatrixError : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

class EVectorError : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

// Axis-aligned box: minimum corner then maximum corner, x, y, z and a w that
// is only carried along.
struct TOutbox {
  TVector4f Lower;
  TVector4f Upper;
};
static_assert(sizeof(TOutbox) == 32);

class TMVector {
 public:
  float X = 0.0f;
  float Y = 0.0f;
  float Z = 0.0f;

  TMVector() = default;
  TMVector(float x, float y, float z) : X(x), Y(y), Z(z) {}

  static TMVector Create() { return TMVector(); }
  static TMVector CreateXYZ(float x, float y, float z) { return TMVector(x, y, z); }
  static TMVector CreateCopy(const TMVector& V) {
    TMVector R;
    R.Assign(V);
    return R;
  }

  // Component 0..2; other indices raise EVectorError "GetField out of range".
  float GetField(std::int32_t Index) const;
  // Same range and text as GetField.
  void SetField(std::int32_t Index, float Value);
  void SetX(float Value) { X = Value; }
  void SetY(float Value) { Y = Value; }
  void SetZ(float Value) { Z = Value; }
  void SetVector3f(const TVector3f& V) {
    X = V[0];
    Y = V[1];
    Z = V[2];
  }
  TVector3f AsVector3f() const { return {X, Y, Z}; }
  void Assign(const TMVector& V) {
    X = V.X;
    Y = V.Y;
    Z = V.Z;
  }
  void Add(const TMVector& V) {
    X = V.X + X;
    Y = V.Y + Y;
    Z = V.Z + Z;
  }
  // Divides by the length; a length of exactly 0 raises EVectorError
  // "tried to normalize Zero vector" and leaves the vector unchanged.
  void Normalize();
  // Widens B so that it contains this vector (w untouched).
  void ExtendOutbox(TOutbox& B) const;
};

// Ray of IntersectRayTriangle: origin and direction (any length).
struct TMRay {
  TMVector Origin;
  TMVector Direction;
};

class TMMatrix {
 public:
  // m[row][col]; a new matrix is the identity.
  float m[4][4];

  TMMatrix() { SetIdentity(); }

  // Constructors (each returns a new matrix).
  static TMMatrix Create() { return TMMatrix(); }
  static TMMatrix CreateCopy(const TMMatrix& M) { return M; }
  static TMMatrix CreateTransposed(const TMMatrix& M);
  // m[i][j] := A[4j + i].
  static TMMatrix CreateFromColumnMajor(std::span<const float, 16> A);
  static TMMatrix CreateScaling(float Sx, float Sy, float Sz);
  static TMMatrix CreateScalingVector(const TMVector& V);
  static TMMatrix CreateTranslation(float Dx, float Dy, float Dz);
  static TMMatrix CreateTranslationVector(const TMVector& V);
  // Rotation about Axis (normalised on a copy; zero axis: EVectorError).
  static TMMatrix CreateRotationAxis(const TMVector& Axis, float Angle);
  // Rotation about (X, Y, Z); an axis not longer than 1e-4 gives the identity.
  static TMMatrix CreateRotationXYZAngle(float X, float Y, float Z, float Angle);
  // Rotation vector: axis V/|V|, angle |V|; the zero vector gives the identity.
  static TMMatrix CreateRotationVector(const TVector3f& V);
  static TMMatrix CreateRotationVectorXYZ(float X, float Y, float Z);
  // Inverse in single; a determinant of exactly 0 gives the identity.
  static TMMatrix CreateInverse(const TMMatrix& M);
  static TMMatrix Inverted(const TMMatrix& M) { return CreateInverse(M); }
  // Nearest pure rotation of M (translation dropped, mirror flipped). Raises
  // "CreateRotationMatrix: Invalid input matrix" when M is too far from a
  // rotation and "CreateRotationMatrix: No convergence detected" when six
  // steps do not reach the tolerance.
  static TMMatrix CreateRotationMatrix(const TMMatrix& M);

  void SetIdentity();
  void SetZero();
  void Assign(const TMMatrix& M) { *this = M; }
  // Row and Col in 0..3; otherwise EMatrixError "GetField out of range" /
  // "SetField out of range".
  float GetField(std::int32_t Row, std::int32_t Col) const;
  void SetField(std::int32_t Row, std::int32_t Col, float Value);
  // A[4j + i] := m[i][j].
  void GetColumnMajor(std::span<float, 16> A) const;
  void SetColumnMajor(std::span<const float, 16> A);
  void Transpose();
  // Self := Self·M (M applies first to points); M may be Self.
  void Multiply(const TMMatrix& M);
  // Self := M·Self (Self applies first to points).
  void MultiplyLeft(const TMMatrix& M);
  void AddTranslation(float Dx, float Dy, float Dz);
  void AddTranslationVector(const TVector3f& V);
  // Row i (0..2) times S[i]: a scaling applied after the transform.
  void ScaleRows(const TVector3f& S);
  // Point transform, translation included.
  void TransformPoint(float& X, float& Y, float& Z) const;
  void TransformVector3f(TVector3f& V) const;
  // The 3x3 part only.
  void RotatePoint(float& X, float& Y, float& Z) const;
  float Determinant3x3() const;
  // True when the 3x3 part has a negative determinant (computed in double):
  // the transform mirrors, and faces moved by it face the other way.
  bool Mirrors() const;
  // Euclidean distance over all sixteen entries.
  float DistanceTo(const TMMatrix& M) const;
  // True when the 3x3 parts agree within 0.01; then Delta := M's
  // translation - own translation (else Delta is not written).
  bool DiffersOnlyByTranslation(const TMMatrix& M, TVector3f& Delta) const;
  // The raster handlers' name for the same test: true when every entry of
  // the two 3x3 parts differs by less than 0.01; then Delta := M's
  // translation - own translation.
  bool SameRotation(const TMMatrix& M, TVector3f& Delta) const { return DiffersOnlyByTranslation(M, Delta); }
  // Sixteen numbers column after column, "d.ddddddddddddddE+ddd " each, with
  // "." as the decimal separator whatever the locale.
  void SaveToString(std::string& S) const;
  std::string SaveToString() const;
  // Reads sixteen blank-separated numbers (column after column unless
  // RowMajor). A token that is not a number raises EGeneralException
  // "\"token\" is an invalid float"; entries read before it stay written.
  void LoadFromString(const std::string& S, bool RowMajor);

  // Every entry within max(Tol, 2.4e-7) of the identity's.
  bool IsIdentity(float Tol) const;
  // Rotation vector of the nearest rotation (fit errors pass through).
  void GetRotationVector(TVector3f& V) const;
  // Decomposes inverse(B)·Self into a translation, x/y/z scales and an angle
  // about z; false for non-planar or degenerate motions (outputs may then be
  // partly written).
  bool GetPlanarMotion(const TMMatrix& B, TVector3f& Translation, TVector3f& Scale, float& Angle) const;

  // Rotation vector of "first A, then B".
  static TVector3f ComposeRotationVectors(const TVector3f& A, const TVector3f& B);
  static void ComposeRotationVectorsInPlace(TVector3f& A, const TVector3f& B);
  // Rotation vector along A × B with the angle between A and B; opposite
  // directions turn by π about A × z (or A × x). Zero input gives zero.
  static TVector3f RotationVectorBetween(const TVector3f& A, const TVector3f& B);
  static void RotateByRotationVector(const TVector3f& RV, TVector3f& V);
};

// ---------------------------------------------------------------------------
// Boxes

class TMOutbox {
 public:
  TMVector Lower;
  TMVector Upper;
  bool Empty = true;

  static TMOutbox Create() { return TMOutbox(); }
  // Adds (X, Y, Z), first transformed by Matrix when given. NaN coordinates
  // change nothing; while the box is empty a point with a NaN coordinate is
  // skipped.
  void AddPoint(float X, float Y, float Z, const TMMatrix* Matrix = nullptr);
  // Both corners with w = 0; eight zeros for an empty box.
  void GetOutbox(TOutbox& B) const;
  float SurfaceArea() const;
};

// Widens A so that it contains B (w untouched).
void ExtendOutbox(TOutbox& A, const TOutbox& B);
float OutboxDiagonal(const TOutbox& B);
TVector3f OutboxCenter(const TOutbox& B);
// Closed box: faces and corners are inside.
bool OutboxContainsPoint(const TOutbox& B, const TVector3f& P);
// Does the infinite line P + t·D meet the box (tolerance 1e-4; direction
// components not above 1e-4 count as parallel)? A NaN line gives false.
bool LineIntersectsOutboxD(const TOutbox& B, const TVector3d& P, const TVector3d& D);
bool LineIntersectsOutbox(const TOutbox& B, const TVector3f& P, const TVector3f& D);

class TOutboxFunctons {
 public:
  static TVector3f MinCorner(const TOutbox& B) { return {B.Lower[0], B.Lower[1], B.Lower[2]}; }
  static TVector3f MaxCorner(const TOutbox& B) { return {B.Upper[0], B.Upper[1], B.Upper[2]}; }
  static TVector3f Center(const TOutbox& B);
  static TVector3f Size(const TOutbox& B);
  static float Height(const TOutbox& B);
  static float BaseArea(const TOutbox& B);
  static float Volume(const TOutbox& B);
  static TGF2DPoint BaseSize2D(const TOutbox& B);
  // Lower := (A, 1), Upper := (B, 1), corners not sorted.
  static TOutbox FromCorners(const TVector3f& A, const TVector3f& B);
  static TOutbox Enlarge(const TOutbox& B, float D);
  static void Translate(TOutbox& B, const TVector3f& V);
  static void TranslateXYZ(TOutbox& B, float X, float Y, float Z);
  // Axis must be 0, 1 or 2 (asserted).
  static void TranslateAxis(TOutbox& B, std::int32_t Axis, float D);
  // Union of the first min(MaxCount, n) boxes (all when MaxCount <= 0), w = 1;
  // no box gives a zero box.
  static TOutbox Union(std::span<const TOutbox> Boxes, std::int32_t MaxCount);
  // Touching boxes overlap.
  static bool Overlaps(const TOutbox& A, const TOutbox& B);
  // Common part of two overlapping boxes (asserted); w taken from A.
  static TOutbox Intersect(const TOutbox& A, const TOutbox& B);
};

// ---------------------------------------------------------------------------
// Distance kernels

// Origin + t·Direction; Direction unit or zero (degenerate).
struct TLine3d {
  TVector3d Origin;
  TVector3d Direction;
};

// Center + t·Direction for -Extent <= t <= Extent.
struct TSegment3d {
  TVector3d Center;
  TVector3d Direction;
  double Extent;
};

// Line through A and B centred at their midpoint; 1 (zero direction) when
// they are not more than 1e-4 apart, else 0.
std::int32_t LineFromPoints3d(TLine3d& L, const TVector3d& A, const TVector3d& B);
std::int32_t SegmentFromPoints3d(TSegment3d& S, const TVector3d& A, const TVector3d& B);
TVector3d PointOnLine3d(const TVector3d& Origin, const TVector3d& Direction, double T);
// Distance of P to the line; T := parameter of the foot.
double PointLineDistance3d(const TVector3d& P, const TLine3d& L, double& T);
// Distance between two lines; S0, S1 := parameters of the closest points.
double LineLineDistance3d(const TLine3d& L0, const TLine3d& L1, double& S0, double& S1);
// Distance of P to the segment; T := parameter of the closest point. A
// parameter that is not a number gives 10000 and leaves T unwritten.
double PointSegmentDistance3d(const TVector3d& P, const TSegment3d& S, double& T);
// Distance between line and segment; SL, ST := parameters on each. A segment
// parameter that is not a number gives 10000 and leaves ST unwritten.
double LineSegmentDistance3d(const TLine3d& L, const TSegment3d& S, double& SL, double& ST);

// Distance of P to the segment [A, B]; true when the closest point lies
// strictly inside the segment. NaN input: distance 10000, Closest NaN, false.
bool PointSegmentDistance3fDouble(const TVector3f& P, const TVector3f& A, const TVector3f& B, TVector3f& Closest,
                                  double& Distance);
bool PointSegmentDistance3f(const TVector3f& A, const TVector3f& B, const TVector3f& P, TVector3f& Closest,
                            float& Distance);
// Distance of P to the line through A and B; Foot := the closest point.
double PointLineDistance3f(const TVector3f& A, const TVector3f& B, const TVector3f& P, TVector3f& Foot);
// Distance of the lines through (A1, A2) and (B1, B2); C1, C2 := closest points.
double LineLineDistance3f(const TVector3f& A1, const TVector3f& A2, const TVector3f& B1, const TVector3f& B2,
                          TVector3f& C1, TVector3f& C2);
// Distance of the segment [S1, S2] to the line through (L1, L2). NaN input:
// 10000 with CSeg NaN.
double SegmentLineDistance3f(const TVector3f& S1, const TVector3f& S2, const TVector3f& L1, const TVector3f& L2,
                             TVector3f& CLine, TVector3f& CSeg);
// Intersection of the whole line through the ray with triangle V1 V2 V3 (T
// may be negative). T is written once the ray is not parallel, also on a
// miss; on a hit Corner is the nearest corner (1..3) in the triangle's
// parameter plane. False for degenerate triangles and parallel rays.
bool IntersectRayTriangle(const TMRay& Ray, const TVector3f& V1, const TVector3f& V2, const TVector3f& V3, float& T,
                          std::int32_t& Corner);
