// Test helpers for the mesh passes and decimators reached through the
// function table: the table loaded once, meshes as arrays, small inline
// shapes and invariant checks on what the table hands back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "test_support.h"
#include "../../voxelizer-sdk/voxelizer_api.h"

namespace meshtable {

inline OZI_VoxelizerAPI& Api() {
  static testsupport::Library lib(CUBELOR_LIBRARY_PATH);
  static OZI_VoxelizerAPI* api = lib.symbol<OZI_VoxelizerAPI* (*)()>("OZI_CreateVoxelizerAPI")();
  return *api;
}

// A triangle mesh as plain arrays.
struct Arrays {
  std::vector<int32_t> corners;
  std::vector<double> coords;
  std::vector<int32_t> tags;
  int32_t triangles() const { return static_cast<int32_t>(corners.size() / 3); }
  int32_t vertices() const { return static_cast<int32_t>(coords.size() / 3); }
  std::array<double, 3> point(int v) const { return {coords[3 * v], coords[3 * v + 1], coords[3 * v + 2]}; }
};

// Owns a mesh handle of the table.
class Mesh {
 public:
  explicit Mesh(const Arrays& a, const int32_t* tags = nullptr)
      : handle_(Api().CreateTriMesh(a.triangles(), a.corners.data(), a.vertices(), a.coords.data(), tags)) {}
  // Takes over a mesh the table handed out (may be null).
  explicit Mesh(OZI_TriMesh* adopted) : handle_(adopted) {}
  ~Mesh() { Api().DestroyTriMesh(handle_); }
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;
  OZI_TriMesh* get() const { return handle_; }

  // The mesh's current arrays, tags included.
  Arrays Read() const {
    Arrays out;
    const int64_t nf = Api().MeshGetTriangleCount(handle_);
    const int64_t nv = Api().MeshGetVertexCount(handle_);
    const int32_t* c = Api().MeshGetTriangles(handle_);
    const double* p = Api().MeshGetVertices(handle_);
    const int32_t* t = Api().MeshGetFaceTags(handle_);
    if (nf > 0 && c != nullptr) out.corners.assign(c, c + 3 * nf);
    if (nv > 0 && p != nullptr) out.coords.assign(p, p + 3 * nv);
    if (nf > 0 && t != nullptr) out.tags.assign(t, t + nf);
    return out;
  }

 private:
  OZI_TriMesh* handle_;
};

inline Arrays FromSample(const std::string& name) {
  const auto sample = testsupport::read_obj(testsupport::data_path(name));
  Arrays a;
  for (const auto& f : sample.faces)
    for (std::size_t i = 1; i + 1 < f.size(); ++i) a.corners.insert(a.corners.end(), {f[0], f[i], f[i + 1]});
  for (const auto& v : sample.vertices) a.coords.insert(a.coords.end(), v.begin(), v.end());
  return a;
}

// Axis box [lo, hi]^3 with outward faces (12 triangles, 8 vertices).
inline Arrays Box(double lo, double hi) {
  Arrays a;
  for (int i = 0; i < 8; ++i)
    a.coords.insert(a.coords.end(), {(i & 1) ? hi : lo, (i & 2) ? hi : lo, (i & 4) ? hi : lo});
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) a.corners.insert(a.corners.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
  return a;
}

// Closed tetrahedron with outward faces, moved by (dx, 0, 0).
inline Arrays Tetrahedron(double dx = 0.0) {
  Arrays a;
  a.coords = {dx, 0, 0, dx + 1, 0, 0, dx, 1, 0, dx, 0, 1};
  a.corners = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  return a;
}

inline Arrays Append(Arrays a, const Arrays& b) {
  const int32_t offset = a.vertices();
  for (int32_t c : b.corners) a.corners.push_back(c + offset);
  a.coords.insert(a.coords.end(), b.coords.begin(), b.coords.end());
  return a;
}

// Unit icosphere subdivided `levels` times (well-shaped triangles).
Arrays Icosphere(int levels);

// Flat n x n grid of unit squares in z = 0, each split along one diagonal.
inline Arrays Grid(int n, double spacing = 1.0) {
  Arrays a;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) a.coords.insert(a.coords.end(), {i * spacing, j * spacing, 0.0});
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int v = j * (n + 1) + i;
      a.corners.insert(a.corners.end(), {v, v + 1, v + n + 2, v, v + n + 2, v + n + 1});
    }
  return a;
}

// Directed edge uses: (from, to) -> count.
inline std::map<std::pair<int, int>, int> DirectedEdges(const Arrays& a) {
  std::map<std::pair<int, int>, int> uses;
  for (int t = 0; t < a.triangles(); ++t)
    for (int k = 0; k < 3; ++k) ++uses[{a.corners[3 * t + k], a.corners[3 * t + (k + 1) % 3]}];
  return uses;
}

// Closed, manifold and consistently oriented: every directed edge used
// once and its reverse once.
inline bool ClosedAndOriented(const Arrays& a) {
  std::vector<std::pair<int, int>> edges;
  edges.reserve(3 * static_cast<std::size_t>(a.triangles()));
  for (int t = 0; t < a.triangles(); ++t)
    for (int k = 0; k < 3; ++k) edges.emplace_back(a.corners[3 * t + k], a.corners[3 * t + (k + 1) % 3]);
  std::sort(edges.begin(), edges.end());
  if (std::adjacent_find(edges.begin(), edges.end()) != edges.end()) return false;
  for (const auto& [from, to] : edges)
    if (!std::binary_search(edges.begin(), edges.end(), std::make_pair(to, from))) return false;
  return true;
}

inline double SignedVolume(const Arrays& a) {
  double v = 0.0;
  for (int t = 0; t < a.triangles(); ++t) {
    const auto p = a.point(a.corners[3 * t]), q = a.point(a.corners[3 * t + 1]), r = a.point(a.corners[3 * t + 2]);
    v += p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0]) + p[2] * (q[0] * r[1] - q[1] * r[0]);
  }
  return v / 6.0;
}

inline double Area(const Arrays& a) {
  double s = 0.0;
  for (int t = 0; t < a.triangles(); ++t) {
    const auto p = a.point(a.corners[3 * t]), q = a.point(a.corners[3 * t + 1]), r = a.point(a.corners[3 * t + 2]);
    const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    s += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  }
  return s;
}

// Number of closed boundary loops (undirected edges used by one face).
int BoundaryLoops(const Arrays& a);

inline bool FiniteAndInRange(const Arrays& a) {
  for (double x : a.coords)
    if (!std::isfinite(x)) return false;
  for (int32_t c : a.corners)
    if (c < 0 || c >= a.vertices()) return false;
  return true;
}

}  // namespace meshtable
