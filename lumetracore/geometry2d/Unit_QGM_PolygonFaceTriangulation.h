// TQGM_PolygonFaceTriangulation: replaces a face of five or more edges of a
// mesh under construction by triangles.
//
// The face is projected into the coordinate plane its Newell normal points
// out of most, loaded into a TDGraphContainer (points closer than 1e-5
// become one) and triangulated by TDSeidelTria; the constructor does all
// of that. Only the triangles inside the face's outline are kept (an
// even-odd test over the projected boundary), so concave faces give
// exactly their own area. Triangulate emits them in the face's winding:
// boundary edges are the caller's records (unless they already carry two
// faces), diagonals come from the edge callback.
//
// Input: the mesh (not owned; node tags must hold node indices) and the
// edges in the order of the face's boundary. Broken input (no mesh, fewer
// than four edges, consecutive edges without a shared node, missing
// callbacks) is an assertion failure.
// Errors: a face the triangulator refuses raises ESTria from the
// constructor: "Point on line", "Line on line", or "Lines cross" for a
// boundary that crosses itself. Readers drop such faces.
// Cost: O(n log n) expected for the triangulation plus O(n) per region of
// the decomposition for the inside test.
// Thread safety: none; one face at a time on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_DGraphContainer.h"
#include "Unit_DSeidelTria.h"
#include "Unit_Generic2DFloatPointList.h"
#include "Unit_QGM_QuadrangleTriangulation.h"

class TQGM_PolygonFaceTriangulation {
 public:
  TQGM_PolygonFaceTriangulation(TQGM_VirtualMesh* mesh, TFastPointerList* edges);
  TQGM_PolygonFaceTriangulation(const TQGM_PolygonFaceTriangulation&) = delete;
  TQGM_PolygonFaceTriangulation& operator=(const TQGM_PolygonFaceTriangulation&) = delete;
  ~TQGM_PolygonFaceTriangulation();

  // Emits one face per kept triangle.
  void Triangulate(const TQGM_FaceTriaEdgeCallback& edgeCallback, const TQGM_FaceTriaFaceCallback& faceCallback);

  // 0 degenerate, 1 clockwise, 2 counter-clockwise in the (u, v) plane.
  std::uint8_t Orientation() const { return fOrientation; }
  std::int32_t Dominant() const { return fDominant; }
  std::int32_t TriangleCount() const { return static_cast<std::int32_t>(fKept.size()); }

 private:
  void RejectCrossingLines();
  void SelectInsideTriangles();
  bool InsideBoundary(double x, double y) const;

  std::unique_ptr<TDGraphContainer> fGraph;
  std::unique_ptr<TDSeidelTria> fTria;
  std::int32_t fDominant = 2;
  std::int32_t fU = 0;
  std::int32_t fV = 1;
  TQGM_VirtualMesh* fMesh;
  std::unique_ptr<TGF2DPointList> fBoundary;
  std::uint8_t fOrientation = 0;
  std::vector<std::int32_t> fLineUses;  // face edges per graph line
  std::vector<std::int32_t> fKept;      // graph triangles inside the face
};
