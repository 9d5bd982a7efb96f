// The record store: blocks, shells, holes, orientation, copies and the hash.
#include <gtest/gtest.h>

#include <string>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_Hex.h"
#include "mesh_test_support.h"

namespace {

// Turns the 16-byte geometry digest into 32 upper-case hex characters, high half of each byte
// first, so a byte of 248 reads "F8". Comparing text lets an expected digest stand in a test as a
// plain literal.
std::string Hash(TQGM_BasicMesh& Mesh) {
  unsigned char Digest[16];
  Mesh.CalcGeometryHash(Digest);
  static const char* Digits = "0123456789ABCDEF";
  std::string Text;
  for (unsigned char B : Digest) {
    Text += Digits[B >> 4];
    Text += Digits[B & 15];
  }
  return Text;
}

TEST(BasicMesh, RecordsNeverMoveWhileTheMeshGrows) {
  TQGM_BasicMesh Mesh;
  TQGM_Node* First = Mesh.AddNode();
  // The loop starts at 1 because First is already record 0, so 3 * 512 + 7 = 1543 nodes exist
  // afterwards. Growth passes three block borders, where one array that reallocates would leave
  // First dangling.
  for (std::int32_t i = 1; i < 3 * TQGM_BasicMesh::kBlockSize + 7; ++i) Mesh.AddNode();
  EXPECT_EQ(Mesh.GetNode(0), First);
  EXPECT_EQ(Mesh.GetNode(1500)->tag, 1500);
  // Memory is counted in whole blocks: 1543 nodes occupy four blocks of 512 records, although the
  // last block holds just 7.
  EXPECT_EQ(Mesh.GetMemorySize(), 4 * 512 * static_cast<std::int64_t>(sizeof(TQGM_Node)));
  // One index lies below the range, one is the first unused slot inside the allocated fourth block
  // (1543), and one lies past the allocated blocks (2048). The middle one shows that the check
  // goes by record count, not by capacity.
  for (const std::int32_t Bad : {-1, Mesh.GetNodeCount(), 4 * 512}) {
    EXPECT_THROW(Mesh.GetNode(Bad), EGeneralException) << Bad;
  }
  EXPECT_THROW(Mesh.GetFace(0), EGeneralException);
  EXPECT_THROW(Mesh.AddEdge(First, nullptr), EAssertionFailed);
}

TEST(BasicMesh, ThirdFaceOnAnEdgeIsRefused) {
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, TetraPoints(), {{0, 1, 2}, {1, 0, 3}});
  TQGM_Edge* Shared = Mesh.GetEdge(0);
  ASSERT_EQ(QGM_GetEdgeFaceCount(Shared), 2);
  // An edge has two face slots, face0 and face1, and here both are taken. The refused link must
  // leave them alone: unlinking face 1 afterwards then frees one slot and the count is 1.
  EXPECT_THROW(Mesh.LinkFaceToEdge(Mesh.GetFace(0), Shared), EAssertionFailed);
  Mesh.UnlinkFaceFromEdge(Mesh.GetFace(1), Shared);
  EXPECT_EQ(QGM_GetEdgeFaceCount(Shared), 1);
}

TEST(BasicMesh, GeometryHashOfTheTetrahedron) {
  TQGM_BasicMesh Mesh;
  AddTetraByRecords(Mesh);
  // A literal digest pins the result byte for byte, so a change in how the hash rounds, orders or
  // mixes its input shows up here.
  EXPECT_EQ(Hash(Mesh), "F8D328846AB345D7FB01A06764D193D8");
  TQGM_BasicMesh Reversed;
  AddTetraByRecords(Reversed, {0, 0, 0}, true);
  EXPECT_EQ(Hash(Reversed), "4977D64C4FEBB2614324E48793E9FBBF");

  // Faces and tags do not count; positions do.
  Mesh.InvertAllFaces();
  Mesh.SetAllFaceTags(17);
  EXPECT_EQ(Hash(Mesh), "F8D328846AB345D7FB01A06764D193D8");
  TQGM_BasicMesh Moved;
  AddTetraByRecords(Moved, {0, 0, 1e-4f});
  EXPECT_NE(Hash(Moved), Hash(Mesh));

  TQGM_BasicMesh NoFaces;
  // C++ does not fix which AddNode argument runs first, so node1 may be record 0 or record 1.
  // Either way the edge gets length 1, and without a face the digest is still all zeros.
  NoFaces.AddEdge(NoFaces.AddNode(), NoFaces.AddNode())->node1->x = 1;
  EXPECT_EQ(Hash(NoFaces), std::string(32, '0'));
}

TEST(BasicMesh, GeometryHashSurvivesNonFiniteAndHugeCoordinates) {
  const float Values[] = {std::nanf(""), INFINITY, -INFINITY, 3e38f, -3e38f, 1e14f, 21474.84f};
  std::string Previous;
  for (const float V : Values) {
    TQGM_BasicMesh Mesh;
    AddTetraByRecords(Mesh);
    // Converting a float to an integer type that cannot hold it is undefined in C++, and NaN has
    // no integer value, so a hash that goes through integers needs a rule for such coordinates.
    Mesh.GetNode(1)->x = V;
    const std::string H = Hash(Mesh);
    EXPECT_EQ(H.size(), 32u);
    EXPECT_EQ(H, Hash(Mesh)) << V;  // deterministic
  }
  // NaN and the infinities land on one fixed value.
  TQGM_BasicMesh A;
  TQGM_BasicMesh B;
  AddTetraByRecords(A);
  AddTetraByRecords(B);
  A.GetNode(1)->x = std::nanf("");
  B.GetNode(1)->x = INFINITY;
  EXPECT_EQ(Hash(A), Hash(B));
}

TEST(BasicMesh, TwoTetrahedraAreTwoShells) {
  TQGM_BasicMesh Mesh;
  AddTetraByRecords(Mesh);
  AddTetraByRecords(Mesh, {5, 0, 0});
  EXPECT_TRUE(Mesh.IsModified());
  // The shell queries refresh the face tags as a side effect and clear the modified state. Shell i
  // uses tag 2i + 1 for one orientation and 2i + 2 for the opposite one: faces 0 to 3 get 1, faces
  // 4 to 7 get 3, and the flipped face 6 below gets 4.
  ASSERT_EQ(Mesh.GetShellCount(), 2);
  EXPECT_EQ(Mesh.GetShellSeedFace(0), Mesh.GetFace(0));
  EXPECT_EQ(Mesh.GetShellSeedFace(1), Mesh.GetFace(4));
  for (std::int32_t i = 0; i < 8; ++i) EXPECT_EQ(Mesh.GetFace(i)->tag, i < 4 ? 1 : 3) << i;
  EXPECT_FALSE(Mesh.IsModified());
  EXPECT_THROW(Mesh.GetShellSeedFace(2), EAssertionFailed);

  // A flipped face falls into the opposite class of its shell.
  Mesh.InvertFace(Mesh.GetFace(6));
  EXPECT_EQ(Mesh.GetShellCount(), 2);
  EXPECT_EQ(Mesh.GetFace(6)->tag, 4);
  EXPECT_EQ(Mesh.GetFace(7)->tag, 3);

  // The corner indices count from the points passed in this call, not from the start of the mesh;
  // otherwise this triangle would lie on the first tetrahedron instead of forming a third shell.
  AddTriangles(Mesh, {{9, 9, 9}, {10, 9, 9}, {9, 10, 9}}, {{0, 1, 2}});
  EXPECT_EQ(Mesh.GetShellCount(), 3);
}

TEST(BasicMesh, TrianglesSharingOnlyANodeAreTwoShells) {
  TQGM_BasicMesh Mesh;
  // Both triangles use node 0 but have no edge in common. Shells grow across edges, so touching in
  // a point does not join them.
  AddTriangles(Mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 4}});
  EXPECT_EQ(Mesh.GetShellCount(), 2);
}

// Checks that edge k runs from node k to node k + 1 and that the last edge returns to node 0. The
// record edge may be stored in either direction, so its ends are tested only for touching the loop
// nodes.
void ExpectClosedLoop(const TMeshHole* Hole) {
  const std::int32_t N = Hole->EdgeCount();
  ASSERT_EQ(Hole->NodeCount(), N);
  for (std::int32_t k = 0; k < N; ++k) {
    const TMeshHoleEdge* E = Hole->GetEdge(k);
    EXPECT_EQ(E->start, Hole->GetNode(k));
    EXPECT_EQ(E->end, Hole->GetNode((k + 1) % N));
    EXPECT_TRUE(QGM_EdgeTouchesNode(E->edge, E->start->node));
    EXPECT_TRUE(QGM_EdgeTouchesNode(E->edge, E->end->node));
    EXPECT_EQ(QGM_GetEdgeFaceCount(E->edge), 1);
  }
}

TEST(BasicMesh, CubeWithoutOneSideHasOneHoleOfFourEdges) {
  TQGM_BasicMesh Mesh;
  std::vector<TTriangle> Open = CubeTriangles();
  // The erased range is half open, so triangles 2 and 3 go and ten remain.
  Open.erase(Open.begin() + 2, Open.begin() + 4);  // the top
  AddTriangles(Mesh, CubePoints(), Open);
  auto Holes = Mesh.FindHoles(nullptr);
  ASSERT_EQ(Holes->Count(), 1);
  const TMeshHole* Hole = Holes->GetHole(0);
  ASSERT_EQ(Hole->EdgeCount(), 4);
  ExpectClosedLoop(Hole);
  for (std::int32_t k = 0; k < 4; ++k) EXPECT_EQ(Hole->GetNode(k)->node->z, 1.0f);
  // The loop runs against the faces along it, as a closing face would.
  for (std::int32_t k = 0; k < 4; ++k) {
    const TMeshHoleEdge* E = Hole->GetEdge(k);
    const TQGM_Face* F = E->edge->face0 != nullptr ? E->edge->face0 : E->edge->face1;
    // The first half is true when the face runs the edge from node0 to node1, the second when the
    // loop does. Equal answers mean the same direction, whether both are true or both false, and
    // so a correct loop gives unequal ones.
    const bool FaceRunsStartToEnd = QGM_NextEdgeTouches(F, E->edge, E->edge->node1) == (E->start->node == E->edge->node0);
    EXPECT_FALSE(FaceRunsStartToEnd) << k;
  }
  // The loop ends with the first border edge in index order.
  std::int32_t FirstBorder = -1;
  for (std::int32_t i = 0; i < Mesh.GetEdgeCount() && FirstBorder < 0; ++i) {
    if (QGM_GetEdgeFaceCount(Mesh.GetEdge(i)) == 1) FirstBorder = i;
  }
  EXPECT_EQ(Hole->GetEdge(3)->edge->index, FirstBorder);

  TQGM_BasicMesh Closed;
  AddTriangles(Closed, CubePoints(), CubeTriangles());
  EXPECT_EQ(Closed.FindHoles(nullptr)->Count(), 0);

  EXPECT_THROW(Mesh.FindHoles([] { return true; }), ECalculationTerminated);
  std::int32_t Polls = 0;
  // A callback that returns true cancels the search, as the line above shows. This one just
  // counts: the incremented value is never below 0, so it returns false each time.
  Mesh.FindHoles([&] { return ++Polls < 0; });
  EXPECT_EQ(Polls, 2);  // once at the start, once at edge 0 (fewer than 100 edges)
}

TEST(BasicMesh, TwoSeparateHolesAndTaggedBorderLoops) {
  // A square strip of 2 x 1 quads: one outer border of 6 edges.
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
               {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}});
  auto Holes = Mesh.FindHoles(nullptr);
  ASSERT_EQ(Holes->Count(), 1);
  EXPECT_EQ(Holes->GetHole(0)->EdgeCount(), 6);
  ExpectClosedLoop(Holes->GetHole(0));

  // The region of the left two faces, bounded by its 4 edges.
  Mesh.SetAllFaceTags(0);
  Mesh.GetFace(0)->tag = 5;
  Mesh.GetFace(1)->tag = 5;
  std::vector<TQGM_Edge*> Border;
  for (std::int32_t i = 0; i < Mesh.GetEdgeCount(); ++i) {
    TQGM_Edge* E = Mesh.GetEdge(i);
    const bool In0 = E->face0 != nullptr && E->face0->tag == 5;
    const bool In1 = E->face1 != nullptr && E->face1->tag == 5;
    // An edge bounds the region when exactly one side carries tag 5. The diagonal 0-4 has both
    // sides tagged and drops out, while the inner edge 1-4 counts, which gives 4 edges.
    if (In0 != In1) Border.push_back(E);
  }
  ASSERT_EQ(Border.size(), 4u);
  auto Loops = Mesh.TraceTaggedBorderLoops(5, Border);
  ASSERT_EQ(Loops->Count(), 1);
  EXPECT_EQ(Loops->GetHole(0)->EdgeCount(), 4);
  // Tracing overwrites the tags of the border edges it is given, so a caller cannot keep its own
  // edge tags across the call.
  for (TQGM_Edge* E : Border) EXPECT_EQ(E->tag, 11);
}

TEST(BasicMesh, BrokenBorderIsAClearErrorNotAHang) {
  // A fan of faces around node 0 whose ring closes on itself through an
  // edge that claims the same face twice.
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {{0, 1, 2}, {0, 2, 3}});
  TQGM_Edge* Outer = Mesh.GetEdge(0);  // (0, 1), a border edge
  // The slot is written directly, past LinkFaceToEdge, so the edge counts as closed although
  // nothing lies on its other side. A border walk can no longer pass here and has to stop with an
  // error.
  Outer->face1 = Outer->face0;         // now "two faces", both the same
  Mesh.GetEdge(Mesh.GetEdgeCount() - 1)->face1 = Mesh.GetFace(1);
  EXPECT_THROW(Mesh.FindHoles(nullptr), EGeneralException);
}

TEST(BasicMesh, OrientFacesConsistentlyFlipsTheSmallerSide) {
  struct Case {
    const char* name;
    float farX;  // the second face's far corner
    std::int32_t flippedFace;
  };
  // Face 0 has area 0.5 and face 1 has |2 * farX - 1| / 2. A farX of 3 gives 2.5, so face 0 is
  // flipped; a farX of 1 gives a tie at 0.5, and the later face is flipped.
  const Case Cases[] = {{"second face smaller", 0.5f, 1}, {"first face smaller", 3.0f, 0}, {"equal areas", 1.0f, 1}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.name);
    TQGM_BasicMesh Mesh;
    // Face 0 (0,1,2) with normal +z; face 1 (1,2,3) also running 1 -> 2: a conflict.
    AddTriangles(Mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {C.farX, C.farX, 0}}, {{0, 1, 2}, {1, 2, 3}});
    ASSERT_TRUE(Mesh.HasOrientationConflict());
    const TVector3f Before[2] = {QGM_GetFaceNormal(Mesh.GetFace(0)), QGM_GetFaceNormal(Mesh.GetFace(1))};
    Mesh.OrientFacesConsistently(nullptr);
    EXPECT_FALSE(Mesh.HasOrientationConflict());
    for (std::int32_t f = 0; f < 2; ++f) {
      const float Expected = f == C.flippedFace ? -Before[f][2] : Before[f][2];
      EXPECT_FLOAT_EQ(QGM_GetFaceNormal(Mesh.GetFace(f))[2], Expected) << f;
    }
  }
  // With a selection that forbids the face, nothing flips.
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 0.5f, 0}}, {{0, 1, 2}, {1, 2, 3}});
  TPackedBitArray Selection(2);
  // The selection holds one bit per face. Face 1 is the one that would be flipped, but just bit 0
  // is set, so the conflict has to remain.
  Selection.SetBit(0, true);
  Mesh.OrientFacesConsistently(&Selection);
  EXPECT_TRUE(Mesh.HasOrientationConflict());
}

TEST(BasicMesh, MoebiusStripIsLeftAlone) {
  // The five-vertex Moebius strip: triangles (i, i+1, i+2) mod 5.
  std::vector<TVector3f> Points;
  for (int i = 0; i < 5; ++i) Points.push_back({std::cos(i * 1.2566f), std::sin(i * 1.2566f), (i % 2) * 0.3f});
  TQGM_BasicMesh Mesh;
  // Each triangle runs its shared edge in the same direction as the next one, for example 1 to 2
  // in the first two. Flipping every other face would cure that in an even ring, but not in a ring
  // of five.
  AddTriangles(Mesh, Points, {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 0}, {4, 0, 1}});
  std::vector<TQGM_Edge*> Before;
  for (std::int32_t i = 0; i < 5; ++i) Before.push_back(Mesh.GetFace(i)->edge0);
  Mesh.OrientFacesConsistently(nullptr);
  for (std::int32_t i = 0; i < 5; ++i) EXPECT_EQ(Mesh.GetFace(i)->edge0, Before[static_cast<std::size_t>(i)]) << i;
}

TEST(BasicMesh, ExactCopyKeepsDeletedRecordsAtTheirIndices) {
  TQGM_BasicMesh Source;
  AddTriangles(Source, CubePoints(), CubeTriangles());
  TQGM_Face* Gone = Source.GetFace(3);
  // The three edges must let go of the face before its own edge pointers are replaced, or they
  // would go on counting a deleted face. The record itself stays at index 3, marked by the
  // deleted-edge sentinel.
  for (std::int32_t k = 0; k < 3; ++k) Source.UnlinkFaceFromEdge(Gone, QGM_GetFaceEdge(Gone, k));
  Gone->edge0 = Gone->edge1 = Gone->edge2 = QGM_DeletedEdge();
  TQGM_Edge* Lost = Source.AddEdge(Source.GetNode(0), Source.GetNode(6));
  Lost->node0 = Lost->node1 = QGM_DeletedNode();
  Source.GetFace(5)->tag = 77;
  Source.GetEdge(2)->tag = 33;

  auto Copy = TQGM_BasicMesh::CreateExactCopy(&Source);
  ASSERT_EQ(Copy->GetFaceCount(), Source.GetFaceCount());
  ASSERT_EQ(Copy->GetEdgeCount(), Source.GetEdgeCount());
  EXPECT_FALSE(QGM_IsFaceValid(Copy->GetFace(3)));
  EXPECT_FALSE(QGM_IsEdgeValid(Copy->GetEdge(Lost->index)));
  EXPECT_EQ(Copy->GetFace(5)->tag, 77);
  EXPECT_EQ(Copy->GetEdge(2)->tag, 33);
  ExpectLinked(*Copy);
  unsigned char A[16];
  unsigned char B[16];
  Source.CalcGeometryHash(A);
  Copy->CalcGeometryHash(B);
  EXPECT_EQ(0, std::memcmp(A, B, 16));

  // The compacting copy drops them.
  auto Compact = TQGM_BasicMesh::CreateFromMesh(&Source);
  EXPECT_EQ(Compact->GetFaceCount(), 11);
  EXPECT_FALSE(Compact->HasDeletedFaces());

  // An exact copy requires each node's tag to equal its index, as AddNode sets it. One tag that
  // differs is enough to be refused.
  Source.GetNode(2)->tag = 5;
  EXPECT_THROW(TQGM_BasicMesh::CreateExactCopy(&Source), EAssertionFailed);
}

TEST(BasicMesh, TaggedFacesCopyCarriesBackReferences) {
  TQGM_BasicMesh Source;
  AddTriangles(Source, CubePoints(), CubeTriangles());
  Source.SetAllFaceTags(0);
  for (std::int32_t i : {4, 5, 9}) Source.GetFace(i)->tag = 1;
  TQGM_BasicMesh Target;
  const TMMatrix Move = TMMatrix::CreateTranslation(0, 0, 10);
  Source.CopyTaggedFacesTo(&Target, 1, &Move);
  ASSERT_EQ(Target.GetFaceCount(), 3);
  // In the target, face and edge tags hold the index of the source record they came from, which is
  // how the loop below finds the source edge.
  EXPECT_EQ(Target.GetFace(0)->tag, 4);
  EXPECT_EQ(Target.GetFace(1)->tag, 5);
  EXPECT_EQ(Target.GetFace(2)->tag, 9);
  for (std::int32_t i = 0; i < Target.GetEdgeCount(); ++i) {
    const TQGM_Edge* E = Target.GetEdge(i);
    const TQGM_Edge* S = Source.GetEdge(E->tag);
    EXPECT_FLOAT_EQ(E->node0->x, S->node0->x) << i;
    EXPECT_FLOAT_EQ(E->node0->z, S->node0->z + 10) << i;
  }
  EXPECT_EQ(Target.GetNodeCount(), 7);  // nodes 0, 1, 5, 4 and 2, 7, 6
  ExpectLinked(Target);
}

TEST(BasicMesh, JoinFacesAtCommonEdgeMergesTwinBorderEdges) {
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  // A second face over its own copy of edge (1, 2).
  TQGM_Node* Far = Mesh.AddNode();
  Far->x = 1;
  Far->y = 1;
  // Twin runs from 2 to 1, against face 0, which runs from 1 to 2. After the join the two faces
  // therefore agree in orientation; the older edge survives and B is moved over to it.
  TQGM_Edge* Twin = Mesh.AddEdge(Mesh.GetNode(2), Mesh.GetNode(1));
  TQGM_Face* B = Mesh.AddFace(Twin, Mesh.AddEdge(Mesh.GetNode(1), Far), Mesh.AddEdge(Far, Mesh.GetNode(2)));
  Mesh.JoinFacesAtCommonEdge(Mesh.GetFace(0), B);
  EXPECT_FALSE(QGM_IsEdgeValid(Twin));
  EXPECT_EQ(QGM_GetEdgeFaceCount(Mesh.GetEdge(1)), 2);
  EXPECT_EQ(B->edge0, Mesh.GetEdge(1));
  EXPECT_FALSE(Mesh.HasOrientationConflict());
  EXPECT_EQ(Mesh.GetShellCount(), 1);
  // Nothing left to join: no change.
  Mesh.JoinFacesAtCommonEdge(Mesh.GetFace(0), B);
  EXPECT_EQ(QGM_GetEdgeFaceCount(Mesh.GetEdge(1)), 2);
}

TEST(BasicMesh, StreamWritersAreNotAvailableYet) {
  TQGM_BasicMesh Mesh;
  AddTetraByRecords(Mesh);
  // Each call passes a null stream and must end in EGeneralException, not in a null access.
  EXPECT_THROW(Mesh.SaveToStream(nullptr, nullptr), EGeneralException);
  EXPECT_THROW(Mesh.SaveToQCMStream(nullptr, false, nullptr), EGeneralException);
  EXPECT_THROW(Mesh.SaveToSTLStream(nullptr, nullptr, nullptr, false), EGeneralException);
}

}  // namespace
