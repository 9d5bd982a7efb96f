// The in-place repair of the check engine: whole-list repair steps, the
// rebuild after the topology fix, the finding hash, and the host weld the
// repair relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mesh_checks.h"
#include "mesh_repair.h"
#include "validation_test_support.h"
#include "validator_script.h"

using namespace validationtest;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

int LiveFaces(const MNMesh& m) {
  int n = 0;
  for (int i = 0; i < m.numf; ++i) n += m.f[i].GetFlag(MN_DEAD) ? 0 : 1;
  return n;
}

// Live edges joining vertices a and b.
std::vector<int> EdgesBetween(const MNMesh& m, int a, int b) {
  std::vector<int> found;
  for (int i = 0; i < m.nume; ++i) {
    const MNEdge& e = m.e[i];
    if (!e.GetFlag(MN_DEAD) && ((e.v1 == a && e.v2 == b) || (e.v1 == b && e.v2 == a))) found.push_back(i);
  }
  return found;
}

ValidationOptions Switches(bool manifold, bool isolated, bool coincident = false, bool small = false) {
  ValidationOptions o;
  o.checkIfManifold = manifold;
  o.checkIsolatedVertices = isolated;
  o.checkCoincidentFaceVertices = coincident;
  o.checkSmallFaces = small;
  return o;
}

}  // namespace

TEST(HashValidationResults, FoldsTheFieldsAndRecordsInOrder) {
  ValidationResultList one;
  one.Append(ValidationResult::OfMesh(ET::MeshVertexIsolated));
  EXPECT_EQ(HashValidationResults(one), 0x560be3b9dc50b3a3ull);
  EXPECT_EQ(HashValidationResults(ValidationResultList()), 0u);
  ValidationResultList ab, ba;
  ab.Append(ValidationResult::OfVertex(ET::VertexPositionInvalid, 3));
  ab.Append(ValidationResult::OfFace(ET::FaceSmall, 3));
  ba.Append(ab[1]);
  ba.Append(ab[0]);
  EXPECT_NE(HashValidationResults(ab), HashValidationResults(ba));
}

// 3 --- 4     faces (0,3,1), (0,2,4), (1,5,2): vertices 0 and 1 both
//  \   / \    neighbour 2 through faces that are not the 0-1 edge's own.
//   0-1   2
TEST(MNMeshWeldEdge, MergesTheEdgesThatTheWeldDoubles) {
  MNMesh m = MakePoly({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {0, 1, 0}, {1, 2, 0}, {2, 0, 0}},
                      {{0, 3, 1}, {0, 2, 4}, {1, 5, 2}});
  ASSERT_EQ(EdgesBetween(m, 0, 1).size(), 1u);
  const int weld = EdgesBetween(m, 0, 1)[0];
  const int kept = m.e[weld].v1;  // the weld keeps the edge's first vertex
  ASSERT_TRUE(m.WeldEdge(weld));
  ASSERT_EQ(EdgesBetween(m, kept, 2).size(), 1u);
  const int merged = EdgesBetween(m, kept, 2)[0];
  EXPECT_GE(m.e[merged].f1, 0);
  EXPECT_GE(m.e[merged].f2, 0);
  EXPECT_EQ(m.vedg[2].Count(), 3);
  // A later weld before any FillInMesh succeeds.
  EXPECT_TRUE(m.WeldEdge(merged));
  EXPECT_EQ(LiveFaces(m), 0);
}

TEST(RepairPolyMesh, KeepsOnlyTheNullEdgesThatWereEliminated) {
  // A quad with a repeated corner becomes the triangle (0, 1, 2).
  MNMesh m = MakePoly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 1, 2}});
  ASSERT_TRUE(m.GetFlag(MN_MESH_FILLED_IN));
  ValidationResultList results;
  EXPECT_TRUE(ValidationOptions().RepairPolyMesh(m, results));
  EXPECT_EQ(AsVector(results), std::vector{ValidationResult::OfFace(ET::FaceEdgeIsNull, 0)});
  EXPECT_EQ(m.f[0].deg, 3);
  ValidationOptions().ValidatePolyMesh(m, results);
  EXPECT_TRUE(results.empty());
}

TEST(RepairTriMesh, DeletesIsolatedVerticesAndRepairsNoSelfIntersection) {
  Mesh m = MakeTri({{0, 0, 0}, {1, 0, 0}, {5, 5, 5}, {0, 1, 0}, {6, 6, 6}}, {{0, 1, 3}});
  ValidationOptions o = Switches(false, true);
  o.checkSelfIntersections = true;  // never read by a repair
  ValidationResultList results;
  EXPECT_TRUE(o.RepairTriMesh(m, results));
  EXPECT_EQ(Types(results), (std::vector<int>{ET::MeshVertexIsolated, ET::MeshVertexIsolated}));
  EXPECT_EQ(m.numVerts, 3);
  EXPECT_EQ(m.faces[0].v[2], 2u);
}

TEST(RepairPolyMesh, PlacesNaNVerticesBestSuppliedFirstAndRemovesUnreachableOnes) {
  // A fan of four triangles around vertex 0; vertices 0 and 1 are NaN.
  //   2   3
  //    \ /
  // 1 - 0 - 4      (5 stands alone, NaN, in a triangle of NaN corners)
  MNMesh m = MakePoly({{kNaN, 0, 0}, {kNaN, 0, 0}, {-1, 1, 0}, {1, 1, 0}, {1, 0, 0}, {-1, -1, 0}},
                      {{0, 2, 1}, {0, 3, 2}, {0, 4, 3}, {0, 1, 5}});
  ValidationResultList results;
  ValidationOptions().RepairPolyMesh(m, results);
  EXPECT_EQ(CountOf(results, ET::VertexPositionInvalid), 2);
  EXPECT_EQ(CountOf(results, ET::Unknown), 0);
  // Vertex 0 sees 2, 3, 4 (and 5); vertex 1 then sees 0, 2 and 5.
  const Point3 p0 = (Point3(-1, 1, 0) + Point3(1, 1, 0) + Point3(1, 0, 0) + Point3(-1, -1, 0)) * 0.25f;
  EXPECT_FLOAT_EQ(m.P(0).x, p0.x);
  EXPECT_FLOAT_EQ(m.P(0).y, p0.y);
  const Point3 p1 = (p0 + Point3(-1, 1, 0) + Point3(-1, -1, 0)) * (1.0f / 3.0f);
  EXPECT_FLOAT_EQ(m.P(1).x, p1.x);
  EXPECT_FLOAT_EQ(m.P(1).y, p1.y);
}

TEST(RepairPolyMesh, SmallFacesCollapseAndCoincidentEdgesWeld) {
  // A strip of two quads; the middle edge 1-4 is tiny, and face 2 is a tiny
  // triangle hanging off vertex 2.
  const Points pts = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1e-6f, 0}, {2, 1, 0}, {2.0005f, 0, 0},
                      {2, 0.0005f, 0}};
  MNMesh m = MakePoly(pts, {{0, 1, 4, 3}, {1, 2, 5, 4}, {2, 6, 7}});
  ValidationResultList results;
  Switches(false, false, true, true).RepairPolyMesh(m, results);
  EXPECT_EQ(CountOf(results, ET::MeshEdgeCoincident), 2);
  EXPECT_EQ(CountOf(results, ET::FaceSmall), 1);
  EXPECT_EQ(CountOf(results, ET::Unknown), 0);
  EXPECT_EQ(LiveFaces(m), 2);
  ValidationResultList again;
  Switches(false, false, true, true).ValidatePolyMesh(m, again);
  EXPECT_TRUE(again.empty()) << ::testing::PrintToString(Types(again));
}

TEST(RepairTriMesh, MergesCoincidentCornersAndCollapsesSmallFaces) {
  // Two triangles sharing edge 1-2 plus a sliver whose corner 4 sits on 1.
  Mesh m = MakeTri({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0.00001f, 0}},
                   {{0, 1, 2}, {1, 3, 2}, {1, 4, 3}});
  ValidationResultList results;
  Switches(false, true, true).RepairTriMesh(m, results);
  EXPECT_EQ(CountOf(results, ET::FaceVerticesCoincident), 1);
  EXPECT_EQ(m.numFaces, 2);
  EXPECT_EQ(m.numVerts, 4);
  Switches(false, true, true).ValidateTriMesh(m, results);
  EXPECT_TRUE(results.empty());
}

TEST(RebuildPolyMeshFromTopology, SplitsABowTieIntoTwoFans) {
  // Two triangles meeting only at vertex 0, which carries a user flag.
  MNMesh m = MakePoly({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}}, {{0, 1, 2}, {0, 3, 4}});
  m.v[0].SetFlag(MN_USER);
  ValidationResultList results;
  Switches(true, false).RepairPolyMesh(m, results);
  EXPECT_EQ(Types(results), std::vector<int>{ET::VertexNonManifold});
  ASSERT_EQ(m.numv, 6);
  EXPECT_EQ(m.P(5), m.P(0));
  EXPECT_TRUE(m.v[5].GetFlag(MN_USER));
  for (int v = 0; v < m.numv; ++v) EXPECT_FALSE(m.v[v].GetFlag(MN_DEAD)) << v;
  EXPECT_EQ(m.vfac[0].Count(), 1);
  EXPECT_EQ(m.vfac[5].Count(), 1);
  EXPECT_EQ(m.vedg[0].Count(), 2);  // a boundary vertex has one edge more than faces
  EXPECT_NE(m.f[0].VertIndex(0) >= 0, m.f[1].VertIndex(0) >= 0);
  Switches(true, false).ValidatePolyMesh(m, results);
  EXPECT_TRUE(results.empty());
}

TEST(RebuildPolyMeshFromTopology, BuildsTheTopologyWhenItWasMissingAndSkipsDeadFaces) {
  MNMesh m = MakePoly({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}, {0, 1, 2}});
  m.f[2].SetFlag(MN_DEAD);
  m.InvalidateTopoCache();
  Tab<int> corners, offsets, faces;
  for (int f : {0, 1}) {
    faces.Append(f);
    offsets.Append(corners.Count());
    for (int j = 0; j < 3; ++j) corners.Append(m.f[f].vtx[j]);
  }
  offsets.Append(corners.Count());
  ManifoldAnalyzer analyzer(corners, offsets, m.numv);
  std::int64_t vertices = 0, edges = 0;
  analyzer.Repair(vertices, edges);
  BitArray unused(m.numv);
  EXPECT_TRUE(RebuildPolyMeshFromTopology(m, analyzer, faces, unused, false));
  EXPECT_TRUE(m.GetFlag(MN_MESH_FILLED_IN) && m.GetFlag(MN_MESH_VERTS_ORDERED));
  EXPECT_EQ(m.nume, 5);
  for (int i = 0; i < m.nume; ++i) {
    EXPECT_NE(m.e[i].f1, 2);
    EXPECT_NE(m.e[i].f2, 2);
  }
  EXPECT_EQ(m.vfac[0].Count(), 2);
  EXPECT_EQ(m.vedg[0].Count(), 3);
}

TEST(RepairMesh, SameRepairAtAnyThreadCount) {
  // The bunny with its first face repeated: the fix drops the copy.
  Mesh defects = Bunny();
  defects.setNumFaces(defects.numFaces + 1, true);
  defects.faces[defects.numFaces - 1] = defects.faces[0];
  auto repair = [&](int threads) {
    return WithThreads(threads, [&] {
      Mesh m = defects;
      ValidationResultList results;
      Switches(true, true).RepairTriMesh(m, results);
      return std::make_pair(m, AsVector(results));
    });
  };
  const auto one = repair(1), many = repair(8);
  EXPECT_EQ(one.second, many.second);
  ASSERT_EQ(one.first.numVerts, many.first.numVerts);
  ASSERT_EQ(one.first.numFaces, many.first.numFaces);
  EXPECT_EQ(one.first.numFaces, Bunny().numFaces);
  for (int i = 0; i < one.first.numFaces; ++i)
    for (int j = 0; j < 3; ++j) ASSERT_EQ(one.first.faces[i].v[j], many.first.faces[i].v[j]);
  ValidationResultList after;
  Mesh repaired = one.first;
  Switches(true, true).ValidateTriMesh(repaired, after);
  EXPECT_TRUE(after.empty());
}

TEST(RepairTriMesh, PlacesANaNVertexFromItsFacePairsAndDeletesThoseWithout) {
  // Faces (0,1,2) and (0,2,3) share edge 0-2: vertex 0 goes to the foot of
  // vertex 2 on the line from 1 to 3, (0.5, 0, 0). Vertices 4
  // and 5 share only face (4,5,6) and are deleted with it.
  Mesh m = MakeTri({{kNaN, 0, 0}, {-1, 0, 0}, {0.5f, 1, 0}, {1, 0, 0}, {kNaN, 0, 0}, {0, kNaN, 0}, {3, 3, 0}},
                   {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}});
  ValidationResultList results;
  ValidationOptions().RepairTriMesh(m, results);
  EXPECT_EQ(Types(results), std::vector<int>(3, ET::VertexPositionInvalid));
  EXPECT_EQ(m.numVerts, 5);
  EXPECT_EQ(m.numFaces, 2);
  EXPECT_EQ(m.verts[0], Point3(0.5f, 0.0f, 0.0f));
}

TEST(RepairTriMesh, PlacesANaNVertexTheSameWayWhereverTheMeshLies) {
  // The same pair moved away from the origin: the vertex moves with it.
  for (const Pt s : {Pt{0, 0, 0}, Pt{100, -50, 7}, Pt{0, 3, 0}}) {
    Mesh m = MakeTri({{kNaN, 0, 0}, {s.x - 1, s.y, s.z}, {s.x + 0.5f, s.y + 1, s.z}, {s.x + 1, s.y, s.z}},
                     {{0, 1, 2}, {0, 2, 3}});
    ValidationResultList results;
    ValidationOptions().RepairTriMesh(m, results);
    ASSERT_EQ(m.numVerts, 4);
    EXPECT_NEAR(m.verts[0].x, s.x + 0.5f, 1e-4f);
    EXPECT_NEAR(m.verts[0].y, s.y, 1e-4f);
    EXPECT_NEAR(m.verts[0].z, s.z, 1e-4f);
  }
}
