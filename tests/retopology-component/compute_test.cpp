// The compute and reset commands end to end: the orbhost command line on
// the cow, and the same module in-process for the prompt line and reset.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <orb_core.h>
#include <orb_host.h>

#include "retopology_helpers.h"
#include "test_support.h"

namespace {

using OrbSDK::Host::Host;

struct ObjCounts {
  int faces = 0, quads = 0, overused_edges = 0;
};

// Faces, quads and edges used by more than two faces of an OBJ file.
ObjCounts count_obj(const std::string& path) {
  ObjCounts c;
  std::ifstream in(path);
  std::map<std::pair<int, int>, int> uses;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("f ", 0) != 0) continue;
    std::istringstream ls(line.substr(2));
    std::vector<int> v;
    std::string tok;
    while (ls >> tok) v.push_back(std::stoi(tok));
    ++c.faces;
    if (v.size() == 4) ++c.quads;
    for (std::size_t k = 0; k < v.size(); ++k) {
      int a = v[k], b = v[(k + 1) % v.size()];
      if (a > b) std::swap(a, b);
      ++uses[{a, b}];
    }
  }
  for (const auto& [edge, n] : uses)
    if (n > 2) ++c.overused_edges;
  return c;
}

std::string orbhost(const std::string& args) {
  return testsupport::run_command(std::string(ORBHOST_PATH) + " --plugins " + RETOPOLOGY_MODULE_DIR + " " + args +
                                  " 2>&1")
      .output;
}

TEST(RetopologyCompute, CowTargetTwoThousandGivesQuadsThroughOrbhost) {
  const std::string out_path = testing::TempDir() + "/retopology_cow_quads.obj";
  const std::string out = orbhost(testsupport::data_path("cow.obj") +
                                  " --apply Retopology --set numFacesTarget=2000"
                                  " --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 0\" --write " +
                                  out_path);
  EXPECT_NE(out.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << out;
  const ObjCounts c = count_obj(out_path);
  EXPECT_GE(c.faces, 1600);
  EXPECT_LE(c.faces, 2400);
  EXPECT_GE(c.quads, c.faces * 9 / 10);
  EXPECT_EQ(c.overused_edges, 0);
}

TEST(RetopologyCompute, EscapeStoresNothing) {
  const std::string out_path = testing::TempDir() + "/retopology_cow_escaped.obj";
  const std::string out = orbhost(testsupport::data_path("cow.obj") +
                                  " --apply Retopology --set numFacesTarget=2000 --escape-after 3"
                                  " --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 0\" --write " +
                                  out_path);
  EXPECT_NE(out.find("nElementsSucceeded=0 nElementsTot=1"), std::string::npos) << out;
  EXPECT_EQ(count_obj(out_path).faces, 5804);  // the input, unchanged
}

TEST(RetopologyCompute, PromptResetAndRecompute) {
  Host& host = Host::Get();
  std::string error;
  ASSERT_TRUE(host.LoadPlugin(RETOPOLOGY_MODULE_PATH, &error)) << error;
  host.ResetScene();
  INode* cow = host.AddNodeFromObj(testsupport::data_path("cow.obj"), L"cow", true, &error);
  ASSERT_NE(cow, nullptr) << error;
  Modifier* mod = host.ApplyModifier(cow, L"Retopology", &error);
  ASSERT_NE(mod, nullptr) << error;
  ASSERT_TRUE(host.SetParameter(mod, L"numFacesTarget", 1000, &error)) << error;
  cow->EvalWorldState(0);
  FPInterface* fpi = host.FindInterface(L"retopologyInterface", mod);
  ASSERT_NE(fpi, nullptr);
  auto faces = [&] {
    const ObjectState& os = cow->EvalWorldState(GetCOREInterface()->GetTime());
    auto* p = dynamic_cast<PolyObject*>(os.obj);
    return p != nullptr ? p->mm.numf : -1;
  };

  auto r = host.Call(fpi, L"ComputeRetopologyWithInfo", {L"0", L"0", L"0"}, {});
  ASSERT_EQ(r.status, FPS_OK);
  const std::wstring prompt = GetCOREInterface()->GetPrompt();
  EXPECT_EQ(prompt.rfind(L"Retopology finished in ", 0), 0u) << WStr(prompt).ToUTF8();
  EXPECT_NE(prompt.find(L" s"), std::wstring::npos);
  const int computed = faces();
  EXPECT_GT(computed, 700);
  EXPECT_LT(computed, 1300);

  // Reset shows the input; a compute right after stores the same result.
  ASSERT_EQ(host.Call(fpi, L"ResetMesh", {}, {}).status, FPS_OK);
  EXPECT_EQ(faces(), 5804);
  ASSERT_EQ(host.Call(fpi, L"ComputeRetopology", {}, {}).status, FPS_OK);
  EXPECT_EQ(faces(), computed);

  // An input edit keeps the old result until compute or reset.
  cow->GetObjectRef()->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
  EXPECT_EQ(faces(), computed);

  host.ResetScene();
  host.UnloadPlugins();
}

TEST(RetopologyCompute, SmoothingThresholdFromUsedHardEdges) {
  struct Case {
    std::vector<float> angles;
    int marked;
    float expected;
  };
  const Case cases[] = {
      {{1.2f, 1.0f}, 2, 0.9254671f},
      {{}, 0, 0.5235988f},
      {{-1.0f, 0.1f}, 2, 0.5235988f},  // one-face edges add nothing; floor at 30 degrees
      {{3.1415927f}, 1, 2.9670597f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(ComputeRetopologyHelper::SmoothingThreshold(c.angles, c.marked), c.expected, 1e-6f);
}

}  // namespace
