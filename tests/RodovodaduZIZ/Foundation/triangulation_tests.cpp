/*
 * Checks the triangulation of polygons and mesh faces, the meshes derived from other meshes, and
 * the filling of a ring around a centre point without using that centre. Small inputs have results
 * worked out by hand, while random rings are compared with FanDeviation or with a plain search
 * defined here as the reference. Ties between diagonals are settled in a fixed way, which is why
 * exact triangle lists can be expected. Triangles of a single polygon or face are given as corner
 * positions, unless vertex indices are passed in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <map>

#include "Geometry/geom_utils.h"
#include "Geometry/optimal_3d_polygon_triangulation.h"
#include "Mesh/mesh_topology.h"
#include "Mesh/triangulator.h"
#include "capture.h"
#include "mesh_fixtures.h"

using namespace foundation_test;
using Nomo::MeshTopology;
using T3 = std::array<int, 3>;
using Tris = std::vector<T3>;

namespace {

// Builds a symmetric n by n table in which only the given diagonals are true. The polygon's sides
// stay false and still appear in results, so the table restricts diagonals only. An empty table,
// as other calls pass, restricts nothing.
Nomo::AllowedEdges only(int n, std::initializer_list<std::pair<int, int>> diagonals) {
  Nomo::AllowedEdges m(static_cast<std::size_t>(n), std::vector<bool>(static_cast<std::size_t>(n), false));
  for (auto [a, b] : diagonals) m[a][b] = m[b][a] = true;
  return m;
}

// Runs the search on all points in order, with no vertex indices, so the result holds positions in
// pts. The flag chooses between the angle measure and least area. Needs at least three points,
// since size() - 2 is unsigned.
Tris optimal(const std::vector<P3>& pts, const Nomo::AllowedEdges& allowed, bool min_angle, bool* ok = nullptr) {
  // A polygon of n corners has n - 2 triangles. Filling with -1 makes an entry that was not
  // written show up in a comparison.
  Tris out(pts.size() - 2, T3{-1, -1, -1});
  const bool r = Nomo::optimal_polygon_triangulation(static_cast<int>(pts.size()), {}, pts.data(), allowed, min_angle,
                                                      min_angle ? 0.0001 : 0.0, out.data());
  if (ok != nullptr) *ok = r;
  return out;
}

// Every edge is used by at most two triangles; returns the Euler characteristic V - E + F.
int check_edges(const MeshTopology& m) {
  // Keyed by the smaller vertex first, so the two faces on either side of an edge count under one
  // key whatever their direction.
  std::map<std::pair<int, int>, int> uses;
  std::set<int> used_vertices;
  for (int f = 0; f < m.num_faces(); ++f) {
    const auto& F = m.face(f);
    for (std::size_t i = 0; i < F.size(); ++i) {
      const int a = F[i], b = F[(i + 1) % F.size()];
      ++uses[{std::min(a, b), std::max(a, b)}];
      used_vertices.insert(a);
    }
  }
  for (const auto& [e, n] : uses) EXPECT_LE(n, 2) << e.first << "-" << e.second;
  // Only vertices used by a face are counted, so isolated ones do not shift the result. A closed
  // surface like a cube gives 2, a flat patch without holes gives 1.
  return static_cast<int>(used_vertices.size()) - static_cast<int>(uses.size()) + m.num_faces();
}

}  // namespace

TEST(OptimalTriangulation, SmallPolygons) {
  const std::vector<P3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  EXPECT_EQ(optimal(square, {}, true), (Tris{{0, 1, 3}, {1, 2, 3}}));   // equal measures: 1-3
  EXPECT_EQ(optimal(square, {}, false), (Tris{{0, 1, 2}, {0, 2, 3}}));  // equal areas: 0-2
  // A bent quad whose cheaper diagonal is 1-3 (areas 1.366 against 1.414).
  const std::vector<P3> bent = {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}};
  EXPECT_EQ(optimal(bent, {}, false), (Tris{{0, 1, 3}, {1, 2, 3}}));
  // With 1-3 not allowed the search has to take the dearer 0-2.
  EXPECT_EQ(optimal(bent, only(4, {{0, 2}}), false), (Tris{{0, 1, 2}, {0, 2, 3}}));
  EXPECT_EQ(optimal(bent, only(4, {{1, 3}}), false), (Tris{{0, 1, 3}, {1, 2, 3}}));
  bool ok = true;
  // A quad cannot be split without a diagonal, so an empty selection must report failure.
  optimal(bent, only(4, {}), false, &ok);
  EXPECT_FALSE(ok);
  // n = 3 mapped through vertex indices.
  std::vector<P3> pts(10);
  T3 out;
  // The output uses the given vertex indices, not positions 0 to 2. The largest index is 9, hence
  // the ten points.
  ASSERT_TRUE(Nomo::optimal_polygon_triangulation(3, {4, 9, 2}, pts.data(), {}, true, 0.0001, &out));
  EXPECT_EQ(out, (T3{4, 9, 2}));
}

TEST(OptimalTriangulation, PentagonsAndLargerPolygons) {
  std::vector<P3> pentagon;
  for (int i = 0; i < 5; ++i)
    pentagon.emplace_back(std::cos(6.2831853f * i / 5), std::sin(6.2831853f * i / 5), 0.0f);
  bool ok = true;
  // A pentagon needs two diagonals. With none allowed it fails; with 1-3 and 1-4 there is exactly
  // one way to cut it.
  optimal(pentagon, only(5, {}), true, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(optimal(pentagon, only(5, {{1, 3}, {1, 4}}), true, &ok), (Tris{{0, 1, 4}, {1, 2, 3}, {1, 3, 4}}));
  EXPECT_TRUE(ok);
  // A non-planar octagon: the result uses every position, has least area
  // among a few alternatives and keeps the polygon's orientation.
  std::vector<P3> crown;
  for (int i = 0; i < 8; ++i)
    crown.emplace_back(std::cos(6.2831853f * i / 8), std::sin(6.2831853f * i / 8), i % 2 ? 0.4f : 0.0f);
  const Tris t = optimal(crown, {}, false, &ok);
  ASSERT_TRUE(ok);
  double area = 0;
  for (const T3& tri : t) {
    EXPECT_TRUE(tri[0] < tri[1] && tri[1] < tri[2]);  // cyclic order
    area += Nomo::GeomUtils::triangle_area(crown[tri[0]], crown[tri[1]], crown[tri[2]]);
  }
  // The fan from position 0 is one candidate: the optimum is not larger.
  double fan = 0;
  // Triangles (0, i, i + 1) for i = 1 to 6, the same number that the search returns.
  for (int i = 1; i + 1 < 8; ++i) fan += Nomo::GeomUtils::triangle_area(crown[0], crown[i], crown[i + 1]);
  EXPECT_LE(area, fan + 1e-9);
}

TEST(Triangulator, FaceCases) {
  // Vertices: a=0 b=1 c=2 d=3 p=4 q=5 r=6 s=7 (v = 0 in the split case).
  MeshTopology m;
  const P3 pts[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {1, -1, 0}};
  for (const P3& p : pts) m.add_vertex(p);
  struct Case { std::vector<int> face; Tris expected; };
  // Faces list vertices, results list corner positions. In 0, 1, 0, 2 the corners 0 and 2 are the
  // same vertex, so only the diagonal between corners 1 and 3 is left, giving (0, 1, 3) and (1, 2,
  // 3). Faces that would need a triangle with a repeated vertex give nothing.
  const Case cases[] = {
      {{0, 1, 2}, {{0, 1, 2}}},
      {{0, 0, 1}, {}},
      {{0, 1, 0}, {}},
      {{0, 1, 2, 3, 0}, {{1, 2, 4}, {2, 3, 4}}},      // corner 0 repeats corner 4
      {{0, 1, 0, 2}, {{0, 1, 3}, {1, 2, 3}}},          // the a-a diagonal is forbidden
      {{0, 1, 0, 1}, {}},
      {{0, 2, 3, 0, 6, 7}, {{0, 1, 2}, {3, 4, 5}}},    // split at the two v into two loops
  };
  Nomo::Triangulator triangulator;
  Tris triangles;
  for (const Case& c : cases) {
    MeshTopology copy(m);
    copy.set_maintain_vertex_neighbours(false);
    const int f = copy.add_face(static_cast<int>(c.face.size()), c.face.data());
    const int count = triangulator.triangulate_face(copy, f, {}, triangles);
    // The vector is reused from case to case and may hold more entries than this face produced, so
    // only the first count are compared.
    Tris got(triangles.begin(), triangles.begin() + count);
    EXPECT_EQ(got, c.expected) << c.face.size();
  }
}

TEST(Triangulator, AvoidsExistingEdgesWhenPossible) {
  // Square 0-1-2-3; the diagonal 0-2 exists already.
  MeshTopology m = make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}}, {{0, 1, 2, 3}, {0, 2, 4}});
  // The set contains 0-2 as a side of the second face. Cutting the square along it as well would
  // give that edge more than two triangles.
  Nomo::EdgeSet edges = m.get_edges();
  Nomo::Triangulator tr;
  Tris triangles;
  ASSERT_EQ(tr.triangulate_face(m, 0, edges, triangles), 2);
  EXPECT_EQ((Tris{triangles[0], triangles[1]}), (Tris{{0, 1, 3}, {1, 2, 3}}));
  // A pentagon all of whose diagonals exist still gets three triangles.
  MeshTopology p = make_mesh({{1, 0, 0}, {0.3f, 0.95f, 0}, {-0.8f, 0.6f, 0}, {-0.8f, -0.6f, 0}, {0.3f, -0.95f, 0}},
                             {{0, 1, 2, 3, 4}});
  Nomo::EdgeSet all;
  // All ten vertex pairs are entered, sides included. Avoiding existing edges is a preference:
  // when no free diagonal is left, the face is triangulated all the same.
  for (int a = 0; a < 5; ++a)
    for (int b = a + 1; b < 5; ++b) all.insert({a, b});
  EXPECT_EQ(tr.triangulate_face(p, 0, all, triangles), 3);
}

TEST(DerivedMeshes, TriangulatedQuadCubeAndDoubleTorus) {
  Capture capture;
  MeshTopology cube = read_sample("cube-quad.obj");
  for (int f = 0; f < cube.num_faces(); ++f) {
    // A copy of the corners, so that the data handed to set_face does not lie in the face being
    // replaced.
    std::vector<int> F = cube.face(f);
    // Face f gets smoothing group f. That lets the check below trace each triangle back to its
    // quad.
    cube.set_face(f, 4, F.data(), nullptr, nullptr, f, -1, -1);
  }
  cube.update_vertex_neighbours();
  cube.add_hard_edge({0, 3});
  cube.update_hard_edges();
  MeshTopology tri;
  cube.get_triangulated(tri);
  EXPECT_EQ(tri.num_faces(), 12);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::make_pair(2, std::string("Triangulating 6 non-triangular faces\n")));
  // A closed surface without handles: 8 vertices - 18 edges + 12 faces = 2.
  EXPECT_EQ(check_edges(tri), 2);
  // The two triangles of quad f are numbered 2f and 2f + 1, so f / 2 leads back to the quad.
  for (int f = 0; f < 12; ++f) EXPECT_EQ(tri.face_smoothing_group(f), f / 2) << f;
  EXPECT_EQ(tri.hard_edges(), cube.hard_edges());
  for (int v = 0; v < tri.num_vertices(); ++v) EXPECT_EQ(tri.num_closed_fans(v), 1);

  MeshTopology torus = read_sample("double-torus.obj");
  MeshTopology torus_tri;
  torus.get_triangulated(torus_tri);
  // Each cut adds one edge and one face, so V - E + F must be the same before and after. Comparing
  // the two avoids writing down a number for this shape.
  const int euler = check_edges(torus);
  EXPECT_EQ(check_edges(torus_tri), euler);
  for (int v = 0; v < torus_tri.num_vertices(); ++v) {
    EXPECT_EQ(torus_tri.num_open_fans(v), 0) << v;  // closed
    EXPECT_EQ(torus_tri.num_closed_fans(v), 1) << v;
  }
  // An all-triangle mesh is copied as it is.
  MeshTopology again;
  // Drops what the earlier calls printed; with nothing to triangulate, no message may follow.
  capture.clear();
  torus_tri.get_triangulated(again);
  EXPECT_EQ(again.faces(), torus_tri.faces());
  EXPECT_TRUE(capture.lines().empty());
}

TEST(DerivedMeshes, TriangulatedKeepsCornerIndices) {
  MeshTopology m;
  for (P3 p : {P3(0, 0, 0), P3(1, 0, 0), P3(1, 1, 0.2f), P3(0, 1, 0)}) m.add_vertex(p);
  for (int i = 0; i < 4; ++i) m.add_normal(Nomo::GeVector3<float>(0, 0, 1));
  // Corner i has normal 3 - i, the reverse of its vertex. A triangle corner that took the normal
  // of another corner would break the relation checked at the end.
  const int f[4] = {0, 1, 2, 3}, n[4] = {3, 2, 1, 0};
  m.add_face(4, f, n, nullptr, -1, -1, -1);
  MeshTopology t;
  m.get_triangulated(t);
  ASSERT_EQ(t.num_faces(), 2);
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.face_normal_index(k, i), 3 - t.face(k)[i]);
}

TEST(DerivedMeshes, Subdivided) {
  MeshTopology quad = make_mesh({{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}}, {{0, 1, 2, 3}});
  MeshTopology q3;
  quad.get_subdivided(q3, 3);
  // Three parts per side give a grid of 4 x 4 vertices and 3 x 3 faces.
  EXPECT_EQ(q3.num_vertices(), 16);
  EXPECT_EQ(q3.num_faces(), 9);
  // The square has side 3, so a third of a side is 1 and the grid points must fall on whole
  // coordinates.
  for (int v = 0; v < 16; ++v) {
    const P3& p = q3.vertex(v);
    EXPECT_EQ(p.x, std::round(p.x));
    EXPECT_EQ(p.y, std::round(p.y));
  }
  EXPECT_NEAR(q3.total_area(), 9.0, 1e-5);

  MeshTopology two = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
  MeshTopology t2, t1;
  two.get_subdivided(t2, 2);
  EXPECT_EQ(t2.num_vertices(), 4 + 5);  // five edges, one shared
  EXPECT_EQ(t2.num_faces(), 8);
  // A patch with one boundary: 9 vertices - 16 edges + 8 faces = 1. Had the midpoint of the shared
  // edge been made twice, the two halves would not be joined.
  EXPECT_EQ(check_edges(t2), 1);
  // One part per side leaves the mesh as it was.
  two.get_subdivided(t1, 1);
  EXPECT_EQ(t1.faces(), two.faces());
  EXPECT_EQ(t1.num_vertices(), 4);

  Capture capture;
  ThrowingAsserts throwing;
  MeshTopology penta = make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5f, 2, 0}, {0, 1, 0}}, {{0, 1, 2, 3, 4}});
  MeshTopology out;
  // A face with five corners is refused by an assertion, which ThrowingAsserts turns into a thrown
  // int.
  EXPECT_THROW(penta.get_subdivided(out, 2), int);
}

TEST(DerivedMeshes, ExtractFaces) {
  MeshTopology m = read_sample("cube-quad.obj");
  m.add_header_line("usemtl Untextured", 3);
  // Given in descending order on purpose of the check below: the extracted mesh keeps the faces in
  // the order of the source mesh.
  const int faces[2] = {5, 2};
  std::vector<int> map;
  MeshTopology sub;
  m.extract_faces(sub, 2, faces, &map);
  ASSERT_EQ(sub.num_faces(), 2);
  // One entry for each vertex of the source mesh, holding its new number, or -1 if neither chosen
  // face uses it.
  ASSERT_EQ(map.size(), 8u);
  // Face 2 (3 2 6 7, 1-based 3 2 6 7) comes first; vertices numbered by first use.
  EXPECT_EQ(sub.face(0), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(map[m.face(2)[0]], 0);
  int unused = 0;
  for (int v = 0; v < 8; ++v) {
    const bool used = std::count(m.face(2).begin(), m.face(2).end(), v) + std::count(m.face(5).begin(), m.face(5).end(), v) > 0;
    if (!used) {
      EXPECT_EQ(map[v], -1);
      ++unused;
    }
  }
  EXPECT_GT(unused, 0);
  ASSERT_EQ(sub.header_lines().size(), 1u);
  // The line stood before face 3. Of the faces ahead of it only face 2 was taken, so it now stands
  // before face 1.
  EXPECT_EQ(sub.header_lines()[0].face, 1);
}

TEST(FanDeviation, WorkedExamples) {
  // Flat, convex, closed fan: hexagon around the origin.
  const std::vector<P3> hex = {{2, 0, 0}, {1, 1, 0}, {-1, 1, 0}, {-2, 0, 0}, {-1, -1, 0}, {1, -1, 0}};
  Nomo::FanDeviation flat(6, hex.data(), true, P3(0, 0, 0));
  // The segment from (1, 1) to (-1, -1) passes through the centre and stays inside the flat
  // hexagon, so it does not leave the fan.
  EXPECT_NEAR(flat.segment_deviation(hex[1], hex[4]), 0.0, 1e-9);
  EXPECT_NEAR(flat.segment_deviation(P3(0.5f, 0.2f, 0), P3(1.2f, 0.1f, 0)), 0.0, 1e-9);
  // Both ends lie 0.25 above the plane, within the outline, so the whole segment is 0.25 away.
  EXPECT_NEAR(flat.segment_deviation(P3(-0.5f, 0.2f, 0.25f), P3(1.0f, -0.3f, 0.25f)), 0.25, 1e-7);
  // Open flat fan: segment outside both triangles, farthest at its midpoint.
  const std::vector<P3> open = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
  // Three ring points on an open fan give two triangles; there is none between the last point and
  // the first. The segment's midpoint, the origin, is nearest to the line x + 2y = 1 from the
  // centre to the first point, at a distance of 1 / sqrt(5).
  Nomo::FanDeviation fan(3, open.data(), false, P3(0, 0.5f, 0));
  EXPECT_EQ(fan.num_prisms(), 2);
  EXPECT_NEAR(fan.segment_deviation(P3(1, 0, 0), P3(-1, 0, 0)), 1.0 / std::sqrt(5.0), 1e-7);
  // All points at the centre: only the point remains.
  const std::vector<P3> same = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  Nomo::FanDeviation point(3, same.data(), true, P3(1, 1, 1));
  EXPECT_EQ(point.num_edges(), 0);
  EXPECT_EQ(point.num_prisms(), 0);
  // The ends are 3 and 2 away from the one remaining point, and the deviation is the larger
  // distance.
  EXPECT_NEAR(point.segment_deviation(P3(1, 1, 4), P3(1, 3, 1)), 3.0, 1e-9);
  // A zero-length segment: the distance of the point to the fan.
  EXPECT_NEAR(flat.segment_deviation(P3(0.5f, 0, 2), P3(0.5f, 0, 2)), 2.0, 1e-9);
  // Non-finite input ends and reports infinity instead of looping.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isinf(flat.segment_deviation(P3(nan, 0, 0), P3(1, 0, 0))));
  std::vector<P3> broken = hex;
  broken[2] = P3(nan, 1, 0);
  // Here the segment is finite and the ring is not, so the infinity has to come from the fan.
  Nomo::FanDeviation bad(6, broken.data(), true, P3(0, 0, 0));
  EXPECT_TRUE(std::isinf(bad.segment_deviation(hex[1], hex[4])));
}

TEST(VertexHole, WorkedExamplesAndConstraints) {
  const std::vector<int> ids = {10, 11, 12, 13, 14, 15};
  const std::vector<P3> hex = {{2, 0, 0}, {1, 1, 0}, {-1, 1, 0}, {-2, 0, 0}, {-1, -1, 0}, {1, -1, 0}};
  Tris out;
  // In a flat ring all deviations are clamped to the same value, so length decides. Diagonals 1-5
  // and 2-4 are both 2 long and the shortest; 1-5 is met first. It cuts off corner 0, whose
  // triangle carries the ids 10, 11 and 15 and has angles of 45, 45 and 90 degrees.
  ASSERT_TRUE(Nomo::triangulate_vertex_hole(ids, hex, P3(0, 0, 0), true, {}, 30.0, out));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], (T3{10, 11, 15}));  // first split along 1-5
  // n = 3: the ring itself, even degenerate.
  ASSERT_TRUE(Nomo::triangulate_vertex_hole({1, 2, 3}, {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, P3(0, 0, 0), true, {}, 10, out));
  EXPECT_EQ(out, (Tris{{1, 2, 3}}));
  // All diagonals forbidden.
  const std::vector<std::vector<int>> none(6, std::vector<int>(6, 0));
  EXPECT_FALSE(Nomo::triangulate_vertex_hole(ids, hex, P3(0, 0, 0), true, none, 10, out));
  // A required diagonal is used.
  std::vector<std::vector<int>> kinds(6, std::vector<int>(6, 1));
  kinds[0][3] = 2;
  ASSERT_TRUE(Nomo::triangulate_vertex_hole(ids, hex, P3(0, 0, 0), true, kinds, 10, out));
  bool uses03 = false;
  // A diagonal is used when some triangle has both of its ends; positions 0 and 3 have the ids 10
  // and 13.
  for (const T3& t : out) uses03 = uses03 || (std::count(t.begin(), t.end(), 10) && std::count(t.begin(), t.end(), 13));
  EXPECT_TRUE(uses03);
  // Required diagonal whose halves fail the angle test: false although others exist.
  kinds[0][3] = 1;
  // Diagonal 1-3 cuts off the triangle (1, 1), (-1, 1), (-2, 0), whose smallest angle is about 18
  // degrees, below the 44 asked for. A required diagonal that fails ends the search, with no other
  // one tried in its place.
  kinds[1][3] = 2;
  EXPECT_FALSE(Nomo::triangulate_vertex_hole(ids, hex, P3(0, 0, 0), true, kinds, 44.0, out));
  // A thin quad: both triangulations fail a 30 degree minimum.
  const std::vector<P3> thin = {{0, 0, 0}, {10, 0, 0}, {10.5f, 0.3f, 0}, {0.5f, 0.3f, 0}};
  EXPECT_FALSE(Nomo::triangulate_vertex_hole({0, 1, 2, 3}, thin, P3(5, 0.15f, 0), true, {}, 30.0, out));
  // Non-finite ring points are refused.
  std::vector<P3> bad = hex;
  bad[2].x = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(Nomo::triangulate_vertex_hole(ids, bad, P3(0, 0, 0), true, {}, 10, out));
}

// On curved fans, near the origin and far from it, the first split is the
// diagonal of least deviation (clamped at a ten-thousandth of the hole's
// size), as measured by FanDeviation itself: it must be an edge of the
// result. Cases with a near tie are left out.
TEST(VertexHole, FirstSplitIsTheLeastDeviationOnCurvedFans) {
  // A fixed seed makes the rounds repeatable on a given platform.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> U(-1, 1);
  int checked = 0;
  for (int round = 0; round < 300; ++round) {
    // Rings of 5 to 14 points, so there is always more than one diagonal to choose from.
    const int n = 5 + static_cast<int>(rng() % 10);
    const float offset = round % 3 == 0 ? 0.0f : (round % 3 == 1 ? 50.0f : -3000.0f);
    std::vector<P3> ring(n);
    std::vector<int> ids(n);
    for (int i = 0; i < n; ++i) {
      const double angle = 2 * M_PI * i / n + 0.2 * U(rng) / n;
      const float r = 1 + 0.4f * U(rng);
      ring[i] = P3(offset + float(r * std::cos(angle)), float(r * std::sin(angle)), offset + 0.4f * U(rng));
      ids[i] = i;
    }
    const P3 centre(offset + 0.1f * U(rng), 0.1f * U(rng), offset + 0.5f * U(rng));
    Nomo::FanDeviation fan(n, ring.data(), true, centre);
    P3 lo, hi;
    Nomo::GeomUtils::bounding_box(n, ring.data(), lo, hi);
    // The same clamp that the search applies. Deviations below it count as equal, so the best
    // diagonal has to be judged with it too.
    const double min_dev = std::sqrt((hi - lo).length_squared()) * 0.0001;
    double best = 0, second = std::numeric_limits<double>::infinity();
    int bj = -1, bk = -1;
    for (int j = 0; j + 2 < n; ++j)
      for (int k = j + 2; k < n; ++k) {
        // Positions 0 and n - 1 are neighbours on the ring, so this pair is a side and not a
        // diagonal.
        if (j == 0 && k == n - 1) continue;
        const double d = std::max(fan.segment_deviation(ring[j], ring[k]), min_dev);
        if (bj < 0 || d < best) {
          // The old best becomes the runner-up. For the first diagonal there is no old best, and
          // second stays infinite.
          second = bj < 0 ? second : best;
          best = d;
          bj = j;
          bk = k;
        } else {
          second = std::min(second, d);
        }
      }
    // The runner-up must be worse by 1 percent plus the clamp: with best = 0.1 and min_dev =
    // 0.0003, second has to exceed 0.1013. Closer calls could go either way by rounding or by
    // length.
    if (!(second > best * 1.01 + min_dev)) continue;
    Tris out;
    // At a minimum angle of 0 a proper triangle passes the angle test, so the first split is not
    // taken back and must be present in the result.
    ASSERT_TRUE(Nomo::triangulate_vertex_hole(ids, ring, centre, true, {}, 0.0, out)) << round;
    ASSERT_EQ(out.size(), static_cast<std::size_t>(n - 2));
    bool used = false;
    for (const T3& t : out) used = used || (std::count(t.begin(), t.end(), bj) && std::count(t.begin(), t.end(), bk));
    EXPECT_TRUE(used) << "round " << round << " diagonal " << bj << "-" << bk;
    ++checked;
  }
  // Makes sure that skipping near ties has not emptied the test.
  EXPECT_GT(checked, 100);
}

namespace {

// The hole search done plainly, every deviation computed up front: the
// reference for the search that compares bounds instead.
class PlainHoleSearch {
 public:
  // Fills the table for each pair of ring positions that is a diagonal. The ring is kept by
  // reference and must outlive the object, and _n is declared before _table because it gives the
  // table its size.
  PlainHoleSearch(const std::vector<P3>& ring, const P3& centre, bool closed,
                  const std::vector<std::vector<int>>& kinds, double min_angle)
      : _ring(ring), _n(static_cast<int>(ring.size())), _table(static_cast<std::size_t>(_n * _n)) {
    Nomo::FanDeviation fan(_n, ring.data(), closed, centre);
    for (int j = 0; j + 2 < _n; ++j)
      for (int k = j + 2; k < _n; ++k) {
        if (j == 0 && k == _n - 1) continue;
        Entry& e = at(j, k);
        e.kind = kinds.empty() ? 1 : kinds[j][k];
        // A forbidden diagonal keeps zero length and deviation; the search passes over it before
        // reading them.
        if (e.kind == 0) continue;
        e.length = std::sqrt((ring[k] - ring[j]).length_squared());
        e.deviation = fan.segment_deviation(ring[j], ring[k]);
      }
    P3 lo, hi;
    Nomo::GeomUtils::bounding_box(_n, ring.data(), lo, hi);
    const float d2 = (hi - lo).length_squared();
    // Deviations below a ten-thousandth of the bounding box diagonal are treated as equal to it,
    // which leaves the choice to length.
    _min_deviation = (d2 > 0.0f ? std::sqrt(d2) : 0.0f) * 0.0001;
    // The squared cosine lets the angle test do without roots and arc cosines. For 30 degrees the
    // limit is 0.75.
    const double c = std::cos(min_angle * M_PI / 180.0);
    _limit = c * c;
  }

  // Starts with the whole ring as one polygon at depth 0. The attempt count is not reset here, so
  // an object serves for one run.
  bool run(Tris& out) {
    std::vector<int> all(static_cast<std::size_t>(_n));
    for (int i = 0; i < _n; ++i) all[i] = i;
    _out.clear();
    const bool ok = search(0, all);
    out = _out;
    return ok;
  }

 private:
  // One diagonal. The member failed holds the depth at which splitting along it failed, or -1;
  // while it is set, the diagonal is passed over at that depth and at deeper ones.
  struct Entry {
    int kind = 0;
    double length = 0.0, deviation = 0.0;
    int failed = -1;
  };
  // Entries are filled for a < b only. The position lists in the search are ascending, so p[i],
  // p[k] with i < k meets this.
  Entry& at(int a, int b) { return _table[static_cast<std::size_t>(a * _n + b)]; }

  // Triangulates the polygon made of the ring positions p by choosing the best diagonal, splitting
  // there and solving both parts. Returns false, with no triangles of its own left in _out, when
  // no choice works. p needs at least three positions in ascending order.
  bool search(int depth, const std::vector<int>& p) {
    const int m = static_cast<int>(p.size());
    if (m == 3) {
      const P3 &A = _ring[p[0]], &B = _ring[p[1]], &C = _ring[p[2]];
      const Nomo::GeVector3<float> e1 = B - A, e2 = C - B, e3 = A - C;
      const double L1 = e1.length_squared(), L2 = e2.length_squared(), L3 = e3.length_squared();
      const float d12 = e1.dot(e2), d23 = e2.dot(e3), d31 = e3.dot(e1);
      // For two sides meeting at a corner, dot * dot / (La * Lb) is the squared cosine of the
      // angle, and reaching the limit means the angle is too small. Multiplying out avoids a
      // division, so a side of zero length gives 0 <= 0 and is refused.
      if (L1 * _limit * L2 <= double(d12) * d12 || L2 * _limit * L3 <= double(d23) * d23 ||
          L3 * _limit * L1 <= double(d31) * d31)
        return false;
      _out.push_back({p[0], p[1], p[2]});
      return true;
    }
    bool result = false;
    while (true) {
      int bi = -1, bk = -1;
      for (int i = 0; i + 2 < m; ++i)
        for (int k = i + 2; k < m; ++k) {
          if (i == 0 && k == m - 1) continue;
          const Entry& e = at(p[i], p[k]);
          if (e.kind == 0 || e.failed >= 0) continue;
          if (bi < 0) {
            bi = i;
            bk = k;
            continue;
          }
          const Entry& b = at(p[bi], p[bk]);
          const double ed = std::max(e.deviation, _min_deviation), bd = std::max(b.deviation, _min_deviation);
          // A required diagonal goes before the others. Within the same group the smaller clamped
          // deviation wins, then the shorter length. The comparisons are strict, so on a full tie
          // the diagonal met first stays.
          if ((e.kind == 2 && b.kind != 2) ||
              ((e.kind == 2) == (b.kind == 2) && (ed < bd || (ed == bd && e.length < b.length)))) {
            bi = i;
            bk = k;
          }
        }
      if (bi < 0) break;
      // Both parts keep the two ends of the diagonal. With p = 0 to 5 and the diagonal 1-4, first
      // becomes 0, 1, 4, 5 and second 1, 2, 3, 4, both still ascending.
      std::vector<int> first(p.begin(), p.begin() + bi + 1), second(p.begin() + bi, p.begin() + bk + 1);
      first.insert(first.end(), p.begin() + bk, p.end());
      const std::size_t saved = _out.size();
      result = search(depth + 1, first) && search(depth + 1, second);
      // The first part may have succeeded before the second failed, so its triangles have to be
      // removed again.
      if (!result) _out.resize(saved);
      Entry& chosen = at(p[bi], p[bk]);
      if (!result) {
        // A required diagonal has no substitute, so its failure is the failure of this polygon.
        if (chosen.kind == 2) break;
        chosen.failed = depth;
      }
      // The count is shared by all depths and bounds the work of the whole run. Once it is used
      // up, each open level stops after the attempt it is in.
      if (++_attempts >= 10000 || result) break;
    }
    for (int i = 0; i <= m - 4; ++i)
      for (int k = i + 2; k < m; ++k)
        if (at(p[i], p[k]).failed == depth) at(p[i], p[k]).failed = -1;
    return result;
  }

  const std::vector<P3>& _ring;
  int _n;
  std::vector<Entry> _table;
  double _min_deviation = 0.0, _limit = 1.0;
  int _attempts = 0;
  Tris _out;
};

}  // namespace

// The search settles most comparisons by bounds of the deviations; its
// result must be the one found with every deviation computed, near ties,
// clamped (flat) rings and far from the origin included.
TEST(VertexHole, SameAsWithEveryDeviationComputed) {
  struct Case {
    const char* name;
    float offset;     // added to every coordinate
    float bumps;      // height of the ring's random bumps
    float jitter;     // angular noise; 0 gives regular rings, full of ties
    double min_angle;
    bool kinds;       // random forbidden and required diagonals
  };
  // Regular rings have many diagonals of equal length and deviation, so they test the order of
  // choice. Near 3000 neighbouring floats are about 0.00024 apart, so bumps of 0.001 are only a
  // few steps high and rounding plays a large part.
  const Case cases[] = {
      {"curved", 0.0f, 0.4f, 0.3f, 0.0, false},     {"curved, angle", 0.0f, 0.4f, 0.3f, 20.0, false},
      {"regular", 0.0f, 0.0f, 0.0f, 10.0, false},   {"nearly flat", 0.0f, 1e-5f, 0.3f, 10.0, false},
      {"far", 3000.0f, 0.4f, 0.3f, 10.0, false},    {"far, flat", -3000.0f, 1e-3f, 0.3f, 10.0, false},
      {"kinds", 50.0f, 0.4f, 0.3f, 15.0, true},     {"regular, kinds", 0.0f, 0.0f, 0.0f, 0.0, true},
  };
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> U(-1, 1);
  for (const Case& c : cases) {
    int closed_ok = 0;
    for (int round = 0; round < 400; ++round) {
      const int n = 4 + static_cast<int>(rng() % 9);
      std::vector<P3> ring(n);
      std::vector<int> ids(n);
      for (int i = 0; i < n; ++i) {
        const double angle = 2 * M_PI * i / n + c.jitter * U(rng) / n;
        const float r = c.jitter > 0 ? 1 + 0.4f * U(rng) : 1.0f;
        ring[i] = P3(c.offset + float(r * std::cos(angle)), c.offset + float(r * std::sin(angle)),
                     c.offset + c.bumps * U(rng));
        ids[i] = i;
      }
      // For regular rings the centre goes through heights 0, 0.3 and 0.6 above the ring's plane,
      // which gives a flat fan and two raised ones.
      const P3 centre = c.jitter > 0 ? P3(c.offset + 0.1f * U(rng), c.offset + 0.1f * U(rng), c.offset + 0.5f * U(rng))
                                     : P3(c.offset, c.offset, c.offset + 0.3f * (round % 3));
      // Every fifth ring is an open fan, starting with round 0.
      const bool closed = round % 5 != 0;
      std::vector<std::vector<int>> kinds;
      if (c.kinds) {
        // Only pairs with j + 2 <= k are read, so the last row can be left out. About one diagonal
        // in six is forbidden and one in fourteen required.
        kinds.assign(n - 1, std::vector<int>(n, 0));
        for (int j = 0; j + 2 < n; ++j)
          for (int k = j + 2; k < n; ++k) kinds[j][k] = rng() % 6 == 0 ? 0 : (rng() % 12 == 0 ? 2 : 1);
      }
      Tris expected, out;
      const bool expected_ok = PlainHoleSearch(ring, centre, closed, kinds, c.min_angle).run(expected);
      const bool ok = Nomo::triangulate_vertex_hole(ids, ring, centre, closed, kinds, c.min_angle, out);
      // Failures must agree too; the triangles are compared only when both searches succeed.
      ASSERT_EQ(ok, expected_ok) << c.name << " round " << round;
      if (ok) {
        EXPECT_EQ(out, expected) << c.name << " round " << round;
        ++closed_ok;
      }
    }
    // Counts the successful rounds, open fans included. Agreement on failures alone would say
    // little, so each case needs more than 100.
    EXPECT_GT(closed_ok, 100) << c.name;
  }
}
