/*
 * Orders bundles of collinear lines from bottom to top around a moving sweep position. The
 * comparison reads SweepPosition through the tree's own context pointer, so the position must be
 * set before a search or insertion compares anything. Inserting a line equal to an existing bundle
 * extends that node's chain and adds no node.
 */
#include "Unit_LineSegIntxnSweepTree.h"

#include "Unit_Assert.h"
#include "Unit_GraphUtils.h"

namespace {
constexpr const char* kModule = "Unit_LineSegIntxnSweepTree";

// Key bundle against node bundle at the sweep position; a nil key stands for
// the sweep position itself.
std::int32_t SweepOrder(void* context, TLineLinkLSI* const* key, TLineLinkLSI* const* node) {
  const auto* tree = static_cast<const TSweepTreeLSI*>(context);
  const TEventLSI* e = tree->SweepPosition;
  LUM_ASSERT(e != nullptr && node != nullptr && *node != nullptr, kModule);
  const TGraphLine* n = (*node)->Line;
  const std::int32_t s = PointSideOfLine(e->X, e->Y, n);
  if (s != 0 || *key == nullptr) return s;
  const TGraphLine* k = (*key)->Line;
  // Both lines pass through the sweep position, so the end further left decides against the other
  // line. Testing the node's end gives the node's side of the key, hence the minus.
  if (CompareGraphNumbers(n->P1->X, k->P1->X) < 0) return -PointSideOfLine(n->P1->X, n->P1->Y, k);
  return PointSideOfLine(k->P1->X, k->P1->Y, n);
}
}  // namespace

TSweepTreeLSI::TSweepTreeLSI() : TRBTree(SweepOrder, nullptr, nullptr) { CompareContext = this; }

bool TSweepTreeLSI::InsertOrFind(TLineLinkLSI* link, TNodePtr& node) {
  LUM_ASSERT(link != nullptr, kModule);
  if (!InsertRecord(link, Compare, node)) {
    LUM_ASSERT(node != nullptr, kModule);
    link->Next = node->Data;
    node->Data = link;
  }
  return true;
}
