// Spatial index: the distance kernels on hand-made cases, the octree and
// quadtree on a small cube and on the real bunny against brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_OctTree.h"
#include "Unit_QuadTree.h"
#include "mesh_test_support.h"
#include "test_support.h"

namespace {

// Each kernel or tree query is checked by its result and, where the closest point is unique, by
// that point too. The trees hand back the very pointers they were given, so a test fills its mesh
// or point array first, inserts the addresses, and keeps the storage in place while it queries.
// Search results on meshes are measured again with the point-to-face kernel and compared with a
// linear scan, mostly by distance, since several faces can tie. Random input comes from fixed
// seeds, so a failing point returns on the next run.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The tolerance is absolute and applies to each component separately. EXPECT_NEAR fails on NaN, so
// an output that was preset to NaN and never written is reported.
void ExpectPoint(const TVector3f& Actual, const TVector3f& Expected, float Tolerance = 1e-5f) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(Actual[k], Expected[k], Tolerance) << "component " << k;
}

// ---------------------------------------------------------------------------
// Kernels

struct PointTriangleCase {
  const char* what;
  TVector3f p;
  // The expected foot on the triangle; distance has to equal the length from p to this point.
  TVector3f closest;
  double distance;
};

TEST(LocalizationKernels, PointTriangleDistanceRegions) {
  // T0 = origin, T1 on x, T2 on y; the region tests pick the edge or corner.
  const TLocalizationTriangle T = {TVector3f{0, 0, 0}, TVector3f{4, 0, 0}, TVector3f{0, 4, 0}};
  // The long edge lies on x + y = 4, so (3,3,0) drops to (2,2,0), a distance of sqrt(1 + 1). For
  // (-1,-2,0) both edge weights are negative, which leaves the corner T0 at sqrt(1 + 4).
  const PointTriangleCase Cases[] = {
      {"over the interior: foot and height", {1, 1, 3}, {1, 1, 0}, 3.0},
      {"below T0 beside both edges", {-1, -2, 0}, {0, 0, 0}, std::sqrt(5.0)},
      {"beside edge T0T1", {2, -3, 0}, {2, 0, 0}, 3.0},
      {"beside edge T0T2", {-3, 2, 0}, {0, 2, 0}, 3.0},
      {"beyond the long edge", {3, 3, 0}, {2, 2, 0}, std::sqrt(2.0)},
      {"on a corner", {4, 0, 0}, {4, 0, 0}, 0.0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.what);
    TVector3f Closest;
    EXPECT_NEAR(TLocalization::PointTriangleDistance(C.p, T, Closest), C.distance, 1e-5);
    ExpectPoint(Closest, C.closest);
  }
}

// With zero area there is no normal and no unique plane to project onto, so the answer has to come
// from the edges.
TEST(LocalizationKernels, CollinearTriangleIsMeasuredByItsNearestEdge) {
  // Zero area: corners on the x axis, T2 between T0 and T1.
  const TLocalizationTriangle T = {TVector3f{0, 0, 0}, TVector3f{6, 0, 0}, TVector3f{2, 0, 0}};
  // Starts as NaN so that a kernel returning the right distance without writing the point still
  // fails.
  TVector3f Closest{kNaN, kNaN, kNaN};
  // Both T0T1 (x from 0 to 6) and T1T2 (x from 2 to 6) contain x = 5, so the foot is (5,0,0) and
  // the height 2 is the distance.
  EXPECT_NEAR(TLocalization::PointTriangleDistance({5, 2, 0}, T, Closest), 2.0, 1e-6);
  ExpectPoint(Closest, {5, 0, 0});
  // All corners equal.
  const TLocalizationTriangle Point = {TVector3f{1, 1, 1}, TVector3f{1, 1, 1}, TVector3f{1, 1, 1}};
  // Here each edge has length 0 as well. Closest still holds (5,0,0) from the call before, so the
  // check below also proves it is rewritten.
  EXPECT_NEAR(TLocalization::PointTriangleDistance({1, 1, 4}, Point, Closest), 3.0, 1e-6);
  ExpectPoint(Closest, {1, 1, 1});
}

// Reference distance by brute force in double: the squared distance is
// convex over the triangle, so nested ternary searches over the weights
// (u along T0T1, v along T0T2, u + v <= 1) converge to its minimum.
double BruteTriangleDistance(const TVector3f& P, const TLocalizationTriangle& T) {
  // Squared distance from P to the point with weights u and v. The corners are widened to double
  // before the subtraction, so the reference carries no float rounding of its own.
  const auto At = [&](double u, double v) {
    double D = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double X = T[0][k] + u * (double(T[1][k]) - T[0][k]) + v * (double(T[2][k]) - T[0][k]) - P[k];
      D += X * X;
    }
    return D;
  };
  // Returns the smallest value, not where it lies. Each step keeps two thirds of the interval, so
  // 64 steps shrink it by about 5e-12. One search calls F 129 times, and the nested pair therefore
  // evaluates At 16641 times per point.
  const auto Ternary = [](double Low, double High, const std::function<double(double)>& F) {
    for (int i = 0; i < 64; ++i) {
      const double A = Low + (High - Low) / 3.0, B = High - (High - Low) / 3.0;
      // On a tie a convex function has a minimum between A and B, so cutting off the part above B
      // cannot lose it.
      if (F(A) <= F(B)) High = B;
      else Low = A;
    }
    return F((Low + High) / 2.0);
  };
  // Minimising over v first leaves a function of u that is still convex, which is what makes the
  // outer search valid. The upper limit 1 - u keeps the point inside the triangle and closes to 0
  // at u = 1.
  return std::sqrt(Ternary(0.0, 1.0, [&](double u) {
    return Ternary(0.0, 1.0 - u, [&](double v) { return At(u, v); });
  }));
}

TEST(LocalizationKernels, PointTriangleDistanceIsExactOnEveryTriangleShape) {
  const struct {
    const char* what;
    TLocalizationTriangle t;
  } Triangles[] = {
      {"acute", {TVector3f{0, 0, 0}, TVector3f{2, 0, 0}, TVector3f{0.8f, 1.5f, 0.3f}}},
      {"right", {TVector3f{0, 0, 0}, TVector3f{1, 0, 0}, TVector3f{0, 1, 0}}},
      // Obtuse at T1: beyond the edge T1T2 the foot has s + t > 1 and s > 1.
      {"obtuse", {TVector3f{0, 0, 0}, TVector3f{1, 0, 0}, TVector3f{2, 0.1f, 0}}},
      {"obtuse at T0", {TVector3f{0, 0, 0}, TVector3f{2, 0.2f, 0}, TVector3f{-2, 0.3f, 0.1f}}},
      {"obtuse at T2", {TVector3f{0, 0, 0}, TVector3f{3, 0, 1}, TVector3f{1.5f, 0.05f, 0.5f}}},
      {"needle", {TVector3f{0, 0, 0}, TVector3f{5, 0, 0}, TVector3f{5, 0.001f, 0}}},
      {"collinear", {TVector3f{0, 0, 0}, TVector3f{6, 0, 0}, TVector3f{2, 0, 0}}},
      {"two corners equal", {TVector3f{1, 2, 3}, TVector3f{1, 2, 3}, TVector3f{4, 2, 3}}},
      {"tiny obtuse (1e-3)", {TVector3f{0, 0, 0}, TVector3f{1e-3f, 0, 0}, TVector3f{2e-3f, 1e-4f, 0}}},
      {"huge obtuse (1e6)", {TVector3f{0, 0, 0}, TVector3f{1e6f, 0, 0}, TVector3f{2e6f, 1e5f, 0}}},
  };
  std::mt19937 Random(5);
  for (const auto& Tri : Triangles) {
    SCOPED_TRACE(Tri.what);
    // The largest coordinate of corners 1 and 2. It scales both the query range and the
    // tolerances, so the 1e-3 and the 1e6 triangle are probed at the same relative places. Corner
    // 0 can be left out because it is the origin or, in one row, equal to corner 1.
    float Size = 0.0f;
    for (int k = 0; k < 3; ++k) Size = std::max({Size, std::abs(Tri.t[1][k]), std::abs(Tri.t[2][k])});
    std::uniform_real_distribution<float> Coordinate(-1.5f * Size, 2.5f * Size);
    for (int i = 0; i < 100; ++i) {
      // Even rounds stay in the plane z = 0, where the edge and corner regions decide; odd rounds
      // add a small height. Braces evaluate left to right, which fixes the order of the random
      // draws.
      const TVector3f P = {Coordinate(Random), Coordinate(Random), i % 2 == 0 ? 0.0f : Coordinate(Random) * 0.1f};
      TVector3f Closest;
      const double D = TLocalization::PointTriangleDistance(P, Tri.t, Closest);
      const double Expected = BruteTriangleDistance(P, Tri.t);
      // The tolerance is relative, 1e-6 of the distance, with a floor of 1e-9 times Size for
      // points that lie on or almost on the triangle.
      ASSERT_NEAR(D, Expected, 1e-6 * std::max(Expected, 1e-3 * Size)) << "point " << P[0] << " " << P[1] << " " << P[2];
      // The closest point realises the distance.
      EXPECT_NEAR(std::sqrt(std::pow(double(Closest[0]) - P[0], 2) + std::pow(double(Closest[1]) - P[1], 2) +
                            std::pow(double(Closest[2]) - P[2], 2)),
                  D, 1e-5 * std::max(D, double(Size)));
    }
  }
  // The obtuse case as reported: nearest to the edge T1T2, not to T1.
  const TLocalizationTriangle Obtuse = {TVector3f{0, 0, 0}, TVector3f{1, 0, 0}, TVector3f{2, 0.1f, 0}};
  TVector3f Closest;
  // From T1 the point is (0.8, -0.01) and the edge runs along (1, 0.1). The cross product 0.09
  // over the edge length 1.00499 gives 0.0895533. Stopping at T1 instead would give about 0.8.
  EXPECT_NEAR(TLocalization::PointTriangleDistance({1.8f, -0.01f, 0}, Obtuse, Closest), 0.0895533, 1e-6);
  EXPECT_GT(Closest[0], 1.7f);
}

TEST(LocalizationKernels, PointSegmentDistanceClampsToTheEnds) {
  TVector3f C;
  // The projection falls at 2.5 segment lengths and is clamped to 1, the end (2,0,0), which leaves
  // sqrt(9 + 1).
  EXPECT_NEAR(TLocalization::PointSegmentDistance({5, 1, 0}, {0, 0, 0}, {2, 0, 0}, C), std::sqrt(10.0), 1e-6);
  ExpectPoint(C, {2, 0, 0});
  EXPECT_NEAR(TLocalization::PointSegmentDistance({1, 1, 0}, {0, 0, 0}, {2, 0, 0}, C), 1.0, 1e-6);
  ExpectPoint(C, {1, 0, 0});
  TVector3f A{0, 0, 0};
  TVector3f B{0, 0, 2};
  // The record holds the addresses of its ends, not copies, so A and B must outlive it.
  const TLocalizationSegment S{&A, &B};
  // The projection falls at -0.5 and is clamped to the first end: sqrt(9 + 1) again, now from the
  // other side.
  EXPECT_NEAR(TLocalization::PointSegmentRecordDistance({0, 3, -1}, &S, C), std::sqrt(10.0), 1e-6);
  ExpectPoint(C, A);
}

struct SegmentSegmentCase {
  const char* what;
  TVector3f a, b, c, d;
  double distance;
  // p1 lies on the segment a-b and p2 on c-d. Where parallel segments allow many closest pairs,
  // these values fix which pair the kernel has to return.
  TVector3f p1, p2;
};

TEST(LocalizationKernels, SegmentSegmentDistance) {
  // In the parallel row each x from 1 to 2 gives distance 2, and x = 1 is expected. In the last
  // row the second segment passes (3,0,1), nearest to the end (1,0,0), hence sqrt(4 + 1).
  const SegmentSegmentCase Cases[] = {
      {"collinear overlapping: 0 at the start of the later one", {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0}, 0.0,
       {1, 0, 0}, {1, 0, 0}},
      {"collinear, second reversed", {0, 0, 0}, {2, 0, 0}, {3, 0, 0}, {1, 0, 0}, 0.0, {1, 0, 0}, {1, 0, 0}},
      {"parallel apart", {0, 0, 0}, {4, 0, 0}, {1, 2, 0}, {2, 2, 0}, 2.0, {1, 0, 0}, {1, 2, 0}},
      {"crossing skew", {-1, 0, 0}, {1, 0, 0}, {0, -1, 3}, {0, 1, 3}, 3.0, {0, 0, 0}, {0, 0, 3}},
      {"skew, closest at an end", {0, 0, 0}, {1, 0, 0}, {3, -1, 1}, {3, 1, 1}, std::sqrt(5.0), {1, 0, 0}, {3, 0, 1}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.what);
    TVector3f P1;
    TVector3f P2;
    EXPECT_NEAR(TLocalization::SegmentSegmentDistance(C.a, C.b, C.c, C.d, P1, P2), C.distance, 1e-5);
    ExpectPoint(P1, C.p1);
    ExpectPoint(P2, C.p2);
  }
}

TEST(LocalizationKernels, LineLineClosestPoints) {
  TVector3f Q1;
  TVector3f Q2;
  // Parallel lines: their distance, Q1 = P1.
  EXPECT_NEAR(TLocalization::LineLineClosestPoints({0, 0, 0}, {1, 0, 0}, {5, 3, 0}, {2, 0, 0}, Q1, Q2), 3.0, 1e-6);
  // Parallel lines have no single closest pair. The first line's base point is kept, and Q2 is its
  // foot on the second line, x = 0 at y = 3.
  ExpectPoint(Q1, {0, 0, 0});
  ExpectPoint(Q2, {0, 3, 0});
  // Skew lines (directions need not be unit).
  EXPECT_NEAR(TLocalization::LineLineClosestPoints({0, 0, 0}, {3, 0, 0}, {2, 5, 1}, {0, -2, 0}, Q1, Q2), 1.0, 1e-6);
  // The second line reaches y = 0 at parameter 2.5, directly above x = 2 of the first, so only the
  // height difference of 1 remains. Directions of length 3 and 2 must not scale that result.
  ExpectPoint(Q1, {2, 0, 0});
  ExpectPoint(Q2, {2, 0, 1});
}

TEST(LocalizationKernels, LineOutboxDistance) {
  const TOutbox Box = TOutboxFunctons::FromCorners({0, 0, 0}, {1, 1, 1});
  // A pierced box gives exactly 0, not a small rounding value, so the comparison is exact.
  EXPECT_EQ(TLocalization::LineOutboxDistance({0.5f, 0.5f, -4}, {0, 0, 1}, Box), 0.0);
  // The line y = x + 1 meets the square 0..1 only at (0,1), so it merely grazes a vertical edge.
  // Contact counts as a hit.
  EXPECT_EQ(TLocalization::LineOutboxDistance({-3, -2, 0.5f}, {1, 1, 0}, Box), 0.0);
  // Beside the box, parallel to z: distance to the nearest z edge.
  EXPECT_NEAR(TLocalization::LineOutboxDistance({4, 5, 0}, {0, 0, 1}, Box), 5.0, 1e-5);
  // Facing a box face: the edges are farther than the face (a pruning bound only).
  EXPECT_NEAR(TLocalization::LineOutboxDistance({3, 0.5f, 0.5f}, {0, 1, 1}, Box), std::sqrt(4.0 + 0.0), 1e-5);
}

// One face: corners (0,0,0), (2,0,0), (0,2,0); normal +z.
class OneFace : public ::testing::Test {
 protected:
  // The long edge lies on x + y = 2, so (0.5,0.5) is over the interior and (3,3) is beyond that
  // edge.
  void SetUp() override { AddTriangles(Mesh, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 1, 2}}); }
  TQGM_Face* Face() { return Mesh.GetFace(0); }
  TQGM_BasicMesh Mesh;
};

// Despite the name, the ray acts as a full line here: a hit behind the origin is as good as one
// ahead, and the distance stays positive.
TEST_F(OneFace, RayFaceDistance) {
  TVector3f C;
  // Hit ahead and behind the origin: the distance to the hit.
  EXPECT_NEAR(TLocalization::RayFaceDistance({0.5f, 0.5f, 3}, {0, 0, -1}, Face(), C), 3.0, 1e-6);
  ExpectPoint(C, {0.5f, 0.5f, 0});
  EXPECT_NEAR(TLocalization::RayFaceDistance({0.5f, 0.5f, 3}, {0, 0, 1}, Face(), C), 3.0, 1e-6);
  ExpectPoint(C, {0.5f, 0.5f, 0});
  // A miss: the smallest edge distance, perpendicular to the line, an edge point.
  EXPECT_NEAR(TLocalization::RayFaceDistance({3, 3, 5}, {0, 0, 1}, Face(), C), std::sqrt(8.0), 1e-5);
  // The vertical line at (3,3) is nearest to the long edge at (1,1). The height 5 plays no part,
  // as the distance is taken between the edge and the whole line: sqrt(4 + 4).
  ExpectPoint(C, {1, 1, 0});
  EXPECT_NEAR(TLocalization::RayFaceDistance({1, -2, 0}, {1, 0, 0}, Face(), C), 2.0, 1e-6);
  // The line runs in the face's plane, parallel to the edge on y = 0, so each point of that edge
  // is 2 away. The x of the result is not unique and is left unchecked.
  EXPECT_FLOAT_EQ(C[1], 0.0f);
}

TEST_F(OneFace, SegmentFaceDistance) {
  TVector3f S;
  TVector3f F;
  // Piercing: 0, both points at the piercing point.
  EXPECT_EQ(TLocalization::SegmentFaceDistance({0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, Face(), S, F), 0.0);
  ExpectPoint(S, {0.5f, 0.5f, 0});
  ExpectPoint(F, {0.5f, 0.5f, 0});
  // The line meets the face beyond B: measured from B.
  EXPECT_NEAR(TLocalization::SegmentFaceDistance({0.5f, 0.5f, 4}, {0.5f, 0.5f, 2}, Face(), S, F), 2.0, 1e-6);
  ExpectPoint(S, {0.5f, 0.5f, 2});
  ExpectPoint(F, {0.5f, 0.5f, 0});
  // Before A: measured from A.
  EXPECT_NEAR(TLocalization::SegmentFaceDistance({0.5f, 0.5f, 1}, {0.5f, 0.5f, 3}, Face(), S, F), 1.0, 1e-6);
  ExpectPoint(S, {0.5f, 0.5f, 1});
  // Parallel above the face: an end or an edge pair.
  EXPECT_NEAR(TLocalization::SegmentFaceDistance({0.2f, 0.2f, 1}, {0.4f, 0.2f, 1}, Face(), S, F), 1.0, 1e-6);
  // Many pairs share the distance 1 above the face, so only the height of the face point is fixed.
  EXPECT_FLOAT_EQ(F[2], 0.0f);
  // A segment of length 0 is a point.
  EXPECT_NEAR(TLocalization::SegmentFaceDistance({0.5f, 0.5f, 2}, {0.5f, 0.5f, 2}, Face(), S, F), 2.0, 1e-6);
}

TEST_F(OneFace, PointFaceDistanceAndNullFace) {
  TVector3f C;
  EXPECT_NEAR(TLocalization::PointFaceDistance({0.5f, 0.5f, -2}, Face(), C), 2.0, 1e-6);
  // EXPECT_THROW would check the type alone. Catching the exception by hand also lets the test
  // confirm that the message names the unit that raised it.
  try {
    TLocalization::PointFaceDistance({0, 0, 0}, nullptr, C);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& E) {
    EXPECT_NE(std::string(E.what()).find("Unit_Local"), std::string::npos);
  }
}

TEST(LocalizationKernels, SegmentLineClosestPoint) {
  TVector3d C;
  // Crossing the line: the crossing point, distance 0.
  EXPECT_NEAR(SegmentLineClosestPoint3d(C, {0, 0, 0}, {0, 0, 1}, {-1, 0, 2}, {1, 0, 2}), 0.0, 1e-12);
  EXPECT_NEAR(C[0], 0.0, 1e-12);
  // The nearest point lies beyond B: B.
  EXPECT_NEAR(SegmentLineClosestPoint3d(C, {0, 0, 0}, {0, 0, 1}, {2, 0, 0}, {3, 1, 0}), 2.0, 1e-12);
  // Without clamping, the minimum of (2 + t)^2 + t^2 lies at t = -1, before the first end given,
  // so the result stops at (2,0,0) and the distance is 2.
  EXPECT_EQ(C, (TVector3d{2, 0, 0}));
  // Parallel to the line: A.
  EXPECT_NEAR(SegmentLineClosestPoint3d(C, {0, 0, 0}, {0, 0, 1}, {1, 1, 5}, {1, 1, 9}), std::sqrt(2.0), 1e-12);
  // Both ends are equally far from a parallel line. Expecting the first one makes the choice
  // definite.
  EXPECT_EQ(C, (TVector3d{1, 1, 5}));
  // A segment of length not above 1e-4: A (its direction is undefined).
  EXPECT_NEAR(SegmentLineClosestPoint3d(C, {0, 0, 0}, {0, 0, 1}, {3, 4, 0}, {3, 4, 0}), 5.0, 1e-12);
  EXPECT_EQ(C, (TVector3d{3, 4, 0}));
}

// ---------------------------------------------------------------------------
// Trees on a cube

// The cube 2..8 (12 outward faces) in an octree over 0..10 of depth 3.
class CubeTree : public ::testing::Test {
 protected:
  // A new mesh and tree for each test, so tests that clear or add items cannot disturb one
  // another. The mesh is complete before its faces go into the tree, which refers to them by
  // pointer.
  void SetUp() override {
    std::vector<TVector3f> P;
    // Maps the unit cube to the cube 2..8: 0 becomes 2 and 1 becomes 8. That leaves a free margin
    // of 2 inside the tree's box, where rays can miss.
    for (const TVector3f& C : CubePoints()) P.push_back({2 + 6 * C[0], 2 + 6 * C[1], 2 + 6 * C[2]});
    AddTriangles(Mesh, P, CubeTriangles());
    for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i) Tree.AddFace(Mesh.GetFace(i));
  }
  // Declared before Tree, so it is destroyed after it and the tree's face pointers stay valid to
  // the end.
  TQGM_BasicMesh Mesh;
  TOctTree Tree{3, {0, 0, 0}, {10, 10, 10}};
};

TEST_F(CubeTree, NearestFaceAndCounts) {
  EXPECT_EQ(Tree.FaceCount(), 12);
  EXPECT_NEAR(Tree.Diagonal(), std::sqrt(300.0), 1e-5);
  TOutbox B;
  Tree.GetOutbox(B);
  // Box corners carry a fourth component of 1.
  EXPECT_EQ(B.Lower, (TVector4f{0, 0, 0, 1}));
  EXPECT_EQ(B.Upper, (TVector4f{10, 10, 10, 1}));

  // The query point lies outside the tree's box, which is allowed for searches though not for
  // insertion. The bottom of the cube at z = 2 is 3 away.
  TQGM_Face* F = Tree.NearestFace({5, 5, -1});
  ASSERT_NE(F, nullptr);
  TVector3f C;
  EXPECT_NEAR(TLocalization::PointFaceDistance({5, 5, -1}, F, C), 3.0, 1e-6);
  EXPECT_LT(F->index, 2);  // a bottom face
  // A NaN coordinate gives null instead of an arbitrary face, so callers have to check the result.
  EXPECT_EQ(Tree.NearestFace({kNaN, 5, 5}), nullptr);
}

TEST_F(CubeTree, InsertionRangeChecks) {
  struct Case {
    TVector3f p;
    const char* message;
  };
  // The last row has both a NaN and a value above the box, and the NaN message wins. The value in
  // a message is printed without padding: 10.5 and -2.
  const Case Cases[] = {
      {{10.5f, 0, 0}, "Value of Node is to heigh for OctreeNode: 10.5"},
      {{0, -2, 0}, "Value of Node is to low for OctreeNode: -2"},
      {{0, 0, kNaN}, "Bad Value of Node: NaN"},
      {{kNaN, 20, 0}, "Bad Value of Node: NaN"},
  };
  for (const auto& C : Cases) {
    TVector3f P = C.p;
    try {
      Tree.AddPoint(&P);
      ADD_FAILURE() << "accepted " << C.message;
    } catch (const ELocalizationException& E) {
      EXPECT_STREQ(E.what(), C.message);
    }
    TVector3f Inside{1, 1, 1};
    TLocalizationSegment S{&Inside, &P};
    // One valid end does not help: a segment is refused as soon as either end fails the check.
    EXPECT_THROW(Tree.AddSegment(&S), ELocalizationException);
  }
  // A refused item must leave no trace, neither in the count nor as something a search could
  // return.
  EXPECT_EQ(Tree.PointCount(), 0);
  EXPECT_EQ(Tree.NearestSegment({1, 1, 1}), nullptr);
  // The box bounds are inclusive.
  TVector3f Corner{10, 10, 10};
  Tree.AddPoint(&Corner);
  EXPECT_EQ(Tree.NearestPoint({0, 0, 0}), &Corner);

  // A face with a corner outside is refused whole.
  TQGM_BasicMesh Outside;
  AddTriangles(Outside, {{1, 1, 1}, {2, 1, 1}, {1, 1, 11}}, {{0, 1, 2}});
  EXPECT_THROW(Tree.AddFace(Outside.GetFace(0)), ELocalizationException);
  // Two of the three corners were inside the box, so the unchanged count shows that a refused face
  // is not counted.
  EXPECT_EQ(Tree.FaceCount(), 12);
}

TEST_F(CubeTree, CastRay) {
  const TVector3f Down{0, 0, -1};
  const TVector3f Up{0, 0, 1};
  // Downward over no face: the platform, false.
  TVector3f Hit{1, 1, 5};
  // Set to a value no face has, so the check below proves that the miss wrote the platform's
  // normal.
  TVector3f Normal{7, 7, 7};
  // Hit is both input and output: it brings the origin and takes away the result. The column at
  // (1,1) passes beside the cube, so a downward ray ends on the floor of the tree's box, z = 0,
  // yet still reports false.
  EXPECT_FALSE(Tree.CastRay(Hit, Normal, Down, Up, 0));
  ExpectPoint(Hit, {1, 1, 0});
  ExpectPoint(Normal, {0, 0, 1});
  // Upward over no face: Hit stays at the origin.
  Hit = {1, 1, 5};
  EXPECT_FALSE(Tree.CastRay(Hit, Normal, Up, Up, 0));
  ExpectPoint(Hit, {1, 1, 5});
  // Down onto the cube top from above it; ahead only.
  Hit = {5, 4, 9.5f};
  // Flag 2 accepts hits ahead of the origin only. From height 9.5 the first one is the top at z =
  // 8.
  EXPECT_TRUE(Tree.CastRay(Hit, Normal, Down, Up, 2));
  ExpectPoint(Hit, {5, 4, 8});
  ExpectPoint(Normal, {0, 0, 1});
  // Facing a reference pointing down: the bottom face.
  Hit = {5, 4, 9.5f};
  // Flags 3 combine 1, facing the reference, with 2, ahead. The top's normal points up against the
  // downward reference and is passed over, so the ray goes on to the bottom at z = 2.
  EXPECT_TRUE(Tree.CastRay(Hit, Normal, Down, Down, 3));
  ExpectPoint(Hit, {5, 4, 2});
  ExpectPoint(Normal, {0, 0, -1});
}

TEST_F(CubeTree, RayHitFlags) {
  const TVector3f Origin{5, 4, 9};
  const TVector3f Up{0, 0, 1};
  const TVector3f Down{0, 0, -1};
  struct Case {
    const char* what;
    TVector3f direction, reference;
    // Bits that can be combined: 1 keeps faces whose normal agrees with the reference, 2 keeps
    // hits ahead of the origin, and 4 treats the incoming Hit as a limit.
    std::int32_t flags;
    bool result;
    TVector3f hit;
  };
  const Case Cases[] = {
      {"nearest face behind the origin counts", Up, Up, 0, true, {5, 4, 8}},
      {"not with flag 2", Up, Up, 2, false, Origin},
      {"ahead", Down, Up, 2, true, {5, 4, 8}},
      {"facing rejects the top", Down, Down, 1, true, {5, 4, 2}},
      {"facing and ahead", Down, Down, 3, true, {5, 4, 2}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.what);
    // Starts off the ray so that a miss is seen to write the origin into it.
    TVector3f Hit{-1, -1, -1};
    EXPECT_EQ(Tree.RayHit(Hit, Origin, C.direction, C.reference, C.flags), C.result);
    ExpectPoint(Hit, C.hit);
  }
  // Continue (flag 4): only hits nearer than the one given count.
  TVector3f Hit{5, 4, 8.5f};
  // The given hit is 0.5 from the origin and the cube's top is 1 away, so nothing nearer exists.
  // With flag 4 a miss keeps the given hit instead of resetting it to the origin.
  EXPECT_FALSE(Tree.RayHit(Hit, Origin, Down, Up, 4));
  ExpectPoint(Hit, {5, 4, 8.5f});
  Hit = {5, 4, 0};
  // Now the limit is 9 away and the top at distance 1 beats it.
  EXPECT_TRUE(Tree.RayHit(Hit, Origin, Down, Up, 4));
  ExpectPoint(Hit, {5, 4, 8});
}

TEST_F(CubeTree, FaceCollectionsAlongAndNearALine) {
  TFastPointerList Along(16);
  Tree.CollectFacesAlongLine({5, 4, 0}, {0, 0, 1}, &Along);
  // (5,4) lies on neither diagonal of the square 2..8, so the line crosses one triangle of the top
  // and one of the bottom. At (5,5) it would run through a shared edge and the count could differ.
  ASSERT_EQ(Along.Count(), 2);
  TVector3f Hit;
  TVector3f Normal;
  EXPECT_TRUE(TTree::RayCastFaceList(Hit, Normal, {5, 4, 0}, {0, 0, 1}, {0, 0, 1}, &Along, 0, true));
  ExpectPoint(Hit, {5, 4, 2});
  Along.Add(nullptr);
  // A null entry in the list is an assertion failure, not an item to skip.
  EXPECT_THROW(TTree::RayCastFaceList(Hit, Normal, {5, 4, 0}, {0, 0, 1}, {0, 0, 1}, &Along, 0, false),
               EAssertionFailed);
  EXPECT_THROW(Tree.CollectFacesAlongLine({5, 4, 0}, {0, 0, 1}, nullptr), EAssertionFailed);

  // A vertical line 0.5 beside the cube's x = 8 side: the side faces seen
  // edge-on and the top and bottom faces lie within 0.5.
  TFastPointerList Near(16);
  Tree.CollectFacesNearLine({8.5f, 5, 5}, {0, 0, 1}, 0.5, &Near);
  // Both triangles of the x = 8 side count, plus the one top and the one bottom triangle that have
  // an edge on x = 8. The gap equals the limit of 0.5, so the limit is inclusive.
  EXPECT_GE(Near.Count(), 4);
  for (std::int32_t i = 0; i < Near.Count(); ++i) {
    const auto* F = static_cast<TQGM_Face*>(Near.GetItem(i));
    float MaxX = 0;
    for (int k = 0; k < 3; ++k) MaxX = std::max(MaxX, Corner(F, k)[0]);
    // A face touching x = 8 has this maximum; one from the opposite side would give 2.
    EXPECT_EQ(MaxX, 8.0f);
  }
  TFastPointerList Far(16);
  // At 8.6 the gap is 0.6, and nothing is left within 0.5.
  Tree.CollectFacesNearLine({8.6f, 5, 5}, {0, 0, 1}, 0.5, &Far);
  EXPECT_EQ(Far.Count(), 0);
}

TEST_F(CubeTree, NearestFaceToLine) {
  // A line along x at height 9: the top faces (distance 1 to their edges)
  // are nearer than any side face it pierces? No: it pierces nothing.
  TQGM_Face* F = Tree.NearestFaceToLine({0, 5, 9}, {1, 0, 0});
  ASSERT_NE(F, nullptr);
  TVector3f C;
  EXPECT_NEAR(TLocalization::RayFaceDistance({0, 5, 9}, {1, 0, 0}, F, C), 1.0, 1e-5);
  EXPECT_EQ(C[2], 8.0f);
  // A line through the cube: a pierced face at the smallest hit distance.
  F = Tree.NearestFaceToLine({1, 5, 5}, {1, 0, 0});
  ASSERT_NE(F, nullptr);
  // The line enters at x = 2, 1 from its origin, and leaves at x = 8, 7 from it. The entry point
  // lies on a diagonal of that side, so either of its triangles is right.
  EXPECT_NEAR(TLocalization::RayFaceDistance({1, 5, 5}, {1, 0, 0}, F, C), 1.0, 1e-5);
  EXPECT_EQ(C[0], 2.0f);
}

TEST_F(CubeTree, ClearReturnsTheFreshTree) {
  TVector3f P{1, 2, 3};
  Tree.AddPoint(&P);
  // The data pointer is only a payload, so the point's own address will do.
  Tree.AddDataPoint({1, 1, 1}, &P);
  Tree.Clear();
  EXPECT_EQ(Tree.FaceCount(), 0);
  EXPECT_EQ(Tree.PointCount(), 0);
  EXPECT_EQ(Tree.DataPointCount(), 0);
  EXPECT_FALSE(Tree.Root()->IsSplit());
  EXPECT_EQ(Tree.NearestFace({5, 5, 5}), nullptr);
  EXPECT_EQ(Tree.NearestPoint({5, 5, 5}), nullptr);
  // With no points left, the start value passed in comes back unchanged.
  EXPECT_EQ(Tree.MaxProjection({1, 0, 0}, -7.0f), -7.0f);
  TVector3f Hit{3, 3, 3};
  EXPECT_FALSE(Tree.RayHit(Hit, {5, 5, 5}, {0, 0, 1}, {0, 0, 1}, 0));
  ExpectPoint(Hit, {5, 5, 5});
  // Clearing empties the tree without touching the mesh, so the same face can be inserted again.
  Tree.AddFace(Mesh.GetFace(0));
  EXPECT_EQ(Tree.FaceCount(), 1);
}

// ---------------------------------------------------------------------------
// Placement of items and the tie rules

TEST(SpatialTree, PointsGoToTheDeepestLevelAndUpperChildOnCentrePlanes) {
  TOctTree Tree(3, {0, 0, 0}, {8, 8, 8});
  TVector3f OnCentre{4, 4, 4};
  TVector3f Low{1, 1, 1};
  Tree.AddPoint(&OnCentre);
  Tree.AddPoint(&Low);
  EXPECT_EQ(Tree.PointCount(), 2);
  // The centre point: upper child on every axis, down to depth 3.
  const TTreeNode* N = Tree.Root();
  // The root's centre is 4, so the first step takes the upper child 4..8. Below it the point is
  // the low corner of each cell, 4..6 and then 4..5, which is why MinCorner stays at (4,4,4).
  for (int Depth = 0; Depth < 3; ++Depth) {
    // Inner nodes hold no point list at all; points rest only at the full depth.
    EXPECT_EQ(N->Points(), nullptr);
    N = N->Child(N->ChildIndex(OnCentre));
  }
  EXPECT_EQ(N->Depth(), 3);
  EXPECT_EQ(N->MinCorner(), (TVector3f{4, 4, 4}));
  ASSERT_NE(N->Points(), nullptr);
  EXPECT_EQ(N->Points()->GetItem(0), &OnCentre);
  // One bit per axis, each set for the upper half: 1 + 2 + 4 = 7, which is also the highest valid
  // index.
  EXPECT_EQ(Tree.Root()->ChildIndex(OnCentre), 7);
  EXPECT_THROW(Tree.Root()->Child(8), EAssertionFailed);

  // Depth 0: everything stays in the root.
  TOctTree Flat(0, {0, 0, 0}, {8, 8, 8});
  Flat.AddPoint(&Low);
  Flat.AddPoint(&OnCentre);
  EXPECT_FALSE(Flat.Root()->IsSplit());
  EXPECT_EQ(Flat.Root()->Points()->Count(), 2);
}

TEST(SpatialTree, StraddlingSegmentStaysInTheRootAndIsFound) {
  TOctTree Tree(4, {0, 0, 0}, {8, 8, 8});
  TVector3f A{1, 1, 1};
  TVector3f B{7, 1, 1};
  TVector3f C{1, 6, 6};
  TVector3f D{1.5f, 6.5f, 6.5f};
  TLocalizationSegment Across{&A, &B};
  TLocalizationSegment Small{&C, &D};
  Tree.AddSegment(&Across);
  Tree.AddSegment(&Small);
  ASSERT_NE(Tree.Root()->Segments(), nullptr);
  // Across runs from x = 1 to 7 over the centre plane x = 4 and fits in no child, while Small fits
  // in one. Only the first stays here.
  EXPECT_EQ(Tree.Root()->Segments()->Count(), 1);
  EXPECT_EQ(Tree.NearestSegment({4, 0, 1}), &Across);
  EXPECT_EQ(Tree.NearestSegment({2, 7, 7}), &Small);
  TLocalizationPointerList Found;
  // The query lies on Across itself, yet the radius has to reach 3, the distance to its two ends.
  // The search measures to the ends and not to the nearest point of the segment, and its limit is
  // inclusive, as 2.9 finds nothing.
  Tree.CollectSegmentsInRadius({4, 1, 1}, 3.0f, Found);
  EXPECT_EQ(Found, TLocalizationPointerList{&Across});
  Found.clear();
  Tree.CollectSegmentsInRadius({4, 1, 1}, 2.9f, Found);
  EXPECT_TRUE(Found.empty());
}

TEST(SpatialTree, EqualDistancesAreVisitedFromTheHigherChildDown) {
  // Both points 1 from the centre, in children 6 and 7 (the query point lies
  // in every child's box): the one in child 7 is found, whatever the order
  // of insertion.
  for (bool Reverse : {false, true}) {
    TOctTree Tree(1, {0, 0, 0}, {10, 10, 10});
    TVector3f Left{4, 5, 5};
    TVector3f Right{6, 5, 5};
    Tree.AddPoint(Reverse ? &Right : &Left);
    Tree.AddPoint(Reverse ? &Left : &Right);
    // The query is the corner common to all eight children, so each is at distance 0 and the tie
    // rule alone sets the order.
    EXPECT_EQ(Tree.Root()->VisitingOrder({5, 5, 5}), (TTreeIndexMap{7, 6, 5, 4, 3, 2, 1, 0}));
    // Right is met first, in child 7, and Left at the same distance 1 does not replace it. Callers
    // can rely on the same answer for either order of insertion.
    EXPECT_EQ(Tree.NearestPoint({5, 5, 5}), &Right);
  }
}

TEST(SpatialTree, DataPointSearches) {
  TOctTree Tree(2, {0, 0, 0}, {10, 10, 10});
  // Only the addresses of these variables matter; they tell the stored items apart.
  int OnP = 0, Near = 0, Far = 0;
  const TLocalizationDataPoint* R = Tree.AddDataPoint({5, 5, 5}, &OnP);
  EXPECT_EQ(R->Point, (TVector3f{5, 5, 5}));
  EXPECT_EQ(R->Data, &OnP);
  Tree.AddDataPoint({5, 5, 6}, &Near);
  Tree.AddDataPoint({9, 9, 9}, &Far);
  EXPECT_EQ(Tree.DataPointCount(), 3);
  // The limit is strict: an item at distance 0 is not beyond 0, so the one on the query point is
  // passed over.
  EXPECT_EQ(Tree.FindNearestDataPointBeyond({5, 5, 5}, 0.0f, nullptr), &Near);
  EXPECT_EQ(Tree.FindNearestDataPoint({5, 5, 5}, nullptr), &OnP);
  const TLocalizationPointerList Excluded{&Near};
  EXPECT_EQ(Tree.FindNearestDataPointBeyond({5, 5, 5}, 0.0f, &Excluded), &Far);
  // Far is sqrt(48), about 6.93, from the query: beyond 5 but not beyond 7, so the next call
  // returns null.
  EXPECT_EQ(Tree.FindNearestDataPointBeyond({5, 5, 5}, 5.0f, nullptr), &Far);
  EXPECT_EQ(Tree.FindNearestDataPointBeyond({5, 5, 5}, 7.0f, nullptr), nullptr);
  // The function decides which items take part, so the two nearer ones are ignored.
  EXPECT_EQ(Tree.FindNearestDataPoint({5, 5, 5}, [&](void* D) { return D == &Far; }), &Far);
  TLocalizationPointerList Found;
  Tree.CollectDataInRadius({5, 5, 5}, 1.0f, Found);
  // The items at distances 0 and 1 both count, as the radius is inclusive.
  EXPECT_EQ(Found.size(), 2u);
}

TEST(SpatialTree, QuadtreeSharesLeavesAlongZAndChecksZ) {
  TQuadTree Tree(3, {0, 0, 0}, {8, 8, 2});
  TVector3f A{3, 3, 0};
  TVector3f B{3, 3, 2};
  Tree.AddPoint(&A);
  Tree.AddPoint(&B);
  const TTreeNode* N = Tree.Root();
  // Only x and y are split, so a node has four children and each keeps the tree's full height.
  EXPECT_EQ(N->ChildCount(), 4);
  while (N->IsSplit()) N = N->Child(N->ChildIndex(A));
  ASSERT_NE(N->Points(), nullptr);
  // A and B differ only in z, by the whole height of the box, and still share one leaf.
  EXPECT_EQ(N->Points()->Count(), 2);
  EXPECT_EQ(N->MinCorner()[2], 0.0f);
  EXPECT_EQ(N->MaxCorner()[2], 2.0f);
  TVector3f High{3, 3, 2.5f};
  try {
    Tree.AddPoint(&High);
    FAIL() << "accepted";
  } catch (const ELocalizationException& E) {
    EXPECT_STREQ(E.what(), "Value of Node is to heigh for OctreeNode: 2.5");
  }
  EXPECT_EQ(Tree.PointCount(), 2);
}

TEST(SpatialTree, MaxProjectionAndPointRadius) {
  TOctTree Tree(3, {-5, -5, -5}, {5, 5, 5});
  EXPECT_EQ(Tree.MaxProjection({0, 0, 1}, 1.5f), 1.5f);
  std::vector<TVector3f> Points = {{1, 1, 1}, {-4, 2, 0}, {3, -3, 4}, {0, 0, -5}};
  // Taken by reference, because the tree stores the address of each element. The vector must not
  // grow afterwards.
  for (TVector3f& P : Points) Tree.AddPoint(&P);
  // The largest z is 4 and the direction has length 2, so a result of 4 and not 8 shows that the
  // direction is normalised first.
  EXPECT_FLOAT_EQ(Tree.MaxProjection({0, 0, 2}, -100), 4.0f);
  EXPECT_FLOAT_EQ(Tree.MaxProjection({-1, 0, 0}, -100), 4.0f);
  // The second argument is a lower bound for the result: no point reaches 10, so 10 is returned.
  EXPECT_FLOAT_EQ(Tree.MaxProjection({0, 0, 1}, 10), 10.0f);
  TLocalizationPointerList Found;
  Tree.CollectPointsInRadius({0, 0, 0}, std::sqrt(3.0f), Found);
  // (1,1,1) lies at sqrt(3), exactly on the radius, and the other three points are farther out.
  EXPECT_EQ(Found, TLocalizationPointerList{&Points[0]});
}

TEST(SpatialTree, ConstructionAssertions) {
  // Fewer than two axes wider than 1e-4.
  EXPECT_THROW(TOctTree(3, {0, 0, 0}, {1, 0, 0}), EAssertionFailed);
  EXPECT_THROW(TQuadTree(3, {0, 0, 0}, {0, 0, 0}), EAssertionFailed);
  // Two axes with an extent are enough, so a flat box is accepted.
  EXPECT_NO_THROW(TOctTree(3, {0, 0, 0}, {1, 1, 0}));
  // A negative depth would split without end.
  EXPECT_THROW(TOctTree(-1, {0, 0, 0}, {1, 1, 1}), EAssertionFailed);
  // A faceless mesh has an all-zero box.
  TQGM_BasicMesh Empty;
  try {
    TOctTree::CreateForMesh(3, &Empty);
    FAIL() << "accepted";
  } catch (const EAssertionFailed& E) {
    EXPECT_NE(std::string(E.what()).find("Unit_Tree"), std::string::npos);
  }
  EXPECT_THROW(TQuadTree::CreateForMesh(3, nullptr), EAssertionFailed);
}

// ---------------------------------------------------------------------------
// Real meshes against brute force

std::unique_ptr<TQGM_BasicMesh> LoadObj(const std::string& Name) { return LoadSampleMesh(Name); }

// Uses the same kernel as the measurement of the tree's answer, so the two results can be compared
// for exact equality. An empty mesh gives infinity.
double BruteNearestFace(TQGM_VirtualMesh& Mesh, const TVector3f& P) {
  double Best = std::numeric_limits<double>::infinity();
  for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i) {
    TVector3f C;
    Best = std::min(Best, TLocalization::PointFaceDistance(P, Mesh.GetFace(i), C));
  }
  return Best;
}

// The same seed gives the same points. Each coordinate is drawn within its own side of the box, so
// a side of zero width yields its single value.
std::vector<TVector3f> RandomPointsIn(const TOutbox& Box, std::size_t Count, unsigned Seed) {
  std::mt19937 Random(Seed);
  std::vector<TVector3f> Points;
  for (std::size_t i = 0; i < Count; ++i) {
    TVector3f P;
    for (int k = 0; k < 3; ++k) {
      P[k] = std::uniform_real_distribution<float>(Box.Lower[k], Box.Upper[k])(Random);
    }
    Points.push_back(P);
  }
  return Points;
}

TEST(SpatialTreeRealMeshes, ZeroAreaFacesGiveFiniteNearestAnswers) {
  auto Mesh = LoadObj("degenerate-sliding.obj");
  auto Tree = TOctTree::CreateForMesh(3, Mesh.get());
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) Tree->AddFace(Mesh->GetFace(i));
  TOutbox Box;
  Tree->GetOutbox(Box);
  // Changes only the local copy of the box, not the tree. The queries then get heights from -1 to
  // 1 whatever the mesh's own z range is.
  Box.Lower[2] = -1.0f;
  Box.Upper[2] = 1.0f;
  for (const TVector3f& P : RandomPointsIn(Box, 400, 3)) {
    TQGM_Face* F = Tree->NearestFace(P);
    ASSERT_NE(F, nullptr);
    TVector3f C;
    const double D = TLocalization::PointFaceDistance(P, F, C);
    ASSERT_TRUE(std::isfinite(D));
    // Exact equality holds even if the tree picks another face than the scan on a tie, since both
    // distances come from the same kernel.
    EXPECT_EQ(D, BruteNearestFace(*Mesh, P));
  }
}

// Closest point of a triangle by its Voronoi regions, in double: an
// independent reference for the nearest-face scans.
double RegionTriangleDistance(const TVector3f& Pf, const TQGM_Face* Face) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  const TVector3d P = Vector3dFrom3f(Pf), A = Vector3dFrom3f(QGM_NodePosition(N[0])),
                  B = Vector3dFrom3f(QGM_NodePosition(N[1])), C = Vector3dFrom3f(QGM_NodePosition(N[2]));
  const auto Dist = [&](const TVector3d& Q) { return VectorLength3d(VectorSub3d(P, Q)); };
  // Distance to an edge with the projection clamped to its ends. An edge of length 0 takes t = 0
  // and is measured as the point U, which avoids a division by zero.
  const auto Segment = [&](const TVector3d& U, const TVector3d& V) {
    const TVector3d E = VectorSub3d(V, U);
    const double L = VectorDot3d(E, E);
    const double t = L > 0 ? std::clamp(VectorDot3d(VectorSub3d(P, U), E) / L, 0.0, 1.0) : 0.0;
    return Dist(VectorAdd3d(U, VectorScaled3d(E, t)));
  };
  const TVector3d AB = VectorSub3d(B, A), AC = VectorSub3d(C, A), AP = VectorSub3d(P, A);
  // d1 to d6 are the products of the edges AB and AC with the vectors from A, B and C to P. All
  // the region tests below are built from these six numbers.
  const double d1 = VectorDot3d(AB, AP), d2 = VectorDot3d(AC, AP);
  // P lies behind A along both edges, so A is nearest. The corner tests for B and C follow the
  // same pattern.
  if (d1 <= 0 && d2 <= 0) return Dist(A);
  const TVector3d BP = VectorSub3d(P, B);
  const double d3 = VectorDot3d(AB, BP), d4 = VectorDot3d(AC, BP);
  if (d3 >= 0 && d4 <= d3) return Dist(B);
  // vc, vb and va are the unscaled weights of C, B and A for the foot in the plane. A weight of 0
  // or less puts the foot on or outside the edge opposite that corner.
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return Segment(A, B);
  const TVector3d CP = VectorSub3d(P, C);
  const double d5 = VectorDot3d(AB, CP), d6 = VectorDot3d(AC, CP);
  if (d6 >= 0 && d5 <= d6) return Dist(C);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return Segment(A, C);
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return Segment(B, C);
  const double Denominator = va + vb + vc;
  // A triangle without area has weights that sum to 0, so the three edges decide. Written as a
  // negation, the test also catches NaN.
  if (!(Denominator > 0)) return std::min({Segment(A, B), Segment(B, C), Segment(C, A)});
  // For A (0,0,0), B (1,0,0), C (0,1,0) and P (0.25,0.25,1), va is 0.5 and vb and vc are 0.25. The
  // foot is (0.25,0.25,0) and the distance 1.
  return Dist(VectorAdd3d(A, VectorAdd3d(VectorScaled3d(AB, vb / Denominator), VectorScaled3d(AC, vc / Denominator))));
}

TEST(SpatialTreeRealMeshes, NearestFaceDistanceEqualsAnIndependentScan) {
  for (const char* Name : {"double-torus.obj", "elephant.obj"}) {
    SCOPED_TRACE(Name);
    auto Mesh = LoadObj(Name);
    auto Tree = TOctTree::CreateForMesh(4, Mesh.get());
    for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) Tree->AddFace(Mesh->GetFace(i));
    TOutbox Box;
    Tree->GetOutbox(Box);
    const double Diagonal = Tree->Diagonal();
    // Half the points anywhere in the box, half close to the surface (a
    // face's corner mix moved by up to 1 % of the diagonal), where obtuse
    // faces decide.
    std::vector<TVector3f> Points = RandomPointsIn(Box, 5000, 17);
    std::mt19937 Random(23);
    std::uniform_real_distribution<float> Unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> Offset(-0.01f, 0.01f);
    for (int i = 0; i < 5000; ++i) {
      const TQGM_FaceNodes N = QGM_GetFaceNodes(Mesh->GetFace(static_cast<std::int32_t>(Random() % Mesh->GetFaceCount())));
      float u = Unit(Random), v = Unit(Random);
      // Folds the outer half of the unit square back into the triangle: (0.7, 0.6) becomes (0.3,
      // 0.4). Without it a corner weight could turn negative and the point would leave the face.
      if (u + v > 1) u = 1 - u, v = 1 - v;
      TVector3f P;
      for (int k = 0; k < 3; ++k)
        P[k] = QGM_NodePosition(N[0])[k] * (1 - u - v) + QGM_NodePosition(N[1])[k] * u +
               QGM_NodePosition(N[2])[k] * v + Offset(Random) * static_cast<float>(Diagonal);
      Points.push_back(P);
    }
    // Each face's bounding sphere: a face whose sphere lies farther than
    // the found face cannot be nearer, every other face is measured.
    std::vector<std::array<double, 4>> Spheres;
    for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) {
      const TQGM_FaceNodes N = QGM_GetFaceNodes(Mesh->GetFace(i));
      // The first three values are the mean of the corners, the fourth is the distance from there
      // to the farthest corner.
      std::array<double, 4> S{};
      for (int k = 0; k < 3; ++k)
        S[k] = (double(QGM_NodePosition(N[0])[k]) + QGM_NodePosition(N[1])[k] + QGM_NodePosition(N[2])[k]) / 3.0;
      for (const TQGM_Node* Corner : N)
        S[3] = std::max(S[3], VectorLength3d(VectorSub3d(Vector3dFrom3f(QGM_NodePosition(Corner)), {S[0], S[1], S[2]})));
      Spheres.push_back(S);
    }
    int Wrong = 0;
    for (const TVector3f& P : Points) {
      TQGM_Face* F = Tree->NearestFace(P);
      ASSERT_NE(F, nullptr);
      // The reference distance of the found face, raised slightly so that rounding cannot skip a
      // face that is just as near.
      const double Bound = RegionTriangleDistance(P, F) * (1 + 1e-9) + 1e-12;
      double Brute = std::numeric_limits<double>::infinity();
      for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) {
        const auto& S = Spheres[static_cast<std::size_t>(i)];
        // Nothing in a face is nearer than the distance to its centre less the radius: 10 away
        // with radius 1 means at least 9. The found face itself passes this test, so Brute never
        // stays infinite.
        if (VectorLength3d(VectorSub3d(Vector3dFrom3f(P), {S[0], S[1], S[2]})) - S[3] > Bound) continue;
        Brute = std::min(Brute, RegionTriangleDistance(P, Mesh->GetFace(i)));
      }
      TVector3f C;
      const double Found = TLocalization::PointFaceDistance(P, F, C);
      // Either face on ties: the found face's own exact distance is the
      // smallest.
      if (std::abs(RegionTriangleDistance(P, F) - Brute) > 1e-6 * std::max(Brute, 1e-6 * Diagonal) ||
          std::abs(Found - Brute) > 1e-6 * std::max(Brute, 1e-6 * Diagonal))
        ++Wrong;
    }
    // Failures are counted rather than reported one by one, so one line gives their share of all
    // points.
    EXPECT_EQ(Wrong, 0) << "of " << Points.size() << " points";
  }
}

// One mesh and one tree serve all tests of this suite. They are built once and only queried
// afterwards, so no test may change them.
class Bunny : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Mesh = LoadObj("bunny.obj").release();
    Tree = TOctTree::CreateForMesh(5, Mesh).release();
    for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) Tree->AddFace(Mesh->GetFace(i));
  }
  static void TearDownTestSuite() {
    // The tree goes first because it holds pointers to the mesh's faces.
    delete Tree;
    delete Mesh;
  }
  static TQGM_BasicMesh* Mesh;
  static TOctTree* Tree;
};
TQGM_BasicMesh* Bunny::Mesh = nullptr;
TOctTree* Bunny::Tree = nullptr;

TEST_F(Bunny, NearestFaceAgreesWithBruteForce) {
  EXPECT_EQ(Tree->FaceCount(), Mesh->GetFaceCount());
  TOutbox Box;
  Tree->GetOutbox(Box);
  // Every face in turn, but one whose box lies farther than the found face
  // (beyond the rounding of a float distance) cannot be nearer.
  std::vector<std::array<double, 6>> Boxes;
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) {
    const TQGM_FaceNodes N = QGM_GetFaceNodes(Mesh->GetFace(i));
    std::array<double, 6> B{};
    for (int k = 0; k < 3; ++k) {
      // The first three values are the low corner of the face's box and the last three the high
      // corner.
      B[k] = std::min({QGM_NodePosition(N[0])[k], QGM_NodePosition(N[1])[k], QGM_NodePosition(N[2])[k]});
      B[3 + k] = std::max({QGM_NodePosition(N[0])[k], QGM_NodePosition(N[1])[k], QGM_NodePosition(N[2])[k]});
    }
    Boxes.push_back(B);
  }
  const double Slack = 1e-4 * Tree->Diagonal();
  for (const TVector3f& P : RandomPointsIn(Box, 150, 11)) {
    TQGM_Face* F = Tree->NearestFace(P);
    ASSERT_NE(F, nullptr);
    TVector3f C;
    const double Found = TLocalization::PointFaceDistance(P, F, C);
    double Brute = std::numeric_limits<double>::infinity();
    for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) {
      const auto& B = Boxes[static_cast<std::size_t>(i)];
      double Gap2 = 0;
      for (int k = 0; k < 3; ++k) {
        // The gap on one axis, 0 inside the box's range: for a range 2..4, a coordinate of 5 gives
        // 1 and 3 gives 0.
        const double E = std::max({B[k] - double(P[k]), double(P[k]) - B[3 + k], 0.0});
        Gap2 += E * E;
      }
      // The nearest face is never skipped, even if the tree chose wrongly: the gap to its box is
      // at most its own distance, which exceeds neither Found nor Brute.
      if (std::sqrt(Gap2) > std::min(Found, Brute) + Slack) continue;
      Brute = std::min(Brute, TLocalization::PointFaceDistance(P, Mesh->GetFace(i), C));
    }
    EXPECT_EQ(Found, Brute);
  }
}

TEST_F(Bunny, FacesAlongLineAgreeWithBruteForce) {
  TOutbox Box;
  Tree->GetOutbox(Box);
  const std::vector<TVector3f> Origins = RandomPointsIn(Box, 40, 23);
  // Directions are drawn from a cube around 0 and not normalised, so the collection has to work
  // for other lengths than 1.
  const std::vector<TVector3f> Directions = RandomPointsIn(TOutboxFunctons::FromCorners({-1, -1, -1}, {1, 1, 1}), 40, 29);
  std::size_t Hits = 0;
  for (std::size_t q = 0; q < Origins.size(); ++q) {
    TFastPointerList Found(64);
    Tree->CollectFacesAlongLine(Origins[q], Directions[q], &Found);
    std::vector<void*> Got;
    for (std::int32_t i = 0; i < Found.Count(); ++i) Got.push_back(Found.GetItem(i));
    // The tree collects faces in its own visiting order. Sorting both lists by address compares
    // them as sets while still exposing duplicates.
    std::sort(Got.begin(), Got.end());
    std::vector<void*> Expected;
    for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) {
      TVector3f H;
      // Tests each face directly, without the tree's pruning.
      if (LocalizationLineHitsFace(Mesh->GetFace(i), Origins[q], Directions[q], H)) Expected.push_back(Mesh->GetFace(i));
    }
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Got, Expected) << "line " << q;
    Hits += Got.size();
  }
  // Two empty lists would also match, so this makes sure that the lines really met faces.
  EXPECT_GT(Hits, 20u);
}

TEST_F(Bunny, PointsInRadiusAgreeWithBruteForce) {
  TOutbox Box;
  Tree->GetOutbox(Box);
  std::vector<TVector3f> Nodes;
  for (std::int32_t i = 0; i < Mesh->GetNodeCount(); ++i) Nodes.push_back(QGM_NodePosition(Mesh->GetNode(i)));
  TOctTree Points(5, TOutboxFunctons::MinCorner(Box), TOutboxFunctons::MaxCorner(Box));
  // The tree keeps the addresses of these copies, and the scan below compares those addresses, so
  // Nodes must stay unchanged from here on.
  for (TVector3f& P : Nodes) Points.AddPoint(&P);
  EXPECT_EQ(Points.PointCount(), Mesh->GetNodeCount());
  const float Radius = 0.05f * static_cast<float>(Points.Diagonal());
  std::vector<TVector3f> Queries = RandomPointsIn(Box, 40, 5);
  // Adds queries exactly on stored points, where the nearest distance is 0.
  Queries.insert(Queries.end(), Nodes.begin(), Nodes.begin() + 20);
  for (const TVector3f& Q : Queries) {
    TLocalizationPointerList Found;
    Points.CollectPointsInRadius(Q, Radius, Found);
    std::sort(Found.begin(), Found.end());
    TLocalizationPointerList Expected;
    for (TVector3f& P : Nodes) {
      // The limit is inclusive and computed in float, so that points right at the radius are
      // judged as the tree judges them.
      if (VectorLength3f(VectorSub3f(P, Q)) <= Radius) Expected.push_back(&P);
    }
    EXPECT_EQ(Found, Expected);
    // The nearest node too.
    const TVector3f* Nearest = Points.NearestPoint(Q);
    ASSERT_NE(Nearest, nullptr);
    double Best = std::numeric_limits<double>::infinity();
    for (const TVector3f& P : Nodes) Best = std::min(Best, static_cast<double>(VectorLength3f(VectorSub3f(P, Q))));
    // Compares distances instead of addresses, because two nodes may be equally near.
    EXPECT_EQ(static_cast<double>(VectorLength3f(VectorSub3f(*Nearest, Q))), Best);
  }
}

TEST_F(Bunny, ConcurrentQueriesMatchOneThread) {
  TOutbox Box;
  Tree->GetOutbox(Box);
  const std::vector<TVector3f> Queries = RandomPointsIn(Box, 400, 17);
  // Handles queries From, From + Step and so on, and writes only slots 2i and 2i + 1 of each. Runs
  // with different starts and the same step therefore never share a slot.
  auto Run = [&](std::size_t From, std::size_t Step, std::vector<const void*>& Out) {
    for (std::size_t i = From; i < Queries.size(); i += Step) {
      TVector3f Hit = Queries[i];
      TVector3f Normal{0, 0, 0};
      Tree->CastRay(Hit, Normal, {0.3f, -0.2f, -1}, {0, 0, 1}, 2);
      Out[2 * i] = Tree->NearestFace(Queries[i]);
      // The ray must be cast before the second search, as that starts from the point it writes
      // into Hit. A miss is recorded as null.
      Out[2 * i + 1] = Tree->RayHit(Hit, Queries[i], {0, 1, 0}, {0, 0, 1}, 2) ? Tree->NearestFace(Hit) : nullptr;
    }
  };
  std::vector<const void*> Single(2 * Queries.size());
  Run(0, 1, Single);
  // Sized in advance, so the threads write to existing elements and nothing is reallocated under
  // them.
  std::vector<const void*> Parallel(2 * Queries.size());
  std::vector<std::thread> Threads;
  // Four starts with step 4 divide the queries without overlap. std::ref is needed because a
  // thread copies its arguments, and the results would otherwise not reach Parallel.
  for (std::size_t t = 0; t < 4; ++t) Threads.emplace_back(Run, t, 4, std::ref(Parallel));
  // All threads must have finished before the results are read.
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Single, Parallel);
}

}  // namespace
