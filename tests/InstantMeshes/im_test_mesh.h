// Sample meshes as the remesher's matrices, plus small inline fixtures.
#pragma once

#include <tbb/global_control.h>

#include <cstring>
#include <string>

#include "common.h"
#include "test_support.h"

namespace imtest {

using namespace InstantMeshes;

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
  m.V << 0, 1, 0, 1,  //
      0, 0, 1, 1,     //
      0, 0, 0, 0;
  m.F.resize(3, 2);
  m.F << 0, 2,  //
      1, 1,     //
      2, 3;
  return m;
}

template <typename Derived>
bool bit_equal(const Eigen::MatrixBase<Derived>& a, const Eigen::MatrixBase<Derived>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  using Scalar = typename Derived::Scalar;
  typename Derived::PlainObject pa = a, pb = b;
  return std::memcmp(pa.data(), pb.data(), sizeof(Scalar) * static_cast<size_t>(pa.size())) == 0;
}

// Runs `fn` with the tbb worker count limited to `threads`.
template <typename Fn>
auto with_threads(int threads, Fn&& fn) {
  tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  return fn();
}

}  // namespace imtest
