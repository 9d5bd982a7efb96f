// Records of the double-precision Seidel triangulation: trapezoids on the
// points of the double graph container; the error class ESTria.
#pragma once

#include "Unit_DGraphTypes.h"
#include "Unit_SeidelTriaTypes.h"

using TDSTriaNode = TSTriaNode;
using TDSTriaTrap = TSTriaTrap<TDGraphPoint>;
