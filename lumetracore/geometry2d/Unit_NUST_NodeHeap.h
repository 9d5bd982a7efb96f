// Search-structure nodes of the exact Seidel triangulation, 256 per block.
#pragma once

#include "Unit_ElementHeapImpl.h"
#include "Unit_NUSeidelTriaTypes.h"

class TNUSTriaNodeHeap : public TTypedElementHeap<TNUSTriaNode, 256> {};
