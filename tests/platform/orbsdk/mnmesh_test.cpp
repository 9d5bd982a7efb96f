// MNMesh operations on small hand-made meshes whose results are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <orbsdk.h>

#include "test_support.h"

namespace {

// Builds vertices and faces by hand, then lets FillInMesh derive edges and adjacency. Face entries
// are indices into pts, and their order sets the direction of the face normal.
MNMesh make_mesh(const std::vector<Point3>& pts, const std::vector<std::vector<int>>& faces) {
  MNMesh m;
  m.setNumVerts(static_cast<int>(pts.size()));
  for (int i = 0; i < m.numv; ++i) m.v[i].p = pts[static_cast<std::size_t>(i)];
  m.setNumFaces(static_cast<int>(faces.size()));
  for (int i = 0; i < m.numf; ++i) {
    const auto& f = faces[static_cast<std::size_t>(i)];
    m.f[i].MakePoly(static_cast<int>(f.size()), f.data());
  }
  m.FillInMesh();
  return m;
}

// 0---1---2---3
// |   |   |   |
// 4---5---6---7
MNMesh quad_strip() {
  // Each quad is listed anticlockwise as seen from +z. Three quads have 12 sides, and the two
  // shared ones, 1-5 and 2-6, leave 10 distinct edges.
  return make_mesh({{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
                   {{0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}});
}

// Accepts either direction and skips dead edges, so tests need not assume how edges are numbered
// or oriented. Gives -1 when no live edge joins the two vertices.
int find_edge(const MNMesh& m, int a, int b) {
  for (int i = 0; i < m.nume; ++i) {
    const MNEdge& e = m.e[i];
    if (!e.GetFlag(MN_DEAD) && ((e.v1 == a && e.v2 == b) || (e.v1 == b && e.v2 == a))) return i;
  }
  return -1;
}

// Checks that edges, face edge slots and per-vertex lists agree, and that
// they describe the same adjacency as a fresh FillInMesh.
void expect_consistent(const MNMesh& m) {
  // Multisets keep duplicates, so two edges with the same ends and faces are not mistaken for one.
  std::multiset<std::tuple<int, int, int, int>> kept, fresh;
  for (int i = 0; i < m.nume; ++i) {
    const MNEdge& e = m.e[i];
    if (e.GetFlag(MN_DEAD)) continue;
    // Fatal checks guard the indexing that follows. A failed ASSERT leaves this helper but not the
    // calling test, which carries on.
    ASSERT_GE(e.f1, 0);
    ASSERT_FALSE(m.f[e.f1].GetFlag(MN_DEAD)) << "edge " << i;
    const MNFace& f1 = m.f[e.f1];
    const int c = f1.EdgeIndex(i);
    ASSERT_GE(c, 0) << "edge " << i << " not in its first face";
    // The first face must run along the edge from v1 to v2. The modulo closes the loop: in a quad,
    // slot 3 is followed by corner 0.
    EXPECT_EQ(f1.vtx[c], e.v1);
    EXPECT_EQ(f1.vtx[(c + 1) % f1.deg], e.v2);
    // A negative f2 marks a border edge. For a second face just membership is checked, not
    // direction.
    if (e.f2 >= 0) {
      EXPECT_GE(m.f[e.f2].EdgeIndex(i), 0) << "edge " << i << " not in its second face";
    }
    EXPECT_GE(m.vedg[e.v1].Find(i), 0);
    EXPECT_GE(m.vedg[e.v2].Find(i), 0);
    // Sorting both pairs makes the key independent of edge direction and face order; a border edge
    // puts its negative face first.
    kept.insert({std::min(e.v1, e.v2), std::max(e.v1, e.v2), std::min(e.f1, e.f2), std::max(e.f1, e.f2)});
  }
  for (int i = 0; i < m.numf; ++i) {
    const MNFace& f = m.f[i];
    if (f.GetFlag(MN_DEAD)) continue;
    EXPECT_GE(f.deg, 3);
    for (int j = 0; j < f.deg; ++j) {
      EXPECT_GE(f.edg[j], 0);
      EXPECT_GE(m.vfac[f.vtx[j]].Find(i), 0);
    }
  }
  // The rebuild works on a copy, so the mesh under test keeps its incrementally maintained
  // adjacency. Edge numbers may differ between the two, which is why sets of keys are compared.
  MNMesh copy(m);
  copy.FillInMesh();
  for (int i = 0; i < copy.nume; ++i) {
    const MNEdge& e = copy.e[i];
    fresh.insert({std::min(e.v1, e.v2), std::max(e.v1, e.v2), std::min(e.f1, e.f2), std::max(e.f1, e.f2)});
  }
  EXPECT_EQ(kept, fresh);
}

// Dead faces stay in the array until CollapseDeadStructs, so numf alone would count them too.
int live_faces(const MNMesh& m) {
  int n = 0;
  for (int i = 0; i < m.numf; ++i) n += m.f[i].GetFlag(MN_DEAD) ? 0 : 1;
  return n;
}

}  // namespace

TEST(MNMeshTopology, FillInGivesEveryEdgeItsFaces) {
  MNMesh m = quad_strip();
  ASSERT_TRUE(m.GetFlag(MN_MESH_FILLED_IN));
  EXPECT_EQ(m.nume, 10);
  int interior = 0;
  for (int i = 0; i < m.nume; ++i) interior += m.e[i].f2 >= 0 ? 1 : 0;
  EXPECT_EQ(interior, 2);
  const int shared = find_edge(m, 1, 5);
  ASSERT_GE(shared, 0);
  EXPECT_EQ(std::set<int>({m.e[shared].f1, m.e[shared].f2}), std::set<int>({0, 1}));
  // Vertex 5 lies on faces 0 and 1 and has edges to 1, 4 and 6; the strip's corner vertex 0 has
  // just two edges.
  EXPECT_EQ(m.vfac[5].Count(), 2);
  EXPECT_EQ(m.vedg[5].Count(), 3);
  EXPECT_EQ(m.vedg[0].Count(), 2);
  expect_consistent(m);
  // Ordering may rearrange the per-vertex lists but must not add or lose entries, hence the
  // repeated count and consistency check.
  m.OrderVerts();
  EXPECT_TRUE(m.GetFlag(MN_MESH_VERTS_ORDERED));
  EXPECT_EQ(m.vedg[5].Count(), 3);
  expect_consistent(m);
}

TEST(MNMeshTopology, FaceNormalIsTwiceTheArea) {
  // A 2 x 3 rectangle and a concave L-shaped hexagon of area 3.
  MNMesh m = make_mesh({{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}, {2, 0, 1}, {2, 1, 1}, {1, 1, 1}, {1, 2, 1},
                        {0, 2, 1}, {0, 0, 1}},
                       {{0, 1, 2, 3}, {9, 4, 5, 6, 7, 8}});
  // The rectangle's area is 2 x 3 = 6, so the unnormalised normal has length 12; the L of area 3
  // gives 6. Both are positive in z because the corners run anticlockwise.
  EXPECT_FLOAT_EQ(m.GetFaceNormal(0).z, 12.0f);
  EXPECT_FLOAT_EQ(m.GetFaceNormal(1).z, 6.0f);
  EXPECT_FLOAT_EQ(Length(m.GetFaceNormal(1, true)), 1.0f);
  // The ear-clipped triangles of the concave face sum to its area.
  m.RetriangulateFace(1);
  Tab<int> tri;
  m.f[1].GetTriangles(tri);
  // A hexagon splits into 6 - 2 = 4 triangles of three corners each. The entries are corner
  // positions within the face, so they go through vtx to reach a vertex.
  ASSERT_EQ(tri.Count(), 12);
  float area = 0;
  for (int t = 0; t < tri.Count(); t += 3) {
    const Point3 p0 = m.P(m.f[1].vtx[tri[t]]), p1 = m.P(m.f[1].vtx[tri[t + 1]]), p2 = m.P(m.f[1].vtx[tri[t + 2]]);
    // Length drops the sign, so a triangle folded outside the L would push the sum above 3 instead
    // of cancelling out.
    area += 0.5f * Length(CrossProd(p2 - p0, p1 - p0));
  }
  EXPECT_FLOAT_EQ(area, 3.0f);
}

TEST(MNMeshTopology, FindTriPointFollowsTheDiagonals) {
  MNFace f;
  const int v[5] = {10, 11, 12, 13, 14};
  f.MakePoly(5, v);  // fan diagonals (0,2) and (0,3)
  // Two diagonals are stored as two corners each. They cut the pentagon into (0,1,2), (0,2,3) and
  // (0,3,4).
  EXPECT_EQ(f.diag.Count(), 4);
  // The result is the third corner of the triangle that runs from the first argument to the
  // second. Triangle (0,2,3) contains 0 to 2 and gives 3; (0,1,2) contains 2 to 0 and gives 1.
  // These are corner positions, not the vertex numbers 10 to 14.
  EXPECT_EQ(f.FindTriPoint(0, 2), 3);
  EXPECT_EQ(f.FindTriPoint(2, 0), 1);
  EXPECT_EQ(f.FindTriPoint(0, 3), 4);
  EXPECT_EQ(f.FindTriPoint(3, 0), 2);
  // Corners 1 and 3 are joined by neither a side nor a diagonal, so there is no triangle to
  // report.
  EXPECT_EQ(f.FindTriPoint(1, 3), -1);
  Tab<int> tri;
  f.GetTriangles(tri);
  EXPECT_EQ(tri.Count(), 9);
}

TEST(MNMeshEdit, WeldEdgeOfQuadStrip) {
  MNMesh m = quad_strip();
  m.SetMapNum(2);
  m.InitMap(1);
  MNNormalSpec* ns = m.SpecifyNormals();
  // The normal faces get their four corners by hand so that the weld has a corner to remove from
  // them.
  ns->SetNumFaces(3);
  for (int i = 0; i < 3; ++i) ns->Face(i).SetDegree(4);
  const int shared = find_edge(m, 1, 5);
  // Both ends are read before the weld, because it rewrites the edge's vertices.
  const int keep = m.e[shared].v1;
  const int gone = m.e[shared].v2;
  ASSERT_TRUE(m.WeldEdge(shared));
  EXPECT_TRUE(m.e[shared].GetFlag(MN_DEAD));
  EXPECT_TRUE(m.v[gone].GetFlag(MN_DEAD));
  EXPECT_FALSE(m.v[keep].GetFlag(MN_DEAD));
  EXPECT_EQ(m.e[shared].v1, keep);
  // Faces 0 and 1 share the welded edge and each drop from four corners to three; face 2 does not
  // touch it and stays a quad.
  EXPECT_EQ(m.f[0].deg, 3);
  EXPECT_EQ(m.f[1].deg, 3);
  EXPECT_EQ(m.f[2].deg, 4);
  // Map and normal faces lose the same corner as their face.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m.M(1)->f[i].deg, m.f[i].deg);
    EXPECT_EQ(ns->Face(i).GetDegree(), m.f[i].deg);
  }
  expect_consistent(m);
  m.CollapseDeadStructs();
  // One vertex and one edge are gone: 8 becomes 7 and 10 becomes 9. No face died, since a quad
  // that loses a corner is still a triangle.
  EXPECT_EQ(m.numv, 7);
  EXPECT_EQ(m.numf, 3);
  EXPECT_EQ(m.nume, 9);
  expect_consistent(m);
  // A dead edge or an out-of-range edge is refused.
  EXPECT_FALSE(m.WeldEdge(-1));
  // The index equal to nume is the first one past the end, so this tests the upper bound exactly.
  EXPECT_FALSE(m.WeldEdge(m.nume));
}

TEST(MNMeshEdit, WeldEdgeCollapsesTrianglesAndMergesTheirEdges) {
  // Two triangles sharing edge 1-2, a third on edge 2-3:
  //   0---1
  //   | / |
  //   2---3
  MNMesh m = make_mesh({{0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}}, {{0, 2, 1}, {1, 2, 3}});
  const int diag = find_edge(m, 1, 2);
  ASSERT_TRUE(m.WeldEdge(diag));
  // Both triangles use the diagonal and would be left with two corners, so both die and no edge
  // has a face to belong to.
  EXPECT_EQ(live_faces(m), 0);
  m.CollapseDeadStructs();
  EXPECT_EQ(m.numf, 0);
  EXPECT_EQ(m.nume, 0);

  // A fan of triangles around vertex 0; welding a spoke kills the two
  // triangles on it and keeps one edge of each collapsed pair.
  MNMesh fan = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}},
                         {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}});
  // The spoke belongs to triangles (0,1,2) and (0,2,3). Once 0 and 2 are one vertex, edge 0-1
  // coincides with 2-1 and 0-3 with 2-3.
  const int spoke = find_edge(fan, 0, 2);
  ASSERT_TRUE(fan.WeldEdge(spoke));
  EXPECT_EQ(live_faces(fan), 2);
  expect_consistent(fan);
  fan.CollapseDeadStructs();
  EXPECT_EQ(fan.numv, 4);
  EXPECT_EQ(fan.numf, 2);
  // Of 8 edges the spoke disappears and two coinciding pairs each lose one: 8 - 1 - 2 = 5. That
  // fits two triangles sharing a side, 3 + 3 - 1.
  EXPECT_EQ(fan.nume, 5);
  expect_consistent(fan);
}

TEST(MNMeshEdit, MakePlanarFlattensAFoldedQuad) {
  // A unit quad folded by 30 degrees along its fan diagonal (0, 2).
  const float s = std::sin(0.5235988f), c = std::cos(0.5235988f);
  // Vertex 3 is swung about the diagonal's midpoint (0.5, 0.5) at its original distance of 0.7071,
  // so the fold changes the angle but no side length.
  MNMesh m = make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5f - 0.5f * c, 0.5f + 0.5f * c, 0.70710678f * s}}, {{0, 1, 2, 3}});
  const float cos20 = std::cos(20.0f * 0.017453292f);
  // Returns the cosine between the normals of the two triangles, 1 when flat. The diagonal is read
  // from the face rather than assumed, so the measure still holds if the quad is split the other
  // way.
  auto bend = [&](const MNMesh& mesh) {
    const MNFace& f = mesh.f[0];
    const int a = f.diag[0], b = f.diag[1];
    const int p = f.FindTriPoint(a, b), q = f.FindTriPoint(b, a);
    const Point3 A = mesh.P(f.vtx[a]), B = mesh.P(f.vtx[b]), P = mesh.P(f.vtx[p]), Q = mesh.P(f.vtx[q]);
    return Normalize((P - A) ^ (B - P)) % Normalize((Q - B) ^ (A - Q));
  };
  // The fold gives cos 30 = 0.866, below the threshold cos 20 = 0.940. Without this check the test
  // could pass on a quad that never needed flattening.
  ASSERT_LT(bend(m), cos20);
  m.MakePlanar(cos20);
  EXPECT_GT(bend(m), 0.9999f);
  // A planar quad is left alone.
  MNMesh flat = quad_strip();
  const Point3 before = flat.P(3);
  flat.MakePlanar(cos20);
  EXPECT_EQ(flat.P(3), before);
}

TEST(MNMeshEdit, CollapseDeadStructsRenumbers) {
  MNMesh m = quad_strip();
  m.SetMapNum(2);
  m.InitMap(1);
  // Flags are set by hand without touching the edges. Vertices 0 and 4 belong to face 0 alone,
  // while 1 and 5 are still used by face 1 and must survive.
  m.f[0].SetFlag(MN_DEAD);
  m.v[0].SetFlag(MN_DEAD);
  m.v[4].SetFlag(MN_DEAD);
  m.CollapseDeadStructs();
  ASSERT_EQ(m.numv, 6);
  ASSERT_EQ(m.numf, 2);
  // Old vertices 1, 2, 3, 5, 6, 7 become 0..5.
  const std::vector<int> f0{0, 3, 4, 1}, f1{1, 4, 5, 2};
  EXPECT_EQ(std::vector<int>(m.f[0].vtx.begin(), m.f[0].vtx.end()), f0);
  EXPECT_EQ(std::vector<int>(m.f[1].vtx.begin(), m.f[1].vtx.end()), f1);
  EXPECT_EQ(m.P(0), Point3(1, 1, 0));
  EXPECT_EQ(m.M(1)->numf, 2);
  // Two quads sharing one side have 4 + 4 - 1 = 7 edges; the three sides used by face 0 alone are
  // dropped.
  EXPECT_EQ(m.nume, 7);
  expect_consistent(m);
}

TEST(MNMeshEdit, DetachElementToObject) {
  // Two separate quads; the second one is flagged and detached.
  MNMesh m = make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}},
                       {{0, 1, 2, 3}, {4, 5, 6, 7}});
  m.f[1].smGroup = 4;
  m.f[1].SetFlag(MN_SEL);
  MNMesh part;
  // With false as the last argument the flagged face is copied out and the source keeps both
  // faces.
  m.DetachElementToObject(part, MN_SEL, false);
  EXPECT_EQ(part.numv, 4);
  EXPECT_EQ(part.numf, 1);
  EXPECT_EQ(part.nume, 4);
  EXPECT_EQ(part.P(0), Point3(5, 0, 0));
  EXPECT_EQ(part.f[0].smGroup, 4u);
  EXPECT_EQ(live_faces(m), 2);
  // With true the face also dies in the source, together with vertices that no remaining face
  // uses. The target already holds the earlier result.
  m.DetachElementToObject(part, MN_SEL, true);
  EXPECT_EQ(live_faces(m), 1);
  EXPECT_TRUE(m.v[4].GetFlag(MN_DEAD));
  EXPECT_FALSE(m.v[0].GetFlag(MN_DEAD));
  m.CollapseDeadStructs();
  EXPECT_EQ(m.numv, 4);
  expect_consistent(m);
}

TEST(MNMeshEdit, NullEdgesAndVertexRemoval) {
  // A pentagon listing vertex 1 twice has one null edge.
  MNMesh m = make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 1, 2, 3}});
  // The doubled vertex makes a side from 1 to 1; removing it turns five corners into four.
  m.EliminateNullEdges();
  EXPECT_EQ(m.f[0].deg, 4);
  EXPECT_EQ(m.nume, 4);
  expect_consistent(m);
  MNMesh strip = quad_strip();
  ASSERT_TRUE(strip.RemoveVertex(3));
  // Vertex 3 is a corner of the last quad alone, so that face becomes a triangle. A second removal
  // of the now dead vertex must be refused, as must an index past the end.
  EXPECT_EQ(strip.f[2].deg, 3);
  EXPECT_TRUE(strip.v[3].GetFlag(MN_DEAD));
  expect_consistent(strip);
  EXPECT_FALSE(strip.RemoveVertex(3));
  EXPECT_FALSE(strip.RemoveVertex(99));
}

TEST(MNMeshEdit, AutoSmoothSeparatesSharpEdges) {
  const testsupport::SampleMesh cube = testsupport::read_obj(testsupport::data_path("cube-quad.obj"));
  std::vector<Point3> pts;
  for (const auto& p : cube.vertices) pts.emplace_back(p[0], p[1], p[2]);
  MNMesh m = make_mesh(pts, cube.faces);
  m.AutoSmooth(45.0f * 0.017453292f, false, false);
  // Neighbours across a 90 degree edge share no group.
  for (int i = 0; i < m.nume; ++i) {
    const MNEdge& e = m.e[i];
    if (e.f2 < 0) continue;
    const float d = m.GetFaceNormal(e.f1, true) % m.GetFaceNormal(e.f2, true);
    // The dot product of unit normals is 0 at a right angle and 1 for coplanar faces, so 0.5
    // separates the two cases without relying on exact values.
    if (d < 0.5f) EXPECT_EQ(m.f[e.f1].smGroup & m.f[e.f2].smGroup, 0u);
    else EXPECT_NE(m.f[e.f1].smGroup & m.f[e.f2].smGroup, 0u);
  }
  // A limit of 100 degrees exceeds the cube's 90 degree edges, so smoothing spreads over all faces
  // and they end up with the same groups.
  m.AutoSmooth(100.0f * 0.017453292f, false, false);
  for (int i = 1; i < m.numf; ++i) EXPECT_EQ(m.f[i].smGroup, m.f[0].smGroup);
}

TEST(MNMeshMaps, ChannelsAndSpecifiedNormals) {
  MNMesh m = quad_strip();
  // The two channels with negative numbers exist from the start, while channel 0 appears once
  // SetMapNum has been called. A count of 2 covers channels 0 and 1, so M(2) is null.
  EXPECT_NE(m.M(-2), nullptr);
  EXPECT_NE(m.M(-1), nullptr);
  EXPECT_EQ(m.M(0), nullptr);
  m.SetMapNum(2);
  m.InitMap(1);
  EXPECT_EQ(m.M(1)->numf, 3);
  EXPECT_EQ(m.M(2), nullptr);
  EXPECT_EQ(m.GetSpecifiedNormals(), nullptr);
  MNNormalSpec* ns = m.SpecifyNormals();
  ns->SetNumFaces(3);
  ns->SetNumNormals(1);
  ns->Normal(0) = Point3::ZAxis;
  ns->Face(0).SetDegree(4);
  // ID 5 is invalid because there is a single normal. CheckNormals must drop the specified mark
  // and leave an ID that indexes an existing normal.
  ns->Face(0).SetNormalID(2, 5);  // out of range
  ns->Face(0).SetSpecified(2);
  ns->CheckNormals();
  EXPECT_FALSE(ns->Face(0).GetSpecified(2));
  EXPECT_GE(ns->Face(0).GetNormalID(2), 0);
  EXPECT_LT(ns->Face(0).GetNormalID(2), ns->GetNumNormals());
  m.ClearSpecifiedNormals();
  EXPECT_EQ(m.GetSpecifiedNormals(), nullptr);
}

TEST(MNMeshMaps, AppendAndAssignment) {
  MNMesh a = quad_strip();
  MNMesh b = quad_strip();
  b.SetMapNum(2);
  b.InitMap(1);
  MNMesh c = a;
  c += b;
  EXPECT_EQ(c.numv, 16);
  EXPECT_EQ(c.numf, 6);
  // Appended faces follow the three of a, and their vertex numbers are shifted by a's 8 vertices,
  // so vertex 0 of b becomes 8. Nothing is welded, hence 16 vertices and 20 edges.
  EXPECT_EQ(c.f[3].vtx[0], 8);
  EXPECT_EQ(c.M(1)->numf, 6);
  EXPECT_EQ(c.M(1)->f[0].deg, 0);  // faces of a had no channel 1
  EXPECT_EQ(c.M(1)->f[3].deg, 4);
  EXPECT_EQ(c.nume, 20);
  expect_consistent(c);
  // Appending to the copy must not reach back into the mesh it was copied from.
  EXPECT_EQ(a.numf, 3);
}

TEST(MNMeshObj, ReadsAndWritesSamples) {
  MNMesh bunny;
  std::string error;
  ASSERT_TRUE(OrbSDK::ObjIO::ReadObj(testsupport::data_path("bunny.obj"), bunny, &error)) << error;
  const testsupport::SampleMesh sample = testsupport::read_obj(testsupport::data_path("bunny.obj"));
  // The counts are compared with those of the test suite's own reader, so the expectation does not
  // come from the code under test.
  EXPECT_EQ(bunny.numv, static_cast<int>(sample.vertices.size()));
  EXPECT_EQ(bunny.numf, static_cast<int>(sample.faces.size()));
  EXPECT_TRUE(bunny.GetFlag(MN_MESH_FILLED_IN));
  const std::string path = ::testing::TempDir() + "/orbsdk_bunny.obj";
  ASSERT_TRUE(OrbSDK::ObjIO::WriteObj(path, bunny));
  MNMesh again;
  ASSERT_TRUE(OrbSDK::ObjIO::ReadObj(path, again, &error)) << error;
  EXPECT_EQ(again.numv, bunny.numv);
  EXPECT_EQ(again.numf, bunny.numf);
  EXPECT_EQ(again.nume, bunny.nume);

  Mesh tri;
  ASSERT_TRUE(OrbSDK::ObjIO::ReadObj(testsupport::data_path("cube-quad.obj"), tri, &error)) << error;
  // Reading into a Mesh splits each quad into two triangles, so six quads become 12 faces.
  EXPECT_EQ(tri.numFaces, 12);

  // In turn: a face naming vertices that do not exist, a vertex with two coordinates, a face with
  // two corners, and indices that are not numbers.
  for (const char* bad : {"v 0 0 0\nf 1 2 3\n", "v 0 0\n", "v 0 0 0\nv 1 0 0\nf 1 2\n", "f a b c\n"}) {
    MNMesh m;
    EXPECT_FALSE(OrbSDK::ObjIO::ReadObjText(bad, m, &error)) << bad;
  }
}

// Face indices at and past the ends of the long range (strtol saturates),
// beyond the counts or zero are refused with their line; the fuzz
// reproducers of tests/data/fuzz/orbobj are among them.
TEST(MNMeshObj, IndicesOutOfRangeAreRefusedWithTheirLine) {
  const std::string three = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  const std::string uvs = "vt 0 0\nvt 1 0\nvt 0 1\n";
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {three + "f 1 2 -99999999999999999999\n", "line 4: vertex index out of range"},
      {three + "f 1 2 -9223372036854775808\n", "line 4: vertex index out of range"},
      {three + "f 1 2 99999999999999999999\n", "line 4: vertex index out of range"},
      {three + "f 1 2 4\n", "line 4: vertex index out of range"},
      {three + "f 1 2 -4\n", "line 4: vertex index out of range"},
      {three + "f 0 1 2\n", "line 4: vertex index out of range"},
      {three + uvs + "f 1/-9223372036854775808 2/1 3/1\n", "line 7: uv index out of range"},
      {three + uvs + "f 1/1 2/2 3/-99999999999999999999\n", "line 7: uv index out of range"},
      {three + uvs + "f 1/1 2/2 3/-4\n", "line 7: uv index out of range"},
      {three + uvs + "f 1/1 2/2 3/4\n", "line 7: uv index out of range"},
  };
  for (const auto& c : cases) {
    MNMesh m;
    std::string error;
    EXPECT_FALSE(OrbSDK::ObjIO::ReadObjText(c.text, m, &error)) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
  }
  for (const char* name : {"corner-index-below-long-min.obj", "uv-index-long-min.obj"}) {
    MNMesh m;
    std::string error;
    EXPECT_FALSE(OrbSDK::ObjIO::ReadObj(testsupport::data_path(std::string("fuzz/orbobj/") + name), m, &error));
    // For the sample files just the wording is checked, not the line number.
    EXPECT_NE(error.find("index out of range"), std::string::npos) << name << ": " << error;
  }
  // The last corner counted from the end of each list is the last one read.
  MNMesh m;
  // Negative indices count back from the entries read so far: with three vertices, -3 is the first
  // and -1 the last. Stored indices start at 0, so uv -2 becomes 1.
  ASSERT_TRUE(OrbSDK::ObjIO::ReadObjText(three + uvs + "f -3/1 -2/-2 -1/-1\n", m));
  EXPECT_EQ(m.f[0].vtx[2], 2);
  EXPECT_EQ(m.M(1)->f[0].tv[1], 1);
}

// A UTF-8 byte order mark before the first line is skipped (it made the
// first vertex unknown and failed the first face naming the last vertex).
TEST(MNMeshObj, ByteOrderMarkIsSkipped) {
  const std::string path = ::testing::TempDir() + "/orbsdk_bom.obj";
  // The mark is tried before a vertex, before a comment with CRLF line ends, and before an empty
  // line.
  for (const std::string first : {"v 0 0 0\n", "# made by hand\r\nv 0 0 0\r\n", "\nv 0 0 0\n"}) {
    // The last corner, -3, needs all three vertices. If the mark hid the first vertex line, this
    // index would reach before the start of the list.
    const std::string text = "\xEF\xBB\xBF" + first + "v 1 0 0\nv 0 1 0\nf 1 2 3\nf 3 2 -3\n";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read. Binary mode keeps the line ends exactly as written.
    std::ofstream(path, std::ios::binary) << text;
    for (bool from_file : {false, true}) {
      MNMesh m;
      std::string error;
      ASSERT_TRUE(from_file ? OrbSDK::ObjIO::ReadObj(path, m, &error) : OrbSDK::ObjIO::ReadObjText(text, m, &error))
          << first << error;
      EXPECT_EQ(m.numv, 3);
      EXPECT_EQ(m.numf, 2);
      EXPECT_EQ(m.v[0].p, Point3(0, 0, 0));
    }
  }
}

// Channels nobody set up are dead, as the host keeps them; only InitMap (or
// a reader that fills one) brings a channel to life.
TEST(MNMeshMaps, UnusedChannelsAreDeadUntilSetUp) {
  MNMesh m = quad_strip();
  EXPECT_TRUE(m.M(-2)->GetFlag(MN_DEAD));
  EXPECT_TRUE(m.M(-1)->GetFlag(MN_DEAD));
  m.SetMapNum(3);
  // Raising the count makes the channels exist, so M returns a pointer, but they stay dead until
  // InitMap.
  for (int mp = 0; mp < 3; ++mp) EXPECT_TRUE(m.M(mp)->GetFlag(MN_DEAD)) << mp;
  m.InitMap(1);
  EXPECT_FALSE(m.M(1)->GetFlag(MN_DEAD));
  m.InitMap(-1);
  EXPECT_FALSE(m.M(-1)->GetFlag(MN_DEAD));
  // Growing keeps the live channels live and adds dead ones.
  m.SetMapNum(4);
  EXPECT_FALSE(m.M(1)->GetFlag(MN_DEAD));
  EXPECT_TRUE(m.M(3)->GetFlag(MN_DEAD));
  // Appending a mesh without channels leaves dead channels dead.
  MNMesh plain = quad_strip();
  plain += quad_strip();
  // The loop starts at -2 to include the two hidden channels as well as the numbered ones.
  for (int mp = -2; mp < plain.MNum(); ++mp) EXPECT_TRUE(plain.M(mp)->GetFlag(MN_DEAD)) << mp;
  // A cleared mesh starts over with dead hidden channels.
  m.Clear();
  EXPECT_TRUE(m.M(-1)->GetFlag(MN_DEAD));
}

TEST(MNMeshMaps, ObjUvChannelIsTheOnlyLiveChannel) {
  MNMesh m;
  ASSERT_TRUE(OrbSDK::ObjIO::ReadObjText("v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nf 1/1 2/2 3/3\n", m));
  // Reading uvs fills channel 1, which needs a count of 2; channel 0 exists merely as a
  // consequence and must stay dead.
  ASSERT_EQ(m.MNum(), 2);
  EXPECT_TRUE(m.M(-2)->GetFlag(MN_DEAD));
  EXPECT_TRUE(m.M(-1)->GetFlag(MN_DEAD));
  EXPECT_TRUE(m.M(0)->GetFlag(MN_DEAD));
  EXPECT_FALSE(m.M(1)->GetFlag(MN_DEAD));
  EXPECT_EQ(m.M(1)->FNum(), 1);
}
