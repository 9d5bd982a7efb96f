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
// With `thickness` > 0 the input is a slab that thick (its underside, the
// same grid facing down, that far below): on a part thinner than the quads
// the pleat lies between both sides.
struct PleatPatch {
  std::vector<CrossVec> pos, points;
  std::vector<CrossFace> faces;
  std::vector<std::array<int, 3>> triangles;
};

PleatPatch pleat_patch(bool pleat, double scale, double offset, double thickness = 0) {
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
  if (thickness > 0) {
    for (int v = 0; v < 36; ++v)
      p.points.push_back({offset + scale * (v % 6), offset + scale * (v / 6), offset - scale * thickness});
    for (int t = 0; t < 50; ++t) {
      const std::array<int, 3> top = p.triangles[static_cast<size_t>(t)];
      p.triangles.push_back({top[0] + 36, top[2] + 36, top[1] + 36});
    }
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

// On a slab thinner than the quads both of its sides lie within half a
// face of the pleat's quads, so the turned-face test passes them; they are
// counted as pleats (apart from turned faces), and the remedy for pleats
// unfolds them. On the plain grid the pleat's quads are turned, and are
// not counted twice.
TEST(TurnedFacesRemedy, PleatOnAThinSlabIsCountedAndUnfolded) {
  struct Case {
    const char* name;
    bool pleat;
    double scale, offset, thickness;
    size_t turned, pleats;
  };
  const Case cases[] = {
      {"pleat on a slab a fifth of the quads thick", true, 1, 0, 0.2, 0, 3},
      {"tiny pleat on a slab a tenth of the quads thick", true, 1e-3, 0, 0.1, 0, 3},
      {"pleat on a slab far from the origin", true, 1, 1e5, 0.2, 0, 3},
      {"flat grid on a slab a fifth of the quads thick", false, 1, 0, 0.2, 0, 0},
      {"pleat on a plane", true, 1, 0, 0, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PleatPatch p = pleat_patch(c.pleat, c.scale, c.offset, c.thickness);
    const remesh_tools::ResultFaults found = remesh_tools::check_result(p.pos, p.faces, p.points, p.triangles);
    EXPECT_EQ(found.turned.count, c.turned) << found.text();
    ASSERT_EQ(found.pleats.count, c.pleats) << found.text();
    EXPECT_EQ(found.sound(), c.turned == 0 && c.pleats == 0);
    if (c.pleats == 0) continue;
    EXPECT_NE(found.text().find("3 quads fold flat onto their neighbours"), std::string::npos) << found.text();
    // The remedy for turned faces takes pleats as given.
    std::vector<CrossVec> moved = p.pos;
    EXPECT_FALSE(remesh_tools::remedy_turned_faces(moved, p.faces, p.points, p.triangles, found, true,
                                                   remesh_tools::kCheckAll)
                     .kept);
    const std::vector<CrossVec> before = p.pos;
    const remesh_tools::TurnedRemedy r =
        remesh_tools::remedy_pleats(p.pos, p.faces, p.points, p.triangles, found, true, remesh_tools::kCheckAll);
    ASSERT_TRUE(r.kept) << r.faults.text();
    EXPECT_GT(r.moved, 0u);
    const remesh_tools::ResultFaults after = remesh_tools::check_result(p.pos, p.faces, p.points, p.triangles);
    EXPECT_TRUE(after.sound()) << after.text();
    for (const CrossFace& f : p.faces) {
      const CrossVec& a = p.pos[f[0]];
      const CrossVec& b = p.pos[f[1]];
      const CrossVec& d = p.pos[f[2]];
      const CrossVec& e = p.pos[f[3]];
      EXPECT_GT((d[0] - a[0]) * (e[1] - b[1]) - (d[1] - a[1]) * (e[0] - b[0]), 0.0);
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

// `quads` times `scale`.
std::vector<CrossVec> scaled(std::vector<CrossVec> quads, double scale) {
  for (CrossVec& p : quads)
    for (double& x : p) x *= scale;
  return quads;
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

// Remesher quads cut out of a run (`quads` times `scale`, `quad_faces`),
// the input's triangles within `margin` of them, and what the shared
// crossing check finds there.
struct TurnedCut {
  std::vector<CrossVec> points;
  std::vector<std::array<int, 3>> triangles;
  std::vector<CrossVec> pos;
  std::vector<CrossFace> faces;
  remesh_tools::ResultFaults found;
};
TurnedCut turned_cut(const testsupport::SampleMesh& sample, const std::vector<CrossVec>& quads,
                     const std::vector<CrossFace>& quad_faces, double margin, double scale) {
  TurnedCut c;
  triangles_near(sample, quads, margin, scale, c.points, c.triangles);
  c.pos = scaled(quads, scale);
  c.faces = quad_faces;
  c.found = remesh_tools::check_result(c.pos, c.faces, c.points, c.triangles, true, remesh_tools::kCheckCrossings);
  return c;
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
    std::vector<CrossVec> pos = scaled(quads, scale);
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
      auto [points, triangles, pos, faces, found] = turned_cut(camel, quads, quad_faces, 0.01, scale);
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

// Two quads folded over beside a pocket of five quads on the cow (17 quads
// cut out of what engine 1 made of it with three holes punched, stored
// 1000 times larger, at 1000; corners as written, here at unit size), over
// the cow's triangles near them. Moves do not undo the fold, and every
// merge of a turned quad's corners leaves a vertex inside with two faces,
// so the merge step refused them all and the element failed. Such a vertex
// is now taken out with the merge (its two quads become one): fewer
// vertices and faces, the Euler characteristic, the border and the quads
// as they were, sound. A held vertex (on a crease) keeps its place; where
// it is the one every taking-out needs to move, the faces stay as they are
// and turned.
TEST(TurnedFacesRemedy, MergeLeavingAVertexWithTwoFacesTakesThatVertexOut) {
  const std::vector<CrossVec> quads = {
      {0.0946112595, -0.192853622, -0.067260376}, {0.116108475, -0.245315552, -0.0687675018},
      {0.121761658, -0.232478912, -0.0801953049}, {0.0997460785, -0.230761566, -0.0905669556},
      {0.102642784, -0.245127182, -0.0949000015}, {0.115703064, -0.236229187, -0.0908842239},
      {0.133613297, -0.254207092, -0.0838010406}, {0.13245311, -0.256801331, -0.0773896103},
      {0.106869202, -0.269330963, -0.072149704},  {0.119034782, -0.265654327, -0.0656613922},
      {0.124146072, -0.258851746, -0.101826271},  {0.104268044, -0.267544861, -0.0989602737},
      {0.1367948, -0.279848114, -0.0704633865},   {0.138879257, -0.268970581, -0.0938947067},
      {0.118978722, -0.251195496, -0.0926070404}, {0.123491844, -0.279331665, -0.112129013},
      {0.134653, -0.274337891, -0.107715179},     {0.126318314, -0.281998993, -0.114302238},
      {0.127473114, -0.273776093, -0.109020653},  {0.134322571, -0.27691571, -0.109819115},
      {0.127294312, -0.272469849, -0.108008995}};
  const std::vector<CrossFace> quad_faces = {
      {6, 2, 1, 7},     {8, 9, 1, 0},      {4, 3, 5, 10},    {4, 11, 8, 0},    {5, 2, 6, 10},    {1, 9, 12, 7},
      {12, 13, 6, 7},   {12, 9, 8, 14},    {15, 11, 4, 10},  {8, 11, 15, 14},  {6, 13, 16, 10},  {16, 13, 12, 14},
      {17, 18, 19, 20}, {15, 10, 18, 17},  {10, 16, 19, 18}, {16, 14, 20, 19}, {14, 15, 17, 20}};
  const testsupport::SampleMesh cow = testsupport::read_obj(testsupport::data_path("cow.obj"));
  using Edges = std::map<std::pair<int, int>, int>;
  auto edges_of = [](const std::vector<CrossFace>& faces) {
    Edges edges;
    for (const CrossFace& f : faces)
      for (size_t k = 0; k < 4; ++k)
        if (f[k] != f[(k + 1) % 4]) ++edges[std::minmax(f[k], f[(k + 1) % 4])];
    return edges;
  };
  struct Case {
    double scale;
    int held;  // a vertex held where it is (-1: none)
    bool kept;
  };
  const Case cases[] = {{1, -1, true}, {1e-3, -1, true}, {1e3, -1, true}, {1, 20, true}, {1e3, 17, false}};
  for (const Case& cs : cases) {
    SCOPED_TRACE("scale " + std::to_string(cs.scale) + ", held " + std::to_string(cs.held));
    auto [points, triangles, pos, faces, found] = turned_cut(cow, quads, quad_faces, 0.01, cs.scale);
    std::vector<char> held(pos.size(), 0);
    if (cs.held >= 0) held[static_cast<size_t>(cs.held)] = 1;
    ASSERT_EQ(found.turned.count, 2u) << found.text();
    ASSERT_TRUE(found.crossing.empty()) << found.text();
    std::vector<CrossVec> moved = pos;
    EXPECT_FALSE(remesh_tools::remedy_turned_faces(moved, faces, points, triangles, found, true,
                                                   remesh_tools::kCheckCrossings, {}, &held)
                     .kept);
    const std::vector<CrossVec> before = pos;
    const Edges edges_before = edges_of(faces);
    const remesh_tools::TurnedCollapse c = remesh_tools::collapse_turned_faces(
        pos, faces, points, triangles, found, true, remesh_tools::kCheckCrossings, false, {}, &held);
    ASSERT_EQ(c.kept, cs.kept) << c.faults.text();
    if (!cs.kept) {
      EXPECT_EQ(pos, before);
      EXPECT_EQ(faces, quad_faces);
      EXPECT_EQ(c.faults.turned.count, 2u);
      continue;
    }
    EXPECT_TRUE(c.faults.sound()) << c.faults.text();
    const remesh_tools::ResultFaults after =
        remesh_tools::check_result(pos, faces, points, triangles, true, remesh_tools::kCheckCrossings);
    EXPECT_TRUE(after.sound()) << after.text();
    EXPECT_LT(faces.size(), quad_faces.size());
    ASSERT_EQ(c.from.size(), pos.size());
    ASSERT_EQ(c.face_from.size(), faces.size());
    EXPECT_TRUE(std::is_sorted(c.from.begin(), c.from.end()));
    EXPECT_TRUE(std::is_sorted(c.face_from.begin(), c.face_from.end()));
    for (const CrossFace& f : faces) {
      int corners[4];
      EXPECT_EQ(remesh_tools::crossing_detail::face_corners(f, corners), 4);
    }
    // The Euler characteristic kept; every edge in one or two faces, the
    // border edges those before (by the vertices' old indices) and where
    // they were; every vertex inside in three faces or more.
    const Edges edges_after = edges_of(faces);
    const long euler_before = static_cast<long>(quads.size()) - static_cast<long>(edges_before.size()) +
                              static_cast<long>(quad_faces.size());
    EXPECT_EQ(static_cast<long>(pos.size()) - static_cast<long>(edges_after.size()) + static_cast<long>(faces.size()),
              euler_before);
    std::vector<char> border(pos.size(), 0);
    size_t border_before = 0, border_after = 0;
    for (const auto& [e, n] : edges_before) border_before += n == 1;
    for (const auto& [e, n] : edges_after) {
      EXPECT_LE(n, 2);
      if (n != 1) continue;
      ++border_after;
      border[static_cast<size_t>(e.first)] = border[static_cast<size_t>(e.second)] = 1;
      const auto was = std::minmax(c.from[e.first], c.from[e.second]);
      EXPECT_EQ(edges_before.count(was) ? edges_before.at(was) : 0, 1) << was.first << "-" << was.second;
      EXPECT_EQ(pos[e.first], before[c.from[e.first]]);
      EXPECT_EQ(pos[e.second], before[c.from[e.second]]);
    }
    EXPECT_EQ(border_after, border_before);
    std::vector<int> uses(pos.size(), 0);
    for (const CrossFace& f : faces)
      for (int v : f) ++uses[static_cast<size_t>(v)];
    for (size_t v = 0; v < pos.size(); ++v) {
      if (!border[v]) {
        EXPECT_GE(uses[v], 3) << "vertex " << v;
      }
    }
    if (cs.held >= 0) {
      EXPECT_NE(std::find(pos.begin(), pos.end(), before[static_cast<size_t>(cs.held)]), pos.end());
    }
  }
}

// Two groups of quads folded over on the cow, a pair and a row of three
// (40 quads cut out of what engine 1 made of it with three holes punched at
// 1000, corners as written), over the cow's triangles near them. Moving the
// corners of all turned quads at once leaves some turned whichever way it
// goes, and the remedy keeps nothing short of none turned, so the element
// failed although each group clears by moves on its own. The merge step now
// first moves each group on its own: no merge needed, the faces as they
// were, the patch's border where it was, sound.
TEST(TurnedFacesRemedy, GroupsOfTurnedFacesAreMovedBackOneByOne) {
  const std::vector<CrossVec> quads = {
      {0.34346202, 0.287837654, 0.0447051935}, {0.35640046, 0.273098022, 0.0319845453},
      {0.327476978, 0.295057893, 0.063257277}, {0.352151155, 0.267590225, 0.0472295806},
      {0.35039863, 0.281797171, 0.0565432794}, {0.346423328, 0.291331768, 0.0595447794},
      {0.344958007, 0.271247417, 0.0636825934}, {0.338678628, 0.263395101, 0.0538540594},
      {0.310758799, 0.245367095, 0.095583111}, {0.334800631, 0.291737586, 0.0802704915},
      {0.349956274, 0.293184429, 0.0651305839}, {0.363808692, 0.29607895, 0.0747684091},
      {0.355610371, 0.285185635, 0.0686224476}, {0.354546517, 0.280921519, 0.0702057704},
      {0.323694885, 0.268308878, 0.0958137065}, {0.320604235, 0.243438393, 0.108899973},
      {0.311478138, 0.247400135, 0.105814286}, {0.359330267, 0.285118252, 0.0736119226},
      {0.359449178, 0.29712081, 0.0734048784}, {0.364310145, 0.291553766, 0.0750233084},
      {0.36372751, 0.288608104, 0.0748552009}, {0.363417178, 0.285278618, 0.0749539211},
      {0.320602387, 0.238556176, 0.0980762392}, {0.321279883, 0.236269578, 0.119872145},
      {0.315449983, 0.257110894, 0.107926846}, {0.313178569, 0.252880692, 0.118304253},
      {0.364679545, 0.283587873, 0.079663381}, {0.362481415, 0.285261184, 0.0746431425},
      {0.36582464, 0.289616436, 0.075693503}, {0.371378988, 0.29687503, 0.076619871},
      {0.372011602, 0.294349879, 0.0768936798}, {0.369833618, 0.288324803, 0.0769557208},
      {0.322537035, 0.246307015, 0.0947980136}, {0.321564287, 0.247823417, 0.112386338},
      {0.321625441, 0.252056509, 0.120997585}, {0.316574275, 0.262578845, 0.114740573},
      {0.322095811, 0.257667452, 0.122883752}, {0.366054416, 0.286603689, 0.0759282336},
      {0.337946296, 0.265234202, 0.0982009396}, {0.322110265, 0.260895222, 0.127710223},
      {0.326561987, 0.264087707, 0.119069189}, {0.324199259, 0.26068446, 0.121251263},
      {0.324752897, 0.267660052, 0.126498029}, {0.319470763, 0.269411087, 0.117216341},
      {0.387326986, 0.293008, 0.0756070986}, {0.369442344, 0.296178639, 0.0761987343},
      {0.369831949, 0.295691729, 0.0763211399}, {0.326551199, 0.264374793, 0.119572595},
      {0.326864451, 0.266065836, 0.120969757}, {0.328227788, 0.265515298, 0.114126109}
};
  const std::vector<CrossFace> quad_faces = {
      {3, 1, 0, 4}, {0, 2, 5, 4}, {6, 7, 3, 4}, {5, 2, 9, 10}, {5, 11, 12, 4}, {12, 13, 6, 4},
      {9, 13, 17, 10}, {18, 11, 5, 10}, {12, 11, 19, 20}, {21, 13, 12, 20}, {8, 16, 24, 14}, {24, 16, 15, 25},
      {17, 13, 21, 26}, {17, 27, 18, 10}, {19, 11, 18, 28}, {29, 44, 45, 46}, {30, 31, 21, 20}, {15, 23, 34, 25},
      {24, 35, 32, 14}, {36, 35, 24, 25}, {21, 31, 37, 26}, {37, 27, 17, 26}, {18, 27, 37, 28}, {30, 20, 44, 29},
      {37, 31, 30, 28}, {32, 35, 33, 22}, {34, 23, 33, 38}, {34, 39, 36, 25}, {40, 35, 36, 41}, {33, 35, 40, 38},
      {42, 39, 34, 38}, {36, 39, 42, 41}, {43, 47, 48, 49}, {40, 41, 47, 43}, {20, 19, 45, 44}, {19, 28, 46, 45},
      {28, 30, 29, 46}, {41, 42, 48, 47}, {42, 38, 49, 48}, {38, 40, 43, 49}
};
  const testsupport::SampleMesh cow = testsupport::read_obj(testsupport::data_path("cow.obj"));
  for (double scale : {1.0, 1e-3, 1e3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    auto [points, triangles, pos, faces, found] = turned_cut(cow, quads, quad_faces, 0.01, scale);
    ASSERT_EQ(found.turned.count, 5u) << found.text();
    ASSERT_TRUE(found.crossing.empty()) << found.text();
    std::vector<CrossVec> moved = pos;
    EXPECT_FALSE(
        remesh_tools::remedy_turned_faces(moved, faces, points, triangles, found, true, remesh_tools::kCheckCrossings)
            .kept);
    const std::vector<CrossVec> before = pos;
    const remesh_tools::TurnedCollapse c = remesh_tools::collapse_turned_faces(
        pos, faces, points, triangles, found, true, remesh_tools::kCheckCrossings, false);
    ASSERT_TRUE(c.kept) << c.faults.text();
    EXPECT_EQ(c.collapsed, 0u);
    EXPECT_TRUE(c.faults.sound()) << c.faults.text();
    EXPECT_EQ(faces, quad_faces);
    ASSERT_EQ(pos.size(), before.size());
    const remesh_tools::ResultFaults after =
        remesh_tools::check_result(pos, faces, points, triangles, true, remesh_tools::kCheckCrossings);
    EXPECT_TRUE(after.sound()) << after.text();
    std::map<std::pair<int, int>, int> edges;
    for (const CrossFace& f : faces)
      for (size_t k = 0; k < 4; ++k) ++edges[std::minmax(f[k], f[(k + 1) % 4])];
    std::vector<char> border(pos.size(), 0);
    for (const auto& [e, n] : edges)
      if (n == 1) border[static_cast<size_t>(e.first)] = border[static_cast<size_t>(e.second)] = 1;
    size_t changed = 0;
    for (size_t v = 0; v < pos.size(); ++v) {
      if (pos[v] == before[v]) continue;
      ++changed;
      EXPECT_FALSE(border[v]) << "border vertex " << v;
      EXPECT_LT(off_input(pos[v], points, triangles), 1e-6 * scale) << "vertex " << v;
    }
    EXPECT_GT(changed, 0u);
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
