// Records of the exact Seidel triangulation: trapezoids on the points of
// the exact graph container; the error class ESTria.
#pragma once

#include "Unit_NUGraphTypes.h"
#include "Unit_SeidelTriaTypes.h"

using TNUSTriaNode = TSTriaNode;
using TNUSTriaTrap = TSTriaTrap<TNUGraphPoint>;
