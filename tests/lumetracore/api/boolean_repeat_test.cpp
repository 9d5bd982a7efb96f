// The boolean's bytes do not depend on the run or on how many processors
// the caller lets the library use.
#include <gtest/gtest.h>

#include "repairer_results_support.h"

using namespace repairtest;

// Worker tasks finish in any order: the result must not show it. Each
// operation runs three times pinned to one processor and three times on all:
// on a pair the engine cuts cleanly, and on a pair whose result the clean-up
// has to mend (a cube and its copy moved by a fraction of a grid unit).
TEST(LumetraCoreBooleanResults, SameBytesOnEveryRunAndProcessorCount) {
  for (const bool mended : {false, true}) {
    SCOPED_TRACE(mended ? "cube, tiny shift" : "fandisk, a fifth across");
    Fixture f;
    Handle a, b;
    if (mended) {
      LoadMoved(f, nullptr, 10.0f, {0.003f, 0.002f, 0.001f}, a, b);
    } else {
      LoadPair(f, "fandisk.stl", a, b);
    }
    for (const char* operation : {"add", "sub", "intersect"}) {
      SCOPED_TRACE(operation);
      Snapshot first;
      bool have = false;
      for (int processors : {1, 0}) {
        ScopedProcessors pin(processors);
        for (int run = 0; run < 3; ++run) {
          const Snapshot s = Combine(f, a.h, b.h, operation);
          ASSERT_FALSE(s.faces.empty());
          if (!have) {
            first = s;
            have = true;
            continue;
          }
          EXPECT_TRUE(SameBytes(first, s)) << "processors " << processors << " run " << run;
        }
      }
    }
  }
}
