// Inputs that list faces more than once, for the repeated-face tests
// through the stand-in host: a tiled cube, the ways faces are repeated and
// the check that a closed input gives the quads it gives without them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace repeated_faces_support {

using testsupport::SampleMesh;

// A cube of side 1 with n x n squares on each side, two triangles each,
// faces pointing out.
inline SampleMesh tiled_cube(int n) {
  SampleMesh m;
  std::map<std::array<int, 3>, int> ids;
  auto id = [&](std::array<int, 3> p) {
    auto [it, added] = ids.emplace(p, static_cast<int>(m.vertices.size()));
    if (added) m.vertices.push_back({double(p[0]) / n, double(p[1]) / n, double(p[2]) / n});
    return it->second;
  };
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const int u = (axis + 1) % 3, w = (axis + 2) % 3;
          int c[4];
          for (int k = 0; k < 4; ++k) {
            const int du = k == 1 || k == 2, dw = k >= 2;
            std::array<int, 3> p{};
            p[axis] = side * n;
            p[u] = i + (side ? du : dw);
            p[w] = j + (side ? dw : du);
            c[k] = id(p);
          }
          m.faces.push_back({c[0], c[1], c[2]});
          m.faces.push_back({c[0], c[2], c[3]});
        }
  return m;
}

inline SampleMesh scaled(SampleMesh m, double scale) {
  for (auto& p : m.vertices)
    for (double& x : p) x *= scale;
  return m;
}

// How the faces are repeated: listed again at the end of the faces, in
// the same or the opposite order.
enum class Repeat { OneFace, OneFaceReversed, EveryHundredth, Patch, PatchReversed };

inline SampleMesh with_repeats(const SampleMesh& m, Repeat how) {
  SampleMesh out = m;
  const std::size_t n = m.faces.size();
  auto add = [&](std::size_t f, bool reversed) {
    std::vector<int> face = m.faces[f];
    if (reversed) std::reverse(face.begin(), face.end());
    out.faces.push_back(face);
  };
  switch (how) {
    case Repeat::OneFace:
      add(n / 2, false);
      break;
    case Repeat::OneFaceReversed:
      add(n / 3, true);
      break;
    case Repeat::EveryHundredth:
      for (std::size_t f = 7; f < n; f += 100) add(f, false);
      break;
    case Repeat::Patch:
    case Repeat::PatchReversed: {
      // The faces nearest to the centre of one face: a disc of a fiftieth.
      auto centre = [&](std::size_t f) {
        std::array<double, 3> c{};
        for (int v : m.faces[f])
          for (int k = 0; k < 3; ++k) c[k] += m.vertices[v][k] / m.faces[f].size();
        return c;
      };
      const auto middle = centre(n / 5);
      std::vector<std::pair<double, std::size_t>> by_distance;
      for (std::size_t f = 0; f < n; ++f) {
        const auto c = centre(f);
        by_distance.push_back({std::pow(c[0] - middle[0], 2) + std::pow(c[1] - middle[1], 2) +
                                   std::pow(c[2] - middle[2], 2),
                               f});
      }
      std::sort(by_distance.begin(), by_distance.end());
      for (std::size_t k = 0; k < std::max<std::size_t>(4, n / 50); ++k)
        add(by_distance[k].second, how == Repeat::PatchReversed);
      break;
    }
  }
  return out;
}

inline const char* name_of(Repeat how) {
  switch (how) {
    case Repeat::OneFace: return "one face repeated";
    case Repeat::OneFaceReversed: return "one face repeated in the opposite order";
    case Repeat::EveryHundredth: return "every hundredth face repeated";
    case Repeat::Patch: return "a patch doubled";
    case Repeat::PatchReversed: return "a patch doubled in the opposite order";
  }
  return "";
}

inline std::string retopologize(const std::string& in_path, int engine, int target, const std::string& out_path) {
  std::remove(out_path.c_str());
  return testsupport::run_command(std::string(ORBHOST_PATH) + " --plugins " + RETOPOLOGY_MODULE_DIR + " " + in_path +
                                  " --apply Retopology --set engineType=" + std::to_string(engine) +
                                  " --set numFacesTarget=" + std::to_string(target) +
                                  " --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 0\" --keep-going --write " +
                                  out_path + " 2>&1")
      .output;
}

inline const std::string kOneOfOne = "nElementsSucceeded=1 nElementsTot=1";

// One input, one way of repeating faces, one engine, unit and target.
struct ClosedCase {
  const char* mesh;  // "cube" or a sample in tests/data without ".obj"
  Repeat how;
  int engine;
  double scale;
  int target;
};

// Each case retopologised with and without its repeats: the same closed
// manifold quads of the input's Euler characteristic, vertex for vertex.
inline void expect_the_quads_without_the_repeats(const std::vector<ClosedCase>& cases) {
  using Shape = testsupport::MeshShape;
  using testsupport::shape_of;
  const std::string in_path = testing::TempDir() + "/repeated_faces_in.obj";
  const std::string out_path = testing::TempDir() + "/repeated_faces_out.obj";
  for (const ClosedCase& c : cases) {
    const std::string name = c.mesh;
    const SampleMesh mesh =
        name == "cube" ? tiled_cube(8) : testsupport::read_obj(testsupport::data_path(name + ".obj"));
    SCOPED_TRACE(std::string(c.mesh) + ", " + name_of(c.how) + ", engine " + std::to_string(c.engine) + ", scale " +
                 std::to_string(c.scale));
    const SampleMesh plain = scaled(mesh, c.scale);
    const Shape in = shape_of(plain);
    ASSERT_EQ(in.border_edges + in.crowded_edges + in.repeated_faces, 0);

    testsupport::write_obj(in_path, plain);
    const std::string plain_log = retopologize(in_path, c.engine, c.target, out_path);
    ASSERT_NE(plain_log.find(kOneOfOne), std::string::npos) << plain_log;
    const SampleMesh expected = testsupport::read_obj(out_path);

    const SampleMesh repeated = with_repeats(plain, c.how);
    ASSERT_GT(shape_of(repeated).repeated_faces, 0);
    testsupport::write_obj(in_path, repeated);
    const std::string log = retopologize(in_path, c.engine, c.target, out_path);
    if (log.find(kOneOfOne) == std::string::npos) {
      ADD_FAILURE() << log;
      continue;
    }
    const SampleMesh out = testsupport::read_obj(out_path);
    const Shape s = shape_of(out);
    EXPECT_GT(s.faces, 0);
    EXPECT_EQ(s.quads, s.faces);
    EXPECT_EQ(s.border_edges, 0);
    EXPECT_EQ(s.crowded_edges, 0);
    EXPECT_EQ(s.pinched_vertices, 0);
    EXPECT_EQ(s.repeated_faces, 0);
    EXPECT_EQ(s.unused_vertices, 0);
    EXPECT_EQ(s.euler, in.euler);
    EXPECT_EQ(out.faces, expected.faces);
    EXPECT_EQ(out.vertices, expected.vertices);
  }
}

}  // namespace repeated_faces_support
