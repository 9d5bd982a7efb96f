// The wrapping surface: construction, the build with its volume check, the
// nearest-triangle query, thickness sampling, projection and side vote.
#include "wrap_bound_surfaces.h"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "mmesh_exception.h"
#include "polyhedron_voxelizer.h"
#include "voxel_mesh_thickness.h"
#include "voxel_mesher_lists.h"

// Wraps input triangles in a surface extracted from a voxel distance field, and answers point
// queries on the same grid. The constructor copies the triangles and takes its offset from the
// environment. A build voxelises, gives the nodes sides, extracts iso-surfaces into output and
// drops the field; a volume comparison may then strip inner shells, build again or turn input
// triangles round. The queries find candidate triangles through the per-voxel lists, so they need
// a voxelised grid. Distances are scaled by invSpacing and therefore count in voxels.
double WrappingOffsetFromEnvironment() {
  const char* text = std::getenv("WRAPPING_OFFSET");
  // An unset variable means 1.0, while text that is no number or not finite ends as 0.0. In the
  // "C" locale "0,5" stops at the comma and also reads as 0.
  if (text == nullptr) return 1.0;
  // The process locale may use a decimal comma: read in the "C" locale.
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (c == static_cast<locale_t>(nullptr)) return 0.0;
  const double value = strtod_l(text, nullptr, c);
  freelocale(c);
  return std::isfinite(value) ? value : 0.0;
}

WrapBoundSurfaces::WrapBoundSurfaces(int32_t count, const int32_t* tris, int32_t nVertices, const double* verts)
    : WrapBoundSurfaces(HandleKind::WrapSurface, count, tris, nVertices, verts) {}

WrapBoundSurfaces::WrapBoundSurfaces(HandleKind kind, int32_t count, const int32_t* tris, int32_t nVertices,
                                     const double* verts)
    : BoundSurfaces(kind) {
  TakeInput(count, tris, nVertices, verts);
  offset = WrappingOffsetFromEnvironment();
}

void WrapBoundSurfaces::TakeInput(int32_t count, const int32_t* tris, int32_t nVertices, const double* verts) {
  if (count < 1 || !TriMesh::ValidArrays(count, tris, nVertices, verts)) throw MMeshException(__FILE__, __LINE__);
  // The input is copied, so the caller may free its arrays. The triangles and vertices pointers
  // refer to these copies, which is why a later winding change shows through them.
  inputTriangles_.assign(tris, tris + 3 * static_cast<std::size_t>(count));
  inputVertices_.assign(verts, verts + 3 * static_cast<std::size_t>(nVertices));
  triangleCount = count;
  vertexCount = nVertices;
  triangles = inputTriangles_.empty() ? nullptr : inputTriangles_.data();
  vertices = inputVertices_.empty() ? nullptr : inputVertices_.data();
}

MPoint WrapBoundSurfaces::NodePoint(int32_t v) const {
  double p[3];
  grid.IndexToPoint(v, p);
  return MPoint(p);
}

bool WrapBoundSurfaces::Interior(int32_t v) const {
  if (v < 0 || v >= grid.count) return false;
  // Splits index = i + j * nx + k * slice: with nx 10 and slice 100, node 345 is i 5, j 4, k 3.
  const int32_t i = v % grid.nx, j = (v % grid.slice) / grid.nx, k = v / grid.slice;
  // The outermost layer is excluded so that steps to the 26 neighbours stay inside the grid.
  return i >= 1 && j >= 1 && k >= 1 && i <= grid.nx - 2 && j <= grid.ny - 2 && k <= grid.nz - 2;
}

void WrapBoundSurfaces::SmoothField(double level) {
  const int64_t s = sliceLength, n = nodeCount;
  if (n <= 0 || distances.size() != static_cast<std::size_t>(n)) return;
  double* d = distances.data();
  const int32_t* off = grid.offsets;
  auto relax = [&](int64_t i) {
    // Only nodes within 1.5 of the level are averaged; for level -6 that is between -7.5 and -4.5.
    // The rest of the field keeps its values.
    if (!(level - 1.5 < d[i] && d[i] < level + 1.5)) return;
    double sum = d[i];
    for (int m = 0; m < 6; ++m) sum += d[i + off[m]];
    // Written in place, so nodes visited later already average the new value. Sweeping forwards
    // and then backwards evens out the drift this causes in one direction.
    d[i] = sum / 7.0;
  };
  // Leaving out two slices at each end keeps the neighbour indices within the array.
  for (int64_t i = 2 * s; i <= n - 2 * s - 1; ++i) relax(i);
  for (int64_t i = n - 2 * s; i >= 2 * s + 1; --i) relax(i);
}

void WrapBoundSurfaces::BuildSurfaces(int voxelsPerFeature, int resolution) {
  // The thickness cells belong to the voxeliser the build replaces.
  std::vector<float>().swap(thicknessCells);
  Voxelize(voxelsPerFeature, resolution);
  ClassifySides();
  PrepareOutput();
  if (modeFlags & 1) BuildISOSurface(offset);
  if (modeFlags & 6) {
    // Smoothing alters the distances, so it comes after the surface at offset has been extracted
    // from the untouched field.
    if (offsetA < -5.0) SmoothField(offsetA);
    BuildISOSurface(offsetA);
  }
  FinishOutput();
  // Appended after FinishOutput, so the input triangles do not go through that step; the counts
  // are refreshed afterwards to include them.
  if (modeFlags & 8) AppendInputTriangles();
  output.RefreshCounts();
  // Swapping with an empty vector gives the memory back, which clear() would not. With sides gone,
  // ResolveSide answers 0 until the next voxelisation.
  std::vector<double>().swap(distances);
  std::vector<uint8_t>().swap(sides);
}

bool WrapBoundSurfaces::Build(int voxelsPerFeature, int resolution) {
  // No grid is sized by a resolution below 1: nothing is built.
  if (resolution < 1) {
    output.Clear();
    output.RefreshCounts();
    return false;
  }
  return BuildChecked(voxelsPerFeature, resolution) && output.GetLiveFaceCount() > 0;
}

bool WrapBoundSurfaces::BuildChecked(int voxelsPerFeature, int resolution) {
  BuildSurfaces(voxelsPerFeature, resolution);
  // The volume check applies only to offsets below 0.1 without mode bit 1; other builds are
  // accepted as they are.
  if (!(offset < 0.1) || (modeFlags & 1)) return true;
  if (!(output.area > 0.0) || !(output.volume > 0.0)) output.ComputeMeasures();
  const double inputVolume = mesher != nullptr ? mesher->volume : 0.0;
  // Takes off the layer that the offset adds. Volume 1000, area 600, offset 0.05 and spacing 1
  // give 970. An input volume of 900 then differs by 70 / 1870 = 0.04 and passes, while 500 gives
  // 470 / 1470 = 0.32 and does not.
  const double expected = output.volume - output.area * offset * grid.spacing;
  if (std::fabs(inputVolume - expected) / (inputVolume + expected) <= 0.1) return true;
  // Inner shells are removed from the output even when no retry follows. The retried flag limits
  // the recursion to one round.
  if (output.RemoveInnerShells() > 10 && retried == 0) {
    retried = 1;
    const double saved = offset;
    // At offset 1.0 the nested call returns right after building, because the check above is
    // skipped. The saved offset must be back before the final build.
    offset = 1.0;
    output.Clear();
    BuildChecked(voxelsPerFeature, resolution);
    offset = saved;
    output.Clear();
    return BuildChecked(voxelsPerFeature, resolution);
  }
  OrientInputFromOutput();
  // Hands over the triangles again because their winding may just have changed. A remaining volume
  // mismatch does not make the build fail.
  if (mesher != nullptr) mesher->SetMesh(triangleCount, triangles, vertexCount, vertices);
  return true;
}

void WrapBoundSurfaces::AppendInputTriangles() {
  if (output.locator == nullptr) return;
  for (int32_t t = 0; t < triangleCount; ++t) {
    MPoint c[3];
    TrianglePlaneRecord plane;
    TrianglePlane(t, c, plane);
    output.AddTriangleByPoints(c[0], c[1], c[2], &plane.normal, t);
  }
}

void WrapBoundSurfaces::OrientInputFromOutput() {
  const int32_t faces = static_cast<int32_t>(output.faces.size() / 3);
  if (faces == 0 || output.faceTags.size() < static_cast<std::size_t>(faces)) return;
  output.ComputeFaceNormals();
  std::vector<MPoint> sums(static_cast<std::size_t>(triangleCount));
  for (int32_t f = 0; f < faces; ++f) {
    const int32_t tag = output.faceTags[static_cast<std::size_t>(f)];
    // Faces whose tag names no input triangle, and deleted faces, have no say in the orientation.
    if (tag < 0 || tag >= triangleCount || output.IsFaceDeleted(f)) continue;
    sums[static_cast<std::size_t>(tag)] += output.faceNormals[static_cast<std::size_t>(f)];
  }
  for (int32_t t = 0; t < triangleCount; ++t) {
    const MPoint& s = sums[static_cast<std::size_t>(t)];
    // A zero sum means no output face points back to this triangle or that their normals cancel,
    // so its winding stays.
    if (s.SquaredLength() == 0.0) continue;
    MPoint c[3];
    TrianglePlaneRecord plane;
    TrianglePlane(t, c, plane);
    // Swapping two corners reverses the winding and so the normal: (4, 7, 9) becomes (7, 4, 9).
    if (s.Dot(plane.normal) < 0.0) std::swap(inputTriangles_[3 * t], inputTriangles_[3 * t + 1]);
  }
}

int32_t WrapBoundSurfaces::NearestElement(const double* point) {
  if (point == nullptr || triangles == nullptr) return -1;
  const int32_t v = grid.PointToIndex(point[0], point[1], point[2]);
  if (!Interior(v)) return -1;
  const MPoint p(point);
  // In voxels, so a triangle 100 or more voxels away is not reported.
  double best = 100.0;
  int32_t found = -1;
  auto test = [&](int32_t t) {
    if (t < 0 || t >= triangleCount) return;
    MPoint c[3];
    TrianglePlaneRecord plane;
    TrianglePlane(t, c, plane);
    bool inside = false;
    const double d = std::fabs(TriangleDistance(p, plane, c[0], c[1], c[2], inside)) * invSpacing;
    if (d < best) {
      best = d;
      found = t;
    }
  };
  if (voxelTriangleHeads != nullptr && voxelTriangleHeads[v] >= 1) {
    ForEachListed(v, test);
    // A hit in the point's own voxel ends the search; the neighbours are looked at only when that
    // list gives nothing.
    if (found >= 0) return found;
  }
  for (int m = 0; m < 26; ++m) ForEachListed(v + grid.offsets[m], test);
  return found;
}

void WrapBoundSurfaces::ComputeThicknessGrid() {
  // A full-sized array means the cells are already measured. BuildSurfaces empties it, which makes
  // the next call measure again.
  if (thicknessCells.size() == static_cast<std::size_t>(nodeCount)) return;
  thicknessCells.assign(static_cast<std::size_t>(nodeCount), 0.0f);
  if (voxelizer == nullptr || voxelizer->mesher == nullptr || nodeCount <= 0 || grid.data == nullptr) return;
  voxelizer->thickness.reset();
  // The measurement writes through this raw pointer, so thicknessCells must keep its size while
  // the object is in use.
  auto measure = std::make_unique<VoxelMeshThicknessVM>(*voxelizer->mesher, thicknessCells.data());
  measure->ComputeThickness();
  voxelizer->thickness = std::move(measure);
}

bool WrapBoundSurfaces::SamplePoints(int32_t count, const double* points, double* values) {
  ComputeThicknessGrid();
  if (count <= 0 || points == nullptr || values == nullptr || thicknessCells.empty()) return true;
  const float* cells = thicknessCells.data();
  const int64_t size = static_cast<int64_t>(thicknessCells.size());
  for (int32_t i = 0; i < count; ++i) {
    const double* p = points + 3 * static_cast<std::size_t>(i);
    bool inside = true;
    for (int a = 0; a < 3; ++a) inside = inside && grid.origin[a] <= p[a] && p[a] <= grid.upper[a];
    if (!inside) continue;
    const int32_t v = grid.PointToIndex(p[0], p[1], p[2]);
    if (v < 0 || v >= size) continue;
    double h = cells[v];
    // An unmeasured cell borrows the mean of its positive neighbours: 2.0 and 4.0 give 3.0.
    if (h == 0.0) {
      double sum = 0.0;
      int n = 0;
      for (int m = 0; m < 26; ++m) {
        const int64_t w = static_cast<int64_t>(v) + grid.offsets[m];
        if (w <= 0 || w >= size || !(cells[w] > 0.0f)) continue;
        sum += cells[w];
        ++n;
      }
      if (n > 0) h = sum / n;
    }
    // Only ever raises the caller's value, so the array must be initialised beforehand. Points
    // outside the grid leave their entry untouched.
    values[i] = std::max(values[i], h);
  }
  return true;
}

int32_t WrapBoundSurfaces::ProjectVertex(int32_t k, MPoint& p) {
  const int32_t v = grid.PointToIndex(p.x, p.y, p.z);
  if (v < 0 || voxelTriangleHeads == nullptr || voxelTriangleHeads[v] < 1) return 0;
  double best = 1e10;
  int32_t chosen = -1;
  MPoint target = p;
  ForEachListed(v, [&](int32_t t) {
    if (t < 0 || t >= triangleCount) return;
    MPoint c[3];
    TrianglePlaneRecord plane;
    TrianglePlane(t, c, plane);
    MPoint q;
    const double d = std::fabs(p.PerpendProjToPlane(&c[0], &c[1], &c[2], &q));
    // The closest plane projection that the output mesh accepts as a move for vertex k wins. The
    // point p changes only after the loop, so candidates are all measured from the same start.
    if (d < best && output.ValidMoveStrict(k, -1, q)) {
      best = d;
      target = q;
      chosen = t;
    }
  });
  p = target;
  // Without an accepted move p stays as it was and the result is 0.
  return chosen >= 0 ? chosen : 0;
}

int32_t WrapBoundSurfaces::ResolveSide(int32_t v) {
  const int32_t n = nodeCount;
  if (v < 0 || v >= n || sides.size() != static_cast<std::size_t>(n) || grid.data == nullptr) return 0;
  int32_t near[6];
  int nearCount = 0;
  for (int m = 0; m < 6; ++m) {
    const int32_t w = v + grid.offsets[m];
    // Only neighbours that already have a side can vote; without one the node stays undecided.
    if (w >= 0 && w < n && sides[static_cast<std::size_t>(w)] != 0) near[nearCount++] = w;
  }
  if (nearCount == 0) return 0;
  const MPoint P = NodePoint(v);
  bool one = false, two = false;
  for (int c = 27; c <= 34; ++c) {
    const int32_t o = v - grid.offsets[c];
    // Steps from v to a border voxel o, then from o to a node t, which counts only if it is one of
    // the neighbours gathered above.
    if (o < 0 || o >= n || !(grid.data[o] & kVoxelBorder)) continue;
    for (int c2 = 27; c2 <= 34; ++c2) {
      const int32_t t = o + grid.offsets[c2];
      bool listed = false;
      for (int q = 0; q < nearCount; ++q) listed = listed || near[q] == t;
      if (!listed) continue;
      const MPoint T = NodePoint(t);
      const uint8_t side = sides[static_cast<std::size_t>(t)];
      ForEachListed(o, [&](int32_t tri) {
        if (tri < 0 || tri >= triangleCount) return;
        MPoint corner[3];
        TrianglePlaneRecord plane;
        TrianglePlane(tri, corner, plane);
        bool inT = false, inP = false;
        const double F = TriangleDistance(T, plane, corner[0], corner[1], corner[2], inT) * invSpacing;
        // A neighbour within one voxel of the triangle is not used as a reference.
        if (!(std::fabs(F) > 1.0)) return;
        // The product is positive when both nodes lie on the same side of the triangle. With T at
        // 1.5 and P at -0.8 it is -1.2, so P gets the side opposite to T's.
        const double G = TriangleDistance(P, plane, corner[0], corner[1], corner[2], inP) * invSpacing * F;
        if (!inT || !inP || G == 0.0) return;
        const bool forTwo = G > 0.0 ? side == 2 : side == 1;
        (forTwo ? two : one) = true;
      });
    }
  }
  // Contradicting votes, like no votes at all, leave the node undecided.
  if (one && !two) return 1;
  if (two && !one) return 2;
  return 0;
}
