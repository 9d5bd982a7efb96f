#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "../Foundation/capture.h"
#include "../Foundation/mesh_fixtures.h"
#include "MeshPathUtils/mesh_path_tools.h"
#include "path_test_meshes.h"

namespace {

using namespace path_test;  // grid, V, E, TI, P3 and the cut checks
using Nomo::MeshPath;
using foundation_test::Capture;

// The cut state of one triangle (0, 0), (1, 0), (0, 1) with a few segments
// laid into it by hand.
struct OneTriangle {
  MeshTopology source = foundation_test::make_mesh({P3(0, 0, 0), P3(1, 0, 0), P3(0, 1, 0)}, {{0, 1, 2}});
  MeshTopology output;
  std::vector<TI> info{V(0), V(1), V(2)};
  std::vector<Nomo::TriangleList> faces{{{0, 1, 2}}};

  OneTriangle() {
    for (int v = 0; v < 3; ++v) output.add_vertex(source.vertex(v));
  }
  // A cut vertex at an edge position of the source.
  int edge_vertex(const TI& e) {
    info.push_back(e);
    return output.add_vertex(e.get_position(source));
  }
  bool lay(int g0, int g1) { return Nomo::insert_path_segment(source, output, info, faces, g0, g1); }
  const Nomo::TriangleList& list() const { return faces[0]; }
  bool has_side(int a, int b) const {
    for (const auto& T : list())
      for (int k = 0; k < 3; ++k)
        if ((T[k] == a && T[(k + 1) % 3] == b) || (T[k] == b && T[(k + 1) % 3] == a)) return true;
    return false;
  }
  // The small triangles tile the source triangle, all counter-clockwise.
  void expect_tiling() const {
    double area = 0.0;
    for (const auto& T : list()) {
      const P3 &a = output.vertex(T[0]), &b = output.vertex(T[1]), &c = output.vertex(T[2]);
      const double signed_area = 0.5 * ((double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x));
      EXPECT_GT(signed_area, 0.0);
      area += signed_area;
    }
    EXPECT_NEAR(area, 0.5, 1e-6);
    EXPECT_EQ(static_cast<int>(info.size()), output.num_vertices());
  }
};

TEST(MeshCut, SegmentFromVertexToOppositeSide) {
  OneTriangle t;
  const int x = t.edge_vertex(E(1, 2, 0.5));
  ASSERT_TRUE(t.lay(0, x));
  EXPECT_EQ(t.list().size(), 2u);
  EXPECT_EQ(t.output.num_vertices(), 4);  // the crossing is the segment's own end
  EXPECT_TRUE(t.has_side(0, x));
  t.expect_tiling();
}

TEST(MeshCut, SegmentBetweenTwoSidesSplitsOnShorterDiagonal) {
  struct Case {
    double along_01, along_02;  // end fractions from corner 0
    int diagonal_from_corner;   // corner joined to the far end: 1 or 2
  } cases[] = {{0.5, 0.5, 1}, {0.5, 0.2, 1}, {0.2, 0.5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.along_01 << " " << c.along_02);
    OneTriangle t;
    const int a = t.edge_vertex(E(0, 1, c.along_01));
    const int b = t.edge_vertex(E(0, 2, c.along_02));
    ASSERT_TRUE(t.lay(a, b));
    EXPECT_EQ(t.list().size(), 3u);
    EXPECT_EQ(t.output.num_vertices(), 5);
    EXPECT_TRUE(t.has_side(a, b));
    // Equal diagonals (the first case) use the one from corner 1.
    EXPECT_TRUE(c.diagonal_from_corner == 1 ? t.has_side(1, b) : t.has_side(2, a));
    t.expect_tiling();
  }
}

TEST(MeshCut, CrossingSegmentsShareOneInnerVertex) {
  OneTriangle t;
  const int a = t.edge_vertex(E(0, 1, 0.5));
  const int b = t.edge_vertex(E(0, 2, 0.5));
  ASSERT_TRUE(t.lay(a, b));
  const int x = t.edge_vertex(E(1, 2, 0.5));
  ASSERT_TRUE(t.lay(0, x));
  // The second segment crosses the first at (1/4, 1/4) and the diagonal
  // from corner 1 at (1/3, 1/3): two inner vertices, each made once.
  ASSERT_EQ(t.output.num_vertices(), 8);
  const double expected[2] = {0.25, 1.0 / 3.0};
  for (int k = 0; k < 2; ++k) {
    const TI& inner = t.info[6 + k];
    ASSERT_TRUE(inner.is_triangle());
    EXPECT_NEAR(inner.face_u(), expected[k], 1e-12);
    EXPECT_NEAR(inner.face_v(), expected[k], 1e-12);
  }
  int uses = 0;
  for (const auto& T : t.list()) uses += int(std::count(T.begin(), T.end(), 6));
  EXPECT_EQ(uses, 4);
  for (int v : {0, a, b, 7}) EXPECT_TRUE(t.has_side(6, v)) << v;
  EXPECT_TRUE(t.has_side(7, x));
  t.expect_tiling();
}

TEST(MeshCut, SegmentsThatChangeNothing) {
  OneTriangle t;
  ASSERT_TRUE(t.lay(0, 1));  // along a side
  const int a = t.edge_vertex(E(0, 1, 0.3));
  ASSERT_TRUE(t.lay(0, a));  // along a side, ending on it
  const int b = t.edge_vertex(E(1, 0, 0.2));
  ASSERT_TRUE(t.lay(a, b));  // between two points of one side
  EXPECT_EQ(t.list().size(), 1u);
  EXPECT_EQ(t.output.num_vertices(), 5);

  Capture capture;
  EXPECT_FALSE(t.lay(0, 99));
  EXPECT_FALSE(t.lay(-1, 0));
  EXPECT_EQ(t.list().size(), 1u);
}

TEST(MeshCut, CornerWithinTolerancesOfAnEdgeEndIsOnTheSegment) {
  // Corner positions on the same source edge as an EDGE end.
  const TI end = E(0, 1, 0.5), other = E(1, 2, 0.5);
  const Nomo::GePoint2<double> b0(0.5, 0.0), b1(0.5, 0.5);
  struct Case {
    double alpha;
    int side;
  } cases[] = {{0.5 + 5e-7, 0}, {0.5 - 5e-7, 0}, {0.6, 1}, {0.4, -1}};  // corner 1 is on the + side
  for (const Case& c : cases) {
    double distance = 1.0;
    const TI p = E(0, 1, c.alpha);
    EXPECT_EQ(Nomo::corner_side(0, 1, 2, end, b0, other, b1, p, {c.alpha, 0.0}, distance), c.side) << c.alpha;
    if (c.side == 0) {
      EXPECT_EQ(distance, 0.0);
    }
  }
}

TEST(MeshCut, EdgeVerticesSharedWithinTolerance) {
  // Edge (3, 7) lies in face (2, 3, 7) of the 3 x 3 grid; both paths start at 2.
  struct Case {
    TI second;
    int new_vertices;
  } cases[] = {{E(3, 7, 0.4005), 1}, {E(7, 3, 0.5995), 1}, {E(3, 7, 0.402), 2}};
  const MeshTopology m = grid(3);
  for (const Case& c : cases) {
    std::vector<std::vector<P3>> points;
    std::vector<int> origins;
    MeshTopology out;
    Nomo::insert_mesh_paths(m, {{V(2), E(3, 7, 0.4)}, {V(2), c.second}}, {false, false}, points, origins, out);
    EXPECT_EQ(out.num_vertices(), m.num_vertices() + c.new_vertices) << c.second.edge_alpha();
    expect_sound_cut(m, out, origins);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].size(), 2u);
  }
}

TEST(MeshCut, PathEndsOnAnEdgeSplitTheFaceBeyond) {
  // Face (5, 6, 10) of the 3 x 3 grid lies beyond edges (5, 6) and (6, 10),
  // which paths inside faces (1, 6, 5) and (6, 11, 10) end on.
  struct Case {
    const char* name;
    std::vector<MeshPath> paths;
    int faces_beyond;  // output faces of source face (5, 6, 10)
  } cases[] = {
      {"one end: fan", {{V(1), E(5, 6, 0.5)}}, 2},
      {"two ends on one side: fan", {{V(1), E(5, 6, 0.3)}, {V(1), E(5, 6, 0.7)}}, 3},
      {"ends on two sides: zipper", {{V(1), E(5, 6, 0.5)}, {V(11), E(6, 10, 0.5)}}, 3},
      {"three ends on two sides: zipper", {{V(1), E(5, 6, 0.5)}, {V(11), E(6, 10, 0.3)}, {V(11), E(6, 10, 0.6)}}, 4},
  };
  const MeshTopology m = grid(3);
  int beyond = -1;
  for (int f = 0; f < m.num_faces(); ++f)
    if (m.face(f) == std::vector<int>{5, 6, 10}) beyond = f;
  ASSERT_GE(beyond, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<P3>> points;
    std::vector<int> origins;
    MeshTopology out;
    Nomo::insert_mesh_paths(m, c.paths, std::vector<bool>(c.paths.size(), false), points, origins, out);
    expect_sound_cut(m, out, origins);
    EXPECT_EQ(std::count(origins.begin(), origins.end(), beyond), c.faces_beyond);
  }
}

TEST(MeshCut, NoPathsCopiesTheMesh) {
  const MeshTopology m = grid(2);
  std::vector<std::vector<P3>> points{{P3(1, 1, 1)}};
  std::vector<int> origins{7};
  MeshTopology out;
  Nomo::insert_mesh_paths(m, {}, {}, points, origins, out);
  EXPECT_TRUE(points.empty());
  ASSERT_EQ(out.num_faces(), m.num_faces());
  EXPECT_EQ(out.num_vertices(), m.num_vertices());
  for (int f = 0; f < m.num_faces(); ++f) {
    EXPECT_EQ(origins[f], f);
    EXPECT_EQ(out.face(f), m.face(f));
  }
  EXPECT_TRUE(out.has_bvh());
}

// Cuts `paths` into `m` and checks the output and the chains.
void cut_and_check(const MeshTopology& m, const std::vector<MeshPath>& paths, const std::vector<bool>& closed) {
  std::vector<std::vector<P3>> points;
  std::vector<int> origins;
  MeshTopology out;
  Nomo::insert_mesh_paths(m, paths, closed, points, origins, out);
  expect_sound_cut(m, out, origins);
  EXPECT_GT(out.num_vertices(), m.num_vertices());
  const auto lists = Nomo::curve_points_to_vertices(out, points, closed);
  ASSERT_EQ(lists.size(), paths.size());
  for (size_t d = 0; d < paths.size(); ++d) {
    const std::vector<int>& L = lists[d];
    ASSERT_GE(L.size(), 3u);
    EXPECT_EQ(L.size(), points[d].size() + (closed[d] ? 1 : 0));
    if (closed[d]) {
      EXPECT_EQ(L.front(), L.back());
    }
    for (size_t i = 0; i + 1 < L.size(); ++i) EXPECT_TRUE(has_edge(out, L[i], L[i + 1])) << d << " " << i;
  }
}

TEST(MeshCut, SphereAlongAGreatCircle) {
  MeshTopology sphere;
  sphere.add_sphere(P3(0, 0, 0), 1.0, 1.0, 1.0, 12, true);
  std::vector<P3> points;
  const double tilt = 0.5;
  for (int k = 0; k < 6; ++k) {
    const double a = 0.3 + k * M_PI / 3.0;
    points.emplace_back(float(std::cos(a)), float(std::sin(a) * std::cos(tilt)), float(std::sin(a) * std::sin(tilt)));
  }
  MeshPath path = Nomo::points_to_mesh_path(sphere, points, true);
  Nomo::clean_mesh_path(path, true, false);
  ASSERT_GT(path.size(), 6u);
  cut_and_check(sphere, {path}, {true});
}

TEST(MeshCut, BunnyAlongAnOpenPath) {
  const MeshTopology bunny = foundation_test::read_sample("bunny.obj");
  const std::vector<P3> points = path_test::face_centres(bunny, {100, 20000, 41000, 60000});
  MeshPath path = Nomo::points_to_mesh_path(bunny, points, false);
  Nomo::clean_mesh_path(path, false, false);
  ASSERT_GT(path.size(), 4u);
  // The same path laid twice, the second time reversed: every vertex is shared.
  MeshPath reversed(path.rbegin(), path.rend());
  cut_and_check(bunny, {path, reversed}, {false, false});
}

TEST(MeshCut, CrossingPathsMeetAtOneInnerVertex) {
  // Two diagonals of the square (1, 2, 6, 5) of the grid, across face (1, 2, 6) and (1, 6, 5).
  const MeshTopology m = grid(3);
  const MeshPath across{E(1, 2, 0.5), E(2, 6, 0.5)};  // inside face (1, 2, 6)
  const MeshPath down{V(2), E(1, 6, 0.5)};
  std::vector<std::vector<P3>> points;
  std::vector<int> origins;
  MeshTopology out;
  Nomo::insert_mesh_paths(m, {across, down}, {false, false}, points, origins, out);
  expect_sound_cut(m, out, origins);
  // The chains meet at (1.75, 0.25); the second one also crosses the diagonal
  // of the corner cut off by the first.
  ASSERT_EQ(points[0].size(), 3u);
  EXPECT_NEAR(points[0][1].x, 1.75f, 1e-6);
  EXPECT_NEAR(points[0][1].y, 0.25f, 1e-6);
  ASSERT_EQ(points[1].size(), 4u);
  EXPECT_EQ(points[1][1], points[0][1]);
}

TEST(MeshCut, BrokenSegmentIsReportedAndSkipped) {
  // A path from one of two separate grids to the other: joining refuses it,
  // and a path put together by hand breaks between the grids.
  const MeshTopology m = path_test::two_grids();
  Capture capture;
  EXPECT_TRUE(Nomo::points_to_mesh_path(
                  m, {P3(0.2f, 0.7f, 0), P3(1.6f, 0.3f, 0), P3(5.4f, 1.2f, 0), P3(6.8f, 1.7f, 0)}, false)
                  .empty());
  EXPECT_NE(capture.text().find("no surface path joins"), std::string::npos);
  MeshPath path = Nomo::points_to_mesh_path(m, {P3(0.2f, 0.7f, 0), P3(1.6f, 0.3f, 0)}, false);
  const MeshPath right = Nomo::points_to_mesh_path(m, {P3(5.4f, 1.2f, 0), P3(6.8f, 1.7f, 0)}, false);
  path.insert(path.end(), right.begin(), right.end());
  Nomo::clean_mesh_path(path, false, false);

  capture.clear();
  std::vector<std::vector<P3>> points;
  std::vector<int> origins;
  MeshTopology out;
  Nomo::insert_mesh_paths(m, {path}, {false}, points, origins, out);
  EXPECT_NE(capture.text().find("is not cut"), std::string::npos);
  expect_sound_cut(m, out, origins);
  EXPECT_GT(out.num_vertices(), m.num_vertices());
}

TEST(MeshCut, BadPathElementsAndFlags) {
  const MeshTopology m = grid(3);
  Capture capture;
  std::vector<std::vector<P3>> points;
  std::vector<int> origins;
  MeshTopology out;
  // Out-of-range vertex, an edge that is no mesh edge, a missing closed flag.
  Nomo::insert_mesh_paths(m, {{V(0), V(500), V(5)}, {V(0), E(0, 15, 0.5), V(10)}}, {false}, points, origins, out);
  expect_sound_cut(m, out, origins);
  EXPECT_EQ(out.num_vertices(), m.num_vertices());
  EXPECT_NE(capture.text().find("does not lie on the mesh"), std::string::npos);
  EXPECT_NE(capture.text().find("no closed flag"), std::string::npos);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].size(), 2u);

  // The source may be the output.
  MeshTopology same = grid(3);
  Nomo::insert_mesh_paths(same, {{V(1), E(2, 6, 0.5)}}, {false}, points, origins, same);
  expect_sound_cut(m, same, origins);
  EXPECT_EQ(same.num_vertices(), m.num_vertices() + 1);
}

TEST(MeshCut, CurvePointsToVertices) {
  const MeshTopology m = grid(2);
  const std::vector<std::vector<P3>> points{
      {m.vertex(0), m.vertex(0), m.vertex(4), m.vertex(8)}, {m.vertex(1), m.vertex(5), m.vertex(4)}, {}, {}};
  const auto lists = Nomo::curve_points_to_vertices(m, points, {false, true, true, false});
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[0], (std::vector<int>{0, 4, 8}));
  EXPECT_EQ(lists[1], (std::vector<int>{1, 5, 4, 1}));
  EXPECT_TRUE(lists[2].empty());
  EXPECT_TRUE(lists[3].empty());
}

}  // namespace
