// Consistency checks of the mesh library.
// LUM_ASSERT(condition, "Unit_Name") raises EAssertionFailed naming the
// module and the source line when the condition does not hold. A failed
// check marks a programming error, never bad user input.
// Thread safety: stateless, safe from any thread.
#pragma once

#include "Unit_Exceptions.h"

class EAssertionFailed : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

// Raises EAssertionFailed with "Assertion failed: <expr> (<module>, line <n>)".
[[noreturn]] void LumetraAssertionFailed(const char* expression, const char* module, int line);

#define LUM_ASSERT(condition, module)                                      \
  do {                                                                     \
    if (!(condition)) LumetraAssertionFailed(#condition, module, __LINE__); \
  } while (0)
