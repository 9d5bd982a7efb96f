/*
 * Builds a small graph of triangles joined by shared edges, then spreads integer labels across it
 * from a seed triangle. Edges must exist before the triangles that name them, and edge labels and
 * the seed's own labels must be in place before Propagate runs. Propagate walks from triangle to
 * triangle through the two sides of each edge and hands each step to TransferLabels, which writes
 * the neighbour's labels. HasLabels and MaxLabel then read the outcome. Every label list is a
 * singly linked chain whose cells come from the lookup's own record stores.
 */
#include "Unit_TB_PlanarTriangulationLookup.h"

#include <algorithm>
#include <set>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_TB_Exception.h"

namespace {

constexpr const char* kUnit = "Unit_TB_PlanarTriangulationLookup";
// Most planes hold a few dozen triangles: small blocks keep the lookup of
// each plane cheap to set up.
constexpr std::int32_t kBlockSize = 32;
// Label lists up to this length are searched in place; longer ones through
// sets.
constexpr std::int32_t kShortLabelList = 16;

// Constant time, with no search for an equal label, so a label pushed twice is in the list twice.
// The caller must store the returned cell as its new head.
TTB_LookupLabel* PushLabel(TGenericRecordBuffer& Store, TTB_LookupLabel* Head, std::int32_t Label) {
  auto* cell = static_cast<TTB_LookupLabel*>(Store.NewRecord());
  cell->Label = Label;
  cell->Next = Head;
  return cell;
}

bool HasLabel(const TTB_LookupLabel* Head, std::int32_t Label) {
  for (; Head != nullptr; Head = Head->Next)
    if (Head->Label == Label) return true;
  return false;
}

std::int32_t LabelCount(const TTB_LookupLabel* Head) {
  std::int32_t count = 0;
  for (; Head != nullptr; Head = Head->Next) ++count;
  return count;
}

// Edges are matched by address; two edges with the same Id still count as different.
bool HasEdge(const TTB_LookupTriangle* T, const TTB_LookupEdge* E) {
  return T->Edges[0] == E || T->Edges[1] == E || T->Edges[2] == E;
}

}  // namespace

TTB_PlanarTriangulationLookup::TTB_PlanarTriangulationLookup()
    : _edges(sizeof(TTB_LookupEdge), kBlockSize),
      _triangles(sizeof(TTB_LookupTriangle), kBlockSize),
      _triangleLabels(sizeof(TTB_LookupLabel), kBlockSize),
      _edgeLabels(sizeof(TTB_LookupLabel), kBlockSize) {}

TTB_LookupEdge* TTB_PlanarTriangulationLookup::AddEdge(std::int32_t Id) {
  auto* edge = static_cast<TTB_LookupEdge*>(_edges.NewRecord());
  *edge = TTB_LookupEdge{Id, nullptr, nullptr, nullptr};
  return edge;
}

void TTB_PlanarTriangulationLookup::AddEdgeLabel(TTB_LookupEdge* Edge, std::int32_t Label) {
  LUM_ASSERT(Edge != nullptr, kUnit);
  Edge->Labels = PushLabel(_edgeLabels, Edge->Labels, Label);
}

void TTB_PlanarTriangulationLookup::AddTriangleLabel(TTB_LookupTriangle* Triangle, std::int32_t Label) {
  LUM_ASSERT(Triangle != nullptr, kUnit);
  Triangle->Labels = PushLabel(_triangleLabels, Triangle->Labels, Label);
}

TTB_LookupTriangle* TTB_PlanarTriangulationLookup::AddTriangle(TTB_LookupEdge* E0, TTB_LookupEdge* E1,
                                                               TTB_LookupEdge* E2) {
  LUM_ASSERT(E0 != nullptr && E1 != nullptr && E2 != nullptr, kUnit);
  // An edge given twice would take the same triangle on both of its sides, leaving no room for a
  // real neighbour.
  LUM_ASSERT(E0 != E1 && E1 != E2 && E0 != E2, kUnit);
  // Check all three edges first so a refused triangle leaves no trace.
  for (TTB_LookupEdge* e : {E0, E1, E2}) {
    if (e->First != nullptr && e->Second != nullptr) throw ETBException(21);
  }
  auto* triangle = static_cast<TTB_LookupTriangle*>(_triangles.NewRecord());
  *triangle = TTB_LookupTriangle{{E0, E1, E2}, nullptr, 0};
  // The first triangle on an edge takes First and the next one Second; the check above guarantees
  // that one of them is free.
  for (TTB_LookupEdge* e : triangle->Edges) {
    (e->First == nullptr ? e->First : e->Second) = triangle;
  }
  return triangle;
}

void TTB_PlanarTriangulationLookup::Propagate(TTB_LookupTriangle* Seed) {
  LUM_ASSERT(Seed != nullptr, kUnit);
  // Only the marks are reset. Labels from an earlier run stay, and a further run adds to them.
  for (std::int32_t i = 0; i < _triangles.Count; ++i) GetTriangle(i)->Visited = 0;
  std::vector<TTB_LookupTriangle*> stack{Seed};
  while (!stack.empty()) {
    TTB_LookupTriangle* t = stack.back();
    stack.pop_back();
    t->Visited = 1;
    for (TTB_LookupEdge* e : t->Edges) {
      // The side of the edge that is not t; null on a border edge with one triangle.
      TTB_LookupTriangle* n = e->First != t ? e->First : e->Second;
      if (n == nullptr || n->Visited != 0) continue;
      LUM_ASSERT(n != t, kUnit);
      TransferLabels(t, n);
      // Marked when pushed, not when popped, so a triangle that several neighbours can reach
      // receives labels once, from the first of them. Its list is complete before it passes labels
      // on.
      n->Visited = 1;
      stack.push_back(n);
    }
  }
}

// Example: From {1, 2} and shared edge {2, 3} give To the labels 1 and 3, as 2 is in both. Labels
// To already holds are neither read nor removed.
void TTB_PlanarTriangulationLookup::TransferLabels(TTB_LookupTriangle* From, TTB_LookupTriangle* To) {
  TTB_LookupEdge* shared = nullptr;
  for (TTB_LookupEdge* e : From->Edges) {
    if (HasEdge(To, e)) {
      shared = e;
      break;
    }
  }
  LUM_ASSERT(shared != nullptr, kUnit);
  // To gets the labels that From or the shared edge has, but not both.
  if (LabelCount(shared->Labels) <= kShortLabelList && LabelCount(From->Labels) <= kShortLabelList) {
    for (auto* c = From->Labels; c != nullptr; c = c->Next)
      if (!HasLabel(shared->Labels, c->Label)) AddTriangleLabel(To, c->Label);
    for (auto* c = shared->Labels; c != nullptr; c = c->Next)
      if (!HasLabel(From->Labels, c->Label)) AddTriangleLabel(To, c->Label);
    return;
  }
  // Same labels in the same order as the short path; the sets only replace the repeated list
  // walks, which would grow with the product of both lengths.
  std::set<std::int32_t> edgeLabels;
  for (auto* c = shared->Labels; c != nullptr; c = c->Next) edgeLabels.insert(c->Label);
  std::set<std::int32_t> fromLabels;
  for (auto* c = From->Labels; c != nullptr; c = c->Next) {
    // Collected in the same pass, because the last loop needs all of From's labels.
    fromLabels.insert(c->Label);
    if (edgeLabels.count(c->Label) == 0) AddTriangleLabel(To, c->Label);
  }
  for (auto* c = shared->Labels; c != nullptr; c = c->Next) {
    if (fromLabels.count(c->Label) == 0) AddTriangleLabel(To, c->Label);
  }
}

TTB_LookupTriangle* TTB_PlanarTriangulationLookup::GetTriangle(std::int32_t Index) const {
  return static_cast<TTB_LookupTriangle*>(_triangles.GetRecord(Index));
}

TTB_LookupEdge* TTB_PlanarTriangulationLookup::GetEdge(std::int32_t Index) const {
  return static_cast<TTB_LookupEdge*>(_edges.GetRecord(Index));
}

bool TTB_PlanarTriangulationLookup::HasLabels(const TTB_LookupTriangle* Triangle) {
  LUM_ASSERT(Triangle != nullptr, kUnit);
  return Triangle->Labels != nullptr;
}

std::int32_t TTB_PlanarTriangulationLookup::MaxLabel(const TTB_LookupTriangle* Triangle) {
  LUM_ASSERT(Triangle != nullptr, kUnit);
  // A stored label of -1 would give the same answer; HasLabels tells the two cases apart.
  if (Triangle->Labels == nullptr) return -1;
  std::int32_t best = Triangle->Labels->Label;
  for (auto* c = Triangle->Labels->Next; c != nullptr; c = c->Next) best = std::max(best, c->Label);
  return best;
}
