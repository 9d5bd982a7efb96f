#include "beta_helpers.h"

namespace beta {

// alpha's file-local helper is not looked up from here.
int Twice(int n) { return helper(helper(n)); }

}  // namespace beta
