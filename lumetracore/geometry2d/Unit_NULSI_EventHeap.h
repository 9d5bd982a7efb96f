// Events of the exact sweep-line segment intersection: a graph point or a
// crossing found by the sweep, with its exact coordinates. Heap blocks of
// 65536 events.
#pragma once

#include <cstdint>

#include "Unit_ElementHeapImpl.h"
#include "Unit_NU_Universe64.h"

struct TNULSIEvent {
  std::int32_t PointIndex;  // graph point; -1 for a crossing until it is added
  TNUCoordType X;
  TNUCoordType Y;
  std::int32_t Tag;  // tag of the graph point made for a crossing; -1 for graph points
};

class TNULSIEventHeap : public TElementHeap {
 public:
  TNULSIEventHeap() : TElementHeap(sizeof(TNULSIEvent), 65536, 32, 85) {}
};
