/*
 * Checks how MeshTopology derives adjacency from its faces and answers queries on it. A vertex
 * ring is a list of (vertex, face, kind) entries grouped into fans, and the first tests fix its
 * exact layout on small meshes before real ones are used. Face lookup, hard edges and face
 * neighbours are then checked against that adjacency. The query tests compare results that must
 * agree, such as those with and without a search tree or on one and eight threads. Where a failed
 * assertion is expected, a ThrowingAsserts object turns it into a thrown int.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <omp.h>

#include "Mesh/mesh_topology.h"
#include "capture.h"
#include "mesh_fixtures.h"

using namespace foundation_test;
using Nomo::MeshTopology;
using K = MeshTopology::NeighbourKind;
using R = std::vector<std::array<int, 3>>;

namespace {
// Centre 0 with ring 1..4 in the plane, counter-clockwise seen from +z:
//   2
// 3 0 1
//   4
MeshTopology closed_fan() {
  return make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}},
                   {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}});
}
}  // namespace

TEST(MeshRings, SingleTriangleAndClosedFan) {
  MeshTopology t = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  // An entry's face lies between its vertex and that of the next entry. Vertex 0 sees 1, then face
  // 0, then 2; nothing follows 2, so its face is -1 and its kind marks the open end.
  EXPECT_EQ(ring(t, 0), (R{{1, 0, K::FAN_CONTINUES}, {2, -1, K::FAN_OPEN_END}}));
  EXPECT_EQ(ring(t, 1), (R{{2, 0, K::FAN_CONTINUES}, {0, -1, K::FAN_OPEN_END}}));
  EXPECT_EQ(t.num_open_fans(0), 1);
  EXPECT_EQ(t.num_closed_fans(0), 0);

  MeshTopology fan = closed_fan();
  // In a closed fan the last entry has a face too: face 3 lies between vertex 4 and the first
  // entry, vertex 1.
  EXPECT_EQ(ring(fan, 0), (R{{1, 0, K::FAN_CONTINUES}, {2, 1, K::FAN_CONTINUES}, {3, 2, K::FAN_CONTINUES},
                            {4, 3, K::FAN_LOOP_END}}));
  EXPECT_EQ(fan.num_closed_fans(0), 1);
  EXPECT_EQ(fan.num_open_fans(0), 0);
  // find_face: either order, across the loop end, and -1 for no shared face.
  EXPECT_EQ(fan.find_face(0, 1, 2), 0);
  EXPECT_EQ(fan.find_face(0, 2, 1), 0);
  EXPECT_EQ(fan.find_face(0, 4, 1), 3);
  EXPECT_EQ(fan.find_face(0, 1, 3), -1);
  // Edge neighbours: interior edge gives the two opposite vertices; boundary edge fails.
  int right = -1, left = -1;
  // Edge 0-2 lies between faces {0, 1, 2} and {0, 2, 3}, whose third vertices are 1 and 3.
  EXPECT_TRUE(fan.get_edge_neighbours(0, 2, right, left));
  EXPECT_EQ(right, 1);
  EXPECT_EQ(left, 3);
  EXPECT_FALSE(fan.get_edge_neighbours(1, 2, right, left));
  // Adjacent faces: at the first entry of a closed fan, the fan's last face.
  EXPECT_EQ(fan.get_adjacent_face(0, 0), 3);
  EXPECT_EQ(fan.get_adjacent_face(0, 1), -1);  // boundary edge 1-2
}

TEST(MeshRings, MultipleFansAndDegenerateCorners) {
  // Two cones touching at apex 0: triangles fans over 1,2,3 (above) and 4,5,6 (below).
  MeshTopology cones = make_mesh({{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {-1, -1, 1}, {1, 0, -1}, {0, 1, -1}, {-1, -1, -1},
                                  {0, 0, 2}, {0, 0, -2}},
                                 {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {0, 5, 4}, {0, 6, 5}, {0, 4, 6}});
  // The cones share the apex but no edge, so the six entries of vertex 0 form two loops of three,
  // not one fan.
  EXPECT_EQ(cones.num_closed_fans(0), 2);
  EXPECT_EQ(cones.num_open_fans(0), 0);
  EXPECT_EQ(cones.vertex_neighbours(0).size(), 6u);

  // Two open sheets meeting at vertex 0, plus a closed fan listed after them.
  MeshTopology sheets = make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}},
                                  {{0, 3, 4}, {0, 1, 2}});
  // Each sheet is a single triangle and gives two entries, so the open ends sit at positions 1 and
  // 3.
  EXPECT_EQ(sheets.num_open_fans(0), 2);
  EXPECT_EQ(sheets.vertex_neighbours(0).size(), 4u);
  EXPECT_EQ(sheets.vertex_neighbours(0)[1].kind, K::FAN_OPEN_END);
  EXPECT_EQ(sheets.vertex_neighbours(0)[3].kind, K::FAN_OPEN_END);

  // (a, v, v, b): the two corners at v contribute nothing.
  MeshTopology degenerate = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 1, 2}});
  // Both corners at vertex 1 have vertex 1 itself as a neighbour and are skipped. The corner at 0,
  // between 2 and 1, still gives its two entries.
  EXPECT_TRUE(degenerate.vertex_neighbours(1).empty());
  EXPECT_EQ(degenerate.vertex_neighbours(0).size(), 2u);
}

TEST(MeshRings, UpkeepOffLeavesRingsStaleUntilSwitchedOn) {
  Capture capture;
  ThrowingAsserts throwing;
  MeshTopology m;
  for (P3 p : {P3(0, 0, 0), P3(1, 0, 0), P3(0, 1, 0)}) m.add_vertex(p);
  // With upkeep off, add_face leaves the rings stale, and find_face asserts instead of answering
  // from them.
  m.set_maintain_vertex_neighbours(false);
  const int f[3] = {0, 1, 2};
  m.add_face(3, f);
  EXPECT_FALSE(m.vertex_neighbours_up_to_date());
  EXPECT_THROW(m.find_face(0, 1, 2), int);
  // Switching upkeep on brings the rings up to date at once, with no separate update call.
  m.set_maintain_vertex_neighbours(true);
  EXPECT_TRUE(m.vertex_neighbours_up_to_date());
  EXPECT_EQ(m.find_face(0, 1, 2), 0);
}

TEST(MeshRings, HardEdgesKeepOnlyMeshEdgesInOrder) {
  MeshTopology fan = closed_fan();
  fan.add_hard_edge({0, 2});
  fan.add_hard_edge({1, 3});  // not an edge
  fan.add_hard_edge({4, 0});  // larger first
  // Drops the pairs that are no edge or are not stored smaller index first, so only {0, 2} is left
  // even though 0-4 is a real edge.
  fan.update_hard_edges();
  EXPECT_EQ(fan.hard_edges(), (std::set<std::pair<int, int>>{{0, 2}}));
  // The list holds positions in the ring, not vertex numbers. The ring of 0 is 1, 2, 3, 4, so
  // vertex 2 is at position 1.
  EXPECT_EQ(fan.vertex_hard_edge_neighbours(0), std::vector<int>{1});  // ring position of vertex 2
  EXPECT_EQ(fan.vertex_hard_edge_neighbours(2).size(), 1u);
  fan.clear_hard_edges();
  EXPECT_TRUE(fan.hard_edges().empty());
  EXPECT_TRUE(fan.vertex_hard_edge_neighbours(0).empty());
}

TEST(MeshRings, RealMeshFansAndCopies) {
  MeshTopology bunny = read_sample("bunny.obj");
  auto sample = testsupport::read_obj(testsupport::data_path("bunny.obj"));
  ASSERT_EQ(bunny.num_vertices(), static_cast<int>(sample.vertices.size()));
  ASSERT_EQ(bunny.num_faces(), static_cast<int>(sample.faces.size()));
  int interior = 0;
  for (int v = 0; v < bunny.num_vertices(); ++v) {
    // Skips unused vertices and those on a border; what is left must have exactly one closed fan.
    if (bunny.vertex_neighbours(v).empty() || bunny.num_open_fans(v) > 0) continue;
    ++interior;
    EXPECT_EQ(bunny.num_closed_fans(v), 1) << v;
  }
  // Makes sure that the loop above checked most of the mesh and did not pass by skipping it.
  EXPECT_GT(interior, bunny.num_vertices() * 9 / 10);

  // A copy with a tree answers like the original after the original is gone.
  auto original = std::make_unique<MeshTopology>(bunny);
  original->build_bvh(5);
  MeshTopology copy(*original);
  ASSERT_TRUE(copy.has_bvh());
  const P3 p(0.01f, 0.1f, 0.02f);
  int f1, s1, f2, s2;
  P3 q1, q2;
  Nomo::GeVector3<float> n1, n2;
  float uv1[2], uv2[2];
  const double d1 = original->find_closest_point(p, 1e30, f1, s1, q1, n1, uv1);
  // The original is destroyed before the copy is queried, so a copied tree that still relied on
  // the original's data would show up here.
  original.reset();
  const double d2 = copy.find_closest_point(p, 1e30, f2, s2, q2, n2, uv2);
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(f1, f2);
  EXPECT_EQ(q1, q2);
}

TEST(MeshRings, SameRingsWithOneAndManyThreads) {
  // Real meshes with every 11th face deleted (open fans next to the holes)
  // and some hard edges: rings, fan counts and hard-edge lists built on one
  // thread and on eight are the same entry for entry.
  for (const char* name : {"bunny.obj", "camel.obj", "torus-quad.obj"}) {
    MeshTopology mesh = read_sample(name);
    // Upkeep stays off through the deletions and the new hard edges, so the rings are still to be
    // built when the copies are made.
    mesh.set_maintain_vertex_neighbours(false);
    for (int f = 0; f < mesh.num_faces(); f += 11) mesh.delete_face(f);
    for (int f = 1; f < mesh.num_faces(); f += 5) {
      const int a = mesh.face(f)[0], b = mesh.face(f)[1];
      mesh.add_hard_edge({std::min(a, b), std::max(a, b)});
    }
    // Both copies start from the same state, and each builds its rings when upkeep is switched on,
    // under the thread count set just before.
    MeshTopology one(mesh), many(mesh);
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    one.set_maintain_vertex_neighbours(true);
    omp_set_num_threads(8);
    many.set_maintain_vertex_neighbours(true);
    // The thread count is global to the process, so it is restored before the loop goes on to the
    // next mesh.
    omp_set_num_threads(threads);
    EXPECT_EQ(one.hard_edges(), many.hard_edges()) << name;
    int open = 0;
    for (int v = 0; v < mesh.num_vertices(); ++v) {
      // Compares order and kind as well, which expect_rings_match_rebuild ignores because it sorts
      // the entries and clears the kind.
      ASSERT_EQ(ring(one, v), ring(many, v)) << name << " vertex " << v;
      ASSERT_EQ(one.num_open_fans(v), many.num_open_fans(v)) << name << " vertex " << v;
      ASSERT_EQ(one.num_closed_fans(v), many.num_closed_fans(v)) << name << " vertex " << v;
      ASSERT_EQ(one.vertex_hard_edge_neighbours(v), many.vertex_hard_edge_neighbours(v)) << name << " vertex " << v;
      open += one.num_open_fans(v);
      // Every entry's face holds the vertex and the neighbour.
      for (const auto& e : one.vertex_neighbours(v)) {
        // The last entry of an open fan has no face.
        if (e.face < 0) continue;
        const auto& face = one.face(e.face);
        ASSERT_NE(std::find(face.begin(), face.end(), v), face.end()) << name << " vertex " << v;
        ASSERT_NE(std::find(face.begin(), face.end(), e.vertex), face.end()) << name << " vertex " << v;
      }
    }
    // Confirms that the deletions really produced open fans, the case this test is after.
    EXPECT_GT(open, 0) << name;
    expect_rings_match_rebuild(many);
  }
}

TEST(MeshRings, ClearKeepsAttributeArraysUntilNextFace) {
  MeshTopology m;
  for (P3 p : {P3(0, 0, 0), P3(1, 0, 0), P3(0, 1, 0)}) m.add_vertex(p);
  const int f[3] = {0, 1, 2};
  m.add_face(3, f, nullptr, nullptr, 4, -1, -1);
  m.add_face(3, f, nullptr, nullptr, 5, -1, -1);
  m.build_bvh(5);
  m.clear();
  EXPECT_FALSE(m.has_bvh());
  // clear() discards the tree but leaves the mesh marked as having smoothing groups.
  EXPECT_TRUE(m.has_face_smoothing_groups());
  for (P3 p : {P3(0, 0, 0), P3(1, 0, 0), P3(0, 1, 0)}) m.add_vertex(p);
  m.add_face(3, f);
  EXPECT_EQ(m.num_faces(), 1);
  // The new face was given no group, so it must read -1 and not the 4 that face 0 had before
  // clear().
  EXPECT_EQ(m.face_smoothing_group(0), -1);
}

TEST(MeshQueries, ClosestPointWithAndWithoutTreeMatchesBruteForce) {
  MeshTopology bunny = read_sample("bunny.obj");
  MeshTopology with_tree(bunny);
  EXPECT_GT(with_tree.build_bvh(5), 1);
  P3 lo, hi;
  bunny.get_bounding_box(lo, hi);
  std::mt19937 rng(11);
  int mismatches = 0;
  for (int i = 0; i < 200; ++i) {
    // Each coordinate is drawn from the bounding box widened by a tenth of its size on both sides,
    // so points fall inside, near and outside the mesh. The fixed seed makes the run repeatable.
    P3 p;
    for (int k = 0; k < 3; ++k)
      p[k] = std::uniform_real_distribution<float>(lo[k] - 0.1f * (hi[k] - lo[k]), hi[k] + 0.1f * (hi[k] - lo[k]))(rng);
    int fa, sa, fb, sb;
    P3 qa, qb;
    Nomo::GeVector3<float> na, nb;
    float uva[2], uvb[2];
    // A limit of 0 means no limit, so this search and the one with 1e30 must find the same
    // distance.
    const double da = bunny.find_closest_point(p, 0.0, fa, sa, qa, na, uva);
    const double db = with_tree.find_closest_point(p, 1e30, fb, sb, qb, nb, uvb);
    // Distances must agree exactly. A different face is accepted only when the closest point is
    // the same, as on an edge shared by two faces.
    if (da != db || (fa != fb && qa != qb)) ++mismatches;
    EXPECT_GE(da, 0.0);
    // The closest vertex with a tree is a face vertex at least as close as any other vertex of that search.
    const int va = bunny.find_closest_vertex(p), vb = with_tree.find_closest_vertex(p);
    // Compares distances, not indices, since two vertices can be equally close.
    EXPECT_EQ((bunny.vertex(va) - p).length_squared(), (bunny.vertex(vb) - p).length_squared());
  }
  EXPECT_EQ(mismatches, 0);
}

// Vertices moved after the face tree was built (in a parallel loop, as the
// proxy tools do): queries must not use the old boxes, and build_bvh must
// rebuild the tree.
TEST(MeshQueries, MovedVerticesMakeTheTreeStale) {
  MeshTopology mesh = read_sample("cow.obj");
  mesh.build_bvh(5);
  EXPECT_FALSE(mesh.bvh_stale());
  P3 lo, hi;
  mesh.get_bounding_box(lo, hi);
  // Twice the width of the mesh moves every shifted vertex clear of the old bounding box, so old
  // boxes could not lead a search to it.
  const P3 shift(2.0f * (hi.x - lo.x), 0.0f, 0.0f);
  const int n = mesh.num_vertices();
#pragma omp parallel for schedule(static)
  // Each iteration writes only its own vertex, but all threads may mark the tree as stale.
  for (int v = 0; v < n; ++v)
    if (v % 2 == 0) mesh.set_vertex(v, mesh.vertex(v) + shift);
  // Moving vertices keeps the tree and only marks it stale; a copy must take over that mark as
  // well.
  EXPECT_TRUE(mesh.has_bvh());
  EXPECT_TRUE(mesh.bvh_stale());
  const MeshTopology stale_copy(mesh);
  EXPECT_TRUE(stale_copy.bvh_stale());

  auto closest = [](const MeshTopology& m, const P3& p, int& face) {
    int sub;
    P3 q;
    Nomo::GeVector3<float> normal;
    float uv[2];
    return m.find_closest_point(p, 1e30, face, sub, q, normal, uv);
  };
  // A reference mesh with the moved positions and the same faces. It never gets a tree, so its
  // answers come from an exhaustive search.
  MeshTopology no_tree;
  for (int v = 0; v < n; ++v) no_tree.add_vertex(mesh.vertex(v));
  no_tree.set_maintain_vertex_neighbours(false);
  for (int f = 0; f < mesh.num_faces(); ++f) no_tree.add_face(mesh.face_size(f), mesh.face(f).data());
  std::mt19937 rng(5);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "stale tree" : "rebuilt tree");
    for (int i = 0; i < 50; ++i) {
      // Picks an even index, which is a vertex that was moved. For n = 5 or 6 the draw is 0 to 2,
      // giving 0, 2 or 4, so it stays below n.
      const int v = 2 * std::uniform_int_distribution<int>(0, (n - 1) / 2)(rng);
      const P3 p = mesh.vertex(v) + P3(0.0f, 0.0f, 0.01f * (hi.z - lo.z));
      int f_tree, f_exhaustive;
      EXPECT_EQ(closest(mesh, p, f_tree), closest(no_tree, p, f_exhaustive)) << "vertex " << v;
      const int a = mesh.find_closest_vertex(p), b = no_tree.find_closest_vertex(p);
      EXPECT_EQ((mesh.vertex(a) - p).length_squared(), (mesh.vertex(b) - p).length_squared()) << "vertex " << v;
    }
    // The first round runs on the stale tree; rebuilding here makes the second round test the new
    // one.
    if (round == 0) {
      EXPECT_GT(mesh.build_bvh(5), 1);
      EXPECT_FALSE(mesh.bvh_stale());
    }
  }
}

TEST(MeshQueries, LimitsQuadTrianglesAndMeasurements) {
  // Unit square quad (0, 1, 2, 3), counter-clockwise.
  MeshTopology quad = make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  int f, s;
  P3 q(9, 9, 9);
  Nomo::GeVector3<float> n;
  float uv[2];
  // Farther than the limit: -1, outputs untouched.
  EXPECT_EQ(quad.find_closest_point(P3(0.5f, 0.5f, 3), 1.0, f, s, q, n, uv), -1.0);
  // The point is 3 away and the limit is 1. The face index is still set to -1, while q keeps the
  // value it was given above.
  EXPECT_EQ(f, -1);
  EXPECT_EQ(q, P3(9, 9, 9));
  // Above triangle (0, 2, 3): sub-index 1 and uv relative to it.
  EXPECT_DOUBLE_EQ(quad.find_closest_point(P3(0.25f, 0.75f, 2), 0.0, f, s, q, n, uv), 2.0);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(n, Nomo::GeVector3<float>(0, 0, 1));
  // In triangle (0, 2, 3) the values weight the second and third corners: 0.25 * (1, 1) + 0.5 *
  // (0, 1) = (0.25, 0.75), the point below the query.
  EXPECT_NEAR(uv[0], 0.25f, 1e-6);
  EXPECT_NEAR(uv[1], 0.5f, 1e-6);
  // Only the four sides count. The diagonal between the quad's two triangles would raise the
  // average above 1.
  EXPECT_DOUBLE_EQ(quad.average_edge_length(), 1.0);
  EXPECT_DOUBLE_EQ(quad.total_area(), 1.0);
  // Edge i starts at corner i, so the edge that wraps from the last corner back to the first has
  // index 3.
  EXPECT_EQ(quad.face_edge_index(0, 3, 0), 3);

  MeshTopology empty;
  EXPECT_EQ(empty.find_closest_vertex(P3(0, 0, 0)), -1);
  EXPECT_EQ(empty.average_edge_length(), 0.0);  // no edges: 0, not NaN
  MeshTopology two;
  two.add_vertex(P3(1, 0, 0));
  two.add_vertex(P3(-1, 0, 0));
  // Both vertices are at distance 1, and the tie goes to the lower index.
  EXPECT_EQ(two.find_closest_vertex(P3(0, 0, 0)), 0);

  Capture capture;
  ThrowingAsserts throwing;
  MeshTopology tri = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
                                {0, 0, 0}, {0, 0, 0}},
                               {{4, 8, 6}});
  EXPECT_EQ(tri.face_edge_index(0, 6, 4), 2);
  // Vertex 5 is not in the face {4, 8, 6}, so there is no index to return and the assertion
  // throws.
  EXPECT_THROW(tri.face_edge_index(0, 4, 5), int);
  // Pairs are stored smaller index first, so the side from 8 to 6 appears as {6, 8}.
  EXPECT_EQ(tri.get_edges(), (std::set<std::pair<int, int>>{{4, 6}, {4, 8}, {6, 8}}));
}

TEST(MeshQueries, VertexNormalsAreDeterministicAndFlat) {
  // 3 x 3 grid of quads in z = 0, plus an isolated vertex.
  MeshTopology grid;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) grid.add_vertex(P3(float(x), float(y), 0));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      // a is the lower left corner of a cell in rows of four vertices. Going a, a + 1, a + 5, a +
      // 4 is counter-clockwise, so the normals point to +z.
      const int a = y * 4 + x;
      const int f[4] = {a, a + 1, a + 5, a + 4};
      grid.add_face(4, f);
    }
  const int isolated = grid.add_vertex(P3(5, 5, 5));
  grid.compute_vertex_normals();
  // The isolated vertex is included: with no face around it, it gets (0, 0, 1), unlike the zero
  // that triangle_list_vertex_normals leaves.
  for (int v = 0; v < grid.num_vertices(); ++v) EXPECT_EQ(grid.normals()[v], Nomo::GeVector3<float>(0, 0, 1)) << v;
  // There is one normal per vertex with the same number, so a face's normal indices equal its
  // vertex indices.
  EXPECT_EQ(grid.normal_indices()[4], grid.face(4));
  (void)isolated;

  MeshTopology bunny = read_sample("bunny.obj");
  MeshTopology other(bunny);
  omp_set_num_threads(1);
  bunny.compute_vertex_normals();
  omp_set_num_threads(8);
  other.compute_vertex_normals();
  EXPECT_EQ(bunny.normals().size(), other.normals().size());
  // Equality is exact. Floating-point sums depend on their order, so the order of summation must
  // not change with the number of threads.
  EXPECT_TRUE(std::equal(bunny.normals().begin(), bunny.normals().end(), other.normals().begin()));
}

TEST(MeshQueries, FaceNeighboursFollowAdjacency) {
  MeshTopology fan = closed_fan();
  fan.update_face_neighbours();
  ASSERT_EQ(fan.face_neighbours().size(), 4u);
  // Entries follow the sides of face 0: 0-1 borders face 3, 1-2 is open and 2-0 borders face 1.
  EXPECT_EQ(fan.face_neighbours()[0], (std::vector<int>{3, -1, 1}));
  // A face added later, and its neighbour across the old border.
  const int corners[3] = {1, fan.add_vertex(P3(1, 1, 0)), 2};
  const int added = fan.add_face(3, corners);
  fan.update_face_neighbours();
  // The face is {1, 5, 2}. Its first two sides are open, and its third runs from 2 to 1, against
  // the direction in which face 0 uses that edge.
  EXPECT_EQ(fan.face_neighbours()[added], (std::vector<int>{-1, -1, 0}));
  EXPECT_EQ(fan.face_neighbours()[0], (std::vector<int>{3, added, 1}));
  int corner = -1;
  EXPECT_EQ(fan.get_vertex_face(0, corner), 0);
  EXPECT_EQ(corner, 0);
  std::vector<int> list(6, 7);
  EXPECT_EQ(fan.get_face_vertices(2, list), 3);
  // The list is longer than the face and filled with 7s, which shows that only the first three
  // places are written and the size is kept.
  EXPECT_EQ(list, (std::vector<int>{0, 3, 4, 7, 7, 7}));
}
