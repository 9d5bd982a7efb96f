// ECalculationTerminated: raised by a calculation that stops on a cancel
// request. Its message is the message text of the key
// "GENERAL_CALCULATIONTHREAD_TERMINATE", looked up at construction.
#pragma once

#include "Unit_Exceptions.h"

class ECalculationTerminated : public EGeneralException {
 public:
  ECalculationTerminated();
};
