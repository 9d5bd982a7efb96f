/*
 * Builds the failure text for LUM_ASSERT and throws it, so control never returns.
 */
#include "Unit_Assert.h"

#include <string>

void LumetraAssertionFailed(const char* expression, const char* module, int line) {
  throw EAssertionFailed(std::string("Assertion failed: ") + expression + " (" + module + ", line " +
                         std::to_string(line) + ")");
}
