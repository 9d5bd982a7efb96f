// Quads turned against the input (small folds over a neighbour): the
// shared local remedy on a hand-made pleat and on a fold cut out of a real
// run that smoothing cannot undo, and engines 0 and 1 through
// the stand-in host on a ball with two thin ears (centred at the origin),
// where at 300 quads both used to turn two quads on an ear and hand them
// out with success and a warning; now the remedy (or, for engine 0, a
// nearby target) gives sound quads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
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

// Three quads folded back over their neighbours on the cow (13 quads cut
// out of what im_remesh made of it at 1500, corners as written), over the
// cow's triangles near them. The fold runs beside vertices of valence three
// and five: smoothing draws the corners toward the means of their rings,
// which lie on the wrong side, and every way it tried left quads turned or
// crossing. Moving each corner to where its faces turn the right way (the
// widest place in the plane facing its quads' way, then onto the input)
// undoes it.
TEST(TurnedFacesRemedy, FoldSmoothingCannotUndoIsUntangled) {
  const std::vector<CrossVec> quads = {
      {0.319922, 0.287934989, -0.0368156992},       {0.341260254, 0.291300476, -0.0503371656},
      {0.332946539, 0.268997341, -0.0596306175},    {0.35018599, 0.281913996, -0.0526139997},
      {0.347447783, 0.288741112, -0.057605993},     {0.341833144, 0.270224094, -0.0633809641},
      {0.351384789, 0.276917726, -0.0611537136},    {0.353958964, 0.292980194, -0.0674389005},
      {0.349973351, 0.287235022, -0.0590713993},    {0.359296739, 0.283762157, -0.0727405995},
      {0.367454886, 0.288063884, -0.0761521235},    {0.353770465, 0.286159962, -0.0654460043},
      {0.369487464, 0.299594015, -0.0766891912},    {0.363242507, 0.297025114, -0.074501507},
      {0.363583446, 0.29240942, -0.0748323128},     {0.373728603, 0.291952729, -0.0772575736},
      {0.378720343, 0.288799077, -0.078738302},     {0.379519135, 0.291675955, -0.077152811},
      {0.376655757, 0.288167626, -0.0785361901},    {0.377353609, 0.288707048, -0.0784416944}};
  const std::vector<CrossFace> faces = {{1, 4, 2, 0},    {7, 4, 1, 3},    {2, 4, 8, 5},   {8, 4, 7, 11},
                                        {12, 13, 7, 3},  {8, 9, 6, 5},    {10, 9, 14, 15}, {7, 13, 14, 11},
                                        {14, 9, 8, 11},  {14, 13, 12, 15}, {12, 3, 17, 15}, {10, 15, 19, 18},
                                        {15, 17, 16, 19}};
  const testsupport::SampleMesh cow = testsupport::read_obj(testsupport::data_path("cow.obj"));
  for (double scale : {1.0, 1e-3, 1e3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    // The cow's triangles whose centres lie within 0.02 of the quads' box.
    CrossVec lo = quads.front(), hi = lo;
    for (const CrossVec& q : quads)
      for (size_t k = 0; k < 3; ++k) lo[k] = std::min(lo[k], q[k]), hi[k] = std::max(hi[k], q[k]);
    std::vector<CrossVec> points;
    std::vector<std::array<int, 3>> triangles;
    std::vector<int> index(cow.vertices.size(), -1);
    for (const auto& f : cow.faces) {
      bool near = true;
      for (size_t k = 0; k < 3; ++k) {
        const double c = (cow.vertices[f[0]][k] + cow.vertices[f[1]][k] + cow.vertices[f[2]][k]) / 3;
        near = near && c >= lo[k] - 0.02 && c <= hi[k] + 0.02;
      }
      if (!near) continue;
      std::array<int, 3> t{};
      for (size_t k = 0; k < 3; ++k) {
        int& i = index[f[k]];
        if (i < 0) {
          i = static_cast<int>(points.size());
          const auto& v = cow.vertices[f[k]];
          points.push_back({v[0] * scale, v[1] * scale, v[2] * scale});
        }
        t[k] = i;
      }
      triangles.push_back(t);
    }
    std::vector<CrossVec> pos = quads;
    for (CrossVec& p : pos)
      for (double& x : p) x *= scale;
    const remesh_tools::ResultFaults found =
        remesh_tools::check_result(pos, faces, points, triangles, true, remesh_tools::kCheckCrossings);
    ASSERT_EQ(found.turned.count, 3u) << found.text();
    ASSERT_TRUE(found.crossing.empty()) << found.text();
    const std::vector<CrossVec> before = pos;
    const remesh_tools::TurnedRemedy r = remesh_tools::remedy_turned_faces(pos, faces, points, triangles, found, true,
                                                                          remesh_tools::kCheckCrossings);
    ASSERT_TRUE(r.kept) << r.faults.text();
    EXPECT_GT(r.moved, 0u);
    const remesh_tools::ResultFaults after =
        remesh_tools::check_result(pos, faces, points, triangles, true, remesh_tools::kCheckCrossings);
    EXPECT_TRUE(after.sound()) << after.text();
    // The patch's border stays; the corners moved lie on the input.
    std::vector<int> uses(pos.size(), 0);
    std::map<std::pair<int, int>, int> edges;
    for (const CrossFace& f : faces)
      for (size_t k = 0; k < 4; ++k) ++edges[std::minmax(f[k], f[(k + 1) % 4])];
    for (const auto& [e, n] : edges)
      if (n == 1) uses[e.first] = uses[e.second] = 1;
    for (size_t v = 0; v < pos.size(); ++v) {
      if (uses[v]) {
        EXPECT_EQ(pos[v], before[v]) << "border vertex " << v;
        continue;
      }
      if (pos[v] == before[v]) continue;
      double least = std::numeric_limits<double>::max();
      for (const auto& t : triangles) {
        const CrossVec q = remesh_tools::crossing_detail::closest_on_triangle(pos[v], points[t[0]], points[t[1]],
                                                                              points[t[2]]);
        least = std::min(least, remesh_tools::crossing_detail::norm(remesh_tools::crossing_detail::sub(q, pos[v])));
      }
      EXPECT_LT(least, 1e-9 * scale) << "vertex " << v;
    }
  }
}

class RetopologyTurnedFaces : public testing::TestWithParam<int> {};

TEST_P(RetopologyTurnedFaces, BallWithThinEarsGivesQuadsFacingTheInput) {
  const int engine = GetParam();
  const testsupport::SampleMesh input = testsupport::ball_with_thin_ears(1, {0, 0, 0});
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
