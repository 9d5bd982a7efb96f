#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_IncrementalDelaunay.h"

namespace {

using TID = TIncrementalDelaunayAlgorithm;

int LiveEdges(const TID& D) {
  int N = 0;
  for (int I = 0; I < D.GetEdgeCount(); ++I) N += D.GetEdge(I)->Alive != 0;
  return N;
}

int LiveTriangles(const TID& D) {
  int N = 0;
  for (int I = 0; I < D.GetTriangleCount(); ++I) N += D.GetTriangle(I)->Alive != 0;
  return N;
}

// Every live triangle is counter-clockwise or clockwise but never flat, every
// edge's sides point back at it, and live triangles cover the frame once
// (the sum of twice their areas equals twice the frame area).
void ExpectConsistent(const TID& D, int64_t FrameArea2) {
  int64_t Area2 = 0;
  for (int I = 0; I < D.GetTriangleCount(); ++I) {
    const TIDTriangle* T = D.GetTriangle(I);
    if (T->Alive == 0) continue;
    TIDVertex *K0, *K1, *K2;
    TID::GetTriangleVertices(T, K0, K1, K2);
    const int64_t A = (int64_t(K1->X) - K0->X) * (int64_t(K2->Y) - K0->Y) -
                      (int64_t(K1->Y) - K0->Y) * (int64_t(K2->X) - K0->X);
    ASSERT_NE(A, 0) << "flat triangle " << I;
    Area2 += A < 0 ? -A : A;
    for (const TIDEdge* E : T->E) ASSERT_TRUE(E->Side1 == T || E->Side2 == T);
  }
  if (FrameArea2 > 0) {
    EXPECT_EQ(Area2, FrameArea2);
  }
}

// Unconstrained interior edges must pass the exact local Delaunay test.
int NonDelaunayEdges(const TID& D) {
  int Bad = 0;
  for (int I = 0; I < D.GetEdgeCount(); ++I) {
    const TIDEdge* E = D.GetEdge(I);
    if (E->Alive == 0 || E->Constrained != 0 || !E->Side1 || !E->Side2) continue;
    Bad += !TID::IsLocallyDelaunay(E, E->Side1) || !TID::IsLocallyDelaunay(E, E->Side2);
  }
  return Bad;
}

TEST(IncrementalDelaunayTest, NewFrameHasFourVerticesFiveEdgesTwoTriangles) {
  TID D(100, 50);
  EXPECT_EQ(D.GetVertexCount(), 4);
  EXPECT_EQ(D.GetEdgeCount(), 5);
  EXPECT_EQ(D.GetTriangleCount(), 2);
  EXPECT_EQ(D.GetFrameVertex(2)->X, 100);
  EXPECT_EQ(D.GetFrameVertex(2)->Y, 50);
  ExpectConsistent(D, 2 * 100 * 50);
}

TEST(IncrementalDelaunayTest, PointsOutsideOrRepeated) {
  TID D(100, 100);
  EXPECT_EQ(D.InsertPoint(-1, 5), nullptr);
  EXPECT_EQ(D.InsertPoint(50, 101), nullptr);
  TIDVertex* V = D.InsertPoint(30, 40);
  ASSERT_NE(V, nullptr);
  const int E = D.GetEdgeCount(), T = D.GetTriangleCount();
  EXPECT_EQ(D.InsertPoint(30, 40), V);
  EXPECT_EQ(D.InsertPoint(0, 0), D.GetFrameVertex(0));
  EXPECT_EQ(D.GetEdgeCount(), E);
  EXPECT_EQ(D.GetTriangleCount(), T);
}

// Where the point lands decides how the frame is split.
TEST(IncrementalDelaunayTest, SplitsDiagonalBorderOrTriangle) {
  struct Case {
    int X, Y;
    int LiveEdges, LiveTriangles;
    bool Delaunay;
  } Cases[] = {
      {50, 50, 8, 4, true},   // on the diagonal: two halves, four triangles
      {50, 0, 7, 3, false},   // on the bottom border: one side only, no flips
      {70, 20, 8, 4, true},   // inside the lower triangle
  };
  for (const Case& C : Cases) {
    TID D(100, 100);
    ASSERT_NE(D.InsertPoint(C.X, C.Y), nullptr);
    EXPECT_EQ(LiveEdges(D), C.LiveEdges) << C.X << "," << C.Y;
    EXPECT_EQ(LiveTriangles(D), C.LiveTriangles) << C.X << "," << C.Y;
    ExpectConsistent(D, 2 * 100 * 100);
    EXPECT_EQ(NonDelaunayEdges(D) == 0, C.Delaunay) << C.X << "," << C.Y;
  }
}

TEST(IncrementalDelaunayTest, ConstraintAlreadyAnEdgeIsOnlyMarked) {
  TID D(100, 100);
  TIDVertex* V = D.InsertPoint(50, 50);
  const int E = D.GetEdgeCount();
  TIDEdge* C = D.InsertConstraint(V, D.GetFrameVertex(0));
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->Constrained, -1);
  EXPECT_EQ(D.GetEdgeCount(), E);
}

// Four points in convex position: after removing the frame triangles exactly
// the two triangles of the quadrilateral remain, over its Delaunay diagonal.
TEST(IncrementalDelaunayTest, ConvexQuadKeepsItsDelaunayDiagonal) {
  TID D(1000, 1000);
  // A long flat diamond: the short diagonal (top-bottom) is the Delaunay one.
  TIDVertex* L = D.InsertPoint(100, 500);
  TIDVertex* R = D.InsertPoint(900, 500);
  TIDVertex* B = D.InsertPoint(500, 400);
  TIDVertex* T = D.InsertPoint(500, 600);
  D.RemoveFrameTriangles();
  ASSERT_EQ(LiveTriangles(D), 2);
  bool HasShort = false, HasLong = false;
  for (int I = 0; I < D.GetEdgeCount(); ++I) {
    const TIDEdge* E = D.GetEdge(I);
    if (E->Alive == 0) continue;
    const std::set<TIDVertex*> Ends = {E->A, E->B};
    HasShort |= Ends == std::set<TIDVertex*>{B, T};
    HasLong |= Ends == std::set<TIDVertex*>{L, R};
  }
  EXPECT_TRUE(HasShort);
  EXPECT_FALSE(HasLong);
}

// A constraint along the long diagonal survives every later insertion, and
// points on it split it into constrained halves.
TEST(IncrementalDelaunayTest, ConstrainedEdgeIsNeverFlipped) {
  TID D(1000, 1000);
  TIDVertex* L = D.InsertPoint(100, 500);
  TIDVertex* R = D.InsertPoint(900, 500);
  D.InsertConstraint(L, R);
  D.InsertPoint(500, 400);
  D.InsertPoint(500, 600);
  D.InsertPoint(300, 450);
  ASSERT_NE(D.InsertPoint(700, 500), nullptr);  // on the constraint
  ExpectConsistent(D, 2 * 1000 * 1000);
  int ConstrainedOnLine = 0;
  for (int I = 0; I < D.GetEdgeCount(); ++I) {
    const TIDEdge* E = D.GetEdge(I);
    if (E->Alive == 0 || E->Constrained == 0) continue;
    EXPECT_EQ(E->A->Y, 500);
    EXPECT_EQ(E->B->Y, 500);
    ++ConstrainedOnLine;
  }
  EXPECT_EQ(ConstrainedOnLine, 2);
  EXPECT_EQ(NonDelaunayEdges(D), 0);
}

bool SegmentsCross(const TIDVertex* A, const TIDVertex* B, const TIDVertex* C, const TIDVertex* E) {
  auto Orient = [](const TIDVertex* P, const TIDVertex* Q, const TIDVertex* R) {
    const int64_t V = (int64_t(Q->X) - P->X) * (int64_t(R->Y) - P->Y) -
                      (int64_t(Q->Y) - P->Y) * (int64_t(R->X) - P->X);
    return V > 0 ? 1 : (V < 0 ? -1 : 0);
  };
  if (A == C || A == E || B == C || B == E) return false;
  const int O1 = Orient(A, B, C), O2 = Orient(A, B, E), O3 = Orient(C, E, A), O4 = Orient(C, E, B);
  if (O1 == 0 || O2 == 0 || O3 == 0 || O4 == 0) return true;  // touching: keep away
  return O1 != O2 && O3 != O4;
}

bool PointOnSegment(const TIDVertex* P, const TIDVertex* A, const TIDVertex* B) {
  if (P == A || P == B) return false;
  const int64_t Cross = (int64_t(B->X) - A->X) * (int64_t(P->Y) - A->Y) -
                        (int64_t(B->Y) - A->Y) * (int64_t(P->X) - A->X);
  return Cross == 0 && P->X >= std::min(A->X, B->X) && P->X <= std::max(A->X, B->X) &&
         P->Y >= std::min(A->Y, B->Y) && P->Y <= std::max(A->Y, B->Y);
}

TEST(IncrementalDelaunayTest, RandomPointsWithConstraintsStayDelaunay) {
  TID D(10000, 10000);
  std::mt19937 Rng(7);
  std::uniform_int_distribution<int> Coord(1, 9999);
  std::vector<TIDVertex*> Points;
  for (int I = 0; I < 1000; ++I) {
    TIDVertex* V = D.InsertPoint(Coord(Rng), Coord(Rng));
    ASSERT_NE(V, nullptr);
    if (Points.empty() || std::find(Points.begin(), Points.end(), V) == Points.end())
      Points.push_back(V);
  }
  ASSERT_EQ(NonDelaunayEdges(D), 0);
  // Short non-crossing constraints that pass through no other point.
  std::vector<std::pair<TIDVertex*, TIDVertex*>> Constraints;
  std::uniform_int_distribution<size_t> Pick(0, Points.size() - 1);
  for (int Tries = 0; Constraints.size() < 50 && Tries < 100000; ++Tries) {
    TIDVertex* A = Points[Pick(Rng)];
    TIDVertex* B = Points[Pick(Rng)];
    if (A == B) continue;
    const int64_t DX = int64_t(A->X) - B->X, DY = int64_t(A->Y) - B->Y;
    if (DX * DX + DY * DY > 1500LL * 1500LL) continue;
    bool Ok = true;
    for (const auto& C : Constraints) Ok = Ok && !SegmentsCross(A, B, C.first, C.second);
    for (const TIDVertex* P : Points) Ok = Ok && !PointOnSegment(P, A, B);
    if (Ok) Constraints.emplace_back(A, B);
  }
  ASSERT_EQ(Constraints.size(), 50u);
  for (const auto& C : Constraints) {
    TIDEdge* E = D.InsertConstraint(C.first, C.second);
    ASSERT_NE(E, nullptr);
    EXPECT_EQ(E->Constrained, -1);
  }
  ExpectConsistent(D, 2LL * 10000 * 10000);
  for (const auto& C : Constraints) {
    bool Found = false;
    for (int I = 0; I < D.GetEdgeCount() && !Found; ++I) {
      const TIDEdge* E = D.GetEdge(I);
      Found = E->Alive != 0 && E->Constrained != 0 &&
              std::set<TIDVertex*>{E->A, E->B} == std::set<TIDVertex*>{C.first, C.second};
    }
    EXPECT_TRUE(Found);
  }
  // Constraints cut through triangles: the flips the pseudo-polygons choose keep
  // every free edge locally Delaunay (constrained edges are exempt).
  EXPECT_EQ(NonDelaunayEdges(D), 0);
}

TEST(IncrementalDelaunayTest, PredicatesAreExactAtTheFrameLimit) {
  TIDVertex A{0, 0}, B{1 << 28, 0}, C{0, 1 << 28}, D{(1 << 28) - 1, (1 << 28) - 1};
  // D lies just inside the circle through A, B, C (the far corner lies on it).
  EXPECT_EQ(TID::InCircle(&A, &B, &C, &D), 1);
  EXPECT_EQ(TID::InCircle(&A, &C, &B, &D), 1);
  TIDVertex E{1 << 28, 1 << 28};
  EXPECT_EQ(TID::InCircle(&A, &B, &C, &E), 0);
  EXPECT_THROW(TID(0, 10), EAssertionFailed);
  EXPECT_THROW(TID(10, (1 << 28) + 1), EAssertionFailed);
}

}  // namespace
