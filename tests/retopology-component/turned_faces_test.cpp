// Quads turned against the input (small folds over a neighbour): the
// shared local remedy on a hand-made pleat, and engines 0 and 1 through
// the stand-in host on a ball with two thin ears, where both used to hand
// out folded quads with success and a warning; now the remedy (or, for
// engine 0, a nearby target) gives sound quads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "RemeshShared/turned_remedy.h"
#include "orbhost_retopology_run.h"
#include "remesh_generated_meshes.h"
#include "test_support.h"

namespace {

using remesh_tools::CrossFace;
using remesh_tools::CrossVec;

// A flat 5 x 5 grid of unit quads (z = 0, vertex (i, j) at index 6 j + i)
// over the same square cut into triangles as the input. With `pleat`,
// column 2 inside the border (rows 1 to 4) is pushed to x = 3.5, past
// column 3: the three quads between them turn over and lie folded on
// their neighbours (a Z-shaped pleat seen from above:  1 ---> 3.5
//                                                         3 <- 3.5
//                                                         3 ---> 4).
struct PleatPatch {
  std::vector<CrossVec> pos, points;
  std::vector<CrossFace> faces;
  std::vector<std::array<int, 3>> triangles;
};

PleatPatch pleat_patch(bool pleat, double scale, double offset) {
  PleatPatch p;
  for (int j = 0; j <= 5; ++j)
    for (int i = 0; i <= 5; ++i) {
      const double x = pleat && i == 2 && j >= 1 && j <= 4 ? 3.5 : i;
      p.pos.push_back({offset + scale * x, offset + scale * j, offset});
      p.points.push_back({offset + scale * i, offset + scale * j, offset});
    }
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) {
      const int a = 6 * j + i;
      p.faces.push_back({a, a + 1, a + 7, a + 6});
      p.triangles.push_back({a, a + 1, a + 7});
      p.triangles.push_back({a, a + 7, a + 6});
    }
  return p;
}

TEST(TurnedFacesRemedy, PleatOnAFlatPatchIsUnfolded) {
  struct Case {
    const char* name;
    bool pleat;
    double scale, offset;
    size_t turned;
  };
  const Case cases[] = {
      {"pleat", true, 1, 0, 3},
      {"tiny pleat", true, 1e-3, 0, 3},
      {"pleat far from the origin", true, 1, 1e6, 3},
      {"flat grid", false, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PleatPatch p = pleat_patch(c.pleat, c.scale, c.offset);
    const remesh_tools::ResultFaults found = remesh_tools::check_result(p.pos, p.faces, p.points, p.triangles);
    ASSERT_EQ(found.turned.count, c.turned) << found.text();
    const std::vector<CrossVec> before = p.pos;
    const remesh_tools::TurnedRemedy r =
        remesh_tools::remedy_turned_faces(p.pos, p.faces, p.points, p.triangles, found, true, remesh_tools::kCheckAll);
    EXPECT_EQ(r.turned, c.turned);
    if (c.turned == 0) {
      EXPECT_FALSE(r.kept);
      EXPECT_EQ(p.pos, before);
      continue;
    }
    ASSERT_TRUE(r.kept) << r.faults.text();
    EXPECT_GT(r.moved, 0u);
    // Sound as handed out, every quad facing up, the border where it was
    // and every corner on the input's plane.
    const remesh_tools::ResultFaults after = remesh_tools::check_result(p.pos, p.faces, p.points, p.triangles);
    EXPECT_TRUE(after.sound()) << after.text();
    EXPECT_TRUE(r.faults.sound());
    for (const CrossFace& f : p.faces) {
      const CrossVec& a = p.pos[f[0]];
      const CrossVec& b = p.pos[f[1]];
      const CrossVec& d = p.pos[f[2]];
      const CrossVec& e = p.pos[f[3]];
      const double up = (d[0] - a[0]) * (e[1] - b[1]) - (d[1] - a[1]) * (e[0] - b[0]);
      EXPECT_GT(up, 0.0);
    }
    for (int v = 0; v < 36; ++v) {
      const int i = v % 6, j = v / 6;
      if (i == 0 || i == 5 || j == 0 || j == 5) {
        EXPECT_EQ(p.pos[v], before[v]) << "border vertex " << v;
      }
      EXPECT_NEAR(p.pos[v][2], c.offset, 1e-9 * std::max(1.0, c.offset));
    }
  }
}

// A ball of radius 0.6 with two ears (discs 0.8 across and 0.1 thick,
// upright beside its top), cut by marching tetrahedra on a 16^3 grid
// (about 2.2k triangles), centred on its box and rounded to float so that
// the host's frame and this test see the same input. At 300 quads engines
// 0 and 1 each turned two quads on an ear and handed them out with success.
testsupport::SampleMesh ball_with_thin_ears() {
  auto ear = [](const std::array<double, 3>& p, double cx) {
    const double x = (p[0] - cx) / 0.4, y = p[1] / 0.05, z = (p[2] - 0.55) / 0.4;
    return (std::sqrt(x * x + y * y + z * z) - 1) * 0.05;
  };
  testsupport::SampleMesh m = testsupport::marching_tetrahedra(
      [&](const std::array<double, 3>& p) {
        return std::min({std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 0.6, ear(p, 0.5), ear(p, -0.5)});
      },
      16, 1.0);
  std::array<double, 3> lo = m.vertices.front(), hi = lo;
  for (const auto& v : m.vertices)
    for (size_t k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
  for (auto& v : m.vertices)
    for (size_t k = 0; k < 3; ++k) v[k] = static_cast<float>(v[k] - 0.5 * (lo[k] + hi[k]));
  return m;
}

class RetopologyTurnedFaces : public testing::TestWithParam<int> {};

TEST_P(RetopologyTurnedFaces, BallWithThinEarsGivesQuadsFacingTheInput) {
  const int engine = GetParam();
  const testsupport::SampleMesh input = ball_with_thin_ears();
  const std::string in_path = testing::TempDir() + "/turned_ears_in_" + std::to_string(engine) + ".obj";
  const std::string out_path = testing::TempDir() + "/turned_ears_out_" + std::to_string(engine) + ".obj";
  testsupport::write_obj(in_path, input);
  const std::string log = orbhost_retopologize(in_path, engine, 300, out_path);
  ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
  const testsupport::SampleMesh quads = testsupport::read_obj(out_path);
  const remesh_tools::ResultFaults faults = testsupport::result_faults(input, quads);
  EXPECT_EQ(faults.turned.count, 0u) << faults.text();
  EXPECT_TRUE(faults.crossing.empty()) << faults.text();
  EXPECT_TRUE(faults.sound()) << faults.text();
  const testsupport::MeshShape shape = testsupport::shape_of(quads);
  EXPECT_EQ(shape.border_edges, 0);
  EXPECT_EQ(shape.crowded_edges, 0);
}

INSTANTIATE_TEST_SUITE_P(EnginesZeroAndOne, RetopologyTurnedFaces, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& i) { return "Engine" + std::to_string(i.param); });

}  // namespace
