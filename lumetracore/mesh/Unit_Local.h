// TLocalization: the abstract spatial index over mesh faces, segments,
// points and data points, and the distance kernels its queries use.
//
// PointTriangleDistance (and PointFaceDistance) is the exact minimum
// distance, computed in double: the foot on the plane when it lies inside,
// else the nearest of the three edges. The line and segment kernels are
// fixed, simplified constructions with tolerances of 1e-4; the trees'
// answers depend on them as built here. Their vector arithmetic is single
// precision, every 3x3 system is solved in double (SolveLinear3x3d). Each
// kernel returns a distance (double) and writes the closest points that
// realise it.
// Degenerate input: a triangle with collinear corners is measured by its
// nearest edge; a segment not longer than 1e-4 counts as its point A in
// SegmentLineClosestPoint3d. NaN input propagates into the distances (a
// comparison against NaN is false, so NaN never replaces a best value).
//
// Stored items (see TTree): a point is the address of a caller's TVector3f,
// a segment the address of a caller's TLocalizationSegment, a face a
// TQGM_Face; the index never copies or frees them. Data points are copied.
// Errors: PointFaceDistance with a null face fails an assertion naming
// Unit_Local; the insertions raise ELocalizationException for NaN or
// out-of-box coordinates.
// Cost: O(1) per kernel. Threads: the kernels are stateless.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "Unit_Exceptions.h"
#include "Unit_FastPointerList.h"
#include "Unit_Matrix.h"
#include "Unit_Object.h"
#include "Unit_QGM_Mesh.h"

// The exception of the spatial index; carries only its message.
class ELocalizationException : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

// A segment: two point references, A then B (both owned by the caller).
struct TLocalizationSegment {
  TVector3f* A;
  TVector3f* B;
};

// A data point as the index stores it: a copy of the position and the
// caller's opaque data pointer.
struct TLocalizationDataPoint {
  TVector3f Point;
  void* Data;
};

// Three corners T0, T1, T2.
using TLocalizationTriangle = std::array<TVector3f, 3>;
// The plain pointer lists of the radius collections and the exclusion list.
using TLocalizationPointerList = std::vector<void*>;
// Receives a data pointer and answers true to accept it; an empty one
// accepts everything.
using TLocalizationFilter = std::function<bool(void*)>;

class TLocalization : public TObject {
 public:
  // Length of the diagonal of the index's box.
  virtual double Diagonal() const = 0;
  virtual std::int32_t FaceCount() const = 0;
  virtual std::int32_t PointCount() const = 0;
  // The index's box, both corners with w = 1.
  virtual void GetOutbox(TOutbox& Box) const = 0;
  virtual std::int32_t DataPointCount() const = 0;
  // Forgets every item; referenced items are not touched.
  virtual void Clear() = 0;
  // Nearest searches answer null on an empty index or a query point with a
  // NaN coordinate.
  virtual TVector3f* NearestPoint(const TVector3f& P) const = 0;
  // Nearest data point strictly farther than MinDistance from P whose data
  // pointer is not in Excluded (null: nothing excluded).
  virtual void* FindNearestDataPointBeyond(const TVector3f& P, float MinDistance,
                                           const TLocalizationPointerList* Excluded) const = 0;
  // Nearest data point that Filter accepts (every distance qualifies).
  virtual void* FindNearestDataPoint(const TVector3f& P, const TLocalizationFilter& Filter) const = 0;
  virtual TLocalizationSegment* NearestSegment(const TVector3f& P) const = 0;
  virtual TQGM_Face* NearestFace(const TVector3f& P) const = 0;
  // The face with the smallest RayFaceDistance from the line.
  virtual TQGM_Face* NearestFaceToLine(const TVector3f& Origin, const TVector3f& Direction) const = 0;
  // Appends every face the infinite line passes through (Faces required).
  virtual void CollectFacesAlongLine(const TVector3f& Origin, const TVector3f& Direction,
                                     TFastPointerList* Faces) const = 0;
  // Appends every face whose projection along the unit Direction comes
  // within MaxDistance of the line (Faces required).
  virtual void CollectFacesNearLine(const TVector3f& Origin, const TVector3f& Direction, double MaxDistance,
                                    TFastPointerList* Faces) const = 0;
  // Nearest face hit by the line; Flags: 1 facing Reference, 2 ahead of
  // Origin only, 4 continue from the hit already in Hit.
  virtual bool RayHit(TVector3f& Hit, const TVector3f& Origin, const TVector3f& Direction, const TVector3f& Reference,
                      std::int32_t Flags) const = 0;
  // Hit holds the ray's origin on input; a downward ray meets the platform
  // z = 0 first (result false, Normal (0, 0, 1)).
  virtual bool CastRay(TVector3f& Hit, TVector3f& Normal, const TVector3f& Direction, const TVector3f& Reference,
                       std::int32_t Flags) const = 0;
  virtual void CollectPointsInRadius(const TVector3f& P, float Radius, TLocalizationPointerList& List) const = 0;
  virtual void CollectSegmentsInRadius(const TVector3f& P, float Radius, TLocalizationPointerList& List) const = 0;
  virtual void CollectDataInRadius(const TVector3f& P, float Radius, TLocalizationPointerList& List) const = 0;
  virtual void AddPoint(TVector3f* Point) = 0;
  virtual void AddSegment(TLocalizationSegment* Segment) = 0;
  virtual void AddFace(TQGM_Face* Face) = 0;
  // The stored record; valid until the index is cleared or freed.
  virtual TLocalizationDataPoint* AddDataPoint(const TVector3f& Point, void* Data) = 0;

  // ---- distance kernels ----
  static double PointTriangleDistance(const TVector3f& P, const TLocalizationTriangle& Triangle, TVector3f& Closest);
  // The distance to the hit when the infinite line meets the face (also
  // behind Origin), else the smallest edge distance across the line.
  static double RayFaceDistance(const TVector3f& Origin, const TVector3f& Direction, const TQGM_Face* Face,
                                TVector3f& Closest);
  static double SegmentFaceDistance(const TVector3f& A, const TVector3f& B, const TQGM_Face* Face,
                                    TVector3f& SegmentPoint, TVector3f& FacePoint);
  static double LineLineClosestPoints(const TVector3f& P1, const TVector3f& D1, const TVector3f& P2,
                                      const TVector3f& D2, TVector3f& Q1, TVector3f& Q2);
  static double SegmentSegmentDistance(const TVector3f& A, const TVector3f& B, const TVector3f& C, const TVector3f& D,
                                       TVector3f& P1, TVector3f& P2);
  // 0 when the line meets the box, else the smallest distance to one of its
  // 12 edges (a nearer box face is not seen): a pruning bound.
  static double LineOutboxDistance(const TVector3f& P, const TVector3f& Direction, const TOutbox& Box);
  static double PointSegmentRecordDistance(const TVector3f& P, const TLocalizationSegment* Segment,
                                           TVector3f& Closest);
  static double PointSegmentDistance(const TVector3f& P, const TVector3f& A, const TVector3f& B, TVector3f& Closest);
  // Face required (assertion).
  static double PointFaceDistance(const TVector3f& P, const TQGM_Face* Face, TVector3f& Closest);
};

// The line through Origin along Direction meets the face's plane with every
// barycentric weight >= -1e-4; Hit := the point on the plane.
bool LocalizationLineHitsFace(const TQGM_Face* Face, const TVector3f& Origin, const TVector3f& Direction,
                              TVector3f& Hit);

// The point of segment [A, B] nearest to the line (double precision); returns
// |Direction x (Closest - Origin)|, its distance from the line when Direction
// has unit length. A segment parallel to the line, or not longer than 1e-4,
// yields A.
double SegmentLineClosestPoint3d(TVector3d& Closest, const TVector3d& Origin, const TVector3d& Direction,
                                 const TVector3d& A, const TVector3d& B);
