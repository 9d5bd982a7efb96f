// Box trees over mesh faces, the exact leaf test and the checker that keeps
// trees and items between checks.
#include <gtest/gtest.h>

#include <random>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "Unit_OBBPacker.h"
#include "Unit_OBBTree.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_TB_IntersectionTest.h"
#include "collision_test_support.h"

using collisiontest::Box;
using collisiontest::Grid;
using collisiontest::MeshOf;
using collisiontest::Triangle;

namespace {

struct TreeShape {
  int leaves = 0, inner = 0, faces = 0, deepest = 0, smallestLeaf = 1 << 30;
};

void Walk(const TOBBTreeNode* node, int depth, TreeShape& shape, std::multiset<const TQGM_Face*>& seen) {
  ASSERT_EQ(node->ChildPositive == nullptr, node->ChildNegative == nullptr);
  shape.deepest = std::max(shape.deepest, depth);
  if (node->ChildPositive != nullptr) {
    EXPECT_EQ(node->Faces, nullptr);
    ++shape.inner;
    Walk(node->ChildPositive, depth + 1, shape, seen);
    Walk(node->ChildNegative, depth + 1, shape, seen);
    return;
  }
  ++shape.leaves;
  int count = 0;
  for (const TOBBTreeListEntry* e = node->Faces; e != nullptr; e = e->Next, ++count) seen.insert(e->Face);
  shape.faces += count;
  shape.smallestLeaf = std::min(shape.smallestLeaf, count);
}

TEST(OBBTree, EveryValidFaceLandsInExactlyOneLeaf) {
  auto grid = MeshOf(Grid(20));  // 800 faces
  // Deleted faces stay out of the tree.
  grid->GetFace(3)->edge0 = QGM_DeletedEdge();
  grid->GetFace(500)->edge0 = QGM_DeletedEdge();
  struct Case {
    int maxDepth;
    int leaves;  // expected, -1 for "several"
  };
  for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{12, -1}}) {
    TOBBTree tree(grid.get(), nullptr, c.maxDepth, 0.01f);
    ASSERT_NE(tree.Root, nullptr);
    TreeShape shape;
    std::multiset<const TQGM_Face*> seen;
    Walk(tree.Root, 0, shape, seen);
    EXPECT_EQ(shape.faces, 798) << c.maxDepth;
    EXPECT_EQ(std::set<const TQGM_Face*>(seen.begin(), seen.end()).size(), seen.size());
    EXPECT_EQ(seen.count(grid->GetFace(3)), 0u);
    EXPECT_LE(shape.deepest, c.maxDepth);
    EXPECT_EQ(shape.inner + 1, shape.leaves);
    EXPECT_EQ(tree.GetNodeCount(), shape.inner + shape.leaves);
    if (c.leaves > 0) {
      EXPECT_EQ(shape.leaves, c.leaves) << c.maxDepth;
    } else {
      EXPECT_GT(shape.leaves, 16);
    }
  }
}

TEST(OBBTree, SmallMeshesAndMeshesWithoutFacesStayLeaves) {
  // A cube's twelve faces cannot split into two sides of more than six.
  auto cube = MeshOf(Box({0, 0, 0}, {1, 1, 1}));
  TOBBTree tree(cube.get(), nullptr, 12, 0.01f);
  ASSERT_NE(tree.Root, nullptr);
  TreeShape shape;
  std::multiset<const TQGM_Face*> seen;
  Walk(tree.Root, 0, shape, seen);
  EXPECT_EQ(shape.leaves, 1);
  EXPECT_EQ(shape.faces, 12);
  // The root box holds the cube.
  for (float s : tree.Root->Box.Size) EXPECT_NEAR(s, 1, 1e-5);

  auto empty = MeshOf({});
  auto deleted = MeshOf(Box({0, 0, 0}, {1, 1, 1}));
  for (int f = 0; f < deleted->GetFaceCount(); ++f) deleted->GetFace(f)->edge0 = QGM_DeletedEdge();
  for (TQGM_BasicMesh* mesh : {empty.get(), deleted.get()}) {
    TOBBTree none(mesh, nullptr, 12, 0.01f);
    EXPECT_EQ(none.Root, nullptr);
    EXPECT_FALSE(none.Collides(tree, TMMatrix(), 0.2f));
    EXPECT_FALSE(tree.Collides(none, TMMatrix(), 0.2f));
  }
}

TEST(OBBTree, CrossingAndSameFacingCoplanarTrianglesCount) {
  const Triangle flat{TVector3f{0, 0, 0}, TVector3f{4, 0, 0}, TVector3f{0, 4, 0}};
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Triangle other;
    bool crosses;
  };
  const Case cases[] = {
      {"piercing", {TVector3f{1, 1, -1}, TVector3f{1, 1, 1}, TVector3f{2, 0.5f, 1}}, true},
      {"above", {TVector3f{1, 1, 0.5f}, TVector3f{1, 1, 1}, TVector3f{2, 0.5f, 1}}, false},
      // Coplanar: an overlap facing the same way is a zero-thickness overlap;
      // facing away (two solids face to face), meeting along an edge or
      // apart in the plane, no collision.
      {"coplanar overlap", {TVector3f{1, 1, 0}, TVector3f{5, 1, 0}, TVector3f{1, 5, 0}}, true},
      {"coplanar, equal", {TVector3f{0, 0, 0}, TVector3f{4, 0, 0}, TVector3f{0, 4, 0}}, true},
      {"coplanar overlap facing away", {TVector3f{1, 1, 0}, TVector3f{1, 5, 0}, TVector3f{5, 1, 0}}, false},
      {"coplanar along an edge", {TVector3f{0, 4, 0}, TVector3f{4, 0, 0}, TVector3f{4, 4, 0}}, false},
      {"coplanar apart", {TVector3f{3, 3, 0}, TVector3f{6, 3, 0}, TVector3f{3, 6, 0}}, false},
      {"sharing an edge", {TVector3f{0, 0, 0}, TVector3f{4, 0, 0}, TVector3f{0, 0, 4}}, false},
      {"a point", {TVector3f{1, 1, 0}, TVector3f{1, 1, 0}, TVector3f{1, 1, 0}}, false},
      {"boxes apart", {TVector3f{10, 10, -1}, TVector3f{10, 10, 1}, TVector3f{11, 10, 1}}, false},
      {"not a number", {TVector3f{1, 1, -1}, TVector3f{1, nan, 1}, TVector3f{2, 0.5f, 1}}, false},
      {"infinite", {TVector3f{1, 1, -1}, TVector3f{1, 1, inf}, TVector3f{2, 0.5f, 1}}, false},
  };
  // Shifting both triangles must not change the answer, also far from the
  // origin where whole grid steps from the origin would overflow 32 bits.
  const TVector3f shifts[] = {{0, 0, 0}, {-37.5f, 12.25f, 3}, {1e6f, -1e6f, 5e5f}, {-3e7f, 3e7f, 3e7f}};
  for (const TVector3f& shift : shifts) {
    for (const Case& c : cases) {
      TVector3f a[3], b[3];
      for (int k = 0; k < 3; ++k) {
        a[k] = VectorAdd3f(flat[k], shift);
        b[k] = VectorAdd3f(c.other[k], shift);
      }
      // At 3e7 a single is a multiple of 2: scale the pair up so that it is exact.
      if (std::fabs(shift[0]) > 1e7f)
        for (int k = 0; k < 3; ++k) {
          a[k] = VectorAdd3f(VectorScaled3f(flat[k], 8), shift);
          b[k] = VectorAdd3f(VectorScaled3f(c.other[k], 8), shift);
        }
      EXPECT_EQ(OBBTrianglesCross(a, b), c.crosses) << c.name << " at " << shift[0];
      EXPECT_EQ(OBBTrianglesCross(b, a), c.crosses) << c.name << " at " << shift[0];
    }
  }
  // Tiny and huge triangles are measured in their own steps.
  for (float scale : {1e-30f, 1e-6f, 1e6f, 1e30f}) {
    TVector3f a[3], b[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = VectorScaled3f(flat[k], scale);
      b[k] = VectorScaled3f(cases[0].other[k], scale);
    }
    EXPECT_TRUE(OBBTrianglesCross(a, b)) << scale;
  }
}

// The leaf test without its shortcuts: triangles whose boxes overlap are
// snapped to the grid of the pair and handed to the exact test.
bool SnappedPairCrosses(const TVector3f a[3], const TVector3f b[3]) {
  for (int k = 0; k < 3; ++k)
    if (std::min({a[0][k], a[1][k], a[2][k]}) > std::max({b[0][k], b[1][k], b[2][k]}) ||
        std::min({b[0][k], b[1][k], b[2][k]}) > std::max({a[0][k], a[1][k], a[2][k]}))
      return false;
  double longest = 0.0;
  for (const TVector3f* t : {a, b})
    for (int k = 0; k < 3; ++k)
      longest = std::max(longest, VectorLength3d(VectorSub3d(Vector3dFrom3f(t[(k + 1) % 3]), Vector3dFrom3f(t[k]))));
  if (!(longest > 0.0)) return false;
  const double step = longest / TOBBTree::kGridSteps;
  TInt32Vector ia[3], ib[3];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) {
      ia[c][k] = static_cast<std::int32_t>(std::nearbyint(a[c][k] / step));
      ib[c][k] = static_cast<std::int32_t>(std::nearbyint(b[c][k] / step));
    }
  std::uint8_t t1 = 0, t2 = 1;
  return TB_TriangleTriangleIntersection(ia[0], ia[1], ia[2], ib[0], ib[1], ib[2], t1, t2) == 1;
}

// Near pairs are the hard ones for the shortcuts of the leaf test (boxes,
// planes a few grid steps away): corners placed in the plane of the other
// triangle and lifted off it by -4 to 4 grid steps (all to one side in
// every other round) answer as the plain snapped test.
TEST(OBBTree, LeafTestShortcutsChangeNoAnswer) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), lift(0.0f, 4.0f), spread(-0.5f, 1.5f);
  int crossing = 0, apart = 0;
  for (int round = 0; round < 20000; ++round) {
    TVector3f a[3], b[3];
    for (int k = 0; k < 3; ++k) a[k] = {10 * unit(random), 10 * unit(random), unit(random)};
    TVector3f normal = VectorCross3f(VectorSub3f(a[1], a[0]), VectorSub3f(a[2], a[0]));
    if (VectorLength3f(normal) < 1.0f) continue;
    VectorNormalize3f(normal);
    // Steps are about longest / 16000 of a pair about 20 wide.
    const float step = 25.0f / TOBBTree::kGridSteps;
    for (int k = 0; k < 3; ++k) {
      const float s = spread(random), t = spread(random);
      const float height = (round % 2 == 0 ? lift(random) : 4.0f * unit(random)) * step;
      for (int i = 0; i < 3; ++i)
        b[k][i] = a[0][i] + s * (a[1][i] - a[0][i]) + t * (a[2][i] - a[0][i]) + height * normal[i];
    }
    const bool expected = SnappedPairCrosses(a, b);
    (expected ? crossing : apart)++;
    EXPECT_EQ(OBBTrianglesCross(a, b), expected) << round;
    EXPECT_EQ(OBBTrianglesCross(b, a), SnappedPairCrosses(b, a)) << round;
  }
  EXPECT_GT(crossing, 1000);
  EXPECT_GT(apart, 1000);
}

TEST(OBBTree, TreesCollideUnderTheGivenMatrix) {
  auto grid = MeshOf(Grid(20));
  auto post = MeshOf(Box({0, 0, -1}, {0.5f, 0.5f, 1}));
  TOBBTree plane(grid.get(), nullptr, 12, 0.01f);
  TOBBTree stick(post.get(), nullptr, 12, 0.01f);
  struct Case {
    TVector3f offset;
    bool collides;
  };
  const Case cases[] = {{{5.25f, 7.25f, 0}, true},  {{19.75f, 0.1f, 0}, true}, {{20.5f, 3, 0}, false},
                        {{5.25f, 7.25f, 1.5f}, false}, {{5.25f, 7.25f, 0.9f}, true}, {{-3, -3, 0}, false}};
  for (const Case& c : cases) {
    const TMMatrix m = TMMatrix::CreateTranslation(c.offset[0], c.offset[1], c.offset[2]);
    EXPECT_EQ(plane.Collides(stick, m, 0.2f), c.collides) << c.offset[0] << " " << c.offset[2];
    const TMMatrix back = TMMatrix::CreateInverse(m);
    EXPECT_EQ(stick.Collides(plane, back, 0.2f), c.collides) << c.offset[0] << " " << c.offset[2];
  }
}

// Scattered small triangles in a unit cube against a turned and moved copy
// set: the tree (single leaves at depth 0, a real tree at depth 12) answers
// exactly what testing every triangle pair answers.
// N small triangles scattered in the unit cube.
std::vector<Triangle> Scatter(std::mt19937& random, int n) {
  std::uniform_real_distribution<float> where(0.0f, 1.0f), size(-0.08f, 0.08f);
  std::vector<Triangle> out;
  for (int i = 0; i < n; ++i) {
    const TVector3f c{where(random), where(random), where(random)};
    Triangle t;
    for (auto& p : t) p = {c[0] + size(random), c[1] + size(random), c[2] + size(random)};
    out.push_back(t);
  }
  return out;
}

// Whether any triangle of A crosses one of B moved by M.
bool AnyPairCrosses(const std::vector<Triangle>& a, const std::vector<Triangle>& b, const TMMatrix& m) {
  for (const Triangle& ta : a)
    for (Triangle tb : b) {
      for (auto& p : tb) m.TransformPoint(p[0], p[1], p[2]);
      if (OBBTrianglesCross(ta.data(), tb.data())) return true;
    }
  return false;
}

TEST(OBBTree, AnswersAsEveryPairWould) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> where(0.0f, 1.0f);
  const auto scatter = [&](int n) { return Scatter(random, n); };
  int crossing = 0, apart = 0;
  for (int round = 0; round < 40; ++round) {
    const std::vector<Triangle> a = scatter(60), b = scatter(60);
    auto meshA = MeshOf(a), meshB = MeshOf(b);
    TMMatrix m = TMMatrix::CreateRotationXYZAngle(0.3f, 0.2f, 1.0f, where(random) * 3.0f);
    m.Multiply(TMMatrix::CreateTranslation(0.6f * where(random), 0.6f * where(random), 0.6f * where(random)));
    const bool expected = AnyPairCrosses(a, b, m);
    (expected ? crossing : apart)++;
    for (int depth : {0, 12}) {
      TOBBTree treeA(meshA.get(), nullptr, depth, 0.01f), treeB(meshB.get(), nullptr, depth, 0.01f);
      EXPECT_EQ(treeA.Collides(treeB, m, 0.2f), expected) << round << " depth " << depth;
    }
  }
  // Both answers occur, or the table shows nothing.
  EXPECT_GT(crossing, 3);
  EXPECT_GT(apart, 3);
}

// The faces of a leaf are culled through a small box hierarchy built on
// the leaf's first test. Fresh trees tested from several threads at once
// (the first tests race to build it), under matrices that also scale
// unevenly (the moved boxes are no longer square), answer as every pair.
TEST(OBBTree, SharedTreesAnswerAsEveryPairOnSeveralThreads) {
  std::mt19937 random(19);
  std::uniform_real_distribution<float> where(0.0f, 1.0f);
  int crossing = 0, apart = 0;
  for (int round = 0; round < 16; ++round) {
    const std::vector<Triangle> a = Scatter(random, 120), b = Scatter(random, 120);
    auto meshA = MeshOf(a), meshB = MeshOf(b);
    TMMatrix m = TMMatrix::CreateRotationXYZAngle(0.5f, -0.2f, 1.0f, where(random) * 3.0f);
    if (round % 2 == 1) m.Multiply(TMMatrix::CreateScaling(1.4f, 0.6f, 1.0f + where(random)));
    m.Multiply(TMMatrix::CreateTranslation(0.5f * where(random), 0.5f * where(random), 0.5f * where(random)));
    const bool expected = AnyPairCrosses(a, b, m);
    (expected ? crossing : apart)++;
    for (int depth : {0, 2, 12}) {
      TOBBTree treeA(meshA.get(), nullptr, depth, 0.01f), treeB(meshB.get(), nullptr, depth, 0.01f);
      std::vector<int> answers(4, -1);
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { answers[t] = treeA.Collides(treeB, m, 0.2f) ? 1 : 0; });
      for (std::thread& thread : threads) thread.join();
      for (int t = 0; t < 4; ++t) EXPECT_EQ(answers[t], expected ? 1 : 0) << round << " depth " << depth;
      EXPECT_EQ(treeA.Collides(treeB, m, 0.2f), expected) << round << " depth " << depth << " again";
    }
  }
  EXPECT_GT(crossing, 2);
  EXPECT_GT(apart, 2);
}

TEST(OBBTree, PlacementsThatAreNotFiniteRaiseInsteadOfVisitingEveryPair) {
  auto grid = MeshOf(Grid(20));
  TOBBTree plane(grid.get(), nullptr, 12, 0.01f);
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e38f}) {
    TMMatrix m;
    m.SetField(0, 0, bad);
    m.SetField(1, 1, bad);
    EXPECT_THROW(plane.Collides(plane, m, 0.2f), EGeneralException) << bad;
  }
}

TEST(OBBPackerState, TreesAndItemsLiveAsLongAsTheyAreChecked) {
  auto cube = MeshOf(Box({0, 0, 0}, {10, 10, 10}));
  TOBBPackerState state;
  EXPECT_FALSE(state.CheckCollisions(0.2f));

  state.MarkAllItemsUnused();
  TOBBPackerItem* a = state.UpdateItem(cube.get(), TMMatrix(), 0, false);
  EXPECT_FALSE(state.CheckCollisions(0.2f));  // one item
  TOBBPackerItem* b = state.UpdateItem(cube.get(), TMMatrix::CreateTranslation(5, 0, 0), 7, false);
  state.RemoveUnusedItems();
  EXPECT_EQ(state.Store().GetObjectCount(), 2);
  EXPECT_TRUE(state.CheckCollisions(0.2f));
  EXPECT_TRUE(a->Colliding && b->Colliding);

  // Moving an item keeps its tree and takes the new matrix.
  state.MarkAllItemsUnused();
  const TOBBTree* tree = b->Obj->Tree;
  EXPECT_EQ(state.UpdateItem(cube.get(), TMMatrix::CreateTranslation(30, 0, 0), 7, false), b);
  EXPECT_EQ(b->Obj->Tree, tree);
  state.UpdateItem(cube.get(), TMMatrix(), 0, false);
  state.RemoveUnusedItems();
  EXPECT_FALSE(state.CheckCollisions(0.2f));
  EXPECT_FALSE(a->Colliding || b->Colliding);

  // Two no-build zones are not tested; a zone against a part is.
  state.MarkAllItemsUnused();
  state.UpdateItem(cube.get(), TMMatrix(), 0, true);
  state.UpdateItem(cube.get(), TMMatrix::CreateTranslation(3, 3, 0), 7, true);
  state.RemoveUnusedItems();
  EXPECT_FALSE(state.CheckCollisions(0.2f));
  state.FindItem(7)->NoBuildZone = false;
  EXPECT_TRUE(state.CheckCollisions(0.2f));

  // Items not updated in a check go, and their trees with them.
  state.MarkAllItemsUnused();
  state.UpdateItem(cube.get(), TMMatrix(), 7, false);
  state.RemoveUnusedItems();
  EXPECT_EQ(state.GetItemCount(), 1);
  EXPECT_EQ(state.FindItem(0), nullptr);
  EXPECT_EQ(state.Store().GetObjectCount(), 1);
  state.MarkAllItemsUnused();
  state.RemoveUnusedItems();
  EXPECT_EQ(state.Store().GetObjectCount(), 0);
}

// Parts at one spot collide also where no faces cross: three equal plates
// of no thickness (10 x 0 x 10) at one matrix, and equal cubes. Parts that
// only touch (stacked, side by side) or keep a gap do not.
TEST(OBBPackerState, ZeroThicknessOverlapsCollide) {
  auto plate = MeshOf(Box({0, 0, 0}, {10, 0, 10}));
  auto cube = MeshOf(Box({0, 0, 0}, {10, 10, 10}));
  struct Case {
    const char* name;
    TQGM_BasicMesh* mesh;
    TVector3f offset;
    bool collides;
  };
  const Case cases[] = {
      {"plates at one spot", plate.get(), {0, 0, 0}, true},
      {"plates overlapping in their plane", plate.get(), {5, 0, 2}, true},
      {"plates 2 apart", plate.get(), {0, 2, 0}, false},
      {"plates end to end", plate.get(), {10, 0, 0}, false},
      {"cubes at one spot", cube.get(), {0, 0, 0}, true},
      {"cubes stacked", cube.get(), {0, 0, 10}, false},
      {"cubes side by side", cube.get(), {10, 0, 0}, false},
      {"cubes half overlapping", cube.get(), {5, 0, 0}, true},
  };
  for (const Case& c : cases) {
    TOBBPackerState state;
    state.MarkAllItemsUnused();
    for (int i = 0; i < 3; ++i)
      state.UpdateItem(c.mesh,
                       TMMatrix::CreateTranslation(c.offset[0] * static_cast<float>(i),
                                                   c.offset[1] * static_cast<float>(i),
                                                   c.offset[2] * static_cast<float>(i)),
                       i, false);
    state.RemoveUnusedItems();
    EXPECT_EQ(state.CheckCollisions(TOBBPackerState::kSceneDistance), c.collides) << c.name;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(state.FindItem(i)->Colliding, c.collides) << c.name << " " << i;
  }
}

TEST(OBBPackerState, ItemsBuiltInTurnedPlacementsMatchTheirMeshes) {
  // Trees built in one placement and checked in another agree with trees
  // built in place: a thin slab turned 90 degrees crosses a post it missed.
  auto slab = MeshOf(Box({-5, -0.5f, -0.5f}, {5, 0.5f, 0.5f}));
  auto post = MeshOf(Box({-0.5f, 3, -3}, {0.5f, 4, 3}));
  TOBBPackerState state;
  const TMMatrix turned = TMMatrix::CreateRotationXYZAngle(0, 0, 1, 0.7f);
  for (int pass = 0; pass < 2; ++pass) {
    state.MarkAllItemsUnused();
    state.UpdateItem(slab.get(), pass == 0 ? turned : TMMatrix::CreateRotationXYZAngle(0, 0, 1, -1.5707963f), 1,
                     false);
    state.UpdateItem(post.get(), TMMatrix(), 2, false);
    state.RemoveUnusedItems();
    EXPECT_EQ(state.CheckCollisions(0.2f), pass == 1) << pass;
  }
}

}  // namespace
