// TFastIntegerStack: the Int32 stack of Unit_FastStack.h (same rules).
#pragma once

#include "Unit_FastStack.h"

class TFastIntegerStack : public TBlockStack<std::int32_t> {
 public:
  explicit TFastIntegerStack(std::int32_t blockSize) : TBlockStack(blockSize) {}
};
