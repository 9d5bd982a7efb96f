// Trapezoids of the double-precision Seidel triangulation, 256 per block.
#pragma once

#include "Unit_ElementHeapImpl.h"
#include "Unit_DSeidelTriaTypes.h"

class TDSTriaTrapHeap : public TTypedElementHeap<TDSTriaTrap, 256> {};
