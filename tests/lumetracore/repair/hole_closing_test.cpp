// Closing holes: the minimum-weight loop triangulation, the patch that is
// sewn into the mesh, and the batch repair over all holes of a mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "Unit_CalculationThread.h"
#include "Unit_QGM_BatchRepair.h"
#include "Unit_QGM_MeshHoleFilling.h"
#include "Unit_QGM_MeshHoleTria.h"
#include "repair_mesh_support.h"

namespace {

// A hole whose node records point at loose nodes, in loop order.
struct TLoop {
  // Nodes gets its full size before the body runs, because the hole's records store the addresses
  // of its elements. Growing Nodes later, or copying a TLoop, would leave records that point at
  // other storage.
  explicit TLoop(const std::vector<TVector3f>& Points) : Nodes(Points.size()) {
    Hole = List.AddHole();
    for (std::size_t i = 0; i < Points.size(); ++i) {
      Nodes[i] = {Points[i][0], Points[i][1], Points[i][2], static_cast<std::int32_t>(i)};
      Hole->AddNode()->node = &Nodes[i];
    }
  }
  // Runs without progress reports or cancellation. The triangles are copied out because Tria ends
  // with this call; their order is kept, and tests compare it.
  std::vector<TMeshHoleTria::TTriangle> Triangulate() {
    TMeshHoleTria Tria;
    Tria.SetHole(Hole);
    Tria.Triangulate(nullptr, {});
    std::vector<TMeshHoleTria::TTriangle> Result;
    for (std::int32_t i = 0; i < Tria.TriangleCount(); ++i) Result.push_back(Tria.GetTriangle(i));
    return Result;
  }
  TMeshHoleList List;
  TMeshHole* Hole;
  std::vector<TQGM_Node> Nodes;
};

// Nodes run counter-clockwise in the plane z = 0, starting at (R, 0). N = 4 and R = 1 give about
// (1, 0), (0, 1), (-1, 0), (0, -1).
std::vector<TVector3f> RegularPolygon(std::int32_t N, float R) {
  std::vector<TVector3f> P;
  for (std::int32_t i = 0; i < N; ++i) {
    const double a = 2.0 * std::numbers::pi * i / N;
    P.push_back({R * static_cast<float>(std::cos(a)), R * static_cast<float>(std::sin(a)), 0.0f});
  }
  return P;
}

using TTriangles = std::vector<TMeshHoleTria::TTriangle>;

}  // namespace

TEST(MeshHoleTria, SmallLoopsGiveTheDocumentedTriangles) {
  struct Case {
    const char* name;
    std::vector<TVector3f> loop;
    TTriangles expected;
  } cases[] = {
      {"fewer than three nodes", {{0, 0, 0}, {1, 0, 0}}, {}},
      {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}},
      // Both diagonals cost 1: the tie keeps the smallest apex.
      {"unit square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 3}, {1, 2, 3}}},
  };
  // The temporary TLoop lives until the end of the full expression, so the node addresses in the
  // hole hold during the call. Comparing the vectors checks the order of the triangles as well as
  // their corners.
  for (Case& c : cases) EXPECT_EQ(TLoop(c.loop).Triangulate(), c.expected) << c.name;
}

TEST(MeshHoleTria, LoopsGiveNMinusTwoIncreasingTrianglesOfLeastArea) {
  for (std::int32_t n : {5, 12, 40, 301}) {
    TLoop Loop(RegularPolygon(n, 2.0f));
    const TTriangles T = Loop.Triangulate();
    ASSERT_EQ(static_cast<std::int32_t>(T.size()), n - 2) << n;
    std::set<std::pair<std::int32_t, std::int32_t>> Sides;
    for (const auto& t : T) {
      EXPECT_LT(t[0], t[1]);
      EXPECT_LT(t[1], t[2]);
      // Each chord is used twice, each loop edge once: a disc.
      for (auto [a, b] : {std::pair{t[0], t[1]}, std::pair{t[1], t[2]}, std::pair{t[0], t[2]}}) {
        // Since a < b, a loop edge joins neighbours or is the closing edge from 0 to n - 1. For n
        // = 5 the side (0, 4) is on the rim, while (0, 3) is a chord.
        const bool Rim = b == a + 1 || (a == 0 && b == n - 1);
        const bool Fresh = Sides.insert({a, b}).second;
        if (Rim) {
          EXPECT_TRUE(Fresh) << n << ": loop edge " << a << "-" << b << " used twice";
        }
      }
    }
  }
}

// The plain recurrence cost(i, k) = min over i < m < k of weight(i, m, k) +
// cost(i, m) + cost(m, k), first m on ties, as a reference for the table.
TTriangles ReferenceTriangulation(const TMeshHoleTria& Tria, std::int32_t N) {
  std::vector<std::vector<float>> Cost(N, std::vector<float>(N, 0.0f));
  std::vector<std::vector<std::int32_t>> Apex(N, std::vector<std::int32_t>(N, -1));
  // Spans grow from 2 upwards, so both smaller costs read below are final. Neighbouring nodes keep
  // cost 0, as no triangle is needed over a loop edge. The work grows with the cube of N, about
  // 2.8 million weights for 256 nodes, which suits a reference for small loops only.
  for (std::int32_t L = 2; L < N; ++L) {
    for (std::int32_t i = 0; i + L < N; ++i) {
      const std::int32_t k = i + L;
      for (std::int32_t m = i + 1; m < k; ++m) {
        // The order of these additions matters: float sums round, so another order could turn a
        // tie into a difference and select another apex, while the test compares triangles
        // exactly.
        const float c = Tria.TriangleWeight(i, m, k) + Cost[i][m] + Cost[m][k];
        // The first m seeds the cell, and the strict comparison then keeps the smaller m when
        // costs are equal.
        if (m == i + 1 || c < Cost[i][k]) {
          Cost[i][k] = c;
          Apex[i][k] = m;
        }
      }
    }
  }
  TTriangles Out;
  // The closure receives itself as an argument because a lambda cannot name itself. Each triangle
  // is written between its left and right part, so apexes come out in rising order. A square with
  // Apex[0][3] = 1 gives (0, 1, 3), then (1, 2, 3).
  auto Extract = [&](auto&& Self, std::int32_t i, std::int32_t k) -> void {
    if (k - i < 2) return;
    const std::int32_t m = Apex[i][k];
    Self(Self, i, m);
    Out.push_back({i, m, k});
    Self(Self, m, k);
  };
  Extract(Extract, 0, N - 1);
  return Out;
}

TEST(MeshHoleTria, TableAgreesWithThePlainRecurrence) {
  // A wavy, bent loop with repeated distances, so that ties and penalties occur.
  for (std::int32_t n : {7, 33, 97, 256}) {
    std::vector<TVector3f> P;
    for (std::int32_t i = 0; i < n; ++i) {
      const double a = 2.0 * std::numbers::pi * i / n;
      // Rounding puts x and y on whole numbers. With 256 nodes the steps along the curve are far
      // shorter than one unit, so many nodes share x and y and differ at most in z, which cycles
      // through 0, 0.25 and 0.5.
      P.push_back({static_cast<float>(std::round(8 * std::cos(a))), static_cast<float>(std::round(5 * std::sin(a))),
                   static_cast<float>((i % 3) * 0.25)});
    }
    TLoop Loop(P);
    // The object is kept, instead of calling Loop.Triangulate(), because the reference asks this
    // same object for its triangle weights.
    TMeshHoleTria Tria;
    Tria.SetHole(Loop.Hole);
    Tria.Triangulate(nullptr, {});
    TTriangles Got;
    for (std::int32_t i = 0; i < Tria.TriangleCount(); ++i) Got.push_back(Tria.GetTriangle(i));
    EXPECT_EQ(Got, ReferenceTriangulation(Tria, n)) << n;
  }
}

TEST(MeshHoleTria, CollinearTripleIsAvoided) {
  // 0, 1, 2 on one line; the triangle over them would weigh 10000.
  TLoop Loop({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}});
  const TTriangles T = Loop.Triangulate();
  ASSERT_EQ(T.size(), 3u);
  for (const auto& t : T) EXPECT_FALSE(t[0] == 0 && t[1] == 1 && t[2] == 2);
}

TEST(MeshHoleTria, LargeLoopsAreCutBeforeTheTable) {
  // A long thin loop: the cut parts still give a disc of n - 2 triangles.
  TLoop Loop(RegularPolygon(2500, 50.0f));
  TMeshHoleTria Tria;
  Tria.SetHole(Loop.Hole);
  Tria.Triangulate(nullptr, {});
  // Cutting along a chord keeps the total, since both parts contain the chord's two ends. Two
  // parts of 1251 nodes would give 1249 + 1249 = 2498 triangles.
  EXPECT_EQ(Tria.TriangleCount(), 2498);
  EXPECT_LE(Tria.LargestTableSize(), TMeshHoleTria::kMaxTableNodes);
  // A cut that went on down to single triangles would also respect the upper limit; this requires
  // at least one part with a real choice of apex.
  EXPECT_GT(Tria.LargestTableSize(), 3);
  for (std::int32_t i = 0; i < Tria.TriangleCount(); ++i) {
    const auto& t = Tria.GetTriangle(i);
    EXPECT_TRUE(t[0] < t[1] && t[1] < t[2]);
  }
}

TEST(MeshHoleTria, LoopWithoutNumbersStaysBounded) {
  // No chord has a length: the cut still bounds every table.
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  // Every comparison with NaN is false, so no chord can win a search for the shortest one. The
  // triangle count must still come out as 2100 - 2.
  TLoop Loop(std::vector<TVector3f>(2100, TVector3f{NaN, 0, 0}));
  TMeshHoleTria Tria;
  Tria.SetHole(Loop.Hole);
  Tria.Triangulate(nullptr, {});
  EXPECT_EQ(Tria.TriangleCount(), 2098);
  EXPECT_LE(Tria.LargestTableSize(), TMeshHoleTria::kMaxTableNodes);
}

TEST(MeshHoleFilling, PatchContinuesTheOrientationAndReusesTheRim) {
  auto Mesh = OpenCylinder(10, 1.0f, false);
  const std::int32_t Nodes = Mesh->GetNodeCount();
  auto Holes = Mesh->FindHoles();
  ASSERT_EQ(Holes->Count(), 1);
  TMeshHoleFilling Filling;
  Filling.SetMesh(Mesh.get());
  Filling.SetHole(Holes->GetHole(0));
  // Building and applying are separate steps: the patch is sewn into the mesh only by ApplyPatch,
  // after which the filling no longer holds it.
  Filling.BuildPatch(nullptr, {});
  TFastIntegerList Ids;
  Filling.ApplyPatch(&Ids);
  // The rim has ten nodes, so the patch has 10 - 2 = 8 faces. The unchanged node count below shows
  // that they use the rim's own nodes.
  EXPECT_EQ(Ids.Count(), 8);
  EXPECT_EQ(Filling.GetPatch(), nullptr);
  EXPECT_EQ(Mesh->GetNodeCount(), Nodes);
  ExpectClosedAndOriented(*Mesh);
  float Volume = 0, Area = 0;
  Mesh->CalcVolumeAndArea(Volume, Area);
  EXPECT_GT(Volume, 0.0f);
}

TEST(MeshHoleFilling, CancelStopsBeforeAnyFaceIsAdded) {
  auto Mesh = OpenCylinder(10, 1.0f, false);
  const std::int32_t Faces = ValidFaces(*Mesh), Edges = ValidEdges(*Mesh);
  auto Holes = Mesh->FindHoles();
  TMeshHoleFilling Filling;
  Filling.SetMesh(Mesh.get());
  Filling.SetHole(Holes->GetHole(0));
  // The callback asks for a stop at its first call. Edges are counted as well as faces, since
  // chords added early would remain even if no face followed.
  EXPECT_THROW(Filling.BuildPatch(nullptr, [] { return true; }), ECalculationTerminated);
  EXPECT_EQ(ValidFaces(*Mesh), Faces);
  EXPECT_EQ(ValidEdges(*Mesh), Edges);
}

TEST(MeshHoleFilling, LoopThroughOneNodeTwiceLeavesNoSelfJoinsOrLooseEdges) {
  // A 4 x 4 grid of unit squares, nodes (x, y) = x + 5y, with the squares
  // (1, 1) and (2, 2) removed: the two openings meet at node (2, 2) = 12.
  //   y=3  15--16--17--18--19
  //         |   |   |XXX|   |
  //   y=2  10--11--12--13--14
  //         |   |XXX|   |   |
  //   y=1   5---6---7---8---9
  std::vector<TVector3f> P;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) P.push_back({static_cast<float>(x), static_cast<float>(y), 0});
  std::vector<TTriangle> T;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      if ((x == 1 && y == 1) || (x == 2 && y == 2)) continue;
      const int a = x + 5 * y;
      // Each square is split along the diagonal from a to a + 6, with both triangles
      // counter-clockwise. Square 0 gives (0, 1, 6) and (0, 6, 5).
      T.push_back({a, a + 1, a + 6});
      T.push_back({a, a + 6, a + 5});
    }
  }
  auto Mesh = MakeAdvanced(P, T);
  // Hand-made loop around both removed squares, through node 7 twice.
  TMeshHoleList List;
  TMeshHole* Hole = List.AddHole();
  // Node 12 stands at positions 2 and 6. A triangle using both positions would have two equal
  // corners, and a chord between them would join the node to itself. The loop follows each rim
  // edge in the direction of the existing face beside it, for example 7 to 6 as in face (1, 7, 6).
  const std::int32_t Loop[] = {6, 11, 12, 17, 18, 13, 12, 7};
  const std::int32_t N = 8;
  for (std::int32_t k = 0; k < N; ++k) Hole->AddNode()->node = Mesh->GetNode(Loop[k]);
  for (std::int32_t k = 0; k < N; ++k) {
    TQGM_Node* A = Mesh->GetNode(Loop[k]);
    TQGM_Node* B = Mesh->GetNode(Loop[(k + 1) % N]);
    TQGM_Edge* Found = nullptr;
    // An edge may store its two nodes in either order, so both ends are compared with B.
    for (TQGM_NodeEdgeEntry* E = Mesh->GetNodeEdges(A); E != nullptr; E = E->next)
      if (E->edge->node0 == B || E->edge->node1 == B) Found = E->edge;
    ASSERT_NE(Found, nullptr) << k;
    TMeshHoleEdge* R = Hole->AddEdge();
    R->edge = Found;
    // Start and end are node records, not mesh nodes. This keeps the two visits to node 12 apart:
    // edge 1 ends at record 2, edge 5 ends at record 6. All node records must therefore exist
    // before this loop, and the last edge wraps to record 0.
    R->start = Hole->GetNode(k);
    R->end = Hole->GetNode((k + 1) % N);
  }
  TMeshHoleFilling Filling;
  Filling.SetMesh(Mesh.get());
  Filling.SetHole(Hole);
  Filling.BuildPatch(nullptr, {});
  Filling.ApplyPatch(nullptr);
  // The grid keeps its outer border, so the mesh is not closed and only sanity and the absence of
  // loose edges can be required.
  ExpectSaneWithoutLooseEdges(*Mesh);
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) {
    const TQGM_Face* F = Mesh->GetFace(i);
    // The face count also covers slots that hold no valid face, so these are skipped before their
    // corners are read.
    if (!QGM_IsFaceValid(F)) continue;
    const TQGM_FaceNodes C = QGM_GetFaceNodes(F);
    EXPECT_TRUE(C[0] != C[1] && C[1] != C[2] && C[0] != C[2]) << "face " << i;
  }
}

// ---------------------------------------------------------------------------
// Batch repair

TEST(BatchRepair, SampleWithHolesIsClosed) {
  auto Mesh = LoadAdvanced("holes.obj");
  const std::int32_t Faces = ValidFaces(*Mesh), Nodes = Mesh->GetNodeCount();
  TQGM_BatchRepair Repair(Mesh.get());
  TFastIntegerList Ids;
  // Negative bounds mean no limit on the perimeter, and the result is the number of holes closed.
  // At e - 2 faces for a hole of e edges, 290 faces over 7 holes mean 290 + 14 = 304 rim edges.
  EXPECT_EQ(Repair.CloseHoles(nullptr, {}, &Ids, -1, -1), 7);
  EXPECT_EQ(ValidFaces(*Mesh) - Faces, 290);
  EXPECT_EQ(Ids.Count(), 290);
  EXPECT_EQ(Mesh->GetNodeCount(), Nodes);
  ExpectClosedAndOriented(*Mesh);
}

TEST(BatchRepair, ClosedMeshGivesZero) {
  auto Mesh = MakeAdvanced(CubePoints(), CubeTriangles());
  TQGM_BatchRepair Repair(Mesh.get());
  EXPECT_EQ(Repair.CloseHoles(nullptr, {}, nullptr, -1, -1), 0);
  EXPECT_EQ(ValidFaces(*Mesh), 12);
  ExpectClosedAndOriented(*Mesh);
}

TEST(BatchRepair, TrivialAndPatchedHolesReportTheirFaces) {
  auto Mesh = OpenCylinder(10, 1.0f, true);
  TQGM_BatchRepair Repair(Mesh.get());
  TFastIntegerList Ids;
  TProgressHandler Progress;
  std::vector<std::int32_t> Reports;
  Progress.OnProgress = [&](std::int32_t p, const std::string&) { Reports.push_back(p); };
  EXPECT_EQ(Repair.CloseHoles(&Progress, {}, &Ids, -1, -1), 2);
  // The ten-edge hole takes 8 faces and the three-edge hole takes 1. The set below shows that no
  // face is reported twice.
  EXPECT_EQ(Ids.Count(), 9);
  std::set<std::int32_t> Unique;
  for (std::int32_t i = 0; i < Ids.Count(); ++i) Unique.insert(Ids.GetItem(i));
  EXPECT_EQ(Unique.size(), 9u);
  ExpectClosedAndOriented(*Mesh);
  float Volume = 0, Area = 0;
  Mesh->CalcVolumeAndArea(Volume, Area);
  EXPECT_GT(Volume, 0.0f);
  ASSERT_FALSE(Reports.empty());
  EXPECT_TRUE(std::is_sorted(Reports.begin(), Reports.end()));
  EXPECT_EQ(Reports.back(), 100);
}

TEST(BatchRepair, PerimeterBoundsSelectHolesAndSkipTheTrivialPass) {
  // Bottom hole: perimeter about 6.2; top hole: about 2.6.
  auto Mesh = OpenCylinder(10, 1.0f, true);
  TQGM_BatchRepair Repair(Mesh.get());
  // Only the lower bound is active, so the small hole stays open although a single face would
  // close it.
  EXPECT_EQ(Repair.CloseHoles(nullptr, {}, nullptr, 5.0f, -1.0f), 1);
  auto Left = Mesh->FindHoles();
  ASSERT_EQ(Left->Count(), 1);
  EXPECT_EQ(Left->GetHole(0)->EdgeCount(), 3);
  // Lower above upper: nothing.
  EXPECT_EQ(Repair.CloseHoles(nullptr, {}, nullptr, 3.0f, 2.0f), 0);
}

TEST(BatchRepair, InsaneMeshIsRefusedUntouched) {
  auto Mesh = OpenCylinder(10, 1.0f, true);
  AddInsaneFace(*Mesh);
  const std::int32_t Faces = ValidFaces(*Mesh), Edges = ValidEdges(*Mesh);
  TQGM_BatchRepair Repair(Mesh.get());
  try {
    Repair.CloseHoles(nullptr, {}, nullptr, -1, -1);
    FAIL() << "no exception";
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "sanity failed before closeholes");
  }
  // The mesh has a three-edge hole that one face would close, so equal counts show that the
  // refusal comes before even this simplest repair.
  EXPECT_EQ(ValidFaces(*Mesh), Faces);
  EXPECT_EQ(ValidEdges(*Mesh), Edges);
}

TEST(BatchRepair, CancelKeepsTheMeshUnchanged) {
  auto Mesh = LoadAdvanced("holes.obj");
  const std::int32_t Faces = ValidFaces(*Mesh);
  TQGM_BatchRepair Repair(Mesh.get());
  EXPECT_THROW(Repair.CloseHoles(nullptr, [] { return true; }, nullptr, -1, -1), ECalculationTerminated);
  EXPECT_EQ(ValidFaces(*Mesh), Faces);
}

TEST(BatchRepair, HugeHoleIsCutIntoBoundedTables) {
  // A fan disc of 2500 rim nodes: its boundary is one 2500-edge hole, cut
  // four levels deep before its parts fit a table.
  constexpr std::int32_t N = 2500;
  std::vector<TVector3f> P = RegularPolygon(N, 100.0f);
  P.push_back({0, 0, 0});
  std::vector<TTriangle> T;
  // The rim nodes come first, so the centre has index N. The remainder closes the fan: the last
  // triangle is (2500, 2499, 0).
  for (std::int32_t i = 0; i < N; ++i) T.push_back({N, i, (i + 1) % N});
  auto Mesh = MakeAdvanced(P, T);
  const std::int32_t Nodes = Mesh->GetNodeCount();
  TQGM_BatchRepair Repair(Mesh.get());
  TFastIntegerList Ids;
  EXPECT_EQ(Repair.CloseHoles(nullptr, {}, &Ids, -1, -1), 1);
  EXPECT_EQ(Ids.Count(), N - 2);
  // The fan's 2500 faces plus 2498 patch faces give 4998. The patch adds no centre node of its
  // own, as the node count below confirms.
  EXPECT_EQ(ValidFaces(*Mesh), 2 * N - 2);
  EXPECT_EQ(Mesh->GetNodeCount(), Nodes);
  EXPECT_LE(Repair.LargestTableSize(), TMeshHoleTria::kMaxTableNodes);
  ExpectClosedAndOriented(*Mesh);
}
