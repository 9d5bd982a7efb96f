/*
 * Compares node pointers by the coordinates behind them, so two records at one grid position count
 * as the same key.
 */
#include "Unit_QGS_HatchGraphTree.h"

#include "Unit_IntegerGeometry.h"

std::int32_t HatchGraphNodeCompare(void*, THatchGraphNode* const* a, THatchGraphNode* const* b) {
  const THatchGraphNode* na = *a;
  const THatchGraphNode* nb = *b;
  const int byX = IntCompare(na->x, nb->x);
  return byX != 0 ? byX : IntCompare(na->y, nb->y);
}

THatchGraphTree::THatchGraphTree(void* context) : TRBTree(&HatchGraphNodeCompare, nullptr, context) {}
