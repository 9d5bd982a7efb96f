/*
 * Merges integer triangles into a graph that stores each distinct node, plane and edge once. A
 * triangle first gets its three nodes by position, then its plane and edges by hash lookup, and
 * last each edge takes the plane as its first or second one. AddTriangle does this for one
 * triangle, AddTriangles in passes over a whole batch with the same numbering. CompleteEdges
 * belongs after the last triangle, because it fills the second planes still open. The hash tables
 * hold record indices, while the records point at one another directly.
 */
#include "Unit_TB_TriangleCollectionGraph.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_ParallelBlocks.h"
#include "Unit_TB_Exception.h"

namespace {

constexpr const char* kUnit = "Unit_TB_TriangleCollectionGraph";

// Mixes a 64-bit value into a running hash (splitmix64 finaliser).
std::uint64_t Mix(std::uint64_t H, std::uint64_t V) {
  std::uint64_t X = H ^ (V + 0x9e3779b97f4a7c15ull + (H << 6) + (H >> 2));
  X = (X ^ (X >> 30)) * 0xbf58476d1ce4e5b9ull;
  X = (X ^ (X >> 27)) * 0x94d049bb133111ebull;
  return X ^ (X >> 31);
}

std::uint64_t HashVector(const TInt32Vector& P) {
  std::uint64_t H = 0;
  for (std::int32_t C : P) H = Mix(H, static_cast<std::uint32_t>(C));
  return H;
}

std::uint64_t PlaneHash(const TTB_Plane& P) { return Mix(HashVector(P.Normal), static_cast<std::uint64_t>(P.D)); }

// Depends on the order of A and B, so callers pass the smaller node index first.
std::uint64_t EdgeHash(std::int32_t A, std::int32_t B) {
  return Mix(static_cast<std::uint32_t>(A), static_cast<std::uint32_t>(B));
}

std::uint64_t HashOfPlane(const TTriangleCollectionPlane* P) { return PlaneHash(P->Plane); }

// Smallest power of two, from 16 up, that leaves the table at most half full: 8 entries give 16
// slots, 9 give 32, 1000 give 2048. A power of two lets a mask replace the modulo when probing.
std::size_t TableSizeFor(std::size_t Entries) {
  std::size_t Wanted = 16;
  while (Wanted < 2 * Entries) Wanted *= 2;
  return Wanted;
}

}  // namespace

// Assigning wipes the slots, so this may only run on an empty table. A table that is already large
// enough is left alone.
void TTriangleCollectionGraph::TRecordTable::Reserve(std::size_t Entries) {
  const std::size_t Wanted = TableSizeFor(Entries);
  if (Wanted > Slots.size()) Slots.assign(Wanted, TSlot{0, -1});
  LUM_ASSERT(Count == 0, kUnit);
}

void TTriangleCollectionGraph::TEdgeTable::Reserve(std::size_t Entries) {
  const std::size_t Wanted = TableSizeFor(Entries);
  if (Wanted > Slots.size()) Slots.assign(Wanted, TEdgeSlot{0, 0, -1});
  LUM_ASSERT(Count == 0, kUnit);
}

// Doubles the table, or starts it at 16 slots, and rehashes each used slot from the node indices
// it stores, without reading an edge record. Count stays, since the entries are the same.
void TTriangleCollectionGraph::TEdgeTable::Grow() {
  std::vector<TEdgeSlot> Old(Slots.empty() ? 16 : 2 * Slots.size(), TEdgeSlot{0, 0, -1});
  Old.swap(Slots);
  const std::size_t Mask = Slots.size() - 1;
  for (const TEdgeSlot& S : Old) {
    if (S.Record < 0) continue;
    std::size_t i = static_cast<std::size_t>(EdgeHash(S.A, S.B)) & Mask;
    while (Slots[i].Record >= 0) i = (i + 1) & Mask;
    Slots[i] = S;
  }
}

// Probes from the home slot until it meets an equal record or an empty slot, where Make creates
// the record. Growth comes first and keeps at least half the slots empty, so the probe ends: with
// 16 slots the 8th entry still fits (2 * 8 = 16), the 9th doubles the table to 32.
template <typename TRecord, typename TSame, typename TMake>
TRecord* TTriangleCollectionGraph::FindOrAdd(TRecordTable& Table, const TTB_RecordBlocks<TRecord>& Records,
                                            std::uint64_t Hash, const TSame& Same, const TMake& Make,
                                            std::uint64_t (*HashOf)(const TRecord*)) {
  // The table's home slots take the low bits of the hash, the check the high.
  if (2 * (Table.Count + 1) > Table.Slots.size()) {
    std::vector<TSlot> Old(Table.Slots.empty() ? 16 : 2 * Table.Slots.size(), TSlot{0, -1});
    Old.swap(Table.Slots);
    const std::size_t Mask = Table.Slots.size() - 1;
    for (const TSlot& S : Old) {
      if (S.Record < 0) continue;
      // A slot keeps only the upper 32 bits of its hash, while the home slot needs the lower ones:
      // the hash is worked out again from the record.
      std::size_t i = static_cast<std::size_t>(HashOf(Records.Get(S.Record))) & Mask;
      while (Table.Slots[i].Record >= 0) i = (i + 1) & Mask;
      Table.Slots[i] = S;
    }
  }
  const std::size_t Mask = Table.Slots.size() - 1;
  const auto Check = static_cast<std::uint32_t>(Hash >> 32);
  for (std::size_t i = static_cast<std::size_t>(Hash) & Mask;; i = (i + 1) & Mask) {
    TSlot& Slot = Table.Slots[i];
    if (Slot.Record < 0) {
      TRecord* Record = Make();
      // Make must have set Index by now. It adds a record but leaves the table alone, so the Slot
      // reference still holds.
      Slot = TSlot{Check, Record->Index};
      ++Table.Count;
      return Record;
    }
    if (Slot.Check != Check) continue;
    TRecord* Record = Records.Get(Slot.Record);
    if (Same(Record)) return Record;
  }
}

TTriangleCollectionGraph::TTriangleCollectionGraph() = default;

TTriangleCollectionGraph::~TTriangleCollectionGraph() = default;

// A closed mesh of n triangles has 3n / 2 edges, about n / 2 nodes and at most n triangle planes:
// 1000 triangles ask for room for 501 nodes, 1000 planes and 1501 edges. The emptiness tests
// matter, as sizing the plane or edge table wipes it.
void TTriangleCollectionGraph::Reserve(std::int32_t TriangleCount) {
  if (TriangleCount <= 0) return;
  const auto n = static_cast<std::size_t>(TriangleCount);
  if (_nodes.Count() == 0) _nodeMap.Reserve(n / 2 + 1);
  if (_planeTable.Count == 0) _planeTable.Reserve(n);
  if (_edgeTable.Count == 0) _edgeTable.Reserve(n + n / 2 + 1);
}

TTriangleCollectionNode* TTriangleCollectionGraph::GetNode(std::int32_t Index) const {
  return _nodes.Get(Index);
}

TTriangleCollectionPlane* TTriangleCollectionGraph::GetPlane(std::int32_t Index) const {
  return _planes.Get(Index);
}

TTriangleCollectionEdge* TTriangleCollectionGraph::GetEdge(std::int32_t Index) const {
  return _edges.Get(Index);
}

TTriangleCollectionTriangle* TTriangleCollectionGraph::GetTriangle(std::int32_t Index) const {
  return _triangles.Get(Index);
}

// The first corner at a position fixes the node's Tag; a later corner there gets the same node and
// its own tag is dropped. New already counts the record, hence Count() - 1 as the index.
TTriangleCollectionNode* TTriangleCollectionGraph::FindOrAddNode(const TInt32Vector& Position, std::int32_t Tag) {
  auto [Slot, Added] = _nodeMap.TryEmplace(Position, nullptr);
  if (!Added) return *Slot;
  TTriangleCollectionNode* Node = _nodes.New();
  *Node = TTriangleCollectionNode{Position, _nodes.Count() - 1, Tag};
  *Slot = Node;
  return Node;
}

TTriangleCollectionPlane* TTriangleCollectionGraph::FindOrAddPlane(const TTB_Plane& Plane) {
  // Planes come from TTB_PlaneFromTriangle, which checks their normal form.
  return FindOrAdd<TTriangleCollectionPlane>(
      _planeTable, _planes, PlaneHash(Plane),
      [&](const TTriangleCollectionPlane* P) { return P->Plane.Normal == Plane.Normal && P->Plane.D == Plane.D; },
      [&] {
        TTriangleCollectionPlane* Record = _planes.New();
        *Record = TTriangleCollectionPlane{Plane, _planes.Count() - 1};
        return Record;
      },
      &HashOfPlane);
}

// Swaps the ends into index order, so 7-3 and 3-7 find the same edge. Equal ends raise 4 before
// any lookup.
TTriangleCollectionEdge* TTriangleCollectionGraph::FindOrAddEdge(TTriangleCollectionNode* A,
                                                                 TTriangleCollectionNode* B) {
  if (A == nullptr || B == nullptr) throw ETBException(5);
  if (A == B) throw ETBException(4);
  if (B->Index < A->Index) std::swap(A, B);
  return FindOrAddOrderedEdge(A, B, A->Index, B->Index, EdgeHash(A->Index, B->Index));
}

// Edges are told apart by their two node indices alone. Growth happens before the probe, so an
// empty slot exists and the slots do not move while one is in use.
TTriangleCollectionEdge* TTriangleCollectionGraph::FindOrAddOrderedEdge(TTriangleCollectionNode* A,
                                                                        TTriangleCollectionNode* B,
                                                                        std::int32_t a, std::int32_t b,
                                                                        std::uint64_t Hash) {
  if (2 * (_edgeTable.Count + 1) > _edgeTable.Slots.size()) _edgeTable.Grow();
  const std::size_t Mask = _edgeTable.Slots.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(Hash) & Mask;; i = (i + 1) & Mask) {
    TEdgeSlot& Slot = _edgeTable.Slots[i];
    if (Slot.Record < 0) {
      TTriangleCollectionEdge* Edge = _edges.New();
      *Edge = TTriangleCollectionEdge{A, B, _edges.Count() - 1, nullptr, nullptr};
      Slot = TEdgeSlot{a, b, Edge->Index};
      ++_edgeTable.Count;
      return Edge;
    }
    if (Slot.A == a && Slot.B == b) return GetEdge(Slot.Record);
  }
}

// The first plane is taken as it is, the second only if its normal differs, and further ones are
// ignored. On a cube side cut into two triangles the diagonal meets the same plane twice, so
// SecondPlane stays null until CompleteEdges.
void TTriangleCollectionGraph::AttachPlane(TTriangleCollectionEdge* Edge, TTriangleCollectionPlane* Plane) {
  if (Edge == nullptr || Plane == nullptr) throw ETBException(5);
  if (!TTB_PointOnPlane(Plane->Plane, Edge->NodeA->Position) || !TTB_PointOnPlane(Plane->Plane, Edge->NodeB->Position))
    throw ETBException(6);
  if (Edge->FirstPlane == nullptr) {
    LUM_ASSERT(Edge->SecondPlane == nullptr, kUnit);
    Edge->FirstPlane = Plane;
  } else if (Edge->SecondPlane == nullptr && !TTB_PlanesHaveSameNormal(&Plane->Plane, &Edge->FirstPlane->Plane)) {
    Edge->SecondPlane = Plane;
  }
}

TTriangleCollectionTriangle* TTriangleCollectionGraph::AddTriangle(const TTB_Triangle* Triangle, void* Data,
                                                                   std::int32_t Value) {
  if (Triangle == nullptr) throw ETBException(5);
  if (!TTB_TriangleIsValid(Triangle)) throw ETBException(1);
  return AddTriangle(Triangle, TTB_PlaneFromTriangle(Triangle), Data, Value);
}

TTriangleCollectionTriangle* TTriangleCollectionGraph::AddTriangle(const TTB_Triangle* Triangle,
                                                                   const TTB_Plane& TrianglePlane, void* Data,
                                                                   std::int32_t Value) {
  LUM_ASSERT(Triangle != nullptr, kUnit);
  TTriangleCollectionNode* Nodes[3];
  for (int k = 0; k < 3; ++k) Nodes[k] = FindOrAddNode(Triangle->Corners[k], Triangle->Vertices[k]);
  TTriangleCollectionPlane* Plane = FindOrAddPlane(TrianglePlane);
  TTriangleCollectionEdge* Edges[3];
  for (int k = 0; k < 3; ++k) Edges[k] = FindOrAddEdge(Nodes[k], Nodes[(k + 1) % 3]);
  for (TTriangleCollectionEdge* Edge : Edges) AttachPlane(Edge, Plane);
  TTriangleCollectionTriangle* Record = _triangles.New();
  *Record = TTriangleCollectionTriangle{Plane, {Edges[0], Edges[1], Edges[2]}, Data, Value};
  return Record;
}

// Runs in three passes: the nodes of all corners, then planes and edges on two threads, then
// attachment and triangle records. Indices follow first use within each kind, so splitting the
// work into passes does not change them.
void TTriangleCollectionGraph::AddTriangles(const std::vector<TInput>& Triangles, std::int32_t VertexCount) {
  const std::size_t count = Triangles.size();
  // Nodes in corner order. A vertex's remembered node is used only when its
  // position matches: the position map would give that node as well.
  // Every entry of these arrays is written before it is read: they are
  // left uncleared.
  auto corners = std::make_unique_for_overwrite<TTriangleCollectionNode*[]>(3 * count);
  auto cornerIndex = std::make_unique_for_overwrite<std::int32_t[]>(3 * count);
  std::vector<TTriangleCollectionNode*> nodeOfVertex(static_cast<std::size_t>(std::max(VertexCount, 0)), nullptr);
  for (std::size_t i = 0; i < count; ++i) {
    const TTB_Triangle* T = Triangles[i].Triangle;
    LUM_ASSERT(T != nullptr && Triangles[i].Plane != nullptr, kUnit);
    for (int k = 0; k < 3; ++k) {
      const std::int32_t v = T->Vertices[k];
      TTriangleCollectionNode** known =
          v >= 0 && static_cast<std::size_t>(v) < nodeOfVertex.size() ? &nodeOfVertex[static_cast<std::size_t>(v)]
                                                                     : nullptr;
      TTriangleCollectionNode* node = known != nullptr ? *known : nullptr;
      // The same vertex number may come with another position; the entry then switches to the node
      // of the latest one.
      if (node == nullptr || node->Position != T->Corners[k]) {
        node = FindOrAddNode(T->Corners[k], v);
        if (known != nullptr) *known = node;
      }
      corners[3 * i + static_cast<std::size_t>(k)] = node;
      cornerIndex[3 * i + static_cast<std::size_t>(k)] = node->Index;
    }
  }
  nodeOfVertex = std::vector<TTriangleCollectionNode*>();
  // Planes and edges keep separate tables and records: one thread each, each
  // in triangle order.
  auto planes = std::make_unique_for_overwrite<TTriangleCollectionPlane*[]>(count);
  auto edges = std::make_unique_for_overwrite<TTriangleCollectionEdge*[]>(3 * count);
  // Two items in blocks of one: the call with Begin 0 does the planes, the other the edges. Both
  // only read the inputs and corner arrays.
  ForBlocks(2, 1, [&](std::int32_t Begin, std::int32_t) {
    if (Begin == 0) {
      // The table slot of a plane a few steps ahead fetched early.
      constexpr std::size_t kAhead = 8;
      for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count && !_planeTable.Slots.empty())
          __builtin_prefetch(&_planeTable.Slots[static_cast<std::size_t>(PlaneHash(*Triangles[i + kAhead].Plane)) &
                                                (_planeTable.Slots.size() - 1)]);
        planes[i] = FindOrAddPlane(*Triangles[i].Plane);
      }
    } else {
      // Node indices from the corner pass, and the table slot of an edge a
      // few steps ahead fetched early: the lookups wait less on memory.
      constexpr std::size_t kAhead = 8;
      // Corner i and the next corner of its triangle, smaller node index first, as
      // FindOrAddOrderedEdge requires. For i = 5 the triangle starts at 3 and j = 3 + 6 % 3 = 3,
      // the edge that closes the second triangle.
      auto ends = [&](std::size_t i) {
        const std::size_t j = i - i % 3 + (i + 1) % 3;
        return cornerIndex[i] < cornerIndex[j] ? std::pair{i, j} : std::pair{j, i};
      };
      for (std::size_t i = 0; i < 3 * count; ++i) {
        if (i + kAhead < 3 * count && !_edgeTable.Slots.empty()) {
          const auto [a, b] = ends(i + kAhead);
          __builtin_prefetch(&_edgeTable.Slots[static_cast<std::size_t>(EdgeHash(cornerIndex[a], cornerIndex[b])) &
                                               (_edgeTable.Slots.size() - 1)]);
        }
        const auto [a, b] = ends(i);
        // FindOrAddEdge is bypassed here, so its check for equal ends is repeated.
        if (corners[a] == corners[b]) throw ETBException(4);
        edges[i] = FindOrAddOrderedEdge(corners[a], corners[b], cornerIndex[a], cornerIndex[b],
                                        EdgeHash(cornerIndex[a], cornerIndex[b]));
      }
    }
  });
  // The corners lie on their triangle's plane by construction: edges take
  // planes without the position check of AttachPlane.
  for (std::size_t i = 0; i < count; ++i) {
    // One thread, in triangle order: triangles share edges, and which plane becomes the first or
    // the second depends on which triangle comes first.
    TTriangleCollectionPlane* Plane = planes[i];
    for (std::size_t k = 0; k < 3; ++k) {
      TTriangleCollectionEdge* Edge = edges[3 * i + k];
      if (Edge->FirstPlane == nullptr)
        Edge->FirstPlane = Plane;
      else if (Edge->SecondPlane == nullptr && !TTB_PlanesHaveSameNormal(&Plane->Plane, &Edge->FirstPlane->Plane))
        Edge->SecondPlane = Plane;
    }
    TTriangleCollectionTriangle* Record = _triangles.New();
    *Record = TTriangleCollectionTriangle{Plane, {edges[3 * i], edges[3 * i + 1], edges[3 * i + 2]}, Triangles[i].Data,
                                          Triangles[i].Value};
  }
}

// Must follow the last triangle: an extra plane put in earlier would take the place of a
// neighbour's own. The loop adds planes but no edges, so its bound holds. FindOrAddPlane reuses an
// equal plane, and AttachPlane checks that the plane contains both ends.
void TTriangleCollectionGraph::CompleteEdges() {
  for (std::int32_t i = 0; i < _edges.Count(); ++i) {
    TTriangleCollectionEdge* Edge = GetEdge(i);
    if (Edge->FirstPlane == nullptr) throw ETBException(7);
    if (Edge->SecondPlane != nullptr) continue;
    const TTB_Plane Extra =
        TTB_PlaneThroughSegment(Edge->FirstPlane->Plane, Edge->NodeA->Position, Edge->NodeB->Position);
    AttachPlane(Edge, FindOrAddPlane(Extra));
  }
}

bool TTriangleCollectionGraph::IsComplete() const {
  for (std::int32_t i = 0; i < _edges.Count(); ++i) {
    const TTriangleCollectionEdge* Edge = GetEdge(i);
    if (Edge->FirstPlane == nullptr || Edge->SecondPlane == nullptr) return false;
    if (TTB_PlanesHaveSameNormal(&Edge->FirstPlane->Plane, &Edge->SecondPlane->Plane)) return false;
  }
  return true;
}

// Edges store their ends by index, not by direction, so the corners are recovered from the node
// that edges 0 and 1 share, which is corner 1. Corners with indices 5, 2, 9 give edges (2, 5) and
// (2, 9): both NodeA match, so the third case returns 5, 2, 9.
void TTriangleCollectionGraph::TriangleNodes(const TTriangleCollectionTriangle* Triangle,
                                             TTriangleCollectionNode*& N0, TTriangleCollectionNode*& N1,
                                             TTriangleCollectionNode*& N2) {
  LUM_ASSERT(Triangle != nullptr, kUnit);
  const TTriangleCollectionEdge* E0 = Triangle->Edges[0];
  const TTriangleCollectionEdge* E1 = Triangle->Edges[1];
  if (E0->NodeB == E1->NodeA) {
    N0 = E0->NodeA, N1 = E0->NodeB, N2 = E1->NodeB;
  } else if (E0->NodeB == E1->NodeB) {
    N0 = E0->NodeA, N1 = E0->NodeB, N2 = E1->NodeA;
  } else if (E0->NodeA == E1->NodeA) {
    N0 = E0->NodeB, N1 = E0->NodeA, N2 = E1->NodeB;
  } else {
    N0 = E0->NodeB, N1 = E0->NodeA, N2 = E1->NodeA;
  }
}
