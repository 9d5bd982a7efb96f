// Trapezoids of the exact Seidel triangulation, 256 per block.
#pragma once

#include "Unit_ElementHeapImpl.h"
#include "Unit_NUSeidelTriaTypes.h"

class TNUSTriaTrapHeap : public TTypedElementHeap<TNUSTriaTrap, 256> {};
