// Face-pair intersection tests and the self-intersection search.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "Geometry/geom_intersection.h"
#include "Programming/message.h"
#include "find_self_intersections.h"
#include "validation_test_support.h"

using namespace validationtest;
using Nomo::GeomUtils::interval_overlap;
using Nomo::GeomUtils::polygons_intersect;
using Nomo::GeomUtils::triangle_plane_crossings;
using Nomo::GeomUtils::triangles_intersect;
using P3 = Nomo::GePoint3<float>;

namespace {

constexpr double kTp = 0.001;
constexpr double kTr = -0.005;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct TrianglePairCase {
  const char* name;
  P3 p[3];
  P3 q[3];
  double tr;
  bool expected;
};

// T1 lies in z = 0 unless said otherwise.
const TrianglePairCase kTrianglePairs[] = {
    {"crossing through the interior", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {1.5f, 0.2f, 0}}, kTr, true},
    {"T2 pierces T1 with one vertex below", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{1, 1, -1}, {1, 1, 1}, {2, 1, 1}}, kTr, true},
    {"shared edge, folded", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {1, 0, 0}, {0.5f, -0.5f, 0.5f}}, kTr, false},
    {"shared vertex only", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {-1, 0, 0.5f}, {0, -1, -0.5f}}, kTr, false},
    {"coplanar overlap", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0.5f, 0.5f, 0}, {3, 0.5f, 0}, {0.5f, 3, 0}}, kTr, false},
    {"one side, apart", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 0, 2}, {0, 1, 1}}, kTr, false},
    {"degenerate T1 (collinear)", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0.5f, -1, -1}, {0.5f, 1, -1}, {0.5f, 0, 1}}, kTr, false},
    {"degenerate T2 (sliver)", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {0.5f, 0.5f + 1e-5f, 0}}, kTr, false},
    {"NaN corner", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0.5f, 0.5f, -1}, {kNaN, 0.5f, 1}, {1.5f, 0.2f, 0}}, kTr, false},
    {"infinite corner", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0.5f, 0.5f, -1}, {0.5f, 0.5f, INFINITY}, {1.5f, 0.2f, 0}}, kTr, false},
};

TEST(TrianglesIntersect, TableOfPairs) {
  for (const auto& c : kTrianglePairs)
    EXPECT_EQ(triangles_intersect(c.p[0], c.p[1], c.p[2], c.q[0], c.q[1], c.q[2], kTp, c.tr), c.expected) << c.name;
}

// Two triangles in perpendicular planes whose crossing segments meet end to
// end at x = 1: touching is not crossing with a negative tolerance; a
// positive one widens T2's segment so that it reports.
TEST(TrianglesIntersect, SegmentsTouchingEndToEndDependOnTheTolerance) {
  const P3 p0{0, -1, 0}, p1{1, 0, 0}, p2{0, 1, 0};          // z = 0, crosses y = 0 on x in [0, 1]
  const P3 q0{1, 0, -1}, q1{1, 0, 1}, q2{3, 0, 0};          // y = 0, crosses z = 0 on x in [1, 3]
  EXPECT_FALSE(triangles_intersect(p0, p1, p2, q0, q1, q2, kTp, kTr));
  EXPECT_FALSE(triangles_intersect(p0, p1, p2, q0, q1, q2, kTp, 0.0));
  EXPECT_TRUE(triangles_intersect(p0, p1, p2, q0, q1, q2, kTp, 0.005));
}

// The flatness rule: a doubled area of at most max(2e-6, tp L) L counts as
// degenerate (L the longest edge).
TEST(TrianglesIntersect, FlatnessFollowsThePlanarityTolerance) {
  const P3 p0{0, 0, 0}, p1{4, 0, 0}, p2{0, 4, 0};
  // T2 with longest edge 2 and height h: doubled area 2h against 4 tp.
  auto crossingWithHeight = [&](float h, double tp) {
    return triangles_intersect(p0, p1, p2, P3{1, 1, -1}, P3{1, 1, 1}, P3{1, 1 + h, 0}, tp, kTr);
  };
  EXPECT_TRUE(crossingWithHeight(0.5f, kTp));
  EXPECT_FALSE(crossingWithHeight(0.0019f, kTp));
  EXPECT_FALSE(crossingWithHeight(0.5f, 0.3));
}

TEST(TrianglesIntersect, NotSymmetricInTheTolerance) {
  // T1 is large, T2 small: the tolerance scales with T2's longest edge.
  const P3 big0{-10, -10, 0}, big1{10, -10, 0}, big2{0, 10, 0};
  const P3 s0{0, 0, -0.1f}, s1{0, 0, 0.1f}, s2{0.2f, 0, 0.05f};
  EXPECT_TRUE(triangles_intersect(big0, big1, big2, s0, s1, s2, kTp, kTr));
  EXPECT_TRUE(triangles_intersect(s0, s1, s2, big0, big1, big2, kTp, kTr));
  // With a shrink of 0.6 of T2's edge the big triangle's segment vanishes.
  EXPECT_FALSE(triangles_intersect(s0, s1, s2, big0, big1, big2, kTp, -0.6));
  EXPECT_TRUE(triangles_intersect(big0, big1, big2, s0, s1, s2, kTp, -0.1));
}

TEST(IntervalOverlap, Table) {
  struct Case {
    double a, b, c, d, tol, expected;
  } cases[] = {
      {0, 2, 1, 3, 0, 1},   {2, 0, 3, 1, 0, 1},  {0, 1, 2, 3, 0, 0},      {0, 1, 1, 2, 0, 0},
      {0, 1, 1, 2, 0.5, 0.5}, {0, 4, 1, 3, -0.5, 1}, {0, 4, 1, 1.5, -0.5, 0}, {1, 1, 1, 1, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(interval_overlap(c.a, c.b, c.c, c.d, c.tol), c.expected) << c.a << " " << c.b << " " << c.c
                                                                                  << " " << c.d << " " << c.tol;
}

TEST(TrianglePlaneCrossings, VertexOnThePlaneAndInterpolatedEdges) {
  const P3 v0{0, 0, 0}, v1{2, 0, 0}, v2{0, 2, 0};
  P3 x1, x2;
  // v0 on the plane, v1 and v2 on opposite sides: v0 itself, then edge (v1, v2).
  ASSERT_TRUE(triangle_plane_crossings(v0, v1, v2, 0.0, -1.0, 1.0, x1, x2));
  EXPECT_EQ(x1, v0);
  EXPECT_EQ(x2, (P3{1, 1, 0}));
  // One vertex apart from two: edges (v0, v1) and (v2, v0).
  ASSERT_TRUE(triangle_plane_crossings(v0, v1, v2, -1.0, 3.0, 1.0, x1, x2));
  EXPECT_EQ(x1, (P3{0.5f, 0, 0}));
  EXPECT_EQ(x2, (P3{0, 1, 0}));
}

TEST(PolygonsIntersect, FansBothPolygonsAndNeedsThreePoints) {
  // A quad whose second fan triangle is crossed by a vertical triangle.
  const P3 quad[4] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  const P3 tri[3] = {{0.5f, 1.5f, -1}, {0.5f, 1.5f, 1}, {0.4f, 1.8f, 0}};
  EXPECT_TRUE(polygons_intersect(4, quad, 3, tri, kTp, kTr));
  EXPECT_TRUE(polygons_intersect(3, tri, 4, quad, kTp, kTr));
  EXPECT_FALSE(polygons_intersect(2, quad, 3, tri, kTp, kTr));
  EXPECT_FALSE(polygons_intersect(4, quad, 2, tri, kTp, kTr));
  EXPECT_FALSE(polygons_intersect(0, nullptr, 0, nullptr, kTp, kTr));
}

// Test fixture: two triangles of a mesh that cross, plus others.
Points CrossingPoints() {
  return {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {1.5f, 0.2f, 0}};
}

TEST(FindSelfIntersections, TetraIntersectedSample) {
  Mesh tri = LoadTri("tetra-intersected.obj");
  ValidationResultList results;
  FindSelfIntersections(tri, kTp, kTr, results);
  ASSERT_EQ(results.Count(), 1);
  EXPECT_EQ(results[0].errorType, ET::FaceSelfIntersect);
  EXPECT_EQ(results[0].vertexIndex, -1);
  EXPECT_EQ(results[0].mapChannel, -1);
  EXPECT_LT(results[0].faceIndex[0], results[0].faceIndex[1]);
  EXPECT_EQ(results[0].faceIndex[1], 4);  // the loose triangle through the tetrahedron

  ValidationResultList poly;
  FindSelfIntersections(LoadPoly("tetra-intersected.obj"), kTp, kTr, poly);
  EXPECT_EQ(AsVector(poly), AsVector(results));
  // A second run appends the same finding again.
  FindSelfIntersections(tri, kTp, kTr, results);
  ASSERT_EQ(results.Count(), 2);
  EXPECT_EQ(results[1], results[0]);
  // Moved, and with every face's corners rotated: the same pair.
  for (int v = 0; v < tri.numVerts; ++v) tri.verts[v] += Point3(3.0f, -2.0f, 7.5f);
  for (int f = 0; f < tri.numFaces; ++f) {
    Face& face = tri.faces[f];
    face.setVerts(int(face.v[1]), int(face.v[2]), int(face.v[0]));
  }
  ValidationResultList moved;
  FindSelfIntersections(tri, kTp, kTr, moved);
  ASSERT_EQ(moved.Count(), 1);
  EXPECT_EQ(moved[0], results[0]);
}

// (The bunny is checked with every switch in the validation tests.)
TEST(FindSelfIntersections, ClosedSampleMeshesHaveNone) {
  for (const char* name : {"cube-quad.obj", "torus-quad.obj"}) {
    ValidationResultList poly, tri;
    const MNMesh p = LoadPoly(name);
    FindSelfIntersections(p, kTp, kTr, poly);
    Mesh t;
    OrbSDK::ObjIO::ToTriMesh(p, t);
    FindSelfIntersections(t, kTp, kTr, tri);
    EXPECT_EQ(poly.Count(), 0) << name;
    EXPECT_EQ(tri.Count(), 0) << name;
  }
}

// The bunny with a shifted copy is searched through ValidateTriMesh in the
// validation tests.

// Face 0 crosses faces 1 and 2: only one pair keeps key 0.
TEST(FindSelfIntersections, OnePairPerSmallerIndex) {
  const Points pts = {{0, 0, 0},       {4, 0, 0},       {0, 4, 0},     {0.5f, 0.5f, -1}, {0.5f, 0.5f, 1},
                      {1.5f, 0.2f, 0}, {1.5f, 1.5f, -1}, {1.5f, 1.5f, 1}, {2.2f, 1.0f, 0}};
  const Mesh m = MakeTri(pts, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
  const auto pairs = FindSelfIntersectingPairs(m, kTp, kTr);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].first, 0);
  EXPECT_TRUE(pairs[0].second == 1 || pairs[0].second == 2);
}

// Faces that are dead, marked, short or point outside the vertices are left
// out: no read outside the mesh, and a dead partner does not hide the live
// crossing of the same smaller index.
TEST(FindSelfIntersections, UnusableFacesAreLeftOut) {
  Points pts = CrossingPoints();
  pts.push_back({kNaN, 0, 0});  // 6
  {
    // Face 0 is dead and crosses face 2 as face 1 does.
    MNMesh m = MakePoly(pts, {{3, 4, 5}, {0, 1, 2}, {0, 1, 2}, {0, 1}, {0, 1, 9}, {6, 3, 4}});
    m.f[1].SetFlag(MN_DEAD);
    const auto pairs = FindSelfIntersectingPairs(m, kTp, kTr);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0], std::make_pair(0, 2));
  }
  {
    Mesh m = MakeTri(pts, {{0, 1, 2}, {3, 4, 5}, {3, 4, 5}, {3, 4, 70000}, {6, 0, 1}});
    m.faces[1].flags |= FACE_MARKED_FOR_DELETION;
    const auto pairs = FindSelfIntersectingPairs(m, kTp, kTr);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0], std::make_pair(0, 2));
  }
  EXPECT_TRUE(FindSelfIntersectingPairs(Mesh(), kTp, kTr).empty());
  EXPECT_TRUE(FindSelfIntersectingPairs(MNMesh(), kTp, kTr).empty());
}

// A negative coplanarity tolerance is reported once and its absolute value
// used, without the assertion's stop.
TEST(FindSelfIntersections, NegativePlanarityToleranceIsReportedAndMirrored) {
  std::mutex mutex;
  std::vector<std::string> lines;
  Nomo::Message::set_print_callback([&](Nomo::Message::PrintLevel, const char* text) {
    std::lock_guard lock(mutex);
    lines.emplace_back(text);
  });
  const Mesh m = LoadTri("tetra-intersected.obj");
  const auto mirrored = FindSelfIntersectingPairs(m, -kTp, kTr);
  Nomo::Message::set_print_callback(nullptr);
  EXPECT_EQ(mirrored, FindSelfIntersectingPairs(m, kTp, kTr));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("negative coplanarity tolerance"), std::string::npos);
  EXPECT_EQ(lines[0].find("Assert"), std::string::npos);
}

}  // namespace
