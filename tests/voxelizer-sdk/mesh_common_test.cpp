// Point geometry, the point locator and the triangle mesh with its rings.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "emmpoint.h"
#include "mmesh_exception.h"
#include "point_locator.h"
#include "trimesh.h"

namespace {

// Corners 1, 2 and 3 of the reference triangle in the tests below: a unit right triangle in z = 0,
// so the distances can be worked out by hand.
const MPoint kO(0, 0, 0), kX(1, 0, 0), kY(0, 1, 0);

TEST(MPointTest, DistancesAndFeatureCodes) {
  int code = 99;
  struct Case {
    MPoint p;
    double distance;
    int code;
  };
  // Code 0 means the nearest point is inside the triangle, a positive code names the nearest
  // corner, and a negative one the edge opposite that corner. For example (0.5, -1, 0) is nearest
  // to the edge kO-kX, opposite corner 3, hence -3; (1, 1, 0) is nearest to the hypotenuse,
  // opposite corner 1, hence -1.
  const Case triangleCases[] = {
      {{0.2, 0.2, 1}, 1.0, 0}, {{2, -1, 0}, std::sqrt(2.0), 2}, {{0.5, -1, 0}, 1.0, -3}, {{-1, -1, 0}, std::sqrt(2.0), 1},
      {{0, 2, 0}, 1.0, 3},     {{1, 1, 0}, std::sqrt(0.5), -1},
  };
  for (const auto& c : triangleCases) {
    EXPECT_NEAR(c.p.DistanceToTriangle(&kO, &kX, &kY, code), c.distance, 1e-12);
    EXPECT_EQ(code, c.code) << c.p.x << " " << c.p.y << " " << c.p.z;
  }
  // A triangle without area measures to its third corner.
  MPoint p(3, 0, 0);
  // The repeated kO leaves no area. From x = 3 the third corner kX is 2 away and kO is 3 away;
  // code 100 reports this case.
  EXPECT_NEAR(p.DistanceToTriangle(&kO, &kO, &kX, code), 2.0, 1e-12);
  EXPECT_EQ(code, 100);

  struct SegmentCase {
    MPoint p;
    double distance;
    int end;
  };
  // The distance is to the segment, not to the endless line: (-1, 0, 0) lies on the line through
  // both ends, yet is 1.0 from end 1. End 0 means the foot falls between the ends.
  const SegmentCase segmentCases[] = {{{2, 1, 0}, std::sqrt(2.0), 2}, {{0.5, 1, 0}, 1.0, 0}, {{-1, 0, 0}, 1.0, 1}};
  for (const auto& c : segmentCases) {
    // Reset for each case, so that a call that leaves it unwritten cannot pass on the previous
    // value.
    int end = -1;
    EXPECT_NEAR(c.p.DistanceToLine(&kO, &kX, &end), c.distance, 1e-12);
    EXPECT_EQ(end, c.end);
  }
  MPoint v(3, 4, 0);
  // Normalize returns the length from before scaling; a zero vector returns 0 and must not be
  // divided into NaN.
  EXPECT_EQ(v.Normalize(), 5.0);
  EXPECT_NEAR(v.x, 0.6, 1e-15);
  MPoint zero;
  EXPECT_EQ(zero.Normalize(), 0.0);
  EXPECT_EQ(zero.x, 0.0);
}

TEST(MPointTest, TriangleTestsAndProjections) {
  MPoint w;
  // Its weight for kY equals its y, -0.0005, just below zero. IsInTriangle is stricter when it is
  // given somewhere to store the weights, so passing or omitting that pointer changes the answer.
  MPoint justOutside(0.5, -0.0005, 0);
  EXPECT_TRUE(justOutside.IsOnFacet(&kO, &kX, &kY, &w));
  EXPECT_EQ(w.z, 0.0);  // the negative weight is clamped
  EXPECT_FALSE(justOutside.IsInTriangle(&kO, &kX, &kY, &w));
  EXPECT_TRUE(justOutside.IsInTriangle(&kO, &kX, &kY, nullptr));

  const double plane[4] = {0, 0, 1, 0};
  MPoint out;
  MPoint q(1, 2, 3);
  MPoint parallel(1, 0, 0);
  // The direction runs parallel to the plane z = 0, so there is no intersection: -1e10 signals
  // this and the output keeps the point's own z.
  EXPECT_EQ(q.ProjectToPlane(plane, &parallel, out), -1e10);
  EXPECT_EQ(out.z, 3.0);

  MPoint foot;
  // The three plane points are collinear and span no plane; the result is then the foot on their
  // line, (1, 0, 0), at distance 1.
  MPoint p(1, 1, 0), a(0, 0, 0), b(2, 0, 0), c(1, 0, 0);
  EXPECT_NEAR(p.PerpendProjToPlane(&a, &b, &c, &foot), 1.0, 1e-12);
  EXPECT_NEAR(foot.x, 1.0, 1e-12);
  EXPECT_NEAR(foot.y, 0.0, 1e-12);

  EXPECT_NEAR(AcosDegrees(0.0), 90.0, 1e-9);
  EXPECT_EQ(AcosDegrees(1.0), 0.0);
  EXPECT_NEAR(AcosDegrees(-0.5), 120.0, 1e-9);
  EXPECT_NEAR(AcosDegrees(0.9995), std::acos(0.9995) * 180.0 / M_PI, 1e-9);
  // Only 0.01 degrees is asked for here, against 1e-9 for 0.9995, where acos is steep; callers
  // should not count on more.
  EXPECT_NEAR(AcosDegrees(0.3), 72.54, 0.01);
}

TEST(MPointTest, NullArgumentsRaiseTheNamedException) {
  MPoint p;
  try {
    p.SetCoord(nullptr);
    FAIL() << "no exception";
  } catch (const MMeshException& e) {
    std::ostringstream text;
    e.Print(text);
    // The whole text is compared, so the line number and file name carried by the exception are
    // part of the expected result.
    EXPECT_EQ(text.str(),
              "NULL argument Exception\nPassed NULL parameter to function MPoint::SetCoord\nAt Line 558\n"
              "In File MeshCommon/emmpoint\n");
  }
  EXPECT_THROW(p.DistanceToPoint(nullptr), MMeshNULLArgumentException);
  EXPECT_THROW(p.DistanceToPlane(nullptr), MMeshNULLArgumentException);
  MMeshException generic("f.cpp", 7);
  EXPECT_EQ(generic.Details(), "Generic Exception - Details Unknown");
  EXPECT_EQ(generic.Name(), "Mesh Exception");
}

TEST(PointLocatorTest, MergesWithinToleranceAcrossCellWalls) {
  const double box[6] = {0, 1, 0, 1, 0, 1};
  PointLocator loc(4, 4, 4, box, 16);
  EXPECT_EQ(loc.InsertPoint(0, 0, 0), 0);
  EXPECT_EQ(loc.InsertPoint(0, 0, 0), 0);
  EXPECT_EQ(loc.InsertPoint(5e-7, 0, 0), 0);
  // The merge distance is exclusive, so exactly 1e-6 makes a new point. It also shows that merging
  // keeps the first coordinates: had point 0 moved to 5e-7, this one would merge.
  EXPECT_EQ(loc.InsertPoint(1e-6, 0, 0), 1);
  // A point on a cell wall, inserted from both sides within 1e-6.
  const double wall = loc.origin[0] + loc.cellSize[0];
  // The two points are 8e-7 apart in different cells, so insertion has to look into neighbouring
  // cells as well.
  int a = loc.InsertPoint(wall - 4e-7, 0.5, 0.5);
  EXPECT_EQ(loc.InsertPoint(wall + 4e-7, 0.5, 0.5), a);
  // The lookup searches only the own cell.
  EXPECT_EQ(loc.FindPoint(MPoint(wall + 4e-7, 0.5, 0.5)), -1);
  EXPECT_EQ(loc.FindPoint(MPoint(5, 5, 5)), -1);
  EXPECT_EQ(loc.FindPoint(MPoint(NAN, 0, 0)), -1);
  int outside = loc.InsertPoint(5, 5, 5);
  EXPECT_NE(loc.InsertPoint(5, 5, 5), outside);  // stored unfiled
  int k = loc.InsertPoint(0.25, 0.25, 0.25);
  loc.Transform(MPoint(1, 0, 0), 2.0);
  // Scaling comes before the shift: 0.25 * 2 + 1 = 1.5. The grid has to follow the points, or the
  // lookup would search the wrong cell.
  EXPECT_EQ(loc.FindPoint(MPoint(1.5, 0.5, 0.5)), k);
}

// Two triangles (0,1,2),(2,1,3) over four points: numbering 2,1,0,3.
TEST(TriMeshTest, NumbersVerticesInInsertionOrder) {
  const double coords[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  const int32_t corners[6] = {0, 1, 2, 2, 1, 3};
  TriMesh mesh(2, corners, 4, coords, nullptr);
  ASSERT_EQ(mesh.vertexCount, 4);
  // Each face inserts its last corner first, so input corners 2, 1, 0 become vertices 0, 1, 2, and
  // the second face adds only vertex 3. Without given tags a face is tagged with its index.
  const int32_t expected[6] = {2, 1, 0, 0, 1, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(mesh.faces[i], expected[i]);
  EXPECT_EQ(mesh.faceTags[1], 1);
  EXPECT_EQ(mesh.Vertex(0).y, 1.0);
}

TEST(TriMeshTest, RingsAndQueries) {
  const double coords[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  const int32_t one[3] = {0, 1, 2};
  TriMesh single(1, one, 3, coords, nullptr);
  single.BuildTopology(0);
  EXPECT_EQ(single.ringStart[1] - single.ringStart[0], 3);
  single.BuildTopology(2);
  // Padding reserves spare slots in every vertex's block for later in-place edits: here 3 slots
  // grow to 9.
  EXPECT_EQ(single.ringStart[1] - single.ringStart[0], 9);

  // Two coplanar faces sharing the edge of vertices 0 and 1.
  const int32_t two[6] = {0, 1, 2, 2, 1, 3};
  TriMesh mesh(2, two, 4, coords, nullptr);
  mesh.BuildTopology(0);
  mesh.ComputeFaceNormals();
  std::vector<int32_t> faces;
  EXPECT_NEAR(mesh.EdgeDihedral(0, 1, faces), 1.0, 1e-12);
  EXPECT_EQ(faces.size(), 2u);
  // Vertices 2 and 1 are the input points 0 and 1, an outer side of the square; the single listed
  // face identifies the boundary.
  EXPECT_EQ(mesh.EdgeDihedral(2, 1, faces), 0.0);  // boundary edge
  EXPECT_EQ(faces.size(), 1u);
  EXPECT_TRUE(mesh.AreNeighbors(0, 1));
  EXPECT_FALSE(mesh.AreNeighbors(2, 3));
  std::array<int32_t, 4> quad{};
  EXPECT_TRUE(mesh.FindEdgeNeighbor(0, 1, quad));
  EXPECT_EQ(quad[3], 3);
  // Corners count by position in the face, not by vertex number: corner 0 is vertex 2, at the
  // right angle, while vertex 0 has 45 degrees.
  EXPECT_NEAR(mesh.CornerAngle(0, 0), 90.0, 0.01);
  EXPECT_NEAR(mesh.CornerAngle(0, 1), 45.0, 0.01);
  std::vector<std::pair<int32_t, int32_t>> edges;
  std::vector<int32_t> start, numbers;
  mesh.EdgeList(edges, start, numbers);
  EXPECT_EQ(edges.size(), 5u);
  // Each edge is listed at both its ends: the diagonal's vertices 0 and 1 have three, the others
  // two, 10 entries for 5 edges.
  for (int v = 0; v < 4; ++v) EXPECT_EQ(start[v + 1] - start[v], v == 0 || v == 1 ? 3 : 2);
  mesh.FeatureEdges(edges, 30.0, 8);
  EXPECT_EQ(edges.size(), 4u);  // the boundary

  // A split patches the rings in place and keeps the area.
  int out[3];
  // The split appends to existing rings, so the blocks need spare room; without it the rings would
  // be marked stale.
  mesh.BuildTopology(2);
  mesh.SplitFace(0, out, 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(mesh.vertexCount, 5);
  EXPECT_EQ(mesh.topologyStale, 0);
  std::vector<int32_t> ring;
  EXPECT_EQ(mesh.RingNeighbors(4, ring), 3);
  EXPECT_NEAR(mesh.ComputeMeasures(), 1.0, 1e-12);
}

// Square (0,1,2),(0,2,3) as built (vertex numbers after insertion): the
// rings of a merged vertex continue through a link and compact back.
TEST(TriMeshTest, MergedRingsFollowLinksAndCompact) {
  const double coords[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const int32_t two[6] = {0, 1, 2, 0, 2, 3};
  TriMesh mesh(2, two, 4, coords, nullptr);
  mesh.BuildTopology(2);
  const int32_t* f = mesh.GetFace(1);
  const int keep = f[0], gone = f[2];  // the corners of the second face's edge (c0, c2)
  std::vector<int32_t> before;
  mesh.RingNeighbors(gone, before);
  // The list of the vertex merged away is reached through a link from the kept one, and neither
  // may still name the other as a neighbour.
  mesh.MergeRings(keep, gone);
  EXPECT_FALSE(mesh.AreNeighbors(keep, gone));
  std::vector<int32_t> merged, compacted;
  mesh.RingNeighbors(keep, merged);
  for (int32_t w : merged) EXPECT_NE(w, gone);
  mesh.CompactRing(keep, mesh.ringVertices);
  mesh.RingNeighbors(keep, compacted);
  EXPECT_EQ(compacted, merged);
  // Links are stored as negative numbers, so none may remain once the padded block holds the whole
  // list itself.
  for (int s = mesh.ringStart[keep]; s < mesh.ringStart[keep + 1]; ++s) EXPECT_GE(mesh.ringVertices[s], 0);
  // Appending past the block's room marks the rings stale instead of writing.
  mesh.BuildTopology(0);
  for (int i = 0; i < 8; ++i) mesh.AppendRingVertex(0, 3);
  EXPECT_EQ(mesh.topologyStale, 1);
}

TEST(TriMeshTest, CompactionDropsDeletedFacesAndRefilesPoints) {
  const double coords[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  const int32_t two[6] = {0, 1, 2, 2, 1, 3};
  TriMesh mesh(2, two, 4, coords, nullptr);
  EXPECT_NEAR(mesh.ComputeMeasures(), 1.0, 1e-12);
  mesh.DeleteFace(0);
  mesh.Compact(true);
  EXPECT_EQ(mesh.faceCount, 1);
  // The tag moves with its face: the surviving second face is now face 0 but still carries tag 1.
  EXPECT_EQ(mesh.faceTags[0], 1);
  EXPECT_NEAR(mesh.ComputeMeasures(), 0.5, 1e-12);

  // Deleting a vertex moves the later ones down; lookups follow them.
  mesh.BuildTopology(0);
  int last = mesh.vertexCount - 1;
  // Copied before compaction, because the index will then belong to another vertex or none.
  MPoint moved = mesh.Vertex(last);
  // The deletion mark sits in the last slot of a vertex's block, so the rings must be built first.
  // Writing it directly means the count below must be set by hand too.
  mesh.ringVertices[mesh.ringStart[1] - 1] = RING_DELETED;  // vertex 0
  mesh.deletedVertexCount = 1;
  mesh.Compact(false);
  EXPECT_EQ(mesh.vertexCount, 3);
  EXPECT_EQ(mesh.locator->FindPoint(moved), last - 1);
  // A negative area means that no measure is cached; the 0.5 computed above must not outlive the
  // change.
  EXPECT_LT(mesh.area, 0.0);  // cache dropped
}

}  // namespace
