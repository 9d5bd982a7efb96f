// Sample meshes as the remesher's matrices, plus small inline fixtures.
#pragma once

#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "test_support.h"

namespace imtest {

using namespace InstantMeshes;

// Builds triangle meshes as a pair of 3-row matrices, from an OBJ sample or from numbers written
// inline, and adds two helpers for running code and comparing matrices. Column i of V is the
// position of vertex i, and each column of F holds three 0-based indices into V's columns. The
// builders size both matrices before filling them.
struct TriMesh {
  MatrixXu F;
  MatrixXf V;
};

// Fan-triangulates the polygons of an OBJ sample.
inline TriMesh load(const std::string& name) {
  testsupport::SampleMesh s = testsupport::read_obj(testsupport::data_path(name));
  TriMesh m;
  m.V.resize(3, static_cast<Eigen::Index>(s.vertices.size()));
  for (size_t i = 0; i < s.vertices.size(); ++i)
    for (int k = 0; k < 3; ++k) m.V(k, static_cast<Eigen::Index>(i)) = static_cast<float>(s.vertices[i][k]);
  m.F.resize(3, static_cast<Eigen::Index>(s.num_triangles()));
  Eigen::Index f = 0;
  // A polygon of n corners gives n - 2 triangles that share its first corner: 0,1,2,3 becomes
  // (0,1,2) and (0,2,3). f runs on across polygons, so the total has to equal num_triangles(),
  // which sized F.
  for (const auto& poly : s.faces)
    for (size_t i = 1; i + 1 < poly.size(); ++i) m.F.col(f++) << poly[0], poly[i], poly[i + 1];
  return m;
}

// Unit square as two triangles (0,1,2), (2,1,3):
//   2---3
//   | \ |
//   0---1
inline TriMesh unit_square() {
  TriMesh m;
  m.V.resize(3, 4);
  // Eigen's comma initializer fills row by row, so the rows are x, y and z and each vertex reads
  // downwards: the last column is (1, 1, 0).
  m.V << 0, 1, 0, 1,  //
      0, 0, 1, 1,     //
      0, 0, 0, 0;
  m.F.resize(3, 2);
  m.F << 0, 2,  //
      1, 1,     //
      2, 3;
  return m;
}

// Icosahedron subdivided 1-to-4 `levels` times, projected on the unit sphere.
inline TriMesh icosphere(int levels) {
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  std::vector<Vector3f> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                             {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<uint32_t, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                            {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                            {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                            {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (auto& p : v) p.normalize();
  for (int l = 0; l < levels; ++l) {
    // Neighbouring triangles share the midpoint of their common edge through this map; without it
    // every inner edge would get two vertices and the surface would fall apart. Three levels turn
    // 20 faces into 1280.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> mid;
    auto midpoint = [&](uint32_t a, uint32_t b) {
      // Two neighbours walk their edge in opposite directions, so the key is ordered: (11, 5) and
      // (5, 11) both look up (5, 11).
      auto key = std::minmax(a, b);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      v.push_back((v[a] + v[b]).normalized());
      return mid[key] = static_cast<uint32_t>(v.size() - 1);
    };
    std::vector<std::array<uint32_t, 3>> g;
    for (auto& tri : f) {
      uint32_t ab = midpoint(tri[0], tri[1]), bc = midpoint(tri[1], tri[2]), ca = midpoint(tri[2], tri[0]);
      // Three corner triangles and the middle one, all wound like their parent.
      g.push_back({tri[0], ab, ca});
      g.push_back({ab, tri[1], bc});
      g.push_back({ca, bc, tri[2]});
      g.push_back({ab, bc, ca});
    }
    f = g;
  }
  TriMesh m;
  m.V.resize(3, static_cast<Eigen::Index>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) m.V.col(static_cast<Eigen::Index>(i)) = v[i];
  m.F.resize(3, static_cast<Eigen::Index>(f.size()));
  for (size_t i = 0; i < f.size(); ++i) m.F.col(static_cast<Eigen::Index>(i)) << f[i][0], f[i][1], f[i][2];
  return m;
}

template <typename Derived>
bool bit_equal(const Eigen::MatrixBase<Derived>& a, const Eigen::MatrixBase<Derived>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  using Scalar = typename Derived::Scalar;
  // Evaluating into plain matrices gives memcmp contiguous storage even when the arguments are
  // blocks or expressions. Comparing bytes tells 0.0 from -0.0 and accepts NaNs with identical
  // bits, unlike ==.
  typename Derived::PlainObject pa = a, pb = b;
  return std::memcmp(pa.data(), pb.data(), sizeof(Scalar) * static_cast<size_t>(pa.size())) == 0;
}

// Runs `fn` with the tbb worker count limited to `threads`.
template <typename Fn>
auto with_threads(int threads, Fn&& fn) {
  // The limit lasts as long as this object, so fn has to finish its parallel work before it
  // returns.
  tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  return fn();
}

}  // namespace imtest
