// The boolean's bytes do not depend on the run or on how many processors
// the caller lets the library use.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "repairer_results_support.h"

using namespace repairtest;

// Worker tasks finish in any order: the result must not show it. Each
// operation runs three times pinned to one processor and three times on all:
// on a pair the engine cuts cleanly, on a pair whose result the clean-up
// has to mend (a cube and its copy moved by a fraction of a grid unit) and
// on one whose difference it has to cut along crossings (a sphere and its
// copy moved by about two grid units; that difference leaves a sliver
// facing inward and is refused, and the refusal must not vary either).
namespace {

struct Outcome {
  LumetraCoreResult code = LUMETRACORE_SUCCESS;
  Snapshot result;  // on success
};

Outcome Try(Fixture& f, void* a, void* b, const char* operation) {
  Handle out;
  Outcome o;
  o.code = lumetracore_meshrepairer_boolean(f.repairer.h, &out.h, a, b, operation);
  if (o.code == LUMETRACORE_SUCCESS && out.h != nullptr) o.result = Read(out.h);
  return o;
}

}  // namespace

TEST(LumetraCoreBooleanResults, SameBytesOnEveryRunAndProcessorCount) {
  struct Case {
    const char* name;
    const char* file;  // null: the unit cube
    float scale;
    std::array<float, 3> offset;  // all zero: the sample's own moved pair
    const char* may_fail;         // the operation that may be refused (with 6), or null
  };
  const Case cases[] = {{"fandisk, a fifth across", "fandisk.stl", 1.0f, {0.0f, 0.0f, 0.0f}, nullptr},
                        {"cube, tiny shift", nullptr, 10.0f, {0.003f, 0.002f, 0.001f}, nullptr},
                        {"sphere, shift of two grid units", "sphere.stl", 100.0f, {0.003f, 0.002f, 0.001f}, "sub"}};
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
      const bool may_fail = k.may_fail != nullptr && std::string(k.may_fail) == operation;
      Outcome first;
      bool have = false;
      for (int processors : {1, 0}) {
        ScopedProcessors pin(processors);
        for (int run = 0; run < 3; ++run) {
          const Outcome o = Try(f, a.h, b.h, operation);
          if (may_fail && o.code != LUMETRACORE_SUCCESS) {
            ASSERT_EQ(o.code, 6) << LastText(f.repairer.h);
          } else {
            ASSERT_EQ(o.code, LUMETRACORE_SUCCESS) << LastText(f.repairer.h);
            ASSERT_FALSE(o.result.faces.empty());
          }
          if (!have) {
            first = o;
            have = true;
            continue;
          }
          EXPECT_EQ(first.code, o.code) << "processors " << processors << " run " << run;
          EXPECT_TRUE(SameBytes(first.result, o.result)) << "processors " << processors << " run " << run;
        }
      }
    }
  }
}
