// The boolean's bytes do not depend on the run or on how many processors
// the caller lets the library use.
#include <gtest/gtest.h>

#include <array>

#include "repairer_results_support.h"

using namespace repairtest;

// Worker tasks finish in any order: the result must not show it. Each
// operation runs three times pinned to one processor and three times on all:
// on a pair the engine cuts cleanly, on a pair whose result the clean-up
// has to mend (a cube and its copy moved by a fraction of a grid unit) and
// on one whose difference it has to cut along crossings (a sphere and its
// copy moved by about two grid units).
TEST(LumetraCoreBooleanResults, SameBytesOnEveryRunAndProcessorCount) {
  struct Case {
    const char* name;
    const char* file;  // null: the unit cube
    float scale;
    std::array<float, 3> offset;  // all zero: the sample's own moved pair
  };
  const Case cases[] = {{"fandisk, a fifth across", "fandisk.stl", 1.0f, {0.0f, 0.0f, 0.0f}},
                        {"cube, tiny shift", nullptr, 10.0f, {0.003f, 0.002f, 0.001f}},
                        {"sphere, shift of two grid units", "sphere.stl", 100.0f, {0.003f, 0.002f, 0.001f}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    Handle a, b;
    if (k.offset == std::array<float, 3>{0.0f, 0.0f, 0.0f}) {
      LoadPair(f, k.file, a, b);
    } else {
      LoadMoved(f, k.file, k.scale, k.offset, a, b);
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
