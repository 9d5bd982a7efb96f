// The compute and reset commands end to end: the orbhost command line on
// the cow, and the same module in-process for the prompt line and reset
// (the cow at 2000 quads, heavy, is in compute_heavy_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <filesystem>
#include <set>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <orb_core.h>
#include <orb_host.h>

#include "compute_obj_counts.h"
#include "remesh_generated_meshes.h"
#include "retopology_component.h"
#include "retopology_helpers.h"
#include "test_support.h"

namespace {

using OrbSDK::Host::Host;
using retopology_test::count_obj;
using retopology_test::orbhost;

TEST(RetopologyCompute, EscapeStoresNothing) {
  const std::string out_path = testing::TempDir() + "/retopology_cow_escaped.obj";
  const std::string out = orbhost(testsupport::data_path("cow.obj") +
                                  " --apply Retopology --set numFacesTarget=2000 --escape-after 3 --keep-going"
                                  " --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 0\" --write " +
                                  out_path);
  EXPECT_NE(out.find("nElementsSucceeded=0 nElementsTot=1"), std::string::npos) << out;
  EXPECT_EQ(count_obj(out_path).faces, 5804);  // the input, unchanged
}

// The 25-quad torus: what is checked here does not depend on the model.
TEST(RetopologyCompute, PromptResetAndRecompute) {
  Host& host = Host::Get();
  std::string error;
  ASSERT_TRUE(host.LoadPlugin(RETOPOLOGY_MODULE_PATH, &error)) << error;
  host.ResetScene();
  INode* torus = host.AddNodeFromObj(testsupport::data_path("torus-quad.obj"), L"torus", true, &error);
  ASSERT_NE(torus, nullptr) << error;
  Modifier* mod = host.ApplyModifier(torus, L"Retopology", &error);
  ASSERT_NE(mod, nullptr) << error;
  ASSERT_TRUE(host.SetParameter(mod, L"numFacesTarget", 100, &error)) << error;
  torus->EvalWorldState(0);
  FPInterface* fpi = host.FindInterface(L"retopologyInterface", mod);
  ASSERT_NE(fpi, nullptr);
  auto faces = [&] {
    const ObjectState& os = torus->EvalWorldState(GetCOREInterface()->GetTime());
    auto* p = dynamic_cast<PolyObject*>(os.obj);
    return p != nullptr ? p->mm.numf : -1;
  };

  auto r = host.Call(fpi, L"ComputeRetopologyWithInfo", {L"0", L"0", L"0"}, {});
  ASSERT_EQ(r.status, FPS_OK);
  const std::wstring prompt = GetCOREInterface()->GetPrompt();
  EXPECT_EQ(prompt.rfind(L"Retopology finished in ", 0), 0u) << WStr(prompt).ToUTF8();
  EXPECT_NE(prompt.find(L" s"), std::wstring::npos);
  const int computed = faces();
  EXPECT_GT(computed, 70);
  EXPECT_LT(computed, 130);

  // Reset shows the input; a compute right after stores the same result.
  ASSERT_EQ(host.Call(fpi, L"ResetMesh", {}, {}).status, FPS_OK);
  EXPECT_EQ(faces(), 25);
  ASSERT_EQ(host.Call(fpi, L"ComputeRetopology", {}, {}).status, FPS_OK);
  EXPECT_EQ(faces(), computed);

  // A clone keeps the result and its data names the clone.
  INode* copy = host.CloneNode(torus, L"torus2");
  ASSERT_NE(copy, nullptr);
  const ObjectState& cs = copy->EvalWorldState(0);
  auto* cp = dynamic_cast<PolyObject*>(cs.obj);
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(cp->mm.numf, computed);

  // Saved and loaded, the result stays on display.
  const std::string scene = testing::TempDir() + "/retopology_scene.orb";
  ASSERT_TRUE(host.SaveScene(scene, &error)) << error;
  ASSERT_TRUE(host.LoadScene(scene, &error)) << error;
  INode* loaded = GetCOREInterface()->GetINodeByName(L"torus");
  ASSERT_NE(loaded, nullptr);
  const ObjectState& ls = loaded->EvalWorldState(0);
  auto* lp = dynamic_cast<PolyObject*>(ls.obj);
  ASSERT_NE(lp, nullptr);
  EXPECT_EQ(lp->mm.numf, computed);
  torus = loaded;
  mod = host.GetModifier(torus, 0);
  fpi = host.FindInterface(L"retopologyInterface", mod);
  ASSERT_NE(fpi, nullptr);

  // An input edit keeps the old result until compute or reset.
  torus->GetObjectRef()->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
  EXPECT_EQ(faces(), computed);

  host.ResetScene();
  host.UnloadPlugins();
}

// A unit icosphere (1 280 triangles) moved by `dx` along x, written to a
// temporary OBJ.
std::string moved_sphere(double dx) {
  const std::string path = testing::TempDir() + "/retopology_sphere_moved.obj";
  testsupport::SampleMesh sphere = testsupport::icosphere(3);
  for (auto& v : sphere.vertices) v[0] += dx;
  testsupport::write_obj(path, sphere);
  return path;
}

// Smallest and largest x of the vertices of an OBJ file.
std::pair<double, double> x_range(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::pair<double, double> r{1e300, -1e300};
  while (std::getline(in, line))
    if (line.rfind("v ", 0) == 0) {
      double x = 0;
      std::istringstream(line.substr(2)) >> x;
      r.first = std::min(r.first, x);
      r.second = std::max(r.second, x);
    }
  return r;
}

TEST(RetopologyCompute, OutputFollowsAnInputFarFromTheOrigin) {
  const std::string out_path = testing::TempDir() + "/retopology_sphere_moved_quads.obj";
  const std::string in_path = moved_sphere(1000.0);
  const std::string out = orbhost(in_path +
                                  " --apply Retopology --set numFacesTarget=300"
                                  " --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 0\" --write " +
                                  out_path);
  EXPECT_NE(out.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << out;
  EXPECT_GT(count_obj(out_path).faces, 210);
  const auto in_range = x_range(in_path), out_range = x_range(out_path);
  EXPECT_NEAR(out_range.first, in_range.first, 0.05);
  EXPECT_NEAR(out_range.second, in_range.second, 0.05);
}

// The journal's place does not depend on the model: a 25-quad torus keeps
// the remesh short.
TEST(RetopologyCompute, JournalGoesUnderHomeDocuments) {
  namespace fs = std::filesystem;
  const fs::path home = fs::path(testing::TempDir()) / "retopology_journal_home";
  fs::remove_all(home);
  fs::create_directories(home / "Documents");
  const std::string out = testsupport::run_command(
      "env -u XDG_DOCUMENTS_DIR HOME=" + home.string() + " " + ORBHOST_PATH + " --plugins " +
      RETOPOLOGY_MODULE_DIR + " " + testsupport::data_path("torus-quad.obj") +
      " --apply Retopology --set numFacesTarget=100 --set kalvorDoWriteJournalFile=1"
      " --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 0\" 2>&1").output;
  EXPECT_NE(out.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_directory(home / "Documents" / "Kalvor"));
}

// Three separate flat pieces of areas 1, 1 and 2 (two unit squares and a
// 2 x 1 rectangle, each two triangles).
constexpr const char* kThreePieces =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
    "v 5 0 0\nv 6 0 0\nv 6 1 0\nv 5 1 0\n"
    "v 10 0 0\nv 12 0 0\nv 12 1 0\nv 10 1 0\n"
    "f 1 2 3\nf 1 3 4\nf 5 6 7\nf 5 7 8\nf 9 10 11\nf 9 11 12\n";

// The split must not depend on the unit (powers of two near 1e-20 and 1e19
// keep the pieces' sizes exact in float): before, the areas vanished in
// float at the first (every element got 1 face) and overflowed at the
// second (2147483647 each).
TEST(RetopologyCompute, TargetFacesSplitByElementArea) {
  for (double scale : {1.0, std::ldexp(1.0, -66), std::ldexp(1.0, 63)}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const std::string path = testing::TempDir() + "/retopology_three_pieces.obj";
    {
      std::istringstream lines(kThreePieces);
      std::ofstream out(path);
      out.precision(17);
      for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        if (tag != "v") {
          out << line << '\n';
          continue;
        }
        double x, y, z;
        fields >> x >> y >> z;
        out << "v " << x * scale << ' ' << y * scale << ' ' << z * scale << '\n';
      }
    }
    Host& host = Host::Get();
    std::string error;
    ASSERT_TRUE(host.LoadPlugin(RETOPOLOGY_MODULE_PATH, &error)) << error;
    host.ResetScene();
    INode* node = host.AddNodeFromObj(path, L"pieces", true, &error);
    ASSERT_NE(node, nullptr) << error;
    Modifier* mod = host.ApplyModifier(node, L"Retopology", &error);
    ASSERT_NE(mod, nullptr) << error;
    ASSERT_TRUE(host.SetParameter(mod, L"numFacesTarget", 40, &error)) << error;
    node->EvalWorldState(0);
    FPInterface* fpi = host.FindInterface(L"retopologyInterface", mod);
    ASSERT_NE(fpi, nullptr);
    auto r = host.Call(fpi, L"ComputeRetopologyWithInfo", {L"0", L"0", L"0"}, {});
    ASSERT_EQ(r.status, FPS_OK);
    // The module's own modifier class is the one compiled into this test.
    const auto& editors = static_cast<RetopologyComponent*>(mod)->Editors();
    ASSERT_EQ(editors.size(), 3u);
    std::multiset<int> targets;
    for (const Nomo::RetopologyEditor* e : editors) targets.insert(e->get_target_face_count());
    EXPECT_EQ(targets, (std::multiset<int>{10, 10, 20}));
    host.ResetScene();
    host.UnloadPlugins();
  }
}

TEST(RetopologyCompute, NodeWithoutFacesFailsWhileTheOtherSucceeds) {
  const std::string path = testing::TempDir() + "/retopology_no_faces.obj";
  std::ofstream(path) << "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  Host& host = Host::Get();
  std::string error;
  ASSERT_TRUE(host.LoadPlugin(RETOPOLOGY_MODULE_PATH, &error)) << error;
  host.ResetScene();
  INode* torus = host.AddNodeFromObj(testsupport::data_path("torus-quad.obj"), L"torus", true, &error);
  INode* empty = host.AddNodeFromObj(path, L"empty", true, &error);
  ASSERT_TRUE(torus != nullptr && empty != nullptr) << error;
  Modifier* mod = host.ApplyModifier({torus, empty}, host.FindClass(L"Retopology"), &error);
  ASSERT_NE(mod, nullptr) << error;
  ASSERT_TRUE(host.SetParameter(mod, L"numFacesTarget", 100, &error)) << error;
  torus->EvalWorldState(0);
  empty->EvalWorldState(0);
  FPInterface* fpi = host.FindInterface(L"retopologyInterface", mod);
  ASSERT_NE(fpi, nullptr);
  auto r = host.Call(fpi, L"ComputeRetopologyWithInfo", {L"0", L"0", L"0"}, {});
  ASSERT_EQ(r.status, FPS_OK);
  std::map<std::wstring, int> counts(r.byRef.begin(), r.byRef.end());
  EXPECT_EQ(counts[L"nElementsSucceeded"], 1);
  EXPECT_EQ(counts[L"nElementsTot"], 2);
  const std::wstring prompt = GetCOREInterface()->GetPrompt();
  EXPECT_NE(prompt.find(L"; failed elements: 1"), std::wstring::npos) << WStr(prompt).ToUTF8();
  const ObjectState& os = torus->EvalWorldState(0);
  auto* p = dynamic_cast<PolyObject*>(os.obj);
  ASSERT_NE(p, nullptr);
  EXPECT_GT(p->mm.numf, 70);  // the torus's result is stored, not its 25 quads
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

namespace {

// Small broken or degenerate inputs, each engine, a face target of 1 and
// of 200: the compute answers (an element may fail), and a stored result
// holds only finite points and never names a corner outside them. (The top of the
// target range, 99999999, subdivides a small input without bound: left to
// the engines.)
TEST(RetopologyCompute, BadInputsFailTheElementOrGiveASaneMesh) {
  struct Case {
    const char* name;
    const char* obj;
    int nanVertex = -1;  // set to NaN after loading (the host's reader refuses it)
  };
  const char* tetrahedron = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
  const Case cases[] = {
      {"NaN point", tetrahedron, 1},
      {"infinite point", "v 0 0 0\nv inf 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n"},
      {"one point three times", "v 1 1 1\nv 1 1 1\nv 1 1 1\nf 1 2 3\n"},
      {"fin", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nf 1 2 3\nf 2 1 4\nf 1 2 5\n"},
  };
  Host& host = Host::Get();
  std::string error;
  ASSERT_TRUE(host.LoadPlugin(RETOPOLOGY_MODULE_PATH, &error)) << error;
  for (const Case& c : cases) {
    const std::string path = testing::TempDir() + "/retopology_bad_input.obj";
    std::ofstream(path) << c.obj;
    for (int engine : {0, 1, 2})
      for (int target : {1, 200}) {
        SCOPED_TRACE(std::string(c.name) + ", engine " + std::to_string(engine) + ", target " +
                     std::to_string(target));
        host.ResetScene();
        INode* node = host.AddNodeFromObj(path, L"bad", true, &error);
        if (node == nullptr) continue;  // the host's reader refused the file
        if (c.nanVertex >= 0) {
          auto* input = dynamic_cast<PolyObject*>(node->GetObjectRef());
          ASSERT_NE(input, nullptr);
          input->mm.v[c.nanVertex].p.x = NAN;
        }
        Modifier* mod = host.ApplyModifier({node}, host.FindClass(L"Retopology"), &error);
        ASSERT_NE(mod, nullptr) << error;
        ASSERT_TRUE(host.SetParameter(mod, L"engineType", engine, &error)) << error;
        ASSERT_TRUE(host.SetParameter(mod, L"numFacesTarget", target, &error)) << error;
        node->EvalWorldState(0);
        FPInterface* fpi = host.FindInterface(L"retopologyInterface", mod);
        ASSERT_NE(fpi, nullptr);
        const auto r = host.Call(fpi, L"ComputeRetopologyWithInfo", {L"0", L"0", L"0"}, {});
        EXPECT_EQ(r.status, FPS_OK);
        std::map<std::wstring, int> counts(r.byRef.begin(), r.byRef.end());
        // A non-finite point fails its element; the node keeps showing its input.
        if (c.nanVertex >= 0) {
          EXPECT_EQ(counts[L"nElementsSucceeded"], 0);
        }
        if (counts[L"nElementsSucceeded"] == 0) continue;
        auto* p = dynamic_cast<PolyObject*>(node->EvalWorldState(0).obj);
        if (p == nullptr) continue;
        for (int v = 0; v < p->mm.numv; ++v)
          for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(p->mm.v[v].p[k])) << "vertex " << v;
        for (int f = 0; f < p->mm.numf; ++f) {
          if (p->mm.f[f].GetFlag(MN_DEAD)) continue;
          for (int k = 0; k < p->mm.f[f].deg; ++k)
            EXPECT_TRUE(p->mm.f[f].vtx[k] >= 0 && p->mm.f[f].vtx[k] < p->mm.numv) << "face " << f;
        }
      }
  }
  host.ResetScene();
  host.UnloadPlugins();
}

}  // namespace

namespace {

// Largest resident size in bytes of the children waited for so far.
long long children_peak_bytes() {
  struct rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

}  // namespace

// Esc ends the work at large targets: the largest allowed target is refused
// up front for want of memory, and a large target that fits stops wherever
// the Esc finds it (the subdivision included). The host exits and stays
// well below 1 GB.
TEST(RetopologyCompute, EscapeEndsLargeTargetsAndTheHostExits) {
  for (const char* target : {"99999999", "1000000"})
    for (const char* engine : {"0", "1"}) {
      SCOPED_TRACE(std::string("target ") + target + ", engine " + engine);
      const testsupport::CommandResult run = testsupport::run_command(
          std::string(ORBHOST_PATH) + " --plugins " + RETOPOLOGY_MODULE_DIR + " " + testsupport::data_path("cow.obj") +
          " --apply Retopology --set engineType=" + engine + " --set numFacesTarget=" + target +
          " --escape-after 5 --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 0\" 2>&1");
      // Elements without a result: the host exits with 1 (pclose's status).
      EXPECT_EQ(run.status, 1 << 8) << run.output;
      EXPECT_NE(run.output.find("nElementsSucceeded=0 nElementsTot=1"), std::string::npos) << run.output;
      EXPECT_LT(children_peak_bytes(), 1LL << 30);
    }
}

// A target whose subdivided mesh cannot fit fails the element with a
// message naming the largest target that fits, in the user's face count.
TEST(RetopologyCompute, TargetBeyondMemoryNamesTheLargestThatFits) {
  Host& host = Host::Get();
  std::string error;
  ASSERT_TRUE(host.LoadPlugin(RETOPOLOGY_MODULE_PATH, &error)) << error;
  for (int engine : {0, 1}) {
    SCOPED_TRACE(engine);
    host.ResetScene();
    INode* cow = host.AddNodeFromObj(testsupport::data_path("cow.obj"), L"cow", true, &error);
    ASSERT_NE(cow, nullptr) << error;
    Modifier* mod = host.ApplyModifier(cow, L"Retopology", &error);
    ASSERT_NE(mod, nullptr) << error;
    ASSERT_TRUE(host.SetParameter(mod, L"engineType", engine, &error)) << error;
    ASSERT_TRUE(host.SetParameter(mod, L"numFacesTarget", 99999999, &error)) << error;
    cow->EvalWorldState(0);
    FPInterface* fpi = host.FindInterface(L"retopologyInterface", mod);
    ASSERT_NE(fpi, nullptr);
    auto r = host.Call(fpi, L"ComputeRetopologyWithInfo", {L"0", L"0", L"0"}, {});
    ASSERT_EQ(r.status, FPS_OK);
    std::map<std::wstring, int> counts(r.byRef.begin(), r.byRef.end());
    EXPECT_EQ(counts[L"nElementsSucceeded"], 0);
    const std::string prompt = WStr(GetCOREInterface()->GetPrompt()).ToUTF8();
    const std::size_t at = prompt.find("the largest target that fits is ");
    ASSERT_NE(at, std::string::npos) << prompt;
    const long long largest = std::atoll(prompt.c_str() + at + 32);
    EXPECT_GT(largest, 5804);
    EXPECT_LT(largest, 99999999);
  }
  host.ResetScene();
  host.UnloadPlugins();
}
