// Quads turned against the input (small folds over a neighbour): the
// shared local remedy on a hand-made pleat, on a fold cut out of a real
// run that smoothing cannot undo and on a fold at a thin tip that no move
// undoes (taken out by merging two corners), and engines 0 and 1 through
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

// The triangles of `sample` (times `scale`) whose centres lie within
// `margin` of the box of `quads` (unscaled).
void triangles_near(const testsupport::SampleMesh& sample, const std::vector<CrossVec>& quads, double margin,
                    double scale, std::vector<CrossVec>& points, std::vector<std::array<int, 3>>& triangles) {
  CrossVec lo = quads.front(), hi = lo;
  for (const CrossVec& q : quads)
    for (size_t k = 0; k < 3; ++k) lo[k] = std::min(lo[k], q[k]), hi[k] = std::max(hi[k], q[k]);
  points.clear();
  triangles.clear();
  std::vector<int> index(sample.vertices.size(), -1);
  for (const auto& f : sample.faces) {
    bool near = true;
    for (size_t k = 0; k < 3; ++k) {
      const double c = (sample.vertices[f[0]][k] + sample.vertices[f[1]][k] + sample.vertices[f[2]][k]) / 3;
      near = near && c >= lo[k] - margin && c <= hi[k] + margin;
    }
    if (!near) continue;
    std::array<int, 3> t{};
    for (size_t k = 0; k < 3; ++k) {
      int& i = index[f[k]];
      if (i < 0) {
        i = static_cast<int>(points.size());
        const auto& v = sample.vertices[f[k]];
        points.push_back({v[0] * scale, v[1] * scale, v[2] * scale});
      }
      t[k] = i;
    }
    triangles.push_back(t);
  }
}

// The distance from p to the nearest of `triangles`.
double off_input(const CrossVec& p, const std::vector<CrossVec>& points,
                 const std::vector<std::array<int, 3>>& triangles) {
  double least = std::numeric_limits<double>::max();
  for (const auto& t : triangles) {
    const CrossVec q = remesh_tools::crossing_detail::closest_on_triangle(p, points[t[0]], points[t[1]], points[t[2]]);
    least = std::min(least, remesh_tools::crossing_detail::norm(remesh_tools::crossing_detail::sub(q, p)));
  }
  return least;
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
    std::vector<CrossVec> points;
    std::vector<std::array<int, 3>> triangles;
    triangles_near(cow, quads, 0.02, scale, points, triangles);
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
      EXPECT_LT(off_input(pos[v], points, triangles), 1e-9 * scale) << "vertex " << v;
    }
  }
}

// A quad folded over at a thin tip of the camel's head (10 quads cut out of
// what im_remesh made of it at 20000, corners as written), over the
// camel's triangles near them: the tip is thinner than half a quad, the
// quads around it lean over both sides and no place of the turned quad's
// corners turns it back without turning or crossing others, so im_remesh
// handed it out turned. Merging two opposite corners takes it out: one
// quad and one vertex fewer, still quads only (with triangles allowed
// too: diagonals come first), the patch's border where it was, sound.
TEST(TurnedFacesRemedy, TipFoldNoMoveUndoesIsTakenOutByMergingCorners) {
  const std::vector<CrossVec> quads = {
      {0.0307167992, 0.401214004, 0.453548014}, {0.0279111341, 0.399361879, 0.457846045},
      {0.0307854004, 0.396257937, 0.457061559}, {0.0318771377, 0.397470355, 0.454063296},
      {0.0264035035, 0.399174988, 0.459017813}, {0.0281387549, 0.400663644, 0.455495089},
      {0.0260102786, 0.398423463, 0.460657656}, {0.0293421429, 0.394546896, 0.460715026},
      {0.0269111097, 0.400211304, 0.463558763}, {0.0224656109, 0.399635285, 0.464199364},
      {0.0230455808, 0.399455458, 0.460161328}, {0.0274532419, 0.402597338, 0.457381219},
      {0.0234727412, 0.400140733, 0.458566517}, {0.0204396099, 0.400279582, 0.458738208},
      {0.0195940174, 0.400111973, 0.463210195}, {0.0203633197, 0.401234478, 0.460530818},
      {0.0207495559, 0.401810139, 0.459150434}, {0.0183269177, 0.401125163, 0.457189113}};
  const std::vector<CrossFace> quad_faces = {{0, 1, 2, 3},     {4, 1, 0, 5},    {2, 1, 6, 7},   {4, 8, 9, 10},
                                             {11, 8, 4, 5},    {12, 1, 4, 10},  {6, 1, 12, 13}, {9, 14, 15, 10},
                                             {15, 16, 12, 10}, {12, 16, 17, 13}};
  const testsupport::SampleMesh camel = testsupport::read_obj(testsupport::data_path("camel.obj"));
  using Edges = std::map<std::pair<int, int>, int>;
  auto edges_of = [](const std::vector<CrossFace>& faces) {
    Edges edges;
    for (const CrossFace& f : faces)
      for (size_t k = 0; k < 4; ++k)
        if (f[k] != f[(k + 1) % 4]) ++edges[std::minmax(f[k], f[(k + 1) % 4])];
    return edges;
  };
  for (double scale : {1.0, 1e-3, 1e3})
    for (bool triangles_allowed : {false, true}) {
      SCOPED_TRACE("scale " + std::to_string(scale) + (triangles_allowed ? ", triangles allowed" : ""));
      std::vector<CrossVec> points;
      std::vector<std::array<int, 3>> triangles;
      triangles_near(camel, quads, 0.01, scale, points, triangles);
      std::vector<CrossVec> pos = quads;
      for (CrossVec& p : pos)
        for (double& x : p) x *= scale;
      std::vector<CrossFace> faces = quad_faces;
      const remesh_tools::ResultFaults found =
          remesh_tools::check_result(pos, faces, points, triangles, true, remesh_tools::kCheckCrossings);
      ASSERT_EQ(found.turned.count, 1u) << found.text();
      ASSERT_TRUE(found.crossing.empty()) << found.text();
      std::vector<CrossVec> moved = pos;
      EXPECT_FALSE(
          remesh_tools::remedy_turned_faces(moved, faces, points, triangles, found, true, remesh_tools::kCheckCrossings)
              .kept);
      const std::vector<CrossVec> before = pos;
      const Edges edges_before = edges_of(faces);
      const remesh_tools::TurnedCollapse c = remesh_tools::collapse_turned_faces(
          pos, faces, points, triangles, found, true, remesh_tools::kCheckCrossings, triangles_allowed);
      ASSERT_TRUE(c.kept) << c.faults.text();
      EXPECT_EQ(c.turned, 1u);
      EXPECT_EQ(c.collapsed, 1u);
      EXPECT_TRUE(c.faults.sound()) << c.faults.text();
      const remesh_tools::ResultFaults after =
          remesh_tools::check_result(pos, faces, points, triangles, true, remesh_tools::kCheckCrossings);
      EXPECT_TRUE(after.sound()) << after.text();
      ASSERT_EQ(faces.size(), quad_faces.size() - 1);
      ASSERT_EQ(pos.size(), quads.size() - 1);
      ASSERT_EQ(c.from.size(), pos.size());
      ASSERT_EQ(c.face_from.size(), faces.size());
      EXPECT_TRUE(std::is_sorted(c.from.begin(), c.from.end()));
      EXPECT_TRUE(std::is_sorted(c.face_from.begin(), c.face_from.end()));
      for (const CrossFace& f : faces) {
        int corners[4];
        EXPECT_EQ(remesh_tools::crossing_detail::face_corners(f, corners), 4);
      }
      // One vertex and two edges fewer, every edge in one or two faces, the
      // border edges those before (by the vertices' old indices) and where
      // they were; corners that moved lie on the input.
      const Edges edges_after = edges_of(faces);
      EXPECT_EQ(edges_after.size(), edges_before.size() - 2);
      for (const auto& [e, n] : edges_after) {
        EXPECT_LE(n, 2);
        if (n != 1) continue;
        const auto was = std::minmax(c.from[e.first], c.from[e.second]);
        EXPECT_EQ(edges_before.count(was) ? edges_before.at(was) : 0, 1) << was.first << "-" << was.second;
        EXPECT_EQ(pos[e.first], before[c.from[e.first]]);
        EXPECT_EQ(pos[e.second], before[c.from[e.second]]);
      }
      for (size_t v = 0; v < pos.size(); ++v) {
        if (pos[v] == before[c.from[v]]) continue;
        EXPECT_LT(off_input(pos[v], points, triangles), 1e-6 * scale) << v;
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
