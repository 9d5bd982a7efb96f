/*
 * Turns the triangles of a placed mesh into a voxel list by cutting them down one axis at a time.
 * Execute nudges the mesh, builds the final space and hands it to the list before the faces are
 * walked. A triangle sorted by x becomes slab polygons, a polygon becomes y rows, and the z values
 * of a row become one run of voxels. Points on a shared boundary are carried into the next slab or
 * row, so adjoining pieces meet. Repeats stay in the list until the final sort.
 */
#include "Unit_MeshRasterizer.h"

#include <cstring>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_QGM_MeshTree.h"

namespace {

constexpr const char* kModule = "Unit_MeshRasterizer";
// A triangle clipped to a slab has at most five corners; a row collects the
// two values carried from the row below, the corners in it and the edge
// crossings of its upper boundary.
constexpr std::int32_t kPolygonSize = 5;
constexpr std::int32_t kValueSize = 2 + 2 * kPolygonSize;

}  // namespace

TMeshRasterizer::TMeshRasterizer(TQGM_PlacedMesh* PlacedMesh, float VoxelSize, float Margin)
    : TMeshAdjuster(PlacedMesh, VoxelSize, Margin) {}

std::unique_ptr<TVoxelList> TMeshRasterizer::Execute() {
  Adjust();
  // Adjust drops its own space when it ends and may have moved the mesh, so the space is built
  // again from the new outbox.
  CreateSpace();
  _voxelList = std::make_unique<TVoxelList>(_voxelizedSpace.get(), true);
  // The list now owns the space, so the pointer is given up here; keeping it would delete the
  // space twice.
  _voxelizedSpace.release();
  RasterizeMesh();
  return std::move(_voxelList);
}

std::unique_ptr<TVoxelList> TMeshRasterizer::RasterizePlacedMesh(TQGM_PlacedMesh* PlacedMesh, float VoxelSize,
                                                                 float Margin) {
  TMeshRasterizer rasterizer(PlacedMesh, VoxelSize, Margin);
  return rasterizer.Execute();
}

std::unique_ptr<TVoxelList> TMeshRasterizer::RasterizePart(TQGM_Part* Part, float VoxelSize, float Margin) {
  LUM_ASSERT(Part != nullptr, kModule);
  // The placed mesh works on a copy of the part's matrix; the adjusted copy
  // goes back to the part (which refreshes its box) when it moved.
  TMMatrix matrix = Part->GetMatrix();
  std::unique_ptr<TVoxelList> list;
  {
    TQGM_PlacedMesh placed(Part->GetMesh(), &matrix, false);
    list = RasterizePlacedMesh(&placed, VoxelSize, Margin);
  }
  if (std::memcmp(matrix.m, Part->GetMatrix().m, sizeof(matrix.m)) != 0) Part->SetMatrix(&matrix);
  return list;
}

void TMeshRasterizer::RasterizeMesh() {
  LUM_ASSERT(_voxelList != nullptr, kModule);
  _space = _voxelList->GetVoxelizedSpace();
  const std::unique_ptr<TQGM_BasicMesh> mesh = _space->CreateRasterMesh(*_placedMesh);
  const std::int32_t count = mesh->GetFaceCount();
  for (std::int32_t i = 0; i < count; ++i) RasterizeFace(mesh->GetFace(i));
  _voxelList->SortUnique();
}

void TMeshRasterizer::RasterizeFace(const TQGM_Face* Face) {
  const TQGM_FaceNodes nodes = QGM_GetFaceNodes(Face);
  TVector3f p[3] = {QGM_NodePosition(nodes[0]), QGM_NodePosition(nodes[1]), QGM_NodePosition(nodes[2])};
  // Three compare-and-swaps order the corners by x; RasterizeTriangle relies on P0 lying in the
  // first slab and P2 in the last.
  if (p[0][0] > p[1][0]) std::swap(p[0], p[1]);
  if (p[0][0] > p[2][0]) std::swap(p[0], p[2]);
  if (p[1][0] > p[2][0]) std::swap(p[1], p[2]);
  RasterizeTriangle(p[0], p[1], p[2]);
}

void TMeshRasterizer::RasterizeTriangle(const TVector3f& P0, const TVector3f& P1, const TVector3f& P2) {
  const TVector3f* p[3] = {&P0, &P1, &P2};
  TVector3f d[3];
  std::int32_t x[3];
  for (std::int32_t i = 0; i < 3; ++i) {
    const TVector3f& a = *p[i];
    const TVector3f& b = *p[(i + 1) % 3];
    d[i] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    x[i] = _space->GridIndexOf(a[0]);
  }
  TVector3f polygon[kPolygonSize];
  std::int32_t n = 0;
  polygon[n++] = P0;
  for (std::int32_t s = x[0]; s <= x[2]; ++s) {
    const float xb = _space->GridCoordinate(s + 1);
    for (std::int32_t i = 0; i < 3; ++i) {
      const std::int32_t j = (i + 1) % 3;
      // The half-open test takes an edge only when its ends lie in different slabs, so d[i][0] is
      // not zero in the division below. With slab indices 2, 3 and 5, slab 2 is left through edges
      // 0 and 2, slab 3 through edges 1 and 2.
      if ((x[i] <= s && s < x[j]) || (x[j] <= s && s < x[i])) {
        const TVector3f& a = *p[i];
        const float t = (xb - a[0]) / d[i][0];
        LUM_ASSERT(n < kPolygonSize, kModule);
        polygon[n++] = {xb, a[1] + d[i][1] * t, a[2] + d[i][2] * t};
      }
      // P0 is already the first polygon point, so j == 0 is left out. With indices 2, 3 and 5,
      // slab 3 gets two carried points, P1 and two crossings, which fills all five places.
      if (j != 0 && x[j] == s) {
        LUM_ASSERT(n < kPolygonSize, kModule);
        polygon[n++] = *p[j];
      }
    }
    RasterizeSlab(s, polygon, n);
    if (s < x[2]) {
      std::int32_t found = 0;
      TVector3f first = polygon[0];
      TVector3f second = polygon[0];
      for (std::int32_t k = 1; k < n && found < 2; ++k) {
        if (polygon[k][0] != xb) continue;
        (found == 0 ? first : second) = polygon[k];
        ++found;
      }
      // The crossings are stored in reverse so that the next polygon still runs around its
      // outline; RasterizeSlab joins consecutive points as edges.
      if (found >= 1) polygon[1] = first;
      if (found >= 2) polygon[0] = second;
      n = 2;
    }
  }
}

void TMeshRasterizer::RasterizeSlab(std::int32_t S, const TVector3f* Q, std::int32_t N) {
  std::int32_t y[kPolygonSize];
  float ey[kPolygonSize];
  float ez[kPolygonSize];
  std::int32_t ymin = 2147483647;
  std::int32_t ymax = -2147483647;
  for (std::int32_t k = 0; k < N; ++k) {
    const std::int32_t k1 = k + 1 < N ? k + 1 : 0;
    y[k] = _space->GridIndexOf(Q[k][1]);
    ey[k] = Q[k1][1] - Q[k][1];
    ez[k] = Q[k1][2] - Q[k][2];
    if (y[k] < ymin) ymin = y[k];
    if (y[k] > ymax) ymax = y[k];
  }
  float zs[kValueSize];
  std::int32_t m = 0;
  for (std::int32_t r = ymin; r <= ymax; ++r) {
    for (std::int32_t k = 0; k < N; ++k)
      if (y[k] == r && m < kValueSize) zs[m++] = Q[k][2];
    if (r < ymax) {
      const float yb = _space->GridCoordinate(r + 1);
      for (std::int32_t k = 0; k < N; ++k) {
        const std::int32_t k1 = k + 1 < N ? k + 1 : 0;
        if (((y[k] <= r && r < y[k1]) || (y[k1] <= r && r < y[k])) && m < kValueSize)
          zs[m++] = Q[k][2] + ez[k] * (yb - Q[k][1]) / ey[k];
      }
    }
    FillColumn(S, r, zs, m);
    if (r < ymax && m >= 2) {
      // Crossings are added after the corners and a convex outline crosses the boundary twice, so
      // the last two values are those the next row shares.
      const float last = zs[m - 1];
      const float before = zs[m - 2];
      zs[0] = last;
      zs[1] = before;
      m = 2;
    }
  }
}

void TMeshRasterizer::FillColumn(std::int32_t S, std::int32_t R, const float* Zs, std::int32_t N) {
  if (N == 0) return;
  float zmin = 3.4e38f;
  float zmax = -3.4e38f;
  for (std::int32_t k = 0; k < N; ++k) {
    if (Zs[k] < zmin) zmin = Zs[k];
    if (Zs[k] > zmax) zmax = Zs[k];
  }
  // The piece of the face in this column is convex, so it covers the whole z range between its
  // extremes: indices 4 and 6 mark voxels 4, 5 and 6.
  const std::int32_t hi = _space->GridIndexOf(zmax);
  for (std::int32_t k = _space->GridIndexOf(zmin); k <= hi; ++k) _voxelList->AddVoxel(_space->LinearIndex(S, R, k));
}
