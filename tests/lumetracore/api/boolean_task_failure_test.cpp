// A worker task of the multi-core boolean that fails: the boolean ends with
// that task's message (result 6), hands out no mesh and leaves both inputs
// as they were, instead of a result built from partial work.
#include <gtest/gtest.h>

#include <vector>

#include "Unit_Exceptions.h"
#include "Unit_MultiCoreCalculation_TopBoolean.h"
#include "api_test_meshes.h"
#include "api_test_support.h"
#include "lumetracore.h"

namespace {

using apitest::Handle;
using apitest::Vertices;

// Fails the task that starts at plane 0, lets every other one run.
void FailFirstChunk(std::int32_t firstPlane) {
  if (firstPlane == 0) throw EGeneralException("plane triangulation failed");
}

struct TTaskHookScope {
  explicit TTaskHookScope(TTopBooleanTaskHook hook) { SetTopBooleanTaskHook(hook); }
  ~TTaskHookScope() { SetTopBooleanTaskHook(nullptr); }
};

}  // namespace

TEST(LumetraCoreMeshRepairer, FailedBooleanTaskEndsTheBooleanWithItsMessage) {
  Handle context, repairer, a, b;
  ASSERT_EQ(lumetracore_createcontext(&context.h), 0);
  ASSERT_EQ(lumetracore_context_createmeshrepairer(context.h, &repairer.h), 0);
  const std::vector<float> boxA = apitest::Box({0, 0, 0}, {1, 1, 1});
  const std::vector<float> boxB = apitest::Box({0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f});
  ASSERT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &a.h, boxA.size(), boxA.data()), 0);
  ASSERT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &b.h, boxB.size(), boxB.data()), 0);
  const std::vector<float> beforeA = Vertices(a.h), beforeB = Vertices(b.h);
  for (const char* operation : {"add", "sub", "intersect"}) {
    SCOPED_TRACE(operation);
    Handle out;
    {
      TTaskHookScope failing(&FailFirstChunk);
      EXPECT_EQ(lumetracore_meshrepairer_boolean(repairer.h, &out.h, a.h, b.h, operation), 6);
    }
    EXPECT_EQ(out.h, nullptr);
    EXPECT_EQ(apitest::LastText(repairer.h), "plane triangulation failed");
    EXPECT_EQ(Vertices(a.h), beforeA);
    EXPECT_EQ(Vertices(b.h), beforeB);
    // Without the failure the same call succeeds.
    ASSERT_EQ(lumetracore_meshrepairer_boolean(repairer.h, &out.h, a.h, b.h, operation), 0);
    ASSERT_NE(out.h, nullptr);
  }
}
