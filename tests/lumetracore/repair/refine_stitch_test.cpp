// The priority queue, the mesh refiner and the stitcher with its KD tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_MeshRefiner.h"
#include "Unit_PriorityQueue.h"
#include "Unit_QGM_Stitching.h"
#include "repair_mesh_support.h"

namespace {

// The queue gets this as its ordering callback and stores only untyped pointers, so the floats it
// reads must outlive the queue.
float Priority(void* Data) { return *static_cast<float*>(Data); }

// CalcVolumeAndArea hands back both values through references; this wrapper keeps the volume and
// drops the area.
float Volume(TQGM_VirtualMesh& Mesh) {
  float V = 0, A = 0;
  Mesh.CalcVolumeAndArea(V, A);
  return V;
}

float Area(TQGM_VirtualMesh& Mesh) {
  float V = 0, A = 0;
  Mesh.CalcVolumeAndArea(V, A);
  return A;
}

// The outward surface of the box Lo..Hi with N x N squares per side, without
// the side named in Open ("-z", "+z", ...); nodes shared between sides.
std::unique_ptr<TQGM_Mesh_Advanced> GridBox(TVector3f Lo, TVector3f Hi, int N, const std::string& Open) {
  std::vector<TVector3f> P;
  // Keyed by exact coordinates, so two sides share a rim node only when both compute equal floats
  // for it; the slightest rounding difference would leave a crack between the sides.
  std::map<std::array<float, 3>, std::int32_t> Index;
  auto Node = [&](TVector3f X) {
    // The size of P before the push is the index the new point is about to get, so map and list
    // stay in step; a known point returns its earlier index.
    auto [It, Added] = Index.try_emplace({X[0], X[1], X[2]}, static_cast<std::int32_t>(P.size()));
    if (Added) P.push_back(X);
    return It->second;
  };
  std::vector<TTriangle> T;
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      const std::string Name = std::string(side ? "+" : "-") + "xyz"[axis];
      if (Name == Open) continue;
      // The other two axes in cyclic order: axis 0 gives u = 1, v = 2, and axis 2 gives u = 0, v =
      // 1.
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      auto At = [&](int i, int j) {
        TVector3f X;
        X[axis] = side ? Hi[axis] : Lo[axis];
        X[u] = Lo[u] + (Hi[u] - Lo[u]) * i / N;
        X[v] = Lo[v] + (Hi[v] - Lo[v]) * j / N;
        return Node(X);
      };
      for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) {
          const std::int32_t a = At(i, j), b = At(i + 1, j), c = At(i + 1, j + 1), d = At(i, j + 1);
          // (u, v, axis) is right-handed: counter-clockwise seen from +axis.
          if (side) {
            T.push_back({a, b, c});
            T.push_back({a, c, d});
          } else {
            // The lower side uses the same squares with two corners exchanged, which turns the
            // winding so that its faces look towards -axis, out of the box.
            T.push_back({a, c, b});
            T.push_back({a, d, c});
          }
        }
      }
    }
  }
  return MakeAdvanced(P, T);
}

// Appends Source's valid part to Target.
void Append(TQGM_Mesh_Advanced& Target, TQGM_Mesh_Advanced& Source) {
  Target.AddMesh(&Source, nullptr, false, false);
  Target.BuildNodeEdgeLists();
}

// Counts the nodes that have at least one edge. GetNodeCount would also include nodes that welding
// has left without edges.
std::int32_t UsedNodes(TQGM_Mesh_Advanced& Mesh) {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < Mesh.GetNodeCount(); ++i) n += Mesh.GetNodeEdges(Mesh.GetNode(i)) != nullptr ? 1 : 0;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Priority queue

TEST(PriorityQueue, OrdersByPriorityThenKey) {
  float Values[] = {2.0f, 1.0f, 1.0f, -3.0f};
  TPriorityQueue Queue(&Priority);
  // An empty queue answers null instead of raising.
  EXPECT_EQ(Queue.First(), nullptr);
  Queue.Insert(&Values[0], 5);
  Queue.Insert(&Values[1], 7);
  Queue.Insert(&Values[2], 3);
  Queue.Insert(&Values[3], 9);
  std::vector<float*> Order;
  // The order in which the keys must come out: 9 has the lowest priority value (-3), then 3 before
  // 7 because both have 1.0 and the smaller key wins, and 5 with 2.0 is last.
  std::vector<std::int32_t> Keys = {9, 3, 7, 5};
  for (std::int32_t Key : Keys) {
    // First only looks at the head; the entry leaves the queue by its key in the next step.
    Order.push_back(static_cast<float*>(Queue.First()));
    Queue.Remove(Key, true);
  }
  EXPECT_EQ(Order, (std::vector<float*>{&Values[3], &Values[2], &Values[1], &Values[0]}));
  EXPECT_EQ(Queue.Count(), 0);
}

TEST(PriorityQueue, AbsentKeysAndMisuse) {
  float Value = 1.0f;
  TPriorityQueue Queue(&Priority);
  Queue.Insert(&Value, 4);
  // With false, an absent key is ignored, whether it lies below the queued key, is negative or is
  // far above it. With true, the same situation raises "node not found".
  Queue.Remove(3, false);
  Queue.Remove(-1, false);
  Queue.Remove(100, false);
  EXPECT_EQ(Queue.Count(), 1);
  try {
    Queue.Remove(8, true);
    FAIL() << "no exception";
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "node not found");
  }
  // A key may be queued only once and must not be negative. After both refusals the original entry
  // is still there, since the strict removal of key 4 below succeeds.
  EXPECT_THROW(Queue.Insert(&Value, 4), EAssertionFailed);
  EXPECT_THROW(Queue.Insert(&Value, -2), EAssertionFailed);
  // A key can be queued again once removed.
  Queue.Remove(4, true);
  Queue.Insert(&Value, 4);
  EXPECT_EQ(Queue.First(), &Value);
}

// ---------------------------------------------------------------------------
// Refiner

TEST(MeshRefiner, SplitsBorderEdgesIntoTwoFacesAndInteriorEdgesIntoFour) {
  // Unit square (0, 1, 2, 3) with the diagonal 0-2: edges 0-1, 1-2, 2-0, 2-3, 3-0.
  const std::vector<TVector3f> Square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // Splitting border edge 0-1 turns one face into two, so 2 faces become 3; the edge becomes two
  // halves plus one line to the opposite corner, 5 - 1 + 2 + 1 = 7 edges. The diagonal has a face
  // on both sides: 4 faces and 5 - 1 + 2 + 2 = 8 edges.
  struct Case {
    const char* name;
    std::int32_t edge;
    std::int32_t faces;
    std::int32_t edges;
  } cases[] = {{"border edge", 0, 3, 7}, {"diagonal", 2, 4, 8}};
  for (const Case& c : cases) {
    auto Mesh = MakeAdvanced(Square, {{0, 1, 2}, {0, 2, 3}});
    TMeshRefiner Refiner(Mesh.get());
    Refiner.SplitEdge(Mesh->GetEdge(c.edge), nullptr);
    EXPECT_EQ(ValidFaces(*Mesh), c.faces) << c.name;
    EXPECT_EQ(ValidEdges(*Mesh), c.edges) << c.name;
    EXPECT_EQ(Mesh->GetNodeCount(), 5) << c.name;
    EXPECT_NEAR(Area(*Mesh), 1.0f, 1e-6) << c.name;
    EXPECT_FALSE(Mesh->HasOrientationConflict()) << c.name;
    ExpectSaneWithoutLooseEdges(*Mesh);
    for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) {
      const TQGM_Face* F = Mesh->GetFace(i);
      if (QGM_IsFaceValid(F)) {
        // The square is wound counter-clockwise seen from +z, so each part of a split face must
        // keep a normal with positive z.
        EXPECT_GT(QGM_GetFaceNormal(F)[2], 0.0f) << c.name << " face " << i;
      }
    }
  }
}

TEST(MeshRefiner, LongestFirstSmallerIndexOnTiesAndTheMaximumSplitOnce) {
  // Two right triangles with hypotenuses of equal length sqrt(2); Swap
  // decides which hypotenuse has the smaller edge index.
  for (bool Swap : {false, true}) {
    const std::vector<TVector3f> P = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}};
    // A starts with its hypotenuse 1-2 while B has its hypotenuse 4-5 second; either way, the
    // triangle listed first in T owns the hypotenuse with the smaller edge index.
    const std::vector<TTriangle> A = {{1, 2, 0}}, B = {{3, 4, 5}};
    std::vector<TTriangle> T = Swap ? std::vector<TTriangle>{B[0], A[0]} : std::vector<TTriangle>{A[0], B[0]};
    auto Mesh = MakeAdvanced(P, T);
    float Hypotenuse = 0.0f;
    // The limit is measured with the mesh's own length function, so it equals the longest edge
    // exactly and not just up to rounding.
    for (std::int32_t i = 0; i < Mesh->GetEdgeCount(); ++i)
      Hypotenuse = std::max(Hypotenuse, QGM_GetEdgeLength(Mesh->GetEdge(i)));
    TMeshRefiner Refiner(Mesh.get());
    // An edge as long as the limit is still split. The halves and the new medians are about 0.71
    // and the legs 1, all below 1.41, so refinement ends after the two hypotenuses.
    Refiner.Refine(Hypotenuse, nullptr);
    // Exactly the two hypotenuses, each once.
    ASSERT_EQ(Mesh->GetNodeCount(), 8);
    EXPECT_EQ(ValidFaces(*Mesh), 4);
    // New nodes are appended behind the six given ones, so node 6 is the midpoint of the edge that
    // was split first.
    const TQGM_Node* First = Mesh->GetNode(6);
    EXPECT_FLOAT_EQ(First->x, Swap ? 5.5f : 0.5f);
    EXPECT_FLOAT_EQ(First->y, 0.5f);
    for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) EXPECT_EQ(Mesh->GetFace(i)->tag, 1);
  }
}

TEST(MeshRefiner, RefinesUntilEveryEdgeIsShorter) {
  auto Mesh = MakeAdvanced(CubePoints(), CubeTriangles());
  TMeshRefiner Refiner(Mesh.get());
  std::vector<std::int32_t> Reports;
  TProgressHandler Progress;
  Progress.OnProgress = [&](std::int32_t p, const std::string&) { Reports.push_back(p); };
  Refiner.Refine(0.3f, &Progress);
  for (std::int32_t i = 0; i < Mesh->GetEdgeCount(); ++i) {
    const TQGM_Edge* E = Mesh->GetEdge(i);
    if (QGM_IsEdgeValid(E)) {
      EXPECT_LT(QGM_GetEdgeLength(E), 0.3f);
    }
  }
  EXPECT_NEAR(Volume(*Mesh), 1.0f, 1e-5);
  ExpectClosedAndOriented(*Mesh);
  EXPECT_TRUE(std::is_sorted(Reports.begin(), Reports.end()));
  // No edge can be shorter than zero, so such a limit could never be reached; it is refused by an
  // assertion.
  EXPECT_THROW(Refiner.Refine(0.0f, nullptr), EAssertionFailed);
}

TEST(MeshRefiner, SelectionLimitsTheQueuedEdges) {
  // Two triangles sharing the long edge 0-2; only face 1 is selected, so the
  // long edge 0-1 (6.08) of face 0 stays.
  auto Mesh = MakeAdvanced({{0, 0, 0}, {6, -1, 0}, {4, 4, 0}, {-1, 4, 0}}, {{0, 1, 2}, {0, 2, 3}});
  // One bit per face, indexed by face number. The refiner is given a pointer to it, so the array
  // has to live until Refine returns.
  TPackedBitArray Selection(2);
  Selection.SetBit(1, true);
  TMeshRefiner Refiner(Mesh.get());
  Refiner.FaceSelection = &Selection;
  Refiner.Refine(5.5f, nullptr);
  // The diagonal (length 5.66) is split with both of its faces; the other
  // edges of face 1 are shorter.
  EXPECT_EQ(ValidFaces(*Mesh), 4);
  // Edge 0 is 0-1. It exceeds the limit of 5.5 but borders only the unselected face, so it must
  // not have been split.
  EXPECT_TRUE(QGM_IsEdgeValid(Mesh->GetEdge(0)));
  std::int32_t Tagged = 0;
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) {
    if (QGM_IsFaceValid(Mesh->GetFace(i))) Tagged += Mesh->GetFace(i)->tag;
  }
  // Both parts of the selected face count 1 and both parts of face 0 count 0, although the shared
  // diagonal cut them together.
  EXPECT_EQ(Tagged, 2);
}

// ---------------------------------------------------------------------------
// KD tree

TEST(KDTree, ClosedBoxesAndRemovedPoints) {
  std::vector<TQGM_Node> Nodes;
  // A 5 by 8 grid whose z cycles through 0, 0.5 and 1; the tag is the node's index. The vector is
  // filled completely before the tree takes addresses, because growth would move the nodes.
  for (int i = 0; i < 40; ++i) Nodes.push_back({static_cast<float>(i % 5), static_cast<float>(i / 5), 0.5f * (i % 3), i});
  TKDTree Tree;
  for (TQGM_Node& N : Nodes) Tree.AddPoint(&N);
  Tree.Build();
  std::vector<TQGM_Node*> Found;
  // The box faces pass through points: they are inside.
  Tree.QueryBox({1, 1, 0}, {2, 2, 1}, Found);
  std::vector<std::int32_t> Tags;
  for (const TQGM_Node* N : Found) Tags.push_back(N->tag);
  std::sort(Tags.begin(), Tags.end());
  std::vector<std::int32_t> Expected;
  // The expected set comes from a plain scan with inclusive bounds. The lower z bound is left out
  // because no z is negative.
  for (const TQGM_Node& N : Nodes)
    if (N.x >= 1 && N.x <= 2 && N.y >= 1 && N.y <= 2 && N.z <= 1) Expected.push_back(N.tag);
  EXPECT_EQ(Tags, Expected);
  Tree.RemovePoint(&Nodes[6]);
  // It has the coordinates of node 6 but another address. Removing it must change nothing, as
  // points are recognised by address and not by position.
  TQGM_Node Stranger{1, 1, 0, 99};
  Tree.RemovePoint(&Stranger);
  Tree.CollectAll(Found);
  // Found still held the box result, so exactly 39 also shows that CollectAll replaces the old
  // contents.
  EXPECT_EQ(Found.size(), 39u);
  EXPECT_EQ(std::count(Found.begin(), Found.end(), &Nodes[6]), 0);
  // Node 6 was removed before, so this loop also removes a point that is already gone.
  for (TQGM_Node& N : Nodes) Tree.RemovePoint(&N);
  Tree.CollectAll(Found);
  EXPECT_TRUE(Found.empty());
  Tree.QueryBox({-10, -10, -10}, {10, 10, 10}, Found);
  EXPECT_TRUE(Found.empty());
}

// ---------------------------------------------------------------------------
// Stitcher

TEST(MeshStitcher, TwoHalvesOfACubeAreZippedTogether) {
  // Lower half open at the top, upper half open at the bottom and moved by
  // 0.001 along x: their borders lie 0.001 apart.
  auto Mesh = GridBox({0, 0, 0}, {10, 10, 5}, 4, "+z");
  // The rim nodes are 2.5 apart and the shift is 0.001, so within the tolerance of 0.005 each rim
  // node has just its counterpart in the other half.
  auto Upper = GridBox({0.001f, 0, 5}, {10.001f, 10, 10}, 4, "-z");
  Append(*Mesh, *Upper);
  ASSERT_FALSE(Mesh->IsClosed());
  TQGM_Mesh_Stitcher Stitcher(Mesh.get(), 0.005f, true, nullptr);
  Stitcher.Stitch(nullptr, {});
  ExpectClosedAndOriented(*Mesh);
  EXPECT_NEAR(Volume(*Mesh), 1000.0f, 0.01f);
}

TEST(MeshStitcher, NodesWeldOnlyStrictlyBelowTheTolerance) {
  // Two triangles whose nearest corners lie Gap apart.
  struct Case {
    float gap;
    // A gap of 0.5 equals the tolerance and leaves all 6 nodes; 0.25 welds one pair and leaves 5.
    // Both gaps are exact in binary, so the equal case really tests equality.
    std::int32_t usedNodes;
  } cases[] = {{0.5f, 6}, {0.25f, 5}};
  for (const Case& c : cases) {
    auto Mesh = MakeAdvanced({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1 + c.gap, 0, 0}, {3, 0, 0}, {3, 1, 0}},
                             {{0, 1, 2}, {3, 4, 5}});
    TQGM_Mesh_Stitcher Stitcher(Mesh.get(), 0.5f, true, nullptr);
    Stitcher.Stitch(nullptr, {});
    EXPECT_EQ(UsedNodes(*Mesh), c.usedNodes) << c.gap;
    EXPECT_EQ(ValidFaces(*Mesh), 2) << c.gap;
    ExpectSaneWithoutLooseEdges(*Mesh);
  }
}

TEST(MeshStitcher, NodeNearTheMiddleOfABorderEdgeSplitsItsFace) {
  // A T-gap: the corner (1, 0.001) of the upper triangles sits above the
  // middle of the lower triangle's border edge (0, 0)-(2, 0).
  auto Mesh = MakeAdvanced({{0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {0, 0.001f, 0}, {1, 0.001f, 0}, {2, 0.001f, 0}, {1, 1, 0}},
                           {{0, 2, 1}, {3, 4, 6}, {4, 5, 6}});
  TQGM_Mesh_Stitcher Stitcher(Mesh.get(), 0.005f, true, nullptr);
  Stitcher.Stitch(nullptr, {});
  // The lower triangle is cut in two at the corner above its edge, which with the two upper ones
  // makes 4 faces. Of 7 nodes, two pairs of end corners are welded, leaving 5.
  EXPECT_EQ(ValidFaces(*Mesh), 4);
  EXPECT_EQ(UsedNodes(*Mesh), 5);
  ExpectSaneWithoutLooseEdges(*Mesh);
  EXPECT_FALSE(Mesh->HasOrientationConflict());
  // Only the outer rim (1, -1), (2, 0), (1, 1), (0, 0) is left open.
  auto Holes = Mesh->FindHoles();
  ASSERT_EQ(Holes->Count(), 1);
  EXPECT_EQ(Holes->GetHole(0)->EdgeCount(), 4);
}

TEST(MeshStitcher, SliverFaceIsRemoved) {
  // Face (S, T, O) with O 0.001 above the middle of S-T, beside a face on S-O.
  auto Mesh = MakeAdvanced({{0, 0, 0}, {2, 0, 0}, {1, 0.001f, 0}, {0, 2, 0}}, {{0, 1, 2}, {0, 2, 3}});
  TQGM_Mesh_Stitcher Stitcher(Mesh.get(), 0.005f, true, nullptr);
  Stitcher.Stitch(nullptr, {});
  EXPECT_EQ(ValidFaces(*Mesh), 1);
  // The sliver takes along its edges 0-1 and 1-2, which no other face uses; edge 0-2 stays because
  // the neighbouring face still needs it.
  EXPECT_EQ(ValidEdges(*Mesh), 3);
  ExpectSaneWithoutLooseEdges(*Mesh);
}

TEST(MeshStitcher, InsaneMeshAndCancelAreRefused) {
  auto Mesh = GridBox({0, 0, 0}, {1, 1, 1}, 1, "+z");
  TQGM_Node* Far = Mesh->AddNode();
  Far->x = 5;
  TQGM_Edge* A = Mesh->AddEdge(Mesh->GetNode(0), Mesh->GetNode(1));
  TQGM_Edge* B = Mesh->AddEdge(Mesh->GetNode(1), Far);
  TQGM_Edge* C = Mesh->AddEdge(Mesh->GetNode(3), Far);
  // A joins nodes 0 and 1 while C joins node 3 and Far, so the three edges have no common corner
  // there and do not form a triangle.
  Mesh->AddFace(A, B, C);
  const std::int32_t Faces = ValidFaces(*Mesh);
  TQGM_Mesh_Stitcher Stitcher(Mesh.get(), 0.01f, true, nullptr);
  try {
    Stitcher.Stitch(nullptr, {});
    FAIL() << "no exception";
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "invalid mesh topology (stitch start)");
  }
  // The count was taken with the bad face included, so equality shows that the stitcher refused
  // before it removed or added a face.
  EXPECT_EQ(ValidFaces(*Mesh), Faces);

  auto Halves = GridBox({0, 0, 0}, {1, 1, 1}, 2, "+z");
  auto Top = GridBox({0, 0, 1.001f}, {1, 1, 2}, 2, "-z");
  Append(*Halves, *Top);
  TQGM_Mesh_Stitcher Cancelled(Halves.get(), 0.005f, true, nullptr);
  // The callback asks to stop the first time it is called. The stitcher leaves by exception, and
  // the mesh must still be sane at that point.
  EXPECT_THROW(Cancelled.Stitch(nullptr, [] { return true; }), ECalculationTerminated);
  ExpectSaneWithoutLooseEdges(*Halves);
}
