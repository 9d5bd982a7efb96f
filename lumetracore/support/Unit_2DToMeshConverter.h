// T2DToMeshConverter: closed planar contours to a flat triangle mesh that
// covers exactly their inside (even-odd rule) at height Z, every face facing
// down (normal z <= 0). Exact: points snap to a grid of 1/10000 unit, go
// into an exact planar graph with a frame around everything, every crossing
// of contour edges is inserted, the graph is Seidel-triangulated, and a
// flood fill from the frame toggles inside/outside at contour edges.
// TSliceToMesh presents one slice layer (not owned) as the converter's
// source.
// Input: contours reported closed (an open one is an assertion). A closed
// contour whose last point does not return to its first is closed with the
// missing edge. Points repeating within 1e-4 of the first point close the
// chain there; points that snap to one grid point become one graph point.
// Errors: a coordinate that is not finite or whose product with 10000 does
// not fit 32 bits (|x| or |y| beyond about 214748) raises E2DToMeshConverter
// and nothing is triangulated; misuse (null source, bad contour index) is an
// assertion naming Unit_2DToMeshConverter.
// Cost: O((n + k) log n) exact predicates for n contour points and k
// crossings. Threads: one converter per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_Exceptions.h"
#include "Unit_GeometryFunctions.h"
#include "Unit_Matrix.h"
#include "Unit_Object.h"

class TQGM_BasicMesh;
class TQGS_Slice;
struct TQGS_SlicePolyline;

class E2DToMeshConverter : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

class I2DMeshSource {
 public:
  virtual ~I2DMeshSource() = default;
  virtual void AddFrameContour(const TOutbox& Box) = 0;
  virtual void GetContourPoint(std::int32_t Contour, std::int32_t Index, TVector3f& Point) = 0;
  virtual std::int32_t ContourPointCount(std::int32_t Contour) = 0;
  virtual std::int32_t ContourCount() = 0;
  virtual void GetContourOutbox(TOutbox& Box, std::int32_t Contour) = 0;
  virtual bool IsContourClosed(std::int32_t Contour) = 0;
  virtual bool IsPointInside(float X, float Y) = 0;
  virtual void GetOutbox(TOutbox& Box) = 0;
};

class TSliceToMesh : public TObject, public I2DMeshSource {
 public:
  explicit TSliceToMesh(TQGS_Slice* Slice) : Slice(Slice) {}
  // A rectangle around Box grown by 5 on each side in x and y.
  void AddFrameContour(const TOutbox& Box) override;
  void GetContourPoint(std::int32_t Contour, std::int32_t Index, TVector3f& Point) override;
  std::int32_t ContourPointCount(std::int32_t Contour) override;
  std::int32_t ContourCount() override;
  void GetContourOutbox(TOutbox& Box, std::int32_t Contour) override;
  // Closed within 1e-4.
  bool IsContourClosed(std::int32_t Contour) override;
  bool IsPointInside(float X, float Y) override;
  void GetOutbox(TOutbox& Box) override;

  TQGS_Slice* Slice;

 private:
  const TQGS_SlicePolyline* Contour(std::int32_t Index) const;
};

class T2DToMeshConverter : public TObject {
 public:
  // Source is required (assertion) and must outlive the converter.
  T2DToMeshConverter(I2DMeshSource* Source, float Z);
  ~T2DToMeshConverter() override;
  // A new mesh owned by the caller; may be called again.
  std::unique_ptr<TQGM_BasicMesh> Execute();

  float Z;

 private:
  I2DMeshSource* _source;
  TOutbox _outbox;
};
