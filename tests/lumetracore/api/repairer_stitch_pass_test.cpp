// The repairer's stitch pass, reached through the instances behind handles
// (the repairs that run it are not exported yet).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "api_test_support.h"
#include "lumetracore.h"
#include "lumetracore_impl_meshrepairer.h"

namespace {

using apitest::Handle;

// Outward triangles of the box Lo..Hi without its top (WithTop false) or
// without its bottom (WithTop true).
void OpenBox(std::array<float, 3> lo, std::array<float, 3> hi, bool withTop, std::vector<float>& floats) {
  auto corner = [&](int i) {
    return std::array<float, 3>{i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]};
  };
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (int q = 0; q < 6; ++q) {
    if ((q == 1 && !withTop) || (q == 0 && withTop)) continue;
    for (int t : {1, 2}) {
      for (int k : {quads[q][0], quads[q][t], quads[q][t + 1]}) {
        const auto p = corner(k);
        floats.insert(floats.end(), p.begin(), p.end());
      }
    }
  }
}

int gStatusCalls = 0;
void Status(double, const char*) { ++gStatusCalls; }

}  // namespace

TEST(LumetraCoreMeshRepairer, StitchPassClosesACrack) {
  Handle context, repairer, mesh;
  ASSERT_EQ(lumetracore_createcontext(&context.h), 0);
  ASSERT_EQ(lumetracore_context_createmeshrepairer(context.h, &repairer.h), 0);
  ASSERT_EQ(lumetracore_context_setstatuscallback(context.h, &Status), 0);
  // A lower box open at the top and an upper one open at the bottom, 0.002 apart.
  std::vector<float> floats;
  OpenBox({0, 0, 0}, {2, 2, 1}, false, floats);
  OpenBox({0, 0, 1.002f}, {2, 2, 2}, true, floats);
  ASSERT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &mesh.h, floats.size(), floats.data()), 0);
  uint8_t ok = 1;
  ASSERT_EQ(lumetracore_mesh_isok(mesh.h, &ok), 0);
  ASSERT_EQ(ok, 0);
  auto* r = dynamic_cast<TLumetraCoreMeshRepairer*>(FindLiveInstance(repairer.h));
  auto* m = dynamic_cast<TLumetraCoreMesh*>(FindLiveInstance(mesh.h));
  ASSERT_NE(r, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(r->ShellThreshold, 0.001f);
  gStatusCalls = 0;
  r->StitchPass(m->Mesh(), 0.005f, true);
  EXPECT_GT(gStatusCalls, 0);
  ASSERT_EQ(lumetracore_mesh_isok(mesh.h, &ok), 0);
  EXPECT_EQ(ok, 1);
  float volume = 0;
  ASSERT_EQ(lumetracore_mesh_volume(mesh.h, &volume), 0);
  EXPECT_NEAR(volume, 8.0f, 0.01f);
}

// A failure in either degenerate-face pass of the default repair leaves the
// mesh instance with the mesh it held before the passes.
TEST(LumetraCoreMeshRepairer, FailedDegeneratePassKeepsTheInstancesMesh) {
  for (int failingPass : {1, 2}) {
    Handle context, repairer, mesh;
    ASSERT_EQ(lumetracore_createcontext(&context.h), 0);
    ASSERT_EQ(lumetracore_context_createmeshrepairer(context.h, &repairer.h), 0);
    std::vector<float> floats;
    OpenBox({0, 0, 0}, {2, 2, 1}, false, floats);
    OpenBox({0, 0, 1}, {2, 2, 2}, true, floats);
    ASSERT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &mesh.h, floats.size(), floats.data()), 0);
    auto* r = dynamic_cast<TLumetraCoreMeshRepairer*>(FindLiveInstance(repairer.h));
    auto* m = dynamic_cast<TLumetraCoreMesh*>(FindLiveInstance(mesh.h));
    ASSERT_NE(r, nullptr);
    ASSERT_NE(m, nullptr);
    int calls = 0;
    r->DegeneratePassHook = [&] {
      if (++calls == failingPass) throw EGeneralException("injected failure");
    };
    const TQGM_Mesh_Advanced* held = &m->Mesh();
    const int32_t faces = m->Mesh().GetFaceCount();
    EXPECT_EQ(lumetracore_meshrepairer_defaultrepair(repairer.h, mesh.h), 6) << failingPass;
    EXPECT_EQ(apitest::LastText(repairer.h), "injected failure");
    EXPECT_EQ(&m->Mesh(), held) << failingPass;
    EXPECT_EQ(m->Mesh().GetFaceCount(), faces);
    uint8_t ok = 0;
    ASSERT_EQ(lumetracore_mesh_isok(mesh.h, &ok), 0);
    EXPECT_EQ(ok, 1);
  }
}
