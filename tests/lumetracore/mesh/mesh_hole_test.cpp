// Hole lists: pools, selections and the splitting into simple loops.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "mesh_test_support.h"

namespace {

// Mesh nodes named by letters; a hole is a string of them in loop order.
struct NodeSet {
  // Holes compare mesh nodes by address, so one array per case gives each letter a fixed identity
  // and makes the way back from pointer to letter possible.
  TQGM_Node Nodes[26] = {};
  // Valid for the letters a to z only; anything else would point outside the array.
  TQGM_Node* operator[](char c) { return &Nodes[c - 'a']; }
};

// Builds a closed loop in two passes. A repeated letter gets a new hole node each time, but all of
// them point to the same mesh node, and that is the repeat which splitting looks for.
TMeshHole* MakeLoop(TMeshHoleList& List, NodeSet& Nodes, const std::string& Loop) {
  TMeshHole* Hole = List.AddHole();
  for (char c : Loop) {
    TMeshHoleNode* N = Hole->AddNode();
    N->node = Nodes[c];
    Hole->AddEdge()->start = N;
  }
  for (std::int32_t k = 0; k < Hole->EdgeCount(); ++k) {
    // The ends are set in a second pass because the next node does not exist during the first. The
    // remainder ties the last edge back to node 0.
    Hole->GetEdge(k)->end = Hole->GetNode((k + 1) % Hole->NodeCount());
  }
  return Hole;
}

std::string LoopText(const TMeshHole* Hole, NodeSet& Nodes) {
  std::string Text;
  for (std::int32_t k = 0; k < Hole->NodeCount(); ++k) {
    // The distance from the slot of 'a' gives the letter back, for example 2 for 'c'.
    Text += static_cast<char>('a' + (Hole->GetNode(k)->node - Nodes['a']));
  }
  return Text;
}

// The rule for each loop, before and after splitting: edge k runs from node k to node k + 1, and
// the last edge returns to node 0. The assertion leaves only this helper, not the calling test.
void ExpectLoopLinks(const TMeshHole* Hole) {
  ASSERT_EQ(Hole->NodeCount(), Hole->EdgeCount());
  for (std::int32_t k = 0; k < Hole->EdgeCount(); ++k) {
    EXPECT_EQ(Hole->GetEdge(k)->start, Hole->GetNode(k));
    EXPECT_EQ(Hole->GetEdge(k)->end, Hole->GetNode((k + 1) % Hole->NodeCount()));
  }
}

TEST(MeshHoles, SplitHolesIntoSimpleLoops) {
  struct Case {
    const char* loop;
    std::vector<std::string> holes;  // after splitting, in list order
    bool failed;
  };
  // In the wrapped case the x stands at positions 2 and 5. The part between gives xef, and the
  // rest is read on from the second x past the end: x, a, b, then c, d.
  const Case Cases[] = {
      {"abcdef", {"abcdef"}, false},           // simple: unchanged
      {"xabxcd", {"xcd", "xab"}, false},       // figure eight
      {"xaxbxc", {"xc", "xa", "xb"}, false},   // a node passed three times
      {"abxcdxef", {"abxef", "xcd"}, false},   // the repeat not at the start
      {"xaybxcyd", {"xaybxcyd"}, true},        // interleaved repeats: no simple cut
      {"cdxefxab", {"xabcd", "xef"}, false},   // the cut loop wraps around
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.loop);
    NodeSet Nodes;
    TMeshHoleList List;
    MakeLoop(List, Nodes, C.loop);
    List.SplitHoles(nullptr);
    ASSERT_EQ(List.Count(), static_cast<std::int32_t>(C.holes.size()));
    std::size_t Edges = 0;
    for (std::int32_t h = 0; h < List.Count(); ++h) {
      const TMeshHole* Hole = List.GetHole(h);
      ExpectLoopLinks(Hole);
      // Splitting hands edges from one loop to another without adding or losing any: xaxbxc has 6,
      // and its three loops have 2 each.
      Edges += static_cast<std::size_t>(Hole->EdgeCount());
      // Each loop may start anywhere: compare rotations.
      const std::string Got = LoopText(Hole, Nodes);
      const std::string Want = C.holes[static_cast<std::size_t>(h)];
      // A rotation of a text is found in the text written twice: abx lies in xabxab. A shorter
      // piece would be found too, so the lengths are compared as well.
      EXPECT_NE((Want + Want).find(Got), std::string::npos) << Got << " vs " << Want;
      EXPECT_EQ(Got.size(), Want.size());
      EXPECT_EQ(Hole->SplitFailed, C.failed && h == 0);
    }
    EXPECT_EQ(Edges, std::string(C.loop).size());
  }
}

TEST(MeshHoles, HolesMeetingAtNodesAreSeparated) {
  struct Case {
    std::vector<std::string> loops;
    std::vector<std::string> holes;  // after splitting, in list order
  };
  const Case Cases[] = {
      {{"abcdef"}, {"abcdef"}},                          // nothing shared: unchanged
      {{"xab", "xcd"}, {"xab", "xcd"}},                  // one shared node
      {{"xaybxcyd"}, {"xayd", "xcyb"}},                  // interleaved repeats
      {{"efg", "xayb", "xcyd"}, {"efg", "xayd", "xcyb"}},  // two loops through x and y
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.loops[0]);
    NodeSet Nodes;
    TMeshHoleList List;
    std::size_t Edges = 0;
    for (const std::string& Loop : C.loops) {
      MakeLoop(List, Nodes, Loop);
      Edges += Loop.size();
    }
    List.SplitHoles(nullptr);
    // Runs on the result of SplitHoles, which leaves xaybxcyd whole and marked as failed. This
    // step recuts where two nodes are shared: xayb and xcyd swap their tails behind y and become
    // xayd and xcyb. A single shared node, as in xab and xcd, is left alone.
    List.SplitAtSharedNodes(nullptr);
    ASSERT_EQ(List.Count(), static_cast<std::int32_t>(C.holes.size()));
    for (std::int32_t h = 0; h < List.Count(); ++h) {
      const TMeshHole* Hole = List.GetHole(h);
      ExpectLoopLinks(Hole);
      Edges -= static_cast<std::size_t>(Hole->EdgeCount());
      const std::string Got = LoopText(Hole, Nodes);
      const std::string Want = C.holes[static_cast<std::size_t>(h)];
      EXPECT_NE((Want + Want).find(Got), std::string::npos) << Got << " vs " << Want;
      EXPECT_EQ(Got.size(), Want.size());
      // The mark that SplitHoles left on the interleaved loop must be gone once the loop has been
      // separated.
      EXPECT_FALSE(Hole->SplitFailed);
    }
    EXPECT_EQ(Edges, 0u);
  }
}

TEST(MeshHoles, SplittingPollsTheCancelCheck) {
  NodeSet Nodes;
  TMeshHoleList List;
  MakeLoop(List, Nodes, "xaxbxc");
  std::int32_t Polls = 0;
  // The check answers true from the fifth poll on, so the splitting has to ask at least five times
  // for this small loop.
  EXPECT_THROW(List.SplitHoles([&] { return ++Polls > 4; }), ECalculationTerminated);
  EXPECT_GE(List.Count(), 1);
  // Cancelling may leave the work half done, but each loop in the list must still be properly
  // closed.
  for (std::int32_t h = 0; h < List.Count(); ++h) ExpectLoopLinks(List.GetHole(h));
}

TEST(MeshHoles, PoolsGrowInBlocksAndOutliveDeletedHoles) {
  TMeshHoleList List;
  TMeshHole* Hole = List.AddHole();
  TMeshHoleNode* First = Hole->AddNode();
  // Together with the first node this makes 1025 records, one more than a block holds, so a second
  // block is needed.
  for (std::int32_t i = 1; i < TMeshHoleList::kBlockSize + 1; ++i) Hole->AddNode();
  EXPECT_EQ(List.NodeRecordCapacity(), 2 * TMeshHoleList::kBlockSize);
  // The first record keeps its address when the pool grows, which lets holes and edges hold plain
  // pointers to records.
  EXPECT_EQ(List.GetNodeRecord(0), First);
  EXPECT_EQ(List.GetNodeRecord(1024)->index, 1024);
  EXPECT_THROW(List.GetNodeRecord(2048), EAssertionFailed);
  EXPECT_THROW(List.GetEdgeRecord(0), EAssertionFailed);
  List.DeleteHole(0);
  EXPECT_EQ(List.Count(), 0);
  // Deleting a hole drops its list of records, not the records themselves; their memory stays with
  // the hole list.
  EXPECT_EQ(List.NodeRecordCount(), 1025);
  EXPECT_EQ(First->index, 0);  // still owned by the pool
  EXPECT_THROW(TMeshHole(nullptr), EAssertionFailed);
}

TEST(MeshHoles, RemovingRecordsFromAHole) {
  TMeshHoleList List;
  TMeshHole* Hole = List.AddHole();
  TMeshHoleNode* A = Hole->AddNode();
  TMeshHoleNode* B = Hole->AddNode();
  Hole->AddNode(A);
  // The hole lists A, B, A at this point. Removing A takes out its first occurrence alone, which
  // leaves B, A.
  Hole->RemoveNode(A);
  ASSERT_EQ(Hole->NodeCount(), 2);
  EXPECT_EQ(Hole->GetNode(0), B);
  EXPECT_EQ(Hole->GetNode(1), A);
  Hole->AddEdge();
  Hole->AddEdge();
  Hole->DeleteEdge(0);
  EXPECT_EQ(Hole->EdgeCount(), 1);
  // The index is the record's place in the pool, not in the hole, so it stays 1 although the edge
  // is now at position 0.
  EXPECT_EQ(Hole->GetEdge(0)->index, 1);
}

TEST(MeshHoles, InsideSelectionLooksAtTheFacesAlongTheHole) {
  TQGM_BasicMesh Mesh;
  std::vector<TTriangle> Open = CubeTriangles();
  // Leaving out two neighbouring triangles opens the cube and gives a single hole.
  Open.erase(Open.begin() + 2, Open.begin() + 4);
  AddTriangles(Mesh, CubePoints(), Open);
  auto Holes = Mesh.FindHoles(nullptr);
  ASSERT_EQ(Holes->Count(), 1);
  const TMeshHole* Hole = Holes->GetHole(0);
  TPackedBitArray Selection(static_cast<std::uint32_t>(Mesh.GetFaceCount()));
  for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i) Selection.SetBit(static_cast<std::uint32_t>(i), true);
  EXPECT_TRUE(Hole->IsInsideSelection(&Selection));
  // A border edge has one face, held in face0. Deselecting the face beside one edge is enough to
  // put the whole hole outside the selection.
  const TQGM_Face* Next = Hole->GetEdge(2)->edge->face0;
  Selection.SetBit(static_cast<std::uint32_t>(Next->index), false);
  EXPECT_FALSE(Hole->IsInsideSelection(&Selection));
  TMeshHoleList Empty;
  // A hole without edges has no face that could be unselected, so the answer is true for any
  // selection.
  EXPECT_TRUE(Empty.AddHole()->IsInsideSelection(&Selection));
  EXPECT_THROW(Hole->IsInsideSelection(nullptr), EAssertionFailed);
}

}  // namespace
