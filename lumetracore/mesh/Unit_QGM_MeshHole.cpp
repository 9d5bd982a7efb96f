/*
 * Stores border loops as lists of pointers into shared record pools and cuts loops that pass a
 * mesh node more than once. A hole owns no records, so splitting only re-points edge ends and
 * moves pointers between lists, and records outlive the holes that named them. SplitHoles works
 * hole by hole through SplitOnce; SplitAtSharedNodes looks across all holes, rewires the edge
 * order at shared nodes and rebuilds the loops concerned. Both need node and edge lists of equal
 * length in loop order.
 */
#include "Unit_QGM_MeshHole.h"

#include <algorithm>
#include <unordered_map>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_QGM_MeshHole";

// Blocks are separate arrays, so growing the outer vector moves only the block pointers and record
// addresses stay valid. With Count 1024 and one block the capacity is used up: a second block is
// added and the record is slot 0 of block 1.
template <typename TRecord>
TRecord* NewPoolRecord(std::vector<std::unique_ptr<TRecord[]>>& Blocks, std::int32_t& Count) {
  constexpr std::int32_t BlockSize = TMeshHoleList::kBlockSize;
  if (Count >= static_cast<std::int32_t>(Blocks.size()) * BlockSize) {
    Blocks.emplace_back(new TRecord[BlockSize]());
  }
  TRecord* R = &Blocks[static_cast<std::size_t>(Count / BlockSize)][Count % BlockSize];
  *R = TRecord{};
  R->index = Count++;
  return R;
}

// The bound is the capacity, not the number of records handed out: with 5 records in use, index
// 1000 passes and gives a zeroed record.
template <typename TRecord>
TRecord* PoolRecord(const std::vector<std::unique_ptr<TRecord[]>>& Blocks, std::int32_t Index) {
  constexpr std::int32_t BlockSize = TMeshHoleList::kBlockSize;
  LUM_ASSERT(Index >= 0 && Index < static_cast<std::int32_t>(Blocks.size()) * BlockSize, kModule);
  return &Blocks[static_cast<std::size_t>(Index / BlockSize)][Index % BlockSize];
}
}  // namespace

// ---------------------------------------------------------------------------
// TMeshHole

TMeshHole::TMeshHole(TMeshHoleList* Owner) : _owner(Owner) { LUM_ASSERT(Owner != nullptr, kModule); }

TMeshHoleNode* TMeshHole::GetNode(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < NodeCount(), kModule);
  return _nodes[static_cast<std::size_t>(Index)];
}

TMeshHoleEdge* TMeshHole::GetEdge(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < EdgeCount(), kModule);
  return _edges[static_cast<std::size_t>(Index)];
}

// Only the pointer is stored, so a record already in another hole can be passed, as the split code
// does.
TMeshHoleNode* TMeshHole::AddNode(TMeshHoleNode* Record) {
  if (Record == nullptr) Record = _owner->NewNodeRecord();
  _nodes.push_back(Record);
  return Record;
}

TMeshHoleEdge* TMeshHole::AddEdge(TMeshHoleEdge* Record) {
  if (Record == nullptr) Record = _owner->NewEdgeRecord();
  _edges.push_back(Record);
  return Record;
}

// Does nothing when the record is not in the list. The edge list is left alone; the caller must
// also drop an edge before splitting, because SplitOnce asserts equal list lengths.
void TMeshHole::RemoveNode(TMeshHoleNode* Record) {
  LUM_ASSERT(Record != nullptr, kModule);
  auto It = std::find(_nodes.begin(), _nodes.end(), Record);
  if (It != _nodes.end()) _nodes.erase(It);
}

void TMeshHole::DeleteEdge(std::int32_t Position) {
  LUM_ASSERT(Position >= 0 && Position < EdgeCount(), kModule);
  _edges.erase(_edges.begin() + Position);
}

// A hole without edges counts as inside, and an empty face slot is skipped.
bool TMeshHole::IsInsideSelection(const TPackedBitArray* Selection) const {
  LUM_ASSERT(Selection != nullptr, kModule);
  for (const TMeshHoleEdge* E : _edges) {
    for (const TQGM_Face* F : {E->edge->face0, E->edge->face1}) {
      if (F != nullptr && !Selection->GetBit(static_cast<std::uint32_t>(F->index))) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// TMeshHoleList

TMeshHole* TMeshHoleList::AddHole() {
  _holes.push_back(std::make_unique<TMeshHole>(this));
  return _holes.back().get();
}

TMeshHole* TMeshHoleList::GetHole(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < Count(), kModule);
  return _holes[static_cast<std::size_t>(Index)].get();
}

// Holes behind Index move down by one, while pointers to them stay valid because the vector holds
// owning pointers.
void TMeshHoleList::DeleteHole(std::int32_t Index) {
  LUM_ASSERT(Index >= 0 && Index < Count(), kModule);
  _holes.erase(_holes.begin() + Index);
}

TMeshHoleNode* TMeshHoleList::NewNodeRecord() { return NewPoolRecord(_nodeBlocks, _nodeCount); }
TMeshHoleEdge* TMeshHoleList::NewEdgeRecord() { return NewPoolRecord(_edgeBlocks, _edgeCount); }
TMeshHoleNode* TMeshHoleList::GetNodeRecord(std::int32_t Index) const { return PoolRecord(_nodeBlocks, Index); }
TMeshHoleEdge* TMeshHoleList::GetEdgeRecord(std::int32_t Index) const { return PoolRecord(_edgeBlocks, Index); }

void TMeshHoleList::SplitHoles(const TCancelQuery& Cancel) {
  // Runs downwards because SplitOnce appends the loops it cuts out: they land behind h and leave
  // the indices still to come unchanged. Hole stays valid even if the vector grows.
  for (std::int32_t h = Count() - 1; h >= 0; --h) {
    TMeshHole* Hole = GetHole(h);
    LUM_ASSERT(Hole->EdgeCount() == 0 || Hole->GetEdge(0)->start == Hole->GetNode(0), kModule);
    while (SplitOnce(Hole, Cancel)) {
    }
  }
}

void TMeshHoleList::SplitAtSharedNodes(const TCancelQuery& Cancel) {
  RaiseIfCancelled(Cancel);
  // Every pass of every hole through a mesh node: (hole, position).
  std::unordered_map<const TQGM_Node*, std::vector<std::pair<std::int32_t, std::int32_t>>> Passes;
  std::int64_t Seen = 0;
  for (std::int32_t h = 0; h < Count(); ++h) {
    const TMeshHole* Hole = GetHole(h);
    LUM_ASSERT(Hole->_nodes.size() == Hole->_edges.size(), kModule);
    for (std::int32_t p = 0; p < Hole->NodeCount(); ++p) {
      if (++Seen % 1000 == 0) RaiseIfCancelled(Cancel);
      Passes[Hole->_nodes[static_cast<std::size_t>(p)]->node].push_back({h, p});
    }
  }
  std::vector<char> Touched(static_cast<std::size_t>(Count()), 0);
  bool Any = false;
  for (const auto& Entry : Passes) {
    if (Entry.second.size() < 2) continue;
    Any = true;
    for (const auto& Pass : Entry.second) Touched[static_cast<std::size_t>(Pass.first)] = 1;
  }
  // Without a shared node the list is left exactly as it was.
  if (!Any) return;

  // Next[e]: the edge that follows edge record e. Within a hole it is the
  // hole's next edge; at a shared node the arrival of pass i continues with
  // the departure of pass i + 1.
  auto Edge = [&](std::int32_t h, std::int32_t p) {
    // Wraps the position in both directions: with n = 4, position -1 gives edge 3 and position 4
    // gives edge 0.
    const TMeshHole* Hole = GetHole(h);
    const std::int32_t n = Hole->EdgeCount();
    return Hole->_edges[static_cast<std::size_t>(((p % n) + n) % n)];
  };
  std::unordered_map<TMeshHoleEdge*, TMeshHoleEdge*> Next;
  std::vector<TMeshHoleEdge*> Order;  // the touched holes' edges, hole by hole
  for (std::int32_t h = 0; h < Count(); ++h) {
    if (!Touched[static_cast<std::size_t>(h)]) continue;
    for (std::int32_t p = 0; p < GetHole(h)->EdgeCount(); ++p) {
      Order.push_back(Edge(h, p));
      Next[Edge(h, p)] = Edge(h, p + 1);
    }
  }
  for (const auto& Entry : Passes) {
    const auto& List = Entry.second;
    const std::size_t k = List.size();
    if (k < 2) continue;
    for (std::size_t i = 0; i < k; ++i) {
      const auto& Arrive = List[i];
      const auto& Leave = List[(i + 1) % k];
      // The arriving edge is the one before the pass position. A hole of six edges passing a node
      // at positions 0 and 3 gets edge 5 followed by 3 and edge 2 by 0, so the cycles are 0 1 2
      // and 3 4 5. The shift by one keeps Next a permutation, which is why each walk below comes
      // back to its first edge.
      Next[Edge(Arrive.first, Arrive.second - 1)] = Edge(Leave.first, Leave.second);
    }
  }

  // Old holes out, the new loops in: each cycle of Next, cut into simple
  // loops at any node it passes twice. No cancel check from here on, so the
  // list always holds every border edge.
  std::vector<std::unique_ptr<TMeshHole>> Kept;
  for (std::int32_t h = 0; h < Count(); ++h) {
    if (!Touched[static_cast<std::size_t>(h)]) Kept.push_back(std::move(_holes[static_cast<std::size_t>(h)]));
  }
  // Frees the touched holes. Order and Next stay usable because they point to pool records, but
  // Passes and Edge refer to old hole indices and must not be used after this.
  _holes = std::move(Kept);
  std::unordered_map<TMeshHoleEdge*, char> Used;
  std::vector<TMeshHoleEdge*> Path;
  std::unordered_map<const TQGM_Node*, std::size_t> OnPath;
  auto CloseLoop = [&](std::size_t From) {
    TMeshHole* Loop = AddHole();
    for (std::size_t m = From; m < Path.size(); ++m) {
      TMeshHoleEdge* E = Path[m];
      // Makes the end the same record as the next start, not just a record on the same mesh node;
      // the last edge closes back to the first.
      E->end = Path[m + 1 < Path.size() ? m + 1 : From]->start;
      Loop->AddEdge(E);
      Loop->AddNode(E->start);
      OnPath.erase(E->start->node);
    }
    Path.resize(From);
  };
  for (TMeshHoleEdge* First : Order) {
    if (Used[First]) continue;
    for (TMeshHoleEdge* E = First; !Used[E]; E = Next[E]) {
      Used[E] = 1;
      const auto Found = OnPath.find(E->start->node);
      // The node is already on the path, so the edges since then form a simple loop. If it stood
      // at place 2 of 5, places 2 to 4 leave and E goes in at place 2.
      if (Found != OnPath.end()) CloseLoop(Found->second);
      OnPath[E->start->node] = Path.size();
      Path.push_back(E);
    }
    LUM_ASSERT(!Path.empty() && Path.front()->start->node == Next[Path.back()]->start->node, kModule);
    CloseLoop(0);
  }
}

bool TMeshHoleList::SplitOnce(TMeshHole* Hole, const TCancelQuery& Cancel) {
  RaiseIfCancelled(Cancel);
  std::vector<TMeshHoleNode*>& Nodes = Hole->_nodes;
  std::vector<TMeshHoleEdge*>& Edges = Hole->_edges;
  LUM_ASSERT(Nodes.size() == Edges.size(), kModule);

  // How often each mesh node occurs in the loop.
  std::unordered_map<const TQGM_Node*, std::int32_t> Occurrences;
  Occurrences.reserve(Nodes.size());
  for (std::size_t i = 0; i < Nodes.size(); ++i) {
    if (i % 1000 == 0) RaiseIfCancelled(Cancel);
    ++Occurrences[Nodes[i]->node];
  }
  bool Repeated = false;
  for (TMeshHoleNode* N : Nodes) {
    N->count = Occurrences[N->node];
    Repeated = Repeated || N->count > 1;
  }
  if (!Repeated) return false;

  const std::int64_t E = static_cast<std::int64_t>(Edges.size());
  // The walk below derives its next start from these positions, so they must match the list before
  // it begins.
  for (std::int64_t k = 0; k < E; ++k) Edges[static_cast<std::size_t>(k)]->position = static_cast<std::int32_t>(k);
  auto FindFrom = [&](std::int64_t From, bool AtStart) -> TMeshHoleEdge* {
    for (std::int64_t t = 0; t < E; ++t) {
      TMeshHoleEdge* Edge = Edges[static_cast<std::size_t>((From + t) % E)];
      if ((AtStart ? Edge->start : Edge->end)->count > 1) return Edge;
    }
    return nullptr;
  };
  // Bounds the walk, since interleaved repeats never match: in the loop X a Y b X c Y d, a stretch
  // starting at X next meets Y, and one starting at Y next meets X.
  std::int64_t Budget = E * E;
  std::int64_t S = 0;
  TMeshHoleEdge* A = nullptr;
  TMeshHoleEdge* B = nullptr;
  for (;;) {
    if (Budget % 100000 == 0) RaiseIfCancelled(Cancel);
    --Budget;
    A = FindFrom(S, true);
    LUM_ASSERT(A != nullptr, kModule);
    S = (A->position + 1) % E;
    B = FindFrom(S, false);
    LUM_ASSERT(B != nullptr, kModule);
    if (A->start->node == B->end->node || Budget < 0) break;
  }
  if (Budget < 0) {
    Hole->SplitFailed = true;
    return false;
  }

  // Cut the loop A .. B out into a new hole.
  const std::int64_t PA = A->position;
  const std::int64_t PB = B->position;
  --A->start->count;
  --B->end->count;
  // Must come before B's end is overwritten, because the rest of the loop continues at that
  // record. For nodes X a b X c d, A is edge 0 and B edge 2: edge 5 now ends at the second X
  // record and edge 2 at the first.
  Edges[static_cast<std::size_t>((PA - 1 + E) % E)]->end = B->end;
  B->end = A->start;
  TMeshHole* Cut = AddHole();
  auto Move = [&](std::int64_t From, std::int64_t To) {
    for (std::int64_t k = From; k <= To; ++k) {
      Cut->AddEdge(Edges[static_cast<std::size_t>(k)]);
      Cut->AddNode(Nodes[static_cast<std::size_t>(k)]);
    }
  };
  auto Erase = [&](std::int64_t From, std::int64_t To) {
    Edges.erase(Edges.begin() + From, Edges.begin() + To + 1);
    Nodes.erase(Nodes.begin() + From, Nodes.begin() + To + 1);
  };
  if (PA <= PB) {
    Move(PA, PB);
    Erase(PA, PB);
  } else {
    // The loop runs over the end of the list. With 8 edges, PA = 6 and PB = 1 it moves 6, 7, 0, 1
    // to keep loop order, then erases the tail first so that positions 0 to PB are still right.
    Move(PA, E - 1);
    Move(0, PB);
    Erase(PA, E - 1);
    Erase(0, PB);
  }
  LUM_ASSERT(Cut->GetEdge(0)->start == Cut->GetNode(0), kModule);
  LUM_ASSERT(!Edges.empty() && Edges.front()->start == Nodes.front(), kModule);
  return true;
}
