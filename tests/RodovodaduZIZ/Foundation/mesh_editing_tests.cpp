/*
 * Exercises the calls that change an existing mesh: edge and triangle splits, vertex removal, face
 * deletion, resizing and compaction, followed by checks on label borders, uv seams and sphere
 * generation. An edit leaves the faces it replaces as empty, deleted slots and appends the new
 * ones, so face numbers stay stable until compact() renumbers them. Most tests build a tiny mesh,
 * edit it once and check the exact face numbering and fan counts. Many then call
 * expect_rings_match_rebuild, which compares the rings kept up during the edit with those of a
 * mesh built afresh from the same faces.
 */
#include <gtest/gtest.h>

#include "Mesh/mesh_topology.h"
#include "Mesh/mesh_utils.h"
#include "capture.h"
#include "mesh_fixtures.h"

using namespace foundation_test;
using Nomo::MeshTopology;

namespace {

// Two triangles on edge 0-1:   2
//                            0---1
//                              3
MeshTopology diamond() { return make_mesh({{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, -1, 0}}, {{0, 1, 2}, {1, 0, 3}}); }

// Centre 0 with a ring of n vertices, raised centre, counter-clockwise fan.
MeshTopology wheel(int n) {
  MeshTopology m;
  m.add_vertex(P3(0, 0, 0.3f));
  for (int i = 0; i < n; ++i) {
    const float a = 6.2831853f * i / n;
    m.add_vertex(P3(std::cos(a), std::sin(a), 0));
  }
  for (int i = 0; i < n; ++i) {
    // The modulo closes the ring: for n = 5 the last face is {0, 5, 1}. Without it the centre
    // would have an open fan.
    const int f[3] = {0, 1 + i, 1 + (i + 1) % n};
    m.add_face(3, f);
  }
  m.update_vertex_neighbours();
  return m;
}

}  // namespace

TEST(MeshEditing, SplitInteriorEdgeMakesFourTrianglesAndSplitsHardEdge) {
  MeshTopology m = diamond();
  // The hard edge and the face neighbours are set up before the split, so the checks below show
  // that split_edge carries both over to the new faces.
  m.add_hard_edge({0, 1});
  m.update_hard_edges();
  m.update_face_neighbours();
  const int v = m.add_vertex(P3(1, 0, 0));
  m.split_edge(v, 0, 1);
  // Faces 0 and 1 remain as deleted slots and four triangles are appended: 2 + 4 = 6.
  EXPECT_EQ(m.num_faces(), 6);
  EXPECT_EQ(m.num_deleted_faces(), 2);
  // Ring of 0 has 1 as neighbour; the face after 1 is face 0, so its triangles come first.
  EXPECT_EQ(m.face(2), (std::vector<int>{4, 1, 2}));
  EXPECT_EQ(m.face(3), (std::vector<int>{4, 2, 0}));
  EXPECT_EQ(m.face(4), (std::vector<int>{4, 0, 3}));
  EXPECT_EQ(m.face(5), (std::vector<int>{4, 3, 1}));
  // Hard edges are stored smaller index first, so the halves of 0-1 around the new vertex 4 read
  // {0, 4} and {1, 4}.
  EXPECT_EQ(m.hard_edges(), (std::set<std::pair<int, int>>{{0, 4}, {1, 4}}));
  EXPECT_TRUE(m.vertex_neighbours_up_to_date());
  EXPECT_EQ(m.num_closed_fans(v), 1);
  expect_rings_match_rebuild(m);
  ASSERT_EQ(m.face_neighbours().size(), 6u);
  // Entry i belongs to the edge from corner i to the next. For face 2 = {4, 1, 2}, edge 4-1
  // borders face 5, edge 1-2 is on the border (-1) and edge 2-4 borders face 3.
  EXPECT_EQ(m.face_neighbours()[2], (std::vector<int>{5, -1, 3}));
  EXPECT_EQ(m.vertex_hard_edge_neighbours(v).size(), 2u);
}

TEST(MeshEditing, SplitBoundaryEdgeAndQuadEdge) {
  MeshTopology m = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  const int v = m.add_vertex(P3(0.5f, 0, 0));
  m.split_edge(v, 0, 1);
  // One deleted triangle plus the two that replace it. The new vertex lies on the border, so its
  // fan stays open.
  EXPECT_EQ(m.num_faces(), 3);
  EXPECT_EQ(m.num_open_fans(v), 1);
  expect_rings_match_rebuild(m);

  // Two quads on edge 1-4: 3 + 3 triangles.
  MeshTopology q = make_mesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, {{0, 1, 4, 3}, {1, 2, 5, 4}});
  const int w = q.add_vertex(P3(1, 0.5f, 0));
  q.split_edge(w, 1, 4);
  EXPECT_EQ(q.num_faces(), 8);
  EXPECT_EQ(q.num_closed_fans(w), 1);
  // Each quad gives one triangle for each of its three sides other than 1-4, so the fan around w
  // passes through all six original vertices.
  EXPECT_EQ(q.vertex_neighbours(w).size(), 6u);
  expect_rings_match_rebuild(q);
}

TEST(MeshEditing, SplitTriangleKeepsAttributesAndMissingUvs) {
  MeshTopology m;
  for (P3 p : {P3(0, 0, 0), P3(1, 0, 0), P3(0, 1, 0)}) m.add_vertex(p);
  m.add_uv(Nomo::GePoint2<float>(0.5f, 0.5f));
  const int f[3] = {0, 1, 2}, uv[3] = {0, 0, 0};
  // The face has uv indices and smoothing group 3 but no normals. The split below gets no uv for
  // the new vertex, which separates attributes that can be copied from those that can't.
  m.add_face(3, f, nullptr, uv, 3, -1, -1);
  m.update_face_neighbours();
  const int v = m.add_vertex(P3(0.3f, 0.3f, 0));
  m.split_triangle(v, 0);
  ASSERT_EQ(m.num_faces(), 4);
  EXPECT_EQ(m.face(1), (std::vector<int>{3, 0, 1}));
  EXPECT_EQ(m.face(2), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(m.face(3), (std::vector<int>{3, 2, 0}));
  EXPECT_EQ(m.num_closed_fans(v), 1);
  EXPECT_EQ(m.vertex_neighbours(v).size(), 3u);
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(m.face_smoothing_group(k), 3) << k;  // per-face arrays cover the new faces
    EXPECT_EQ(m.uv_indices()[k], (std::vector<int>{-1, -1, -1})) << k;  // no invented uv
  }
  EXPECT_EQ(m.face_neighbours().size(), 4u);
  // Face 1 = {3, 0, 1} meets face 3 across 3-0 and face 2 across 1-3, while 0-1 is still the
  // border of the old triangle.
  EXPECT_EQ(m.face_neighbours()[1], (std::vector<int>{3, -1, 2}));
  expect_rings_match_rebuild(m);
}

TEST(MeshEditing, AddTriangleAndResizeKeepArraysInStep) {
  MeshTopology m;
  for (P3 p : {P3(0, 0, 0), P3(1, 0, 0), P3(0, 1, 0)}) m.add_vertex(p);
  m.add_normal(Nomo::GeVector3<float>(0, 0, 1));
  m.add_triangle(0, 1, 2, 0, 0, 0, -1, -1, -1, -1, 2, -1);
  // No attributes at all, yet the first triangle has normals, so this one must still get an entry
  // of -1s to keep normal_indices() parallel to the faces. Neither triangle has uvs, so that array
  // stays empty.
  m.add_triangle(0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  EXPECT_EQ(m.normal_indices()[1], (std::vector<int>{-1, -1, -1}));
  EXPECT_TRUE(m.uv_indices().empty());
  EXPECT_EQ(m.face_group(0), 2);
  // Grows the face list from 2 to 5. The group array has to grow with it and hold -1 for the new
  // slots until set_face fills one.
  m.resize_faces(5);
  EXPECT_EQ(m.num_faces(), 5);
  EXPECT_EQ(m.face_group(4), -1);
  const int f[3] = {0, 1, 2};
  m.set_face(4, 3, f, nullptr, nullptr, -1, 1, -1);
  EXPECT_EQ(m.face_group(4), 1);
  EXPECT_EQ(m.normal_indices()[4], (std::vector<int>{-1, -1, -1}));
}

TEST(MeshEditing, RemoveVertexFillsHoleAndJoinsHardEdges) {
  MeshTopology m = wheel(5);
  // Exactly two hard edges meet at the centre. Removing it joins their far ends into 1-3, which is
  // also an edge of the triangulation below.
  m.add_hard_edge({0, 1});
  m.add_hard_edge({0, 3});
  m.update_hard_edges();
  m.update_face_neighbours();
  // A ring of n vertices is filled by n - 2 triangles, here 5 - 2 = 3, all fanning out from vertex
  // 1.
  const std::vector<std::array<int, 3>> tris = {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}};
  const int groups[3] = {7, 7, 7};
  m.remove_vertex(0, tris, {}, {}, nullptr, groups, nullptr);
  EXPECT_FALSE(m.vertex_active(0));
  EXPECT_EQ(m.num_deleted_faces(), 5);
  EXPECT_EQ(m.num_faces(), 8);
  EXPECT_FALSE(m.has_face_groups());  // the mesh kept no groups
  EXPECT_EQ(m.hard_edges(), (std::set<std::pair<int, int>>{{1, 3}}));
  EXPECT_EQ(m.face_neighbours().size(), 8u);
  // The rim of the wheel was already the border, so each ring vertex ends with one open fan over
  // the new triangles.
  for (int v = 1; v <= 5; ++v) EXPECT_EQ(m.num_open_fans(v), 1) << v;
  expect_rings_match_rebuild(m);

  // The result counts removed faces plus removed vertices. Vertex 0 goes, so later indices drop by
  // one: face {1, 2, 3} becomes {0, 1, 2} and hard edge 1-3 becomes 0-2. The face neighbours are
  // dropped instead of renumbered.
  EXPECT_EQ(m.compact(), 5 + 1);
  EXPECT_EQ(m.num_faces(), 3);
  EXPECT_EQ(m.num_vertices(), 5);
  EXPECT_EQ(m.num_deleted_faces(), 0);
  EXPECT_EQ(m.face(0), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(m.hard_edges(), (std::set<std::pair<int, int>>{{0, 2}}));
  EXPECT_TRUE(m.face_neighbours().empty());
  EXPECT_EQ(m.compact(), 0);
}

TEST(MeshEditing, RemoveVertexWithWrongTriangleCountIsRefused) {
  Capture capture;
  MeshTopology m = wheel(5);
  const MeshTopology before(m);
  // With throwing off, the failed assertion is only reported, so remove_vertex returns and the
  // test can read the captured text and check that the mesh is unchanged.
  Nomo::Message::set_throw_on_assert(false);
  // Four triangles for a ring of five, where 5 - 2 = 3 are needed.
  m.remove_vertex(0, {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}, {1, 2, 5}}, {}, {}, nullptr, nullptr, nullptr);
  EXPECT_NE(capture.text().find("num_neighbours-2 == size(triangulation)"), std::string::npos);
  EXPECT_TRUE(m.vertex_active(0));
  EXPECT_EQ(m.num_faces(), before.num_faces());
  EXPECT_EQ(m.num_deleted_faces(), 0);
}

TEST(MeshEditing, RemoveVertexOnOneOrThreeHardEdgesOnlyDropsThem) {
  for (int count : {1, 3}) {
    MeshTopology m = wheel(6);
    // A count of 1 marks 0-1; a count of 3 marks 0-1, 0-3 and 0-5. Neither leaves a single pair of
    // ends to join, so no hard edge may remain.
    for (int i = 0; i < count; ++i) m.add_hard_edge({0, 1 + 2 * i});
    m.update_hard_edges();
    m.remove_vertex(0, {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}, {1, 5, 6}}, {}, {}, nullptr, nullptr, nullptr);
    EXPECT_TRUE(m.hard_edges().empty()) << count;
  }
}

TEST(MeshEditing, CompactKeepsUnreferencedNormalsWhenNothingToRemove) {
  MeshTopology m = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  m.add_normal(Nomo::GeVector3<float>(0, 0, 1));
  // The normal is used by no face, but with no face or vertex to remove compact() leaves the mesh
  // as it is.
  EXPECT_EQ(m.compact(), 0);
  EXPECT_EQ(m.num_normals(), 1);
  m.add_vertex(P3(5, 5, 5));  // unreferenced
  // The loose vertex makes compact() do its work, which also drops the unused normal. Only the
  // vertex is counted in the result.
  EXPECT_EQ(m.compact(), 1);
  EXPECT_EQ(m.num_vertices(), 3);
  EXPECT_EQ(m.num_normals(), 0);  // no face refers to it
}

TEST(MeshEditing, DeleteFaceAndSpheres) {
  MeshTopology m = diamond();
  // Built first so that the next check shows delete_face discarding a tree that holds the face.
  m.build_bvh(5);
  m.delete_face(0);
  EXPECT_FALSE(m.has_bvh());
  EXPECT_EQ(m.num_deleted_faces(), 1);
  EXPECT_TRUE(m.face(0).empty());

  MeshTopology s;
  s.add_sphere(P3(0, 0, 0), 1, 1, 1, 20, false);
  s.add_sphere(P3(5, 0, 0), 1, 1, 1, 20, false);
  // With 20 segments a sphere has 9 rows of 20 points plus 2 poles, 182 in all, and 10 bands of 20
  // faces.
  EXPECT_EQ(s.num_vertices(), 2 * 182);
  EXPECT_EQ(s.num_faces(), 2 * 200);
  // Faces of the second sphere must be offset by the 182 vertices of the first.
  for (int f = 200; f < 400; ++f)
    for (int v : s.face(f)) EXPECT_GE(v, 182);
  for (int v = 0; v < s.num_vertices(); ++v) {
    EXPECT_EQ(s.num_closed_fans(v), 1) << v;
    EXPECT_EQ(s.num_open_fans(v), 0) << v;
  }
}

TEST(MeshUtils, LabelBordersSeamsAndSpheres) {
  MeshTopology two = make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 2, 2}}, {{0, 1, 2}, {0, 2, 3}});
  EXPECT_EQ(Nomo::face_label_boundary_edges(two, {1, 2}), (std::vector<std::vector<int>>{{0, 2}}));
  EXPECT_TRUE(Nomo::face_label_boundary_edges(two, {1, 1}).empty());
  EXPECT_TRUE(Nomo::smoothing_group_boundary_edges(two).empty());
  // An edge shared by three faces labelled 1, 1, 2.
  MeshTopology three = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
                                 {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  // The edge is listed once, although two of its three faces agree.
  EXPECT_EQ(Nomo::face_label_boundary_edges(three, {1, 1, 2}), (std::vector<std::vector<int>>{{0, 1}}));

  // Triangles (1, 2, 3) and (2, 1, 4) with different uv indices at vertex 1.
  auto seam_mesh = [](bool differ) {
    MeshTopology m;
    for (int i = 0; i < 5; ++i) m.add_vertex(P3(float(i), float(i % 2), 0));
    // All uvs have the same coordinates, so a seam can only come from differing indices.
    for (int i = 0; i < 6; ++i) m.add_uv(Nomo::GePoint2<float>(0, 0));
    const int a[3] = {1, 2, 3}, b[3] = {2, 1, 4};
    const int ua[3] = {0, 1, 2}, ub[3] = {1, differ ? 5 : 0, 3};
    m.add_face(3, a, nullptr, ua);
    m.add_face(3, b, nullptr, ub);
    return m;
  };
  EXPECT_EQ(Nomo::find_uv_seam_edges(seam_mesh(true)), (std::vector<std::pair<int, int>>{{1, 2}}));
  EXPECT_TRUE(Nomo::find_uv_seam_edges(seam_mesh(false)).empty());
  std::map<std::pair<int, int>, bool> seams;
  Nomo::find_uv_seam_edges(seam_mesh(true), seams);
  // Only the seam edge enters the map; the border edges of the two triangles do not.
  EXPECT_EQ(seams.size(), 1u);
  EXPECT_TRUE(seams.at({1, 2}));

  struct Case { int segments; bool tri; std::size_t points, faces; };
  // Three segments give one row of 3 plus 2 poles, and 1 segment gives the same result, so the
  // count is raised to 3. With triangles, the 8 middle bands of 20 quads double to 320 and the two
  // caps add 40, giving 360.
  for (const Case& c : {Case{3, false, 5, 6}, Case{20, false, 182, 200}, Case{20, true, 182, 360}, Case{1, false, 5, 6}}) {
    std::vector<P3> points;
    std::vector<std::vector<int>> faces;
    Nomo::make_sphere(points, faces, P3(0, 0, 0), 2, 1, 1, c.segments, c.tri);
    EXPECT_EQ(points.size(), c.points) << c.segments;
    EXPECT_EQ(faces.size(), c.faces) << c.segments;
  }
  std::vector<P3> points;
  std::vector<std::vector<int>> faces;
  Nomo::make_sphere(points, faces, P3(0, 0, 0), 2, 1, 1, 20, false);
  float lo = 1e9f, hi = -1e9f;
  // One pole comes first, then nine rows of 20, so the fifth row covers points 81 to 100.
  for (int k = 1 + 4 * 20; k < 1 + 5 * 20; ++k) {  // middle row (z = 0)
    EXPECT_NEAR(points[k].z, 0.0f, 1e-6);
    lo = std::min(lo, points[k].x);
    hi = std::max(hi, points[k].x);
  }
  EXPECT_NEAR(lo, -2.0f, 1e-5);
  EXPECT_NEAR(hi, 2.0f, 1e-5);
}

// Many removals in a row on a real mesh: the per-thread scratch of one edit
// must not leak into the next, and the storage new faces take over from the
// deleted ones must leave those deleted (empty) and the new ones whole.
TEST(MeshEditing, RepeatedRemovalsKeepFacesAndRingsConsistent) {
  MeshTopology m = read_sample("fandisk.obj");
  m.update_vertex_neighbours();
  m.update_face_neighbours();
  int removed = 0;
  for (int v = 0; v < m.num_vertices() && removed < 300; v += 5) {
    const auto& ring = m.vertex_neighbours(v);
    const int n = static_cast<int>(ring.size());
    // Only a vertex with a single closed fan has a ring that n - 2 triangles can fill. Earlier
    // removals may have changed this ring, so it is tested afresh each time.
    if (!m.vertex_active(v) || m.num_open_fans(v) != 0 || m.num_closed_fans(v) != 1 || n < 3) continue;
    // Fan from the first neighbour, unless it would double an existing edge.
    const auto& first_ring = m.vertex_neighbours(ring[0].vertex);
    bool doubles = false;
    // ring[1] and ring[n - 1] already adjoin ring[0] along the rim, so only the entries between
    // them would get a new edge. For n = 6 that is i = 2, 3, 4; for n = 3 there are none.
    for (int i = 2; i + 1 < n; ++i)
      for (const auto& e : first_ring) doubles = doubles || e.vertex == ring[i].vertex;
    if (doubles) continue;
    std::vector<std::array<int, 3>> tris;
    for (int i = 1; i + 1 < n; ++i) tris.push_back({ring[0].vertex, ring[i].vertex, ring[i + 1].vertex});
    const int faces_before = m.num_faces(), deleted_before = m.num_deleted_faces();
    m.remove_vertex(v, tris, {}, {}, nullptr, nullptr, nullptr);
    ++removed;
    // All n faces around v are deleted and n - 2 are appended in the order of tris, which the loop
    // below relies on.
    ASSERT_EQ(m.num_faces(), faces_before + n - 2) << v;
    ASSERT_EQ(m.num_deleted_faces(), deleted_before + n) << v;
    for (int t = 0; t < n - 2; ++t)
      ASSERT_EQ(m.face(faces_before + t), (std::vector<int>(tris[t].begin(), tris[t].end()))) << v;
  }
  // Guards against the filters skipping so many vertices that the test proves little.
  EXPECT_EQ(removed, 300);
  int empty = 0;
  for (int f = 0; f < m.num_faces(); ++f) empty += m.face(f).empty() ? 1 : 0;
  EXPECT_EQ(empty, m.num_deleted_faces());
  // The neighbours were computed once before the loop, so this size shows that each removal
  // extended them.
  EXPECT_EQ(m.face_neighbours().size(), static_cast<std::size_t>(m.num_faces()));
  expect_rings_match_rebuild(m);
}
