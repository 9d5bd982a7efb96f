#include "Unit_CalculationThread.h"

#include "Unit_StringResources.h"

ECalculationTerminated::ECalculationTerminated()
    : EGeneralException(GetResourceText("GENERAL_CALCULATIONTHREAD_TERMINATE")) {}
