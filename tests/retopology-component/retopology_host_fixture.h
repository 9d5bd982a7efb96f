// A test fixture over the stand-in host engine with the retopology
// modifier class registered in the test program itself (its texts come from
// "<program>.strings"), so the modifier, its rollout and its helpers are
// the program's own classes. Every test starts with an empty scene, data
// collection off, no packages and no Esc pending.
#pragma once

#include <Mesh/mesh_topology.h>
#include <gtest/gtest.h>
#include <orb_core.h>
#include <orb_host.h>
#include <orb_qt.h>

#include <cmath>
#include <string>

#include "class_descriptors.h"
#include "retopology_component.h"
#include "retopology_module.h"
#include "retopologycomponentrollout.h"
#include "test_support.h"

inline void RetopologyTestAnchor() {}

using OrbSDK::Host::Host;

class RetopologyHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HINSTANCE self = OrbSDK::Util::GetModuleHandleFromAddress(reinterpret_cast<const void*>(&RetopologyTestAnchor));
    OrbSDK::Util::UseLanguagePackLocale(self);
    AttachRetopologyModule(self);
    ASSERT_TRUE(OrbSDK::EnsureQtApplication());
    Host::Get().RegisterClass(GetRetopologyComponentDesc());
  }
  static void TearDownTestSuite() {
    Host::Get().ResetScene();
    Host::Get().UnregisterClass(GetRetopologyComponentDesc());
  }
  void SetUp() override {
    Host::Get().ResetScene();
    Analytics::SetDataCollectionActive(false);
    Analytics::ClearSentPayloads();
    OrbSDK::PluginPackageManager::GetInstance()->Clear();
    OrbSDK::Util::GetBailOutManager().Reset();
  }
  void TearDown() override { Host::Get().ResetScene(); }

  // A sample of tests/data with the modifier applied and evaluated once.
  RetopologyComponent* Apply(const char* sample, int target) {
    std::string error;
    node = Host::Get().AddNodeFromObj(testsupport::data_path(sample), L"sample", true, &error);
    EXPECT_NE(node, nullptr) << error;
    if (node == nullptr) return nullptr;
    auto* mod = static_cast<RetopologyComponent*>(Host::Get().ApplyModifier(node, L"Retopology", &error));
    EXPECT_NE(mod, nullptr) << error;
    if (mod == nullptr) return nullptr;
    EXPECT_TRUE(Host::Get().SetParameter(mod, L"numFacesTarget", target, &error)) << error;
    node->EvalWorldState(0);
    return mod;
  }

  RetopologyComponentRollout* Open(RetopologyComponent* mod) {
    Host::Get().BeginEditParams(mod);
    const auto& pages = GetCOREInterface()->RollupPages();
    if (pages.size() != 1u) return nullptr;
    return qobject_cast<RetopologyComponentRollout*>(pages[0].first);
  }

  static void Set(RetopologyComponent* mod, const wchar_t* name, double value) {
    std::string error;
    ASSERT_TRUE(Host::Get().SetParameter(mod, name, value, &error)) << error;
  }
  static double Get(RetopologyComponent* mod, const wchar_t* name) {
    double v = 0;
    std::string error;
    EXPECT_TRUE(Host::Get().GetParameter(mod, name, &v, &error)) << error;
    return v;
  }

  int OutputFaces() const {
    const ObjectState& os = node->EvalWorldState(GetCOREInterface()->GetTime());
    auto* p = dynamic_cast<PolyObject*>(os.obj);
    return p != nullptr ? p->mm.numf : -1;
  }

  INode* node = nullptr;
};

// A flat fan of `n` triangles around one centre vertex (a unit disk).
inline Nomo::MeshTopology FanMesh(int n) {
  Nomo::MeshTopology m;
  m.add_vertex(Nomo::GePoint3<float>(0, 0, 0));
  for (int k = 0; k < n; ++k) {
    const float a = 6.2831853f * static_cast<float>(k) / static_cast<float>(n);
    m.add_vertex(Nomo::GePoint3<float>(std::cos(a), std::sin(a), 0));
  }
  for (int k = 0; k < n; ++k) {
    const int f[3] = {0, 1 + k, 1 + (k + 1) % n};
    m.add_face(3, f);
  }
  return m;
}
