// TSweepTreeLSI: the sweep structure of the contour segment intersection, a
// red-black tree of bundles (chains of collinear overlapping lines, keyed by
// their first link) ordered bottom to top at the current sweep position.
// InsertOrFind puts a line collinear with an existing bundle at the head of
// that bundle instead of failing. FindNode(nullptr) finds a bundle whose line
// passes through the sweep position. Node handles survive deletions of other
// nodes (a deletion relinks, never moves a bundle between nodes).
// Input: every line in the tree has integer end points, a valid delta and
//   spans the sweep position (x from p0.x to p1.x).
// Thread safety: none.
#pragma once

#include <cstdint>

#include "Unit_GraphTypes.h"
#include "Unit_RBTreeImpl.h"

struct TEventLSI {
  TGraphPt* Point;  // nil for a crossing not yet turned into a graph point
  TGraphNumber X;
  TGraphNumber Y;
};

// One split of a line; Windings belong to the piece that starts here and runs right.
struct TEventLinkLSI {
  TEventLSI* Event;
  TGraphWNum Windings;
  TEventLinkLSI* Next;  // the older split of the same line
};

struct TLineLinkLSI {
  TGraphLine* Line;
  TLineLinkLSI* Next;
};

class TSweepTreeNodeHeapLSI : public TTypedElementHeap<TRBTreeNode<TLineLinkLSI*>> {
 public:
  TSweepTreeNodeHeapLSI() {
    SetElementsPerBlock(131072);
    SetBlockListDelta(256);
    SetFreeListDelta(32768);
  }
};

class TSweepTreeLSI : public TRBTree<TLineLinkLSI*, TSweepTreeNodeHeapLSI> {
 public:
  TSweepTreeLSI();

  // Always true: a new node for the link, or the link put at the head of the
  // equal node's bundle. Node is the link's node either way.
  bool InsertOrFind(TLineLinkLSI* link, TNodePtr& node);

  TEventLSI* SweepPosition = nullptr;
};
