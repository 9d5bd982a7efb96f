// Inputs with faces that have no area (a corner repeated, or three corners
// on one line), retopologised through the stand-in host. Among faces with
// area they change nothing: a sphere with zero-area triangles gives closed
// quads with QuadriFlow's sharp edges on, in any unit (before, each such
// triangle's edges became creases, which bent the quads or, at scale 1,
// failed the element as if it had holes). An element made of them alone fails with every engine, saying so,
// and is written through unchanged (before, each engine failed saying what
// its work mesh lacked).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::SampleMesh;

// A UV sphere of radius `radius` (rings x sectors), faces pointing out;
// every fiftieth triangle (a, b, c) is split at the midpoint m of a-b into
// (a, m, c) and (m, b, c), and the zero-area triangle (a, b, m) closes the
// gap to the neighbour across a-b:
//
//        c
//      / | \ .
//     a--m--b    (a, b, m) lies on the line a-b.
SampleMesh sphere_with_zero_area_faces(int rings, int sectors, double radius, int& zero_area) {
  SampleMesh m;
  m.vertices.push_back({0, 0, radius});
  for (int k = 1; k < rings; ++k)
    for (int j = 0; j < sectors; ++j) {
      const double t = M_PI * k / rings, p = 2 * M_PI * j / sectors;
      m.vertices.push_back({radius * std::sin(t) * std::cos(p), radius * std::sin(t) * std::sin(p), radius * std::cos(t)});
    }
  m.vertices.push_back({0, 0, -radius});
  const int south = static_cast<int>(m.vertices.size()) - 1;
  auto ring = [&](int k, int j) { return 1 + (k - 1) * sectors + (j % sectors); };
  for (int j = 0; j < sectors; ++j) m.faces.push_back({0, ring(1, j), ring(1, j + 1)});
  for (int k = 1; k + 1 < rings; ++k)
    for (int j = 0; j < sectors; ++j) {
      m.faces.push_back({ring(k, j), ring(k + 1, j), ring(k + 1, j + 1)});
      m.faces.push_back({ring(k, j), ring(k + 1, j + 1), ring(k, j + 1)});
    }
  for (int j = 0; j < sectors; ++j) m.faces.push_back({ring(rings - 1, j), south, ring(rings - 1, j + 1)});
  zero_area = 0;
  const std::size_t n = m.faces.size();
  for (std::size_t f = 25; f < n; f += 50) {
    const std::vector<int> face = m.faces[f];
    const int a = face[1], b = face[2], c = face[0];
    const int mid = static_cast<int>(m.vertices.size());
    m.vertices.push_back({(m.vertices[a][0] + m.vertices[b][0]) / 2, (m.vertices[a][1] + m.vertices[b][1]) / 2,
                          (m.vertices[a][2] + m.vertices[b][2]) / 2});
    m.faces[f] = {a, mid, c};
    m.faces.push_back({mid, b, c});
    m.faces.push_back({a, b, mid});
    ++zero_area;
  }
  return m;
}

// A cube of side 1 of twelve triangles, faces pointing out.
SampleMesh cube() {
  SampleMesh m;
  for (int i = 0; i < 8; ++i) m.vertices.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  m.faces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
             {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  return m;
}

SampleMesh scaled(SampleMesh m, double scale) {
  for (auto& p : m.vertices)
    for (double& x : p) x *= scale;
  return m;
}

using Shape = testsupport::MeshShape;
using testsupport::shape_of;

std::string retopologize(const std::string& in_path, const std::string& settings, int target,
                         const std::string& out_path) {
  std::remove(out_path.c_str());
  return testsupport::run_command(std::string(ORBHOST_PATH) + " --plugins " + RETOPOLOGY_MODULE_DIR + " " + in_path +
                                  " --apply Retopology " + settings + " --set numFacesTarget=" +
                                  std::to_string(target) +
                                  " --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 0\" --keep-going --write " +
                                  out_path + " 2>&1")
      .output;
}

TEST(RetopologyFacesWithoutArea, ZeroAreaTrianglesMakeNoSharpEdges) {
  // Quads about as long as the sphere's triangle edges (0.31).
  constexpr int kZeroAreaTarget = 125;
  int zero_area = 0;
  const SampleMesh sphere = sphere_with_zero_area_faces(10, 20, 1.0, zero_area);
  ASSERT_EQ(zero_area, 7);
  ASSERT_EQ(shape_of(sphere).border_edges + shape_of(sphere).crowded_edges, 0);
  const std::string in_path = testing::TempDir() + "/faces_without_area_in.obj";
  const std::string out_path = testing::TempDir() + "/faces_without_area_out.obj";
  for (double scale : {1.0, 1e-3, 1e6}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    testsupport::write_obj(in_path, scaled(sphere, scale));
    const std::string log =
        retopologize(in_path, "--set engineType=2 --set quadriflowUseSharpEdges=1", kZeroAreaTarget, out_path);
    if (log.find("nElementsSucceeded=1 nElementsTot=1") == std::string::npos) {
      ADD_FAILURE() << log;
      continue;
    }
    const SampleMesh out = testsupport::read_obj(out_path);
    const Shape s = shape_of(out);
    EXPECT_GT(s.faces, 2 * kZeroAreaTarget / 3);
    EXPECT_EQ(s.quads, s.faces);
    EXPECT_EQ(s.border_edges, 0);
    EXPECT_EQ(s.crowded_edges, 0);
    EXPECT_EQ(s.unused_vertices, 0);
    EXPECT_EQ(s.euler, 2);
    // On the sphere within a quarter of the input's longest edge (about 0.31).
    double farthest = 0;
    for (const auto& p : out.vertices)
      farthest = std::max(farthest, std::abs(std::hypot(p[0], p[1], p[2]) / scale - 1.0));
    EXPECT_LT(farthest, 0.08);
    // A sphere has no crease: the quads are those with sharp edges off.
    retopologize(in_path, "--set engineType=2 --set quadriflowUseSharpEdges=0", kZeroAreaTarget, out_path);
    const SampleMesh smooth = testsupport::read_obj(out_path);
    EXPECT_EQ(out.faces, smooth.faces);
    EXPECT_EQ(out.vertices, smooth.vertices);
  }
}

TEST(RetopologyFacesWithoutArea, ElementOfSuchFacesFailsSayingSo) {
  struct Case {
    const char* name;
    std::vector<std::array<double, 3>> points;  // after the cube's eight
    std::vector<std::vector<int>> faces;        // corners from 0, the cube's too
    const char* says;
  };
  const Case cases[] = {
      // The cube's edge 0-1 a third time, through a face 0, 0, 1.
      {"a repeated corner", {}, {{0, 0, 1}}, "its only face has repeated corners or corners on one line"},
      // 8---10---9 apart from the cube.
      {"corners on one line", {{3, 0, 0}, {4, 0, 0}, {3.5, 0, 0}}, {{8, 9, 10}},
       "its only face has repeated corners or corners on one line"},
      // 8--9--10--11 on one line, two faces sharing 8-10.
      {"two faces on one line", {{3, 0, 0}, {3.25, 0.25, 0.25}, {3.5, 0.5, 0.5}, {4, 1, 1}},
       {{8, 9, 10}, {8, 10, 11}}, "its 2 faces have repeated corners or corners on one line"},
  };
  const std::string in_path = testing::TempDir() + "/faces_without_area_in.obj";
  const std::string out_path = testing::TempDir() + "/faces_without_area_out.obj";
  const double scales[] = {1.0, 1e-3, 1e6};
  for (std::size_t row = 0; row < std::size(cases); ++row)
    for (int engine : {0, 1, 2}) {
      const Case& c = cases[row];
      const double scale = scales[(row + engine) % 3];
      SCOPED_TRACE(std::string(c.name) + ", engine " + std::to_string(engine) + ", scale " + std::to_string(scale));
      SampleMesh input = cube();
      input.vertices.insert(input.vertices.end(), c.points.begin(), c.points.end());
      input.faces.insert(input.faces.end(), c.faces.begin(), c.faces.end());
      testsupport::write_obj(in_path, scaled(input, scale));
      const std::string log = retopologize(in_path, "--set engineType=" + std::to_string(engine), 100, out_path);
      EXPECT_NE(log.find("nElementsSucceeded=1 nElementsTot=2"), std::string::npos) << log;
      EXPECT_NE(log.find(std::string("the element has no face with area: ") + c.says), std::string::npos) << log;
      // The cube's quads and the faces without area as they were (up to
      // the host's single precision).
      const SampleMesh out = testsupport::read_obj(out_path);
      std::vector<std::vector<int>> kept;
      for (const auto& f : out.faces)
        if (f.size() != 4) kept.push_back(f);
      SampleMesh quads = out;
      quads.faces.erase(std::remove_if(quads.faces.begin(), quads.faces.end(),
                                       [](const std::vector<int>& f) { return f.size() != 4; }),
                        quads.faces.end());
      const Shape q = shape_of(quads);
      EXPECT_GT(q.faces, 0);
      EXPECT_EQ(q.border_edges + q.crowded_edges, 0);
      EXPECT_EQ(q.euler, 2);
      ASSERT_EQ(kept.size(), c.faces.size());
      for (std::size_t f = 0; f < kept.size(); ++f) {
        ASSERT_EQ(kept[f].size(), c.faces[f].size());
        for (std::size_t k = 0; k < kept[f].size(); ++k)
          for (int x = 0; x < 3; ++x)
            EXPECT_NEAR(out.vertices[kept[f][k]][x] / scale, input.vertices[c.faces[f][k]][x], 1e-6) << f << ' ' << k;
      }
    }
}

}  // namespace
