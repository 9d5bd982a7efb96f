// The scene bucket tree, the intersection container and the builder that
// records crossing pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_TB_IntersectionBuilder.h"
#include "scene_test_support.h"
#include "tb_test_support.h"

namespace {

using Triangles = std::vector<std::array<TInt32Vector, 3>>;

// Scene index of the triangle given at position Source.
std::int32_t SceneIndex(const TTB_Scene& Scene, std::int32_t Source) {
  // Triangles are looked up by their source index because the scene's own order need not be the
  // input order. When none matches, the failure is recorded without ending the test, and -1 comes
  // back.
  for (std::int32_t i = 0; i < Scene.GetTriangleCount(); ++i)
    if (Scene.GetTriangle(i)->SourceFaceIndex == Source) return i;
  ADD_FAILURE() << "no triangle from " << Source;
  return -1;
}

// Small floor triangles at x = 100 i (i = 0..10 but 5) and, around x = 500
// where the root splits, a floor (source 10) crossed by a wall (source 11).
Triangles RowWithCrossingPair() {
  Triangles T;
  // Leaving out i = 5 makes ten row triangles with sources 0 to 9, so the floor and wall pushed
  // next become 10 and 11. From x = 600 on, the source is one less than i.
  for (std::int32_t i = 0; i <= 10; ++i)
    if (i != 5) T.push_back({TInt32Vector{100 * i, 0, 0}, {100 * i + 10, 0, 0}, {100 * i, 10, 0}});
  T.push_back({TInt32Vector{480, -20, 0}, {520, -20, 0}, {480, 20, 0}});
  T.push_back({TInt32Vector{490, -5, -5}, {490, -5, 5}, {510, -5, 0}});
  return T;
}

TEST(SceneBucketTree, OneTriangleIsOneLeafWithoutPairs) {
  const auto Scene = BuildScene({{TInt32Vector{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}});
  TTB_SceneBucketTree Tree(Scene.get());
  std::vector<TTB_SceneBucket*> Leaves;
  Tree.CollectLeaves(Leaves);
  ASSERT_EQ(Leaves.size(), 1u);
  EXPECT_EQ(Leaves[0], Tree.GetRoot());
  // The estimate is 1 although a single triangle has no partner: it is a measure of work, not the
  // number of pairs.
  EXPECT_EQ(Tree.GetEstimatedPairs(), 1);
  int Calls = 0;
  Tree.ForEachCandidatePair([&](std::int32_t, std::int32_t) { ++Calls; }, nullptr, nullptr);
  EXPECT_EQ(Calls, 0);
  // Progress and cancel may be null, as in the call above, but the pair callback may not.
  EXPECT_THROW(Tree.ForEachCandidatePair(nullptr, nullptr, nullptr), EAssertionFailed);
  EXPECT_THROW(TTB_SceneBucketTree(nullptr), EAssertionFailed);
}

TEST(SceneBucketTree, CrossingPairAcrossASplitIsRecordedOnce) {
  const auto Scene = BuildScene(RowWithCrossingPair());
  TTB_SceneBucketTree Tree(Scene.get());
  std::vector<TTB_SceneBucket*> Leaves;
  Tree.CollectLeaves(Leaves);
  EXPECT_GT(Leaves.size(), 2u);
  std::size_t EntriesInLeaves = 0;
  for (const TTB_SceneBucket* Leaf : Leaves) {
    EXPECT_TRUE(Leaf->IsLeaf());
    EntriesInLeaves += static_cast<std::size_t>(Leaf->GetEntryCount());
  }
  // Twelve triangles went in, and one that crosses a split is entered on both sides, so the sum
  // over the leaves can exceed twelve but not fall below it.
  EXPECT_GE(EntriesInLeaves, 12u);

  const std::int32_t Floor = SceneIndex(*Scene, 10), Wall = SceneIndex(*Scene, 11);
  // Keyed by the smaller and larger index, since the walk may report a pair in either order.
  std::map<std::pair<std::int32_t, std::int32_t>, int> Seen;
  Tree.ForEachCandidatePair([&](std::int32_t I, std::int32_t J) { ++Seen[{std::min(I, J), std::max(I, J)}]; },
                            nullptr, nullptr);
  // The row spans x from 0 to 1010 and is halved at 505, which both the floor (480..520) and the
  // wall (490..510) cross. They share a leaf on either side, and the walk does not filter repeats;
  // the container has to do so.
  EXPECT_GE((Seen[{std::min(Floor, Wall), std::max(Floor, Wall)}]), 2) << "the pair straddles the split";

  TTB_IntersectionBuilderImplementation Builder(Scene.get(), false, &Tree, false);
  Builder.Execute(nullptr, nullptr);
  const TTB_IntersectionContainer* Found = Builder.GetContainer();
  ASSERT_EQ(Found->GetCount(), 1);
  EXPECT_EQ(Found->GetEntry(0).A, std::min(Floor, Wall));
  EXPECT_EQ(Found->GetEntry(0).B, std::max(Floor, Wall));
  // The cut along y = -5 starts at x = 490, where a wall edge pierces the floor, and ends at x =
  // 505, where the slanted floor edge pierces the wall. The two ends are therefore of different
  // types.
  EXPECT_NE(Found->GetEntry(0).TypeA, Found->GetEntry(0).TypeB);

  // Extracting hands ownership to the caller, hence the unique_ptr, and leaves the builder with an
  // empty container that can still be queried.
  std::unique_ptr<TTB_IntersectionContainer> Taken(Builder.ExtractContainer());
  EXPECT_EQ(Taken->GetCount(), 1);
  EXPECT_EQ(Builder.GetContainer()->GetCount(), 0);
}

// Every bucket holds the triangles whose boxes meet its box. An inner
// bucket is cut in halves along the first axis, longest first, whose
// children's summed squared counts stay below its own squared count; a
// leaf has no such axis.
void ExpectSplitRule(const TTB_Scene& Scene, const TTB_SceneBucket* Bucket) {
  std::vector<TInt32Outbox> Boxes;
  const TInt32Outbox& B = Bucket->GetBox();
  for (std::int32_t t = 0; t < Scene.GetTriangleCount(); ++t) {
    const TTB_SceneTriangle* T = Scene.GetTriangle(t);
    TInt32Outbox Box;
    GI3D_BoxOfTriangle(Box, *Scene.GetVertex(T->Vertices[0]), *Scene.GetVertex(T->Vertices[1]),
                       *Scene.GetVertex(T->Vertices[2]));
    bool Meets = true;
    // Bounds are inclusive, so a triangle that just touches the bucket belongs to it. The set is
    // computed from the scene, independently of the entries the tree stored.
    for (int a = 0; a < 3; ++a) Meets = Meets && Box.Lower[a] <= B.Upper[a] && B.Lower[a] <= Box.Upper[a];
    if (Meets) Boxes.push_back(Box);
  }
  const auto n = static_cast<std::int64_t>(Boxes.size());
  auto extent = [&](int a) { return static_cast<std::int64_t>(B.Upper[a]) - B.Lower[a]; };
  std::vector<int> Axes = {0, 1, 2};
  // A stable sort keeps x before y before z when extents are equal; otherwise a cube-shaped bucket
  // could choose a different axis here than the tree does.
  std::stable_sort(Axes.begin(), Axes.end(), [&](int a, int b) { return extent(a) > extent(b); });
  int Chosen = -1;
  for (int a : Axes) {
    const std::int64_t e = extent(a);
    // Both halves include the same middle coordinate: for 0..7, e = 7 gives 7 - 3 = 4 and 0 + 3 +
    // 1 = 4. A triangle touching that plane counts in both.
    const std::int64_t LowUpper = B.Upper[a] - e / 2, HighLower = B.Lower[a] + e / 2 + e % 2;
    std::int64_t Low = 0, High = 0;
    for (const TInt32Outbox& Box : Boxes) {
      Low += Box.Lower[a] <= LowUpper;
      High += Box.Upper[a] >= HighLower;
    }
    // Squared counts stand for pair work. Four triangles split 2 and 2 cost 8 < 16 and are cut,
    // but 3 and 3 with two straddlers cost 18 and are not. One triangle can never get below 1, so
    // it stays a leaf.
    if (Low * Low + High * High < n * n) {
      Chosen = a;
      if (!Bucket->IsLeaf()) {
        EXPECT_EQ(Bucket->GetLowChild()->GetBox().Upper[a], LowUpper);
        EXPECT_EQ(Bucket->GetHighChild()->GetBox().Lower[a], HighLower);
      }
      break;
    }
  }
  if (Bucket->IsLeaf()) {
    EXPECT_EQ(Chosen, -1) << "a leaf that the rule splits";
    EXPECT_EQ(Bucket->GetEntryCount(), n);
    return;
  }
  ASSERT_NE(Chosen, -1) << "an inner bucket that the rule keeps";
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(Bucket->GetLowChild()->GetBox().Lower[a], B.Lower[a]);
    EXPECT_EQ(Bucket->GetHighChild()->GetBox().Upper[a], B.Upper[a]);
    // A cut changes a single axis, so on the other two both children keep the full range of the
    // parent.
    if (a == Chosen) continue;
    EXPECT_EQ(Bucket->GetLowChild()->GetBox().Upper[a], B.Upper[a]);
    EXPECT_EQ(Bucket->GetHighChild()->GetBox().Lower[a], B.Lower[a]);
  }
  ExpectSplitRule(Scene, Bucket->GetLowChild());
  ExpectSplitRule(Scene, Bucket->GetHighChild());
}

TEST(SceneBucketTree, BucketsFollowTheSplitRule) {
  // A bumpy 24 x 24 height field (longer along x), with a few long slivers
  // across it that reach into many buckets.
  Triangles T;
  // Heights depend on the grid position alone, so neighbouring cells agree on shared corners. They
  // range from 0 to 30, which leaves the slivers at z = 100 to 120 above the field.
  auto height = [](std::int32_t i, std::int32_t j) { return ((i * 7 + j * 13) % 11) * 3; };
  for (std::int32_t i = 0; i < 24; ++i)
    for (std::int32_t j = 0; j < 24; ++j) {
      const TInt32Vector P00{60 * i, 40 * j, height(i, j)}, P10{60 * i + 60, 40 * j, height(i + 1, j)};
      const TInt32Vector P01{60 * i, 40 * j + 40, height(i, j + 1)};
      const TInt32Vector P11{60 * i + 60, 40 * j + 40, height(i + 1, j + 1)};
      T.push_back({P00, P10, P11});
      T.push_back({P00, P11, P01});
    }
  for (std::int32_t k = 0; k < 4; ++k)
    T.push_back({TInt32Vector{0, 200 * k + 10, 100}, {1440, 200 * k + 30, 100}, {700, 200 * k + 20, 120}});
  const auto Scene = BuildScene(T);
  TTB_SceneBucketTree Tree(Scene.get());
  // Guards against a tree that is one leaf, where the recursion would have no cut to compare.
  EXPECT_FALSE(Tree.GetRoot()->IsLeaf());
  ExpectSplitRule(*Scene, Tree.GetRoot());
}

TEST(SceneBucketTree, BuilderSkipsContactsThatAreNotCrossings) {
  // Floor (0); a coplanar overlapping floor (1); a slanted triangle on the
  // floor's edge y = 0 (2); a wall through z = 0 beside the floor, boxes
  // overlapping (3).
  const auto Scene = BuildScene({{TInt32Vector{0, 0, 0}, {10, 0, 0}, {0, 10, 0}},
                                 {TInt32Vector{1, 1, 0}, {9, 1, 0}, {1, 7, 0}},
                                 {TInt32Vector{10, 0, 0}, {0, 0, 0}, {3, -4, 6}},
                                 {TInt32Vector{9, 9, -3}, {9, 9, 3}, {3, 12, 0}}});
  TTB_SceneBucketTree Tree(Scene.get());
  int Candidates = 0;
  Tree.ForEachCandidatePair([&](std::int32_t, std::int32_t) { ++Candidates; }, nullptr, nullptr);
  // The floor's box meets those of the other three triangles, while those three boxes do not meet
  // one another: 3 of the 6 possible pairs. Candidates depend on boxes alone, and the builder then
  // rejects all three by geometry.
  EXPECT_EQ(Candidates, 3);
  TTB_IntersectionBuilderImplementation Builder(Scene.get(), false, &Tree, false);
  Builder.Execute(nullptr, nullptr);
  EXPECT_EQ(Builder.GetContainer()->GetCount(), 0);
}

TEST(SceneBucketTree, PairWalkReportsProgressAndStopsOnCancel) {
  // 50 triangles sharing the diagonal (0,0,0)-(100,100,100), all with the
  // box [0, 100]^3: no split helps, one leaf of 1225 pairs.
  Triangles T;
  // The third corner reaches z = 98 at most, so the diagonal fixes the box for all 50. Every half
  // would hold all of them, costing 2 x 2500 against 2500.
  for (std::int32_t k = 0; k < 50; ++k) T.push_back({TInt32Vector{0, 0, 0}, {100, 100, 100}, {100, 0, 2 * k}});
  const auto Scene = BuildScene(T);
  TTB_SceneBucketTree Tree(Scene.get());
  EXPECT_TRUE(Tree.GetRoot()->IsLeaf());
  // The estimate is 50 x 50 / 2 = 1250, slightly above the real 50 x 49 / 2 = 1225.
  EXPECT_EQ(Tree.GetEstimatedPairs(), 1250);

  std::vector<std::int32_t> Reports;
  TProgressHandler Progress([&](std::int32_t Percent, const std::string&) { Reports.push_back(Percent); });
  int Asked = 0, Calls = 0;
  EXPECT_THROW(Tree.ForEachCandidatePair([&](std::int32_t, std::int32_t) { ++Calls; }, &Progress,
                                         [&] { return ++Asked > 0; }),
               ECalculationTerminated);
  EXPECT_EQ(Asked, 1);
  // The cancel question comes at the 1000th pair, before its callback, so 999 calls were made
  // while 1000 pairs count as visited. Progress had been reported by then, measured against the
  // estimate: 1000 / 1250 = 80 percent.
  EXPECT_EQ(Calls, 999);
  EXPECT_EQ(Reports.back(), 80);
  EXPECT_EQ(Tree.GetVisitedPairs(), 1000);

  Calls = 0;
  // The same tree can be walked again after a cancelled walk, and this time it delivers all 1225
  // pairs.
  Tree.ForEachCandidatePair([&](std::int32_t, std::int32_t) { ++Calls; }, nullptr, [] { return false; });
  EXPECT_EQ(Calls, 1225);
}

// A vertical line x = X, y = Y.
class TVerticalRay : public TTB_SceneBucketRay {
 public:
  TVerticalRay(std::int32_t X, std::int32_t Y) : _x(X), _y(Y) {}
  bool IntersectsBox(const TInt32Outbox& Box) override {
    return Box.Lower[0] <= _x && _x <= Box.Upper[0] && Box.Lower[1] <= _y && _y <= Box.Upper[1];
  }
  // Accepts whatever is offered, so Hits shows what the tree's box tests alone let through.
  bool IntersectsTriangle(const TTB_SceneTriangle*) override { return true; }
  void ProcessTriangle(const TTB_SceneTriangle* Triangle) override { Hits.push_back(Triangle->SourceFaceIndex); }
  std::vector<std::int32_t> Hits;

 private:
  std::int32_t _x, _y;
};

TEST(SceneBucketTree, RayMeetsOnlyTheTrianglesUnderIt) {
  const auto Scene = BuildScene(RowWithCrossingPair());
  TTB_SceneBucketTree Tree(Scene.get());
  struct {
    std::int32_t X, Y;
    std::vector<std::int32_t> Hits;
  } const kRays[] = {{405, 2, {4}}, {305, 50, {}}, {2000, 0, {}}};
  for (const auto& C : kRays) {
    TVerticalRay Ray(C.X, C.Y);
    Tree.ForEachRayHit(&Ray);
    EXPECT_EQ(Ray.Hits, C.Hits) << C.X << ", " << C.Y;
  }
  EXPECT_THROW(Tree.ForEachRayHit(nullptr), EAssertionFailed);
}

TEST(IntersectionContainer, NormalisesAndRefusesConflicts) {
  TTB_IntersectionContainer C;
  // Given with the larger index first, the pair is swapped and the letters in the types change
  // with it: edge 1 of A = 5 becomes edge 1 of B. The first type stays first.
  C.Add(5, 3, itEdgeA1FaceB, itEdgeB0FaceA);
  ASSERT_EQ(C.GetCount(), 1);
  const TTB_IntersectionEntry& E = C.GetEntry(0);
  EXPECT_EQ(std::make_tuple(E.A, E.B, E.TypeA, E.TypeB),
            std::make_tuple(3, 5, std::uint8_t{itEdgeB1FaceA}, std::uint8_t{itEdgeA0FaceB}));
  // The same crossing again, from either side, changes nothing.
  C.Add(3, 5, itEdgeB1FaceA, itEdgeA0FaceB);
  C.Add(5, 3, itEdgeA1FaceB, itEdgeB0FaceA);
  EXPECT_EQ(C.GetCount(), 1);
  C.Add(1, 2, itEdgeA2FaceB, itEdgeB2FaceA);
  EXPECT_EQ(C.GetCount(), 2);
  // Entries keep the order of insertion and are not sorted by index, so pair 1, 2 comes after 3,
  // 5.
  EXPECT_EQ(C.GetEntry(1).A, 1);

  // The same two types in exchanged order already contradict the stored entry, as does a different
  // edge in the next call; a repeat must agree in both positions.
  ExpectTBError(12, [&] { C.Add(3, 5, itEdgeA0FaceB, itEdgeB1FaceA); });
  ExpectTBError(12, [&] { C.Add(5, 3, itEdgeA2FaceB, itEdgeB0FaceA); });
  ExpectTBError(10, [&] { C.Add(4, 4, 0, 1); });
  ExpectTBError(11, [&] { C.Add(9, 8, 6, 0); });
  ExpectTBError(11, [&] { C.Add(8, 9, 0, 255); });
  // The refused calls left nothing behind, so indices 0 and 1 remain the valid range for the
  // checks below.
  EXPECT_EQ(C.GetCount(), 2);
  EXPECT_THROW(C.GetEntry(2), EAssertionFailed);
  EXPECT_THROW(C.GetEntry(-1), EAssertionFailed);
}

}  // namespace
