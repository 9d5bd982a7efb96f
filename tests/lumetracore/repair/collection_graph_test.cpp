// Triangle collection graph, triangulation topology and component lists.
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_TB_SceneBuilderRecords.h"
#include "Unit_TB_TriangleCollectionGraph.h"
#include "Unit_TB_TriangulationTopology.h"
#include "Unit_TB_WindingNumberComponent.h"
#include "Unit_TB_WrapComponent.h"
#include "tb_test_support.h"

namespace {

// Every edge: both planes set, different normals, both ends on both planes.
void ExpectCompleteEdges(const TTriangleCollectionGraph& G) {
  // The loop below dereferences both planes of an edge without a null check, so an incomplete
  // graph has to end the helper here. A fatal assertion leaves this helper alone; the calling test
  // carries on after it.
  ASSERT_TRUE(G.IsComplete());
  for (std::int32_t i = 0; i < G.EdgeCount(); ++i) {
    const TTriangleCollectionEdge* E = G.GetEdge(i);
    EXPECT_EQ(E->Index, i);
    // The ends are kept in ascending node index, not in the direction a triangle walks the edge.
    // Two triangles that run along a shared edge in opposite directions can therefore meet in one
    // record.
    EXPECT_LT(E->NodeA->Index, E->NodeB->Index);
    for (const TTriangleCollectionPlane* P : {E->FirstPlane, E->SecondPlane}) {
      EXPECT_TRUE(TTB_PlaneIsNormalized(P->Plane));
      EXPECT_TRUE(TTB_PointOnPlane(P->Plane, E->NodeA->Position));
      EXPECT_TRUE(TTB_PointOnPlane(P->Plane, E->NodeB->Position));
    }
  }
}

// Linear search by position. NodeA and NodeB are ordered by node index, which the caller doesn't
// know, so both ways round are tried. The result is null if no edge joins the two points, so
// callers assert on it before use.
TTriangleCollectionEdge* FindEdge(const TTriangleCollectionGraph& G, const TInt32Vector& A, const TInt32Vector& B) {
  for (std::int32_t i = 0; i < G.EdgeCount(); ++i) {
    TTriangleCollectionEdge* E = G.GetEdge(i);
    if ((E->NodeA->Position == A && E->NodeB->Position == B) || (E->NodeA->Position == B && E->NodeB->Position == A))
      return E;
  }
  return nullptr;
}

TEST(TriangleCollectionGraph, EdgeBetweenTwoPlanesKeepsThem) {
  // A fold along the x axis: one triangle in z = 0, one in y = 0.
  TTriangleCollectionGraph G;
  const TTB_Triangle Floor = MakeTriangle({0, 0, 0}, {10, 0, 0}, {0, 10, 0});
  // Wall runs along the fold from (10,0,0) to (0,0,0), against the direction of Floor, so the
  // shared edge has to be recognised whichever way it is walked.
  const TTB_Triangle Wall = MakeTriangle({10, 0, 0}, {0, 0, 0}, {0, 0, 10});
  G.AddTriangle(&Floor, nullptr, 0);
  G.AddTriangle(&Wall, nullptr, 1);
  // Two triangles with two corners and one edge in common: 3 + 3 - 2 = 4 nodes and 3 + 3 - 1 = 5
  // edges.
  EXPECT_EQ(G.NodeCount(), 4);
  EXPECT_EQ(G.EdgeCount(), 5);
  EXPECT_EQ(G.PlaneCount(), 2);
  TTriangleCollectionEdge* Fold = FindEdge(G, {0, 0, 0}, {10, 0, 0});
  ASSERT_NE(Fold, nullptr);
  // The planes fill the slots in the order the triangles were added: the first triangle gives
  // FirstPlane, and the next one with a different plane gives SecondPlane.
  EXPECT_EQ(Fold->FirstPlane, G.GetTriangle(0)->Plane);
  EXPECT_EQ(Fold->SecondPlane, G.GetTriangle(1)->Plane);
  EXPECT_FALSE(G.IsComplete());  // the four border edges have one plane
  G.CompleteEdges();
  // Completion may fill empty slots but must not replace a plane that came from a triangle, so the
  // fold still has the planes of its two triangles.
  EXPECT_EQ(Fold->FirstPlane, G.GetTriangle(0)->Plane);
  EXPECT_EQ(Fold->SecondPlane, G.GetTriangle(1)->Plane);
  ExpectCompleteEdges(G);
  // The border edges can't be completed from Floor and Wall alone, so new planes must appear. Just
  // the growth is checked, not a number.
  EXPECT_GT(G.PlaneCount(), 2);
}

TEST(TriangleCollectionGraph, CoplanarEdgeGetsAnExtraPlane) {
  // Two triangles of the square (0,0)-(10,10) in z = 0, sharing the diagonal.
  TTriangleCollectionGraph G;
  const TTB_Triangle Lower = MakeTriangle({0, 0, 0}, {10, 0, 0}, {0, 10, 0});
  const TTB_Triangle Upper = MakeTriangle({10, 0, 0}, {10, 10, 0}, {0, 10, 0});
  G.AddTriangle(&Lower, nullptr, 0);
  G.AddTriangle(&Upper, nullptr, 1);
  EXPECT_EQ(G.PlaneCount(), 1);
  TTriangleCollectionEdge* Diagonal = FindEdge(G, {10, 0, 0}, {0, 10, 0});
  ASSERT_NE(Diagonal, nullptr);
  // Both triangles lie in z = 0 and share one plane record. The second triangle therefore brings
  // no different plane to the diagonal, and the slot stays null until CompleteEdges fills it.
  EXPECT_EQ(Diagonal->SecondPlane, nullptr);
  G.CompleteEdges();
  ExpectCompleteEdges(G);
  // The extra plane leans towards +z: it holds the raised midpoint (5, 5, 10).
  EXPECT_TRUE(TTB_PointOnPlane(Diagonal->SecondPlane->Plane, {5, 5, 10}));
  // Completing again changes nothing.
  const std::int32_t Planes = G.PlaneCount();
  G.CompleteEdges();
  EXPECT_EQ(G.PlaneCount(), Planes);
}

TEST(TriangleCollectionGraph, RepeatedTrianglesAndSharedCornersMerge) {
  TTriangleCollectionGraph G;
  const TTB_Triangle T = MakeTriangle({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, 7, 8, 9);
  // The same three positions, starting at another corner and carrying other numbers. Nodes have to
  // be matched by position, since a match by number would give six of them.
  const TTB_Triangle Again = MakeTriangle({4, 0, 0}, {0, 4, 0}, {0, 0, 0}, 11, 12, 13);  // reversed roles
  const TTB_Triangle Other = MakeTriangle({0, 0, 0}, {0, 0, 4}, {4, 0, 0}, 20, 21, 22);
  int Data = 0;
  G.AddTriangle(&T, &Data, 5);
  G.AddTriangle(&Again, nullptr, 6);
  EXPECT_EQ(G.NodeCount(), 3);
  EXPECT_EQ(G.PlaneCount(), 1);
  EXPECT_EQ(G.EdgeCount(), 3);
  // Triangles are not merged: each call makes its own record with its own Data and Value, even
  // where nodes, edges and plane all exist already.
  EXPECT_EQ(G.TriangleCount(), 2);
  G.AddTriangle(&Other, nullptr, 7);
  // Two corners of Other are known, so (0,0,4) is the one new node.
  EXPECT_EQ(G.NodeCount(), 4);
  // A corner shared under two numbers keeps the first as tag.
  for (std::int32_t i = 0; i < G.NodeCount(); ++i) {
    const TTriangleCollectionNode* N = G.GetNode(i);
    EXPECT_EQ(N->Index, i);
    // The origin arrives as number 7, then 13, then 20, and the tag stays 7.
    if (N->Position == TInt32Vector{0, 0, 0}) {
      EXPECT_EQ(N->Tag, 7);
    }
    if (N->Position == TInt32Vector{4, 0, 0}) {
      EXPECT_EQ(N->Tag, 8);
    }
    if (N->Position == TInt32Vector{0, 0, 4}) {
      EXPECT_EQ(N->Tag, 21);
    }
  }
  EXPECT_EQ(G.GetTriangle(0)->Data, &Data);
  EXPECT_EQ(G.GetTriangle(0)->Value, 5);
  EXPECT_EQ(G.GetTriangle(2)->Value, 7);
  // Valid triangle indices are 0 to 2 here. An index past the end or below zero gives null instead
  // of an error.
  EXPECT_EQ(G.GetTriangle(3), nullptr);
  EXPECT_EQ(G.GetNode(-1), nullptr);
  // T and Again share plane 0, so the plane of Other, the third triangle, is the second plane
  // record.
  EXPECT_EQ(G.GetPlane(1), G.GetTriangle(2)->Plane);
}

// Node, plane, edge and triangle records side by side, by index.
void ExpectSameGraph(const TTriangleCollectionGraph& A, const TTriangleCollectionGraph& B) {
  // The counts are fatal checks because the loops run to the counts of A and dereference the
  // records of B at the same indices.
  ASSERT_EQ(A.NodeCount(), B.NodeCount());
  ASSERT_EQ(A.PlaneCount(), B.PlaneCount());
  ASSERT_EQ(A.EdgeCount(), B.EdgeCount());
  ASSERT_EQ(A.TriangleCount(), B.TriangleCount());
  for (std::int32_t i = 0; i < A.NodeCount(); ++i) {
    EXPECT_EQ(A.GetNode(i)->Position, B.GetNode(i)->Position) << "node " << i;
    EXPECT_EQ(A.GetNode(i)->Tag, B.GetNode(i)->Tag) << "node " << i;
  }
  for (std::int32_t i = 0; i < A.PlaneCount(); ++i) {
    // Each graph has its own plane records, so the values are compared; the pointers would differ
    // even for equal graphs.
    EXPECT_EQ(A.GetPlane(i)->Plane.Normal, B.GetPlane(i)->Plane.Normal) << "plane " << i;
    EXPECT_EQ(A.GetPlane(i)->Plane.D, B.GetPlane(i)->Plane.D) << "plane " << i;
  }
  // Turns a pointer into one graph into a number that can be compared with the other graph. Record
  // indices start at 0, so -1 for null can't be mistaken for a record, and a missing second plane
  // matches just another missing one.
  auto index = [](const auto* R) { return R == nullptr ? -1 : R->Index; };
  for (std::int32_t i = 0; i < A.EdgeCount(); ++i) {
    const TTriangleCollectionEdge *E = A.GetEdge(i), *F = B.GetEdge(i);
    EXPECT_EQ(index(E->NodeA), index(F->NodeA)) << "edge " << i;
    EXPECT_EQ(index(E->NodeB), index(F->NodeB)) << "edge " << i;
    EXPECT_EQ(index(E->FirstPlane), index(F->FirstPlane)) << "edge " << i;
    EXPECT_EQ(index(E->SecondPlane), index(F->SecondPlane)) << "edge " << i;
  }
  for (std::int32_t i = 0; i < A.TriangleCount(); ++i) {
    const TTriangleCollectionTriangle *T = A.GetTriangle(i), *U = B.GetTriangle(i);
    EXPECT_EQ(index(T->Plane), index(U->Plane)) << "triangle " << i;
    // Compared slot by slot: the same three edges in another order count as a difference.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(index(T->Edges[k]), index(U->Edges[k])) << "triangle " << i;
    // Data is compared as an address, so both graphs must have been given the same pointer for a
    // triangle.
    EXPECT_EQ(T->Data, U->Data);
    EXPECT_EQ(T->Value, U->Value);
  }
}

TEST(TriangleCollectionGraph, TrianglesAddedTogetherGiveTheGraphOfOneByOne) {
  // A closed tetrahedron, a fold onto one of its faces and a flat pair;
  // vertex numbers shared by different positions, one position under
  // several numbers, and numbers outside the range given (negative, too
  // large).
  const TInt32Vector P[] = {{0, 0, 0}, {40, 0, 0}, {0, 40, 0}, {0, 0, 40}, {40, 40, 0}, {-40, 0, 0}, {-40, -40, 0}};
  // p picks the position out of P, and v is the vertex number passed along with it. Keeping them
  // apart lets one position appear under several numbers and one number at several positions.
  struct Corner {
    int p;
    std::int32_t v;
  };
  const std::array<Corner, 3> Triangles[] = {
      {{{0, 0}, {2, 2}, {1, 1}}}, {{{0, 0}, {1, 1}, {3, 3}}},   {{{1, 1}, {2, 2}, {3, 3}}},
      {{{0, 0}, {3, 3}, {2, 2}}}, {{{1, 1}, {4, 4}, {2, 2}}},   // the fold's plane is the base's
      {{{0, 4}, {5, 5}, {6, 1}}},                                // numbers 4 and 1 at other positions
      {{{0, 7}, {2, 9}, {5, -3}}}, {{{5, 99}, {6, 2}, {0, 0}}},  // number 2 again elsewhere
  };
  std::vector<TTB_Triangle> corners;
  for (const auto& T : Triangles)
    corners.push_back(MakeTriangle(P[T[0].p], P[T[1].p], P[T[2].p], T[0].v, T[1].v, T[2].v));
  std::vector<TTB_Plane> planes;
  // AddTriangles takes the plane of a triangle as part of its input, while AddTriangle is given
  // corners alone. Both lists are filled completely before the next loop takes addresses of their
  // elements, because a growing vector would move them and leave the inputs dangling.
  for (const TTB_Triangle& T : corners) planes.push_back(TTB_PlaneFromTriangle(&T));
  // The values don't matter; each element lends its triangle a distinct address.
  int data[std::size(Triangles)] = {};

  TTriangleCollectionGraph OneByOne, Together;
  std::vector<TTriangleCollectionGraph::TInput> inputs;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    OneByOne.AddTriangle(&corners[i], &data[i], static_cast<std::int32_t>(10 + i));
    inputs.push_back({&corners[i], &planes[i], &data[i], static_cast<std::int32_t>(10 + i)});
  }
  Together.AddTriangles(inputs, 8);
  // Compared once with the second planes of the outer edges of the flat parts still missing, and
  // again after completion, so that a difference made while adding shows up before completion can
  // build on it.
  ExpectSameGraph(OneByOne, Together);
  OneByOne.CompleteEdges();
  Together.CompleteEdges();
  ExpectSameGraph(OneByOne, Together);
  ExpectCompleteEdges(Together);
}

TEST(SceneBuilderRecords, RecordsKeepTheirPlaceAcrossBlocks) {
  // Across the first two block boundaries (1024 and 2048 records).
  TTB_RecordBlocks<std::array<std::int32_t, 5>> Records;
  EXPECT_EQ(Records.Count(), 0);
  EXPECT_EQ(Records.Get(0), nullptr);
  std::vector<std::array<std::int32_t, 5>*> Made;
  // 2049 is 2 * 1024 + 1, so the last record is alone in the third block.
  for (std::int32_t i = 0; i < 2049; ++i) {
    auto* R = Records.New();
    *R = {i, -i, i, -i, i};
    Made.push_back(R);
  }
  EXPECT_EQ(Records.Count(), 2049);
  for (std::int32_t i : {0, 1, 1023, 1024, 1025, 2047, 2048}) {
    // Made holds the addresses handed out at creation. Finding the same ones at the end shows that
    // later growth doesn't move earlier records, which the graph's pointers between records would
    // need.
    EXPECT_EQ(Records.Get(i), Made[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ((*Records.Get(i))[3], -i) << i;
  }
  // Records 1022 and 1023, the last two of the first block, are neighbours in memory. Both sides
  // point one past the block's end, which may be compared but not dereferenced.
  EXPECT_EQ(Made[1023] + 1, Made[1022] + 2);
  EXPECT_EQ(Records.Get(-1), nullptr);
  EXPECT_EQ(Records.Get(2049), nullptr);
}

TEST(TriangleCollectionGraph, TriangleNodesFollowTheCornerOrder) {
  // All six orders of the same three corners.
  const std::vector<std::array<TInt32Vector, 3>> Orders = {
      {{{0, 0, 0}, {6, 0, 0}, {0, 6, 0}}}, {{{6, 0, 0}, {0, 0, 0}, {0, 6, 0}}}, {{{0, 6, 0}, {6, 0, 0}, {0, 0, 0}}},
      {{{0, 0, 0}, {0, 6, 0}, {6, 0, 0}}}, {{{6, 0, 0}, {0, 6, 0}, {0, 0, 0}}}, {{{0, 6, 0}, {0, 0, 0}, {6, 0, 0}}},
  };
  TTriangleCollectionGraph G;
  for (const auto& C : Orders) {
    const TTB_Triangle T = MakeTriangle(C[0], C[1], C[2]);
    const TTriangleCollectionTriangle* R = G.AddTriangle(&T, nullptr, 0);
    TTriangleCollectionNode *N0, *N1, *N2;
    // The nodes get their indices from the first triangle, and the edges keep their ends by index.
    // Reading NodeA and NodeB of the edges in turn would therefore give the wrong corner order for
    // some of the later triangles.
    TTriangleCollectionGraph::TriangleNodes(R, N0, N1, N2);
    EXPECT_EQ(N0->Position, C[0]);
    EXPECT_EQ(N1->Position, C[1]);
    EXPECT_EQ(N2->Position, C[2]);
  }
}

TEST(TriangleCollectionGraph, BadTrianglesRaiseCodes) {
  TTriangleCollectionGraph G;
  ExpectTBError(5, [&] { G.AddTriangle(nullptr, nullptr, 0); });
  const TTB_Triangle Collinear = MakeTriangle({0, 0, 0}, {1, 1, 1}, {3, 3, 3});
  ExpectTBError(1, [&] { G.AddTriangle(&Collinear, nullptr, 0); });
  // One edge is 40000 long, beyond the limit of 32000 for a triangle edge. It raises the same code
  // as three corners on a line, which define no plane.
  const TTB_Triangle Long = MakeTriangle({0, 0, 0}, {40000, 0, 0}, {0, 1, 0});
  ExpectTBError(1, [&] { G.AddTriangle(&Long, nullptr, 0); });
  // A rejected triangle must leave nothing behind, so it has to be checked before any of its nodes
  // are made.
  EXPECT_EQ(G.NodeCount(), 0);
  EXPECT_EQ(G.TriangleCount(), 0);
}

// ---------------------------------------------------------------------------
// A small triangulation standing in for the boolean triangulation.
class TStandInTriangulation : public TTB_TriangulationRecordSource {
 public:
  // The vectors get their final size in the initializer list, so pointers between records stay
  // valid. A copy of the object would have records that point into the original. Edge numbers in
  // Faces are used unchecked and must be in range; node numbers in Edges may be bad on purpose.
  TStandInTriangulation(std::int32_t NodeCount, const std::vector<std::array<std::int32_t, 2>>& Edges,
                        const std::vector<std::array<std::int32_t, 3>>& Faces)
      : _nodes(static_cast<std::size_t>(NodeCount)), _edges(Edges.size()), _faces(Faces.size()) {
    for (std::int32_t i = 0; i < NodeCount; ++i) _nodes[i].Index = i;
    for (std::size_t e = 0; e < Edges.size(); ++e) {
      _edges[e].Index = static_cast<std::int32_t>(e);
      for (int j = 0; j < 2; ++j) _edges[e].Nodes[j] = NodeRecord(Edges[e][j]);
    }
    for (std::size_t f = 0; f < Faces.size(); ++f) {
      _faces[f].Index = static_cast<std::int32_t>(f);
      for (int j = 0; j < 3; ++j) _faces[f].Edges[j] = &_edges[static_cast<std::size_t>(Faces[f][j])];
    }
  }
  std::int32_t GetNodeCount() const override { return static_cast<std::int32_t>(_nodes.size()); }
  std::int32_t GetEdgeCount() const override { return static_cast<std::int32_t>(_edges.size()); }
  std::int32_t GetFaceCount() const override { return static_cast<std::int32_t>(_faces.size()); }
  PTB_TriangulationEdge GetEdge(std::int32_t I) const override {
    // The interface hands out pointers to mutable records from const methods, so the const that
    // the method puts on the elements is cast away. The index isn't checked.
    return const_cast<TTB_TriangulationEdge*>(&_edges[static_cast<std::size_t>(I)]);
  }
  PTB_TriangulationFace GetFace(std::int32_t I) const override {
    return const_cast<TTB_TriangulationFace*>(&_faces[static_cast<std::size_t>(I)]);
  }

  // A node outside the node list (its index is out of range) for bad input.
  TTB_TriangulationNode Stray{};

 private:
  // A bad number gives a record that can be read but has an index out of range, rather than a null
  // pointer. There is one Stray for the whole object, so it holds the last bad number asked for.
  PTB_TriangulationNode NodeRecord(std::int32_t I) {
    if (I >= 0 && I < static_cast<std::int32_t>(_nodes.size())) return &_nodes[static_cast<std::size_t>(I)];
    Stray.Index = I;
    return &Stray;
  }
  std::vector<TTB_TriangulationNode> _nodes;
  std::vector<TTB_TriangulationEdge> _edges;
  std::vector<TTB_TriangulationFace> _faces;
};

// Serves both kinds of list: the requires test picks Face or Edge when the template is compiled. A
// null link is an empty list and gives an empty vector.
template <class TLink>
std::vector<std::int32_t> ListIndices(TLink* Link) {
  std::vector<std::int32_t> R;
  for (; Link; Link = Link->Next) {
    if constexpr (requires { Link->Face; })
      R.push_back(Link->Face->Index);
    else
      R.push_back(Link->Edge->Index);
  }
  return R;
}

TEST(TriangulationTopology, ListsRunFromTheHighestIndexDown) {
  // A square 0-1-2-3 split along 2-0: faces (e0, e1, e2) and (e2, e3, e4).
  const TStandInTriangulation T(4, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 0}}, {{0, 1, 2}, {2, 3, 4}});
  const TTB_TriangulationTopology Topology(&T);
  using V = std::vector<std::int32_t>;
  // Edge 2 is the diagonal, the one edge in both faces.
  EXPECT_EQ(ListIndices(Topology.FacesOfEdge(2)), (V{1, 0}));
  EXPECT_EQ(ListIndices(Topology.FacesOfEdge(0)), (V{0}));
  EXPECT_EQ(ListIndices(Topology.FacesOfEdge(4)), (V{1}));
  // Node 0 is an end of e0 (0-1), e2 (2-0) and e4 (3-0), whichever end it is.
  EXPECT_EQ(ListIndices(Topology.EdgesOfNode(0)), (V{4, 2, 0}));
  EXPECT_EQ(ListIndices(Topology.EdgesOfNode(2)), (V{3, 2, 1}));
  EXPECT_EQ(ListIndices(Topology.EdgesOfNode(3)), (V{4, 3}));
  // There are edges 0 to 4 and nodes 0 to 3. A bad index raises instead of returning null, because
  // null already stands for an edge without faces.
  EXPECT_THROW(Topology.FacesOfEdge(5), EAssertionFailed);
  EXPECT_THROW(Topology.FacesOfEdge(-1), EAssertionFailed);
  EXPECT_THROW(Topology.EdgesOfNode(4), EAssertionFailed);
}

TEST(TriangulationTopology, EmptyFaceListsAndBadRecords) {
  const TStandInTriangulation NoFaces(3, {{0, 1}, {1, 2}}, {});
  const TTB_TriangulationTopology Topology(&NoFaces);
  EXPECT_EQ(Topology.FacesOfEdge(0), nullptr);
  EXPECT_EQ(Topology.FacesOfEdge(1), nullptr);
  EXPECT_EQ(Topology.EdgesOfNode(0)->Edge->Index, 0);
  const TStandInTriangulation StrayNode(2, {{0, 5}}, {});
  // The edge names node 5 where just 0 and 1 exist. The error comes while the topology is built,
  // before any list is asked for.
  EXPECT_THROW(TTB_TriangulationTopology{&StrayNode}, EAssertionFailed);
  EXPECT_THROW(TTB_TriangulationTopology{nullptr}, EAssertionFailed);
}

// Runs the same checks on either list type. A list keeps components, numbered in the order of Add,
// and a table from face index to component number whose size is fixed by the constructor.
template <class TList>
void CheckComponentList() {
  TTB_TriangulationFace Faces[2]{};
  TList List(3);
  EXPECT_EQ(List.Count(), 0);
  // An entry that was never set reads as 0, which is also the index of the first component, so the
  // value alone doesn't tell the two apart.
  EXPECT_EQ(List.ComponentOf(2), 0);
  auto* First = List.Add(&Faces[0]);
  auto* Second = List.Add(&Faces[1]);
  EXPECT_EQ(First->Index, 0);
  EXPECT_EQ(Second->Index, 1);
  EXPECT_EQ(Second->Face, &Faces[1]);
  EXPECT_EQ(List.Get(1), Second);
  EXPECT_EQ(List.Count(), 2);
  List.SetComponentOf(2, 1);
  EXPECT_EQ(List.ComponentOf(2), 1);
  EXPECT_THROW(List.ComponentOf(3), EAssertionFailed);
  EXPECT_THROW(List.SetComponentOf(-1, 0), EAssertionFailed);  // would write outside the array
  EXPECT_THROW(List.Add(nullptr), EAssertionFailed);
  EXPECT_THROW(List.Get(2), EAssertionFailed);
  TList Empty(0);
  // The constructor's size limits the face table and not the number of components: a list for no
  // faces still takes one.
  Empty.Add(&Faces[0]);
  EXPECT_EQ(Empty.Count(), 1);
  EXPECT_THROW(Empty.ComponentOf(0), EAssertionFailed);
  EXPECT_THROW(TList(-1), EAssertionFailed);
}

TEST(ComponentLists, NumberComponentsAndFaces) {
  CheckComponentList<TTB_WrapComponentList>();
  CheckComponentList<TTB_WindingNumberComponentList>();
  TTB_TriangulationFace Face{};
  TTB_WrapComponent Wrap(0, &Face);
  EXPECT_FALSE(Wrap.HasDepth());
  Wrap.Depth = 2;
  EXPECT_TRUE(Wrap.HasDepth());
  Wrap.Depth = -1;
  // A negative depth isn't read as "no depth"; it raises.
  EXPECT_THROW(Wrap.HasDepth(), EAssertionFailed);
  TTB_WindingNumberComponent Winding(0, &Face);
  EXPECT_FALSE(Winding.IsDone());
  Winding.MarkDone();
  EXPECT_TRUE(Winding.IsDone());
}

}  // namespace
