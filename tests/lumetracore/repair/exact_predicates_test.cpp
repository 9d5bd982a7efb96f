// Exact predicates on vertices given as three planes: fixed-width integer
// comparisons against the rational solve of the number universe.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_TB_Interface_Implementation.h"
#include "tb_test_support.h"

namespace {

class ExactPredicates : public ::testing::Test {
 protected:
  TNumberUniverse64 Universe;
  TTB_Interface_Implementation Predicates{&Universe};

  // The coordinates of a vertex through the rational path.
  void Solve(const TTB_PlanePoint& P, TNumberUniverseQ (&Q)[3]) {
    for (auto& q : Q) Universe.InitQ(q);
    Predicates.SolveVertex(P, Q[0], Q[1], Q[2]);
  }
  void Release(TNumberUniverseQ (&Q)[3]) {
    for (auto& q : Q) Universe.ReleaseQ(q);
  }
  // After many solves: one pool block per size means every temporary
  // number went back (a leak of a few per solve fills further blocks).
  bool NumbersWereGivenBack() {
    for (int k = 1; k <= TNumberUniverse64::kMaxWords; ++k)
      if (Universe.BlockCount(k) > 1) return false;
    return true;
  }
};

TEST_F(ExactPredicates, AxisPlanesGiveTheirPointExactly) {
  const TTB_Plane X{{1, 0, 0}, -1}, Y{{0, 1, 0}, -2}, Z{{0, 0, 1}, -3};
  for (const TTB_PlanePoint& P : {TTB_PlanePoint{&X, &Y, &Z}, TTB_PlanePoint{&Z, &X, &Y}, TTB_PlanePoint{&Y, &Z, &X}}) {
    ASSERT_TRUE(Predicates.IsVertex(P));
    double Px, Py, Pz;
    Predicates.GetVertexDouble(Px, Py, Pz, P);
    EXPECT_EQ(Px, 1.0);
    EXPECT_EQ(Py, 2.0);
    EXPECT_EQ(Pz, 3.0);
    EXPECT_EQ(Predicates.GetVertexSingle(P), (TVector3f{1, 2, 3}));
    for (std::int32_t Axis = 0; Axis < 3; ++Axis) {
      TNumberUniverseQ U, V;
      Universe.InitQ(U);
      Universe.InitQ(V);
      Predicates.GetVertexProjection(P, Axis, U, V);
      const double Expected[3] = {1, 2, 3};
      EXPECT_EQ(Universe.QToDouble(U), Expected[(Axis + 1) % 3]);
      EXPECT_EQ(Universe.QToDouble(V), Expected[(Axis + 2) % 3]);
      Universe.ReleaseQ(U);
      Universe.ReleaseQ(V);
    }
  }
}

TEST_F(ExactPredicates, ParallelPlanesAreNoVertex) {
  const TTB_Plane X1{{1, 0, 0}, -1}, X2{{1, 0, 0}, -4}, Y{{0, 1, 0}, 0}, Diag{{1, 1, 0}, 0};
  EXPECT_FALSE(Predicates.IsVertex({&X1, &X2, &Y}));
  EXPECT_FALSE(Predicates.IsVertex({&X1, &Y, &Diag}));  // three planes through one line direction (z)
  double X, Y0, Z;
  EXPECT_THROW(Predicates.GetVertexDouble(X, Y0, Z, {&X1, &X2, &Y}), EAssertionFailed);
  TNumberUniverseQ Q[3];
  for (auto& q : Q) Universe.InitQ(q);
  ExpectTBError(17, [&] { Predicates.SolveVertex({&X1, &Y, &Diag}, Q[0], Q[1], Q[2]); });
  ExpectTBError(17, [&] { Predicates.SolveVertex({&Y, &Y, &Y}, Q[0], Q[1], Q[2]); });  // no pivot
  for (int i = 0; i < 70000; ++i) {
    try {
      Predicates.SolveVertex({&X1, &Y, &Diag}, Q[0], Q[1], Q[2]);
    } catch (const ETBException&) {
    }
  }
  EXPECT_TRUE(NumbersWereGivenBack());
  EXPECT_THROW(Predicates.IsVertex({&X1, nullptr, &Y}), EAssertionFailed);
  const TTB_PlanePoint Good{&X1, &Y, &Diag};
  EXPECT_THROW(Predicates.CompareVertexCoordinate(Good, Good, 3), EAssertionFailed);
}

TEST_F(ExactPredicates, CoordinateOrderBySignIntegerPartAndFraction) {
  // x = N / D from the plane D x - N = 0 with y = 0 and z = 0.
  const TTB_Plane Y{{0, 1, 0}, 0}, Z{{0, 0, 1}, 0};
  auto XPlane = [](std::int32_t D, std::int64_t N) { return TTB_Plane{{D, 0, 0}, -N}; };
  struct Case {
    TTB_Plane A, B;
    int Expected;
  };
  const std::vector<Case> Cases = {
      {XPlane(3, 7), XPlane(4, 9), 1},      // 7/3 > 9/4: same integer part, fraction test
      {XPlane(4, 9), XPlane(3, 7), -1},
      {XPlane(3, -7), XPlane(4, -9), -1},   // -7/3 < -9/4
      {XPlane(3, 7), XPlane(6, 14), 0},     // equal, different planes
      {XPlane(1, -1), XPlane(1, 1), -1},    // opposite signs
      {XPlane(1, 0), XPlane(5, -1), 1},     // zero against a negative value
      {XPlane(7, 0), XPlane(1, 0), 0},
      {XPlane(2, 5), XPlane(1, 3), -1},     // different integer parts
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Predicates.CompareVertexCoordinate({&C.A, &Y, &Z}, {&C.B, &Z, &Y}, 0), C.Expected)
        << C.A.D << "/" << C.A.Normal[0] << " vs " << C.B.D << "/" << C.B.Normal[0];
  }
  // Vertices that differ only in z.
  const TTB_Plane X0{{1, 0, 0}, 0}, Z1{{0, 0, 1}, -1}, Z2{{0, 0, 1}, -2};
  EXPECT_EQ(Predicates.CompareVertexCoordinate({&X0, &Y, &Z1}, {&X0, &Y, &Z2}, 0), 0);
  EXPECT_EQ(Predicates.CompareVertexCoordinate({&X0, &Y, &Z1}, {&X0, &Y, &Z2}, 1), 0);
  EXPECT_EQ(Predicates.CompareVertices({&X0, &Y, &Z1}, {&X0, &Y, &Z2}), -1);
  EXPECT_EQ(Predicates.CompareVertices({&Z2, &X0, &Y}, {&X0, &Y, &Z1}), 1);
}

TEST_F(ExactPredicates, EqualVerticesFromDifferentPlaneTriples) {
  // The point (1, 1, 1) on x + y + z = 3, x - y = 0 ... and the axis planes.
  const TTB_Plane S{{1, 1, 1}, -3}, XY{{1, -1, 0}, 0}, YZ{{0, 1, -1}, 0};
  const TTB_Plane X{{1, 0, 0}, -1}, Y{{0, 1, 0}, -1}, Z{{0, 0, 1}, -1};
  const TTB_Plane Tilted{{2, 3, 5}, -10};
  const std::vector<TTB_PlanePoint> Same = {{&S, &XY, &YZ}, {&X, &Y, &Z}, {&Tilted, &X, &Y}, {&YZ, &S, &Z}};
  for (const TTB_PlanePoint& A : Same)
    for (const TTB_PlanePoint& B : Same) {
      ASSERT_TRUE(Predicates.IsVertex(A));
      for (std::int32_t Axis = 0; Axis < 3; ++Axis) EXPECT_EQ(Predicates.CompareVertexCoordinate(A, B, Axis), 0);
      EXPECT_EQ(Predicates.CompareVertices(A, B), 0);
    }
}

TEST(GcdInt64, SignFollowsTheTruncatingRemainder) {
  EXPECT_EQ(GcdInt64(-12, 18), 6);
  EXPECT_EQ(GcdInt64(12, -18), -6);
}

// Planes of random valid triangles: corners within +-100000, edges within the
// range of the scene. Pairs of vertices share two planes half of the time so
// that their coordinates lie close together.
TEST_F(ExactPredicates, FixedWidthComparisonsMatchTheRationalPath) {
  std::mt19937 Rng(2024);
  std::uniform_int_distribution<std::int32_t> Coordinate(-100000, 100000), Offset(-18000, 18000),
      Small(-40, 40);
  auto RandomPlane = [&](const TInt32Vector& Near, bool Tight) {
    for (;;) {
      TInt32Vector C[3];
      C[0] = Near;
      for (int k = 1; k < 3; ++k)
        for (int i = 0; i < 3; ++i) C[k][i] = Near[i] + (Tight ? Small(Rng) : Offset(Rng));
      const TTB_Triangle T = MakeTriangle(C[0], C[1], C[2]);
      if (TTB_TriangleIsValid(&T)) return TTB_PlaneFromTriangle(&T);
    }
  };
  const int kPairs = 100000;
  std::vector<TTB_Plane> Planes(6);
  int Checked = 0, Equal = 0;
  for (int n = 0; n < kPairs; ++n) {
    const TInt32Vector P{Coordinate(Rng), Coordinate(Rng), Coordinate(Rng)};
    const bool Tight = n % 4 == 0;
    for (int i = 0; i < 3; ++i) Planes[i] = RandomPlane(P, Tight);
    // The second vertex: through the same point (equal), or sharing two
    // planes with the first and cut by a plane through a nearby point.
    const int Mode = n % 3;
    TInt32Vector Q = P;
    if (Mode != 0)
      for (int i = 0; i < 3; ++i) Q[i] += Small(Rng);
    Planes[3] = Mode == 2 ? Planes[0] : RandomPlane(Q, Tight);
    Planes[4] = Mode == 2 ? Planes[1] : RandomPlane(Q, Tight);
    Planes[5] = RandomPlane(Q, Tight);
    const TTB_PlanePoint A{&Planes[0], &Planes[1], &Planes[2]};
    const TTB_PlanePoint B{&Planes[3], &Planes[4], &Planes[5]};
    if (!Predicates.IsVertex(A) || !Predicates.IsVertex(B)) continue;
    TNumberUniverseQ QA[3], QB[3];
    Solve(A, QA);
    Solve(B, QB);
    for (std::int32_t Axis = 0; Axis < 3; ++Axis) {
      const int Want = Universe.CompareQ(QA[Axis], QB[Axis]);
      ASSERT_EQ(Predicates.CompareVertexCoordinate(A, B, Axis), Want) << "pair " << n << " axis " << Axis;
      ASSERT_EQ(Predicates.CompareVertexCoordinate(B, A, Axis), -Want);
      Equal += Want == 0;
    }
    Release(QA);
    Release(QB);
    ++Checked;
  }
  EXPECT_GT(Checked, kPairs * 9 / 10);
  EXPECT_GT(Equal, kPairs / 4);  // the equal vertices were reached
  EXPECT_TRUE(NumbersWereGivenBack());
}

}  // namespace
