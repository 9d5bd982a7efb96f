// The stand-in host end to end: a test plug-in module is loaded, its
// modifier applied to nodes from OBJ files, parameters set, published
// functions called, the scene saved and reloaded, changes undone, long
// calls cancelled with a scripted Esc, and its panel opened offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <orb_host.h>
#include <orb_obj.h>
#include <orb_qt.h>

#include "failed_write_run.h"
#include "test_support.h"

// Qt's font lookup keeps fontconfig caches for the life of the process.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

using OrbSDK::Host::Host;

// The host is one process-wide object, so these tests share it: the plug-in directory is loaded
// once for the suite, and each test starts from an emptied scene. Tests may rely on the loaded
// module, but not on nodes or modifiers made by another test.
class HostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string log;
    // The result is the number of modules loaded. Exactly one is required because the tests take
    // their module from `Modules().at(0)`.
    ASSERT_EQ(Host::Get().LoadPlugins(ORBTEST_PLUGIN_DIR, &log), 1) << log;
  }
  static void TearDownTestSuite() { Host::Get().UnloadPlugins(); }
  // Scene, time and Esc state outlive a single test. Without these resets, an Esc scripted for one
  // test could cancel a call in the next, and `min_z` would evaluate at a time left over from
  // before.
  void SetUp() override {
    Host::Get().ResetScene();
    GetCOREInterface()->SetTime(0);
    OrbSDK::Util::GetBailOutManager().Reset();
  }

  // Looks up an extra function that the test plug-in exports for these tests. The cast is
  // unchecked, so `Fn` must match the exported signature exactly, and the name must be the
  // unmangled symbol.
  template <typename Fn>
  Fn plugin_fn(const char* name) {
    return reinterpret_cast<Fn>(dlsym(Host::Get().Modules().at(0).handle, name));
  }

  // Uses EXPECT because gtest's ASSERT macros can only return from void functions; on failure the
  // caller gets null. The default name matters: the published function `Measure` is later given
  // the text `cube` to find this node.
  INode* cube(const wchar_t* name = L"cube") {
    std::string error;
    INode* n = Host::Get().AddNodeFromObj(testsupport::data_path("cube-quad.obj"), name, true, &error);
    EXPECT_NE(n, nullptr) << error;
    return n;
  }

  // Runs the node's modifier stack at the current time and returns the lowest z of the result, so
  // a z offset shows up as a plain difference. If the result is not a `PolyObject` it returns NAN,
  // which equals nothing and so fails every float comparison made with it.
  static float min_z(INode* node) {
    const ObjectState& os = node->EvalWorldState(GetCOREInterface()->GetTime());
    auto* poly = dynamic_cast<PolyObject*>(os.obj);
    if (poly == nullptr) return NAN;
    float z = 1e30f;
    for (int i = 0; i < poly->mm.numv; ++i) z = std::min(z, poly->mm.P(i).z);
    return z;
  }

  // The cast selects the lookup on an `Animatable`; the same function is also called with an
  // `IObject` further down.
  FPInterface* mixin(Modifier* m) { return Host::Get().FindInterface(L"offsetInterface", static_cast<Animatable*>(m)); }
};

}  // namespace

TEST_F(HostTest, LoadsModuleThroughItsExports) {
  const auto& m = Host::Get().Modules().at(0);
  EXPECT_EQ(m.description, L"Test plug-in of the stand-in host");  // from the language pack
  EXPECT_EQ(m.numberClasses, 1);
  EXPECT_EQ(m.version, 0x55F03700u);
  // The lookup key is `TestOffset` without a space, while `ClassName()` returns the spaced `Test
  // Offset`, so the two names are not interchangeable.
  ClassDesc* cd = Host::Get().FindClass(L"TestOffset");
  ASSERT_NE(cd, nullptr);
  EXPECT_STREQ(cd->ClassName(), L"Test Offset");
  // Compares pointers: looking up by superclass and class ID must reach the very same descriptor
  // as looking up by name.
  EXPECT_EQ(Host::Get().FindClass(OSM_CLASS_ID, cd->ClassID()), cd);
  EXPECT_EQ(Host::Get().FindClass(L"NoSuchClass"), nullptr);
  std::string error;
  // The file exists and is readable but is no shared library, so this covers a failed load rather
  // than a missing path.
  EXPECT_FALSE(Host::Get().LoadPlugin(testsupport::data_path("cube-quad.obj"), &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(HostTest, ModifierEvaluatesWithItsParameters) {
  INode* node = cube();
  // Measured before the modifier is applied, so the expectations below do not depend on where the
  // cube sits in its file.
  const float base = min_z(node);
  std::string error;
  Modifier* mod = Host::Get().ApplyModifier(node, L"TestOffset", &error);
  ASSERT_NE(mod, nullptr) << error;
  EXPECT_FLOAT_EQ(min_z(node), base);
  ASSERT_TRUE(Host::Get().SetParameter(mod, L"offset", 2.5, &error)) << error;
  EXPECT_FLOAT_EQ(min_z(node), base + 2.5f);
  // Values are clamped to the declared range; unknown names are refused.
  ASSERT_TRUE(Host::Get().SetParameter(mod, L"offset", 1e6, &error));
  // The out-of-range 1e6 was accepted with a true result, so only reading the value back shows
  // that 100 was stored.
  double v = 0;
  ASSERT_TRUE(Host::Get().GetParameter(mod, L"offset", &v, &error));
  EXPECT_EQ(v, 100.0);
  EXPECT_FALSE(Host::Get().SetParameter(mod, L"nothing", 1, &error));
  // NaN compares false with both ends of a range and so cannot be clamped; it has to be refused
  // outright.
  EXPECT_FALSE(Host::Get().SetParameter(mod, L"offset", NAN, &error));
  // Disabling leaves the stored offset at 100. The mesh returns to `base` now, and the export
  // below finds the 100 again once the modifier is re-enabled.
  ASSERT_TRUE(Host::Get().SetParameter(mod, L"enabled", 0, &error));
  EXPECT_FLOAT_EQ(min_z(node), base);
  // The result is cached until a change reaches the node.
  auto evaluations = plugin_fn<int (*)(Modifier*, INode*)>("TestLocalEvaluations");
  // The `min_z` call just above has already evaluated the node in its present state, so the next
  // one must be served from the cache and leave the plug-in's counter alone.
  const int before = evaluations(mod, node);
  min_z(node);
  EXPECT_EQ(evaluations(mod, node), before);

  const std::string out = ::testing::TempDir() + "/orbhost_offset.obj";
  ASSERT_TRUE(Host::Get().SetParameter(mod, L"enabled", 1, &error));
  ASSERT_TRUE(Host::Get().WriteEvaluatedObj(node, out, &error)) << error;
  MNMesh written;
  ASSERT_TRUE(OrbSDK::ObjIO::ReadObj(out, written, &error)) << error;
  // Six faces means the quads survived evaluation, writing and reading; a triangulated cube would
  // have twelve.
  EXPECT_EQ(written.numf, 6);
  float z = 1e30f;
  for (int i = 0; i < written.numv; ++i) z = std::min(z, written.P(i).z);
  EXPECT_FLOAT_EQ(z, base + 100.0f);
}

TEST_F(HostTest, PublishedFunctionsWithKeywordsAndResults) {
  INode* node = cube();
  std::string error;
  Modifier* mod = Host::Get().ApplyModifier(node, L"TestOffset", &error);
  ASSERT_TRUE(Host::Get().SetParameter(mod, L"offset", 3, &error));
  FPInterface* fpi = mixin(mod);
  ASSERT_NE(fpi, nullptr);
  // Arguments are passed as text and converted by the host. The offset goes from 3 to 6 with the
  // factor 2, then back to 3 with 0.5, which is the value read back below. The boolean result
  // follows the `uniform` keyword.
  auto r = Host::Get().Call(fpi, L"Scale", {L"2"}, {});
  ASSERT_TRUE(r.ok) << WStr(r.error).ToUTF8();
  EXPECT_TRUE(r.result.b);  // keyword default
  r = Host::Get().Call(fpi, L"Scale", {L"0.5"}, {{L"uniform", L"false"}});
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.result.b);
  double v = 0;
  Host::Get().GetParameter(mod, L"offset", &v, &error);
  EXPECT_FLOAT_EQ(float(v), 3.0f);
  r = Host::Get().Call(fpi, L"Stats", {L"0"}, {});
  ASSERT_TRUE(r.ok);
  // Values returned through by-reference parameters are collected in `byRef`, apart from the
  // function's own result.
  ASSERT_EQ(r.byRef.size(), 1u);
  EXPECT_EQ(r.byRef[0].second, 10);
  // Argument errors never reach the plug-in.
  EXPECT_FALSE(Host::Get().Call(fpi, L"Scale", {}, {}).ok);
  // The refusals here cover, in turn, text that is not a number, a keyword the function does not
  // declare and a function the interface does not have.
  EXPECT_FALSE(Host::Get().Call(fpi, L"Scale", {L"abc"}, {}).ok);
  EXPECT_FALSE(Host::Get().Call(fpi, L"Scale", {L"1"}, {{L"bogus", L"1"}}).ok);
  EXPECT_FALSE(Host::Get().Call(fpi, L"Missing", {}, {}).ok);
  FPValue unused;
  // Bypasses the host's name lookup and calls by number; an unpublished number must yield a status
  // code.
  EXPECT_EQ(fpi->Invoke(7, 0, unused), FPS_NO_SUCH_FUNCTION);

  // A static interface returning a reference-counted object.
  FPInterface* utility = Host::Get().FindInterface(L"OffsetUtility", static_cast<IObject*>(nullptr));
  ASSERT_NE(utility, nullptr);
  // Reads the plug-in's own count of live result objects, which lets the test see when the last
  // reference goes.
  auto alive = plugin_fn<int (*)()>("TestResultsAlive");
  r = Host::Get().Call(utility, L"Measure", {L"cube"}, {{L"scale", L"3"}});
  ASSERT_TRUE(r.ok) << WStr(r.error).ToUTF8();
  ASSERT_EQ(r.result.type, TYPE_IOBJECT);
  IObject* results = r.result.obj;
  // The test takes its own reference so that the object outlives the next call into the host.
  // After the matching release the count must be 0, so nothing else still held it, and the pointer
  // left in `r` must not be used again.
  results->AcquireIObject();
  EXPECT_STREQ(results->GetIObjectName(), L"MeasureResults");
  auto count = Host::Get().Call(Host::Get().FindInterface(L"MeasureResults", results), L"GetCount", {}, {});
  ASSERT_TRUE(count.ok);
  // With `scale=3` the count is 24, or 8 per unit of scale; the command line test below uses
  // `scale=2` and gets 16.
  EXPECT_EQ(count.result.i, 24);
  EXPECT_EQ(alive(), 1);
  results->ReleaseIObject();
  EXPECT_EQ(alive(), 0);
  // Script errors come back as the exception's text.
  r = Host::Get().Call(utility, L"Measure", {L"undefined"}, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, L"'node' argument cannot be null");
  // This text is a well-formed node name, but no node in the scene bears it, so the call fails at
  // a different point than the explicit `undefined`.
  r = Host::Get().Call(utility, L"Measure", {L"nobody"}, {});
  EXPECT_FALSE(r.ok);
}

TEST_F(HostTest, UndoAndRedoOfChanges) {
  INode* node = cube();
  std::string error;
  Modifier* mod = Host::Get().ApplyModifier(node, L"TestOffset", &error);
  const float base = min_z(node);
  // A parameter change made while holding is undone by the block's record.
  theHold.Begin();
  // The change must fall between `Begin` and `Accept` to be recorded; `Accept` closes the block as
  // one undo step under the given name.
  Host::Get().SetParameter(mod, L"offset", 4, &error);
  theHold.Accept(L"Set offset");
  EXPECT_FLOAT_EQ(min_z(node), base + 4);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_FLOAT_EQ(min_z(node), base);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_FLOAT_EQ(min_z(node), base + 4);
  // The plug-in's own RestoreObj.
  ASSERT_TRUE(Host::Get().Call(mixin(mod), L"Scale", {L"0.25"}, {}).ok);
  // 4 times 0.25 gives 1. The host opened no hold here, so the step named `Scale offset` comes
  // from the plug-in.
  EXPECT_FLOAT_EQ(min_z(node), base + 1);
  EXPECT_EQ(theHold.LastAcceptedName(), L"Scale offset");
  ASSERT_TRUE(theHold.Undo());
  EXPECT_FLOAT_EQ(min_z(node), base + 4);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_FLOAT_EQ(min_z(node), base);
  // Two steps were recorded, the set and the scale, and both are now undone. Loading the cube and
  // applying the modifier added none, so a third undo has nothing to take back.
  EXPECT_FALSE(theHold.Undo());
  // Changes outside a hold leave no record.
  Host::Get().SetParameter(mod, L"offset", 1, &error);
  EXPECT_EQ(theHold.NumUndoSteps(), 0);
}

TEST_F(HostTest, EscapeStopsALongCall) {
  INode* node = cube();
  std::string error;
  Modifier* mod = Host::Get().ApplyModifier(node, L"TestOffset", &error);
  // Large enough that the loop cannot finish before the scripted Esc arrives.
  ASSERT_TRUE(Host::Get().SetParameter(mod, L"iterations", 1000000, &error));
  auto& bail = OrbSDK::Util::GetBailOutManager();
  // Has to be set up before the call, which runs to its end on this thread. Esc then appears at a
  // fixed point in the loop, with no timing involved.
  bail.PressEscapeAfter(5);
  auto r = Host::Get().Call(mixin(mod), L"LongCompute", {}, {});
  // A cancelled call still counts as successful; the cancellation shows only in the iteration
  // count returned and in the prompt.
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.result.i, 5);
  EXPECT_FALSE(bail.IsWatching());
  EXPECT_EQ(GetCOREInterface()->GetPrompt(), L"Cancelled");
  // Without Esc the call runs to its end, and the pressed key was cleared.
  ASSERT_TRUE(Host::Get().SetParameter(mod, L"iterations", 100, &error));
  r = Host::Get().Call(mixin(mod), L"LongCompute", {}, {});
  EXPECT_EQ(r.result.i, 100);
  EXPECT_EQ(GetCOREInterface()->GetPrompt(), L"Done");
}

TEST_F(HostTest, SceneSavesAndReloads) {
  INode* a = cube(L"a");
  INode* b = cube(L"b");
  std::string error;
  // This overload puts one modifier instance on both nodes, which is the sharing that the reload
  // has to restore.
  Modifier* mod = Host::Get().ApplyModifier(std::vector<INode*>{a, b}, Host::Get().FindClass(L"TestOffset"), &error);
  ASSERT_NE(mod, nullptr);
  Host::Get().SetParameter(mod, L"offset", -1.5, &error);
  Host::Get().SetParameter(mod, L"iterations", 77, &error);
  Matrix3 tm;
  tm.SetTrans(Point3(1, 2, 3));
  b->SetNodeTM(0, tm);
  // Besides giving the value to compare, this evaluates node `a` and so fills the local data whose
  // counter is checked next and then saved. It has to come before `SaveScene`.
  const float za = min_z(a);
  auto evaluations = plugin_fn<int (*)(Modifier*, INode*)>("TestLocalEvaluations");
  ASSERT_GE(evaluations(mod, a), 1);
  const std::string path = ::testing::TempDir() + "/orbhost_scene.orb";
  ASSERT_TRUE(Host::Get().SaveScene(path, &error)) << error;

  auto loads = plugin_fn<int (*)()>("TestLoadsSeen");
  // The counter belongs to the plug-in and keeps running across tests, so only the difference
  // counts. It rises by one although two nodes use the modifier.
  const int loads_before = loads();
  ASSERT_TRUE(Host::Get().LoadScene(path, &error)) << error;
  EXPECT_EQ(loads(), loads_before + 1);
  // Two nodes rather than four: loading replaces the scene. The earlier `a`, `b` and `mod` are not
  // used past this point, and the new objects are looked up by name.
  ASSERT_EQ(GetCOREInterface()->NumNodes(), 2);
  INode* a2 = GetCOREInterface()->GetINodeByName(L"a");
  INode* b2 = GetCOREInterface()->GetINodeByName(L"b");
  ASSERT_NE(a2, nullptr);
  ASSERT_NE(b2, nullptr);
  Modifier* m2 = Host::Get().GetModifier(a2, 0);
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(Host::Get().GetModifier(b2, 0), m2);  // still one shared modifier
  double v = 0;
  Host::Get().GetParameter(m2, L"iterations", &v, &error);
  EXPECT_EQ(v, 77);
  EXPECT_GE(evaluations(m2, a2), 1);  // local data came back
  EXPECT_FLOAT_EQ(min_z(a2), za);
  EXPECT_EQ(b2->GetNodeTM(0).GetTrans(), Point3(1, 2, 3));

  // Damaged files are refused without a partial scene.
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Cuts inside the first bytes, in the middle and just before the end, so that even a nearly
  // complete file must be refused. The last size is an unsigned subtraction and needs a file
  // longer than five bytes.
  for (std::size_t cut : {std::size_t(3), bytes.size() / 2, bytes.size() - 5}) {
    const std::string bad = ::testing::TempDir() + "/orbhost_bad.orb";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before `LoadScene` opens it.
    std::ofstream(bad, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(cut));
    EXPECT_FALSE(Host::Get().LoadScene(bad, &error)) << cut;
  }
  EXPECT_FALSE(Host::Get().LoadScene(::testing::TempDir() + "/missing.orb", &error));
}

TEST_F(HostTest, CloningANodeCopiesItsStack) {
  INode* a = cube(L"a");
  std::string error;
  Modifier* mod = Host::Get().ApplyModifier(a, L"TestOffset", &error);
  Host::Get().SetParameter(mod, L"offset", 5, &error);
  const float za = min_z(a);
  INode* c = Host::Get().CloneNode(a, L"copy");
  ASSERT_NE(c, nullptr);
  Modifier* cm = Host::Get().GetModifier(c, 0);
  ASSERT_NE(cm, nullptr);
  EXPECT_NE(cm, mod);
  EXPECT_FLOAT_EQ(min_z(c), za);
  // Changing the copy from 5 to 0 lowers only the clone by 5. The original keeps its height, so
  // the two modifiers share no parameters.
  Host::Get().SetParameter(cm, L"offset", 0, &error);
  EXPECT_FLOAT_EQ(min_z(a), za);
  EXPECT_FLOAT_EQ(min_z(c), za - 5);
  // Each node has its own context and local data.
  ModContextList contexts;
  INodeTab nodes;
  // Fills two parallel tables: the context at an index belongs to the node at the same index.
  cm->GetModContexts(contexts, nodes);
  ASSERT_EQ(contexts.Count(), 1);
  EXPECT_EQ(nodes[0], c);
  EXPECT_EQ(cm->GetNodeFromModContext(contexts[0]), c);
  EXPECT_EQ(cm->GetNodeFromModData(contexts[0]->localData), c);
  // The local data belongs to the clone's modifier, so the original modifier must not claim it.
  EXPECT_EQ(mod->GetNodeFromModData(contexts[0]->localData), nullptr);
  Host::Get().DeleteNode(c);
  // Both tables are emptied before reuse, so that the count below covers only the contexts of
  // `mod`. Node `a` must still have its one.
  contexts.ZeroCount();
  nodes.ZeroCount();
  mod->GetModContexts(contexts, nodes);
  EXPECT_EQ(contexts.Count(), 1);
}

TEST_F(HostTest, PanelBindsControlsByName) {
  INode* node = cube();
  std::string error;
  Modifier* mod = Host::Get().ApplyModifier(node, L"TestOffset", &error);
  // Opens the modifier's panel as a rollup page of the interface. The page and its child widgets
  // may be used only until `EndEditParams`.
  Host::Get().BeginEditParams(mod);
  const auto& pages = GetCOREInterface()->RollupPages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].second, L"Offset");
  auto* panel = qobject_cast<OrbSDK::QOrbParamBlockWidget*>(pages[0].first);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->BoundControlCount(), 3);
  // Controls are found by Qt object name, which is the same text as the parameter name.
  auto* spin = panel->findChild<QDoubleSpinBox*>("offset");
  auto* check = panel->findChild<QCheckBox*>("enabled");
  ASSERT_NE(spin, nullptr);
  ASSERT_NE(check, nullptr);
  // The spin box takes its limit from the parameter's declared range, the same 100 that
  // `SetParameter` clamps to.
  EXPECT_EQ(spin->maximum(), 100.0);
  EXPECT_TRUE(check->isChecked());
  // Control to parameter, and parameter to control.
  spin->setValue(7.5);
  double v = 0;
  // Read straight after `setValue`, with no turn of the event loop between, so the control must
  // pass its value on at once.
  Host::Get().GetParameter(mod, L"offset", &v, &error);
  EXPECT_DOUBLE_EQ(v, 7.5);
  Host::Get().SetParameter(mod, L"enabled", 0, &error);
  EXPECT_FALSE(check->isChecked());
  const std::string png = ::testing::TempDir() + "/orbhost_panel.png";
  ASSERT_TRUE(Host::Get().SaveScreenshot(png, &error)) << error;
  QImage img(QString::fromStdString(png));
  // An image that failed to load has width 0, so this check also catches an unreadable file.
  EXPECT_GT(img.width(), 10);
  EXPECT_GT(img.height(), 10);
  Host::Get().EndEditParams();
  EXPECT_TRUE(GetCOREInterface()->RollupPages().empty());
  // The same call succeeded while the panel was open; with no page left there is nothing to
  // capture.
  EXPECT_FALSE(Host::Get().SaveScreenshot(png, &error));
}

// The command line drives the same engine.
TEST_F(HostTest, CommandLineRunsAScript) {
  const std::string out = ::testing::TempDir() + "/orbhost_cli.obj";
  const std::string scene = ::testing::TempDir() + "/orbhost_cli.orb";
  // Options run in the order given. The offset is set to 2, the long call stops after 3
  // iterations, `Scale` makes it 6 and `--undo` brings back 2. `result` then names the object
  // returned by the latest call, here the one from `Measure`. The last `--get` reads the offset
  // from the reloaded scene. Standard error is merged in because `popen` reads only standard
  // output.
  const std::string cmd = std::string(ORBHOST_PATH) + " --plugins " + ORBTEST_PLUGIN_DIR + " " +
                          testsupport::data_path("cube-quad.obj") +
                          " --apply TestOffset --set offset=2 --set iterations=1000000 --escape-after 3"
                          " --call \"offsetInterface.LongCompute\" --call \"offsetInterface.Scale 3 uniform=false\""
                          " --undo --get offset --call \"OffsetUtility.Measure cube-quad scale=2\""
                          " --call result.GetCount --write " + out + " --save " + scene + " --load " + scene +
                          " --get offset 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) text += buf;
  // Called only after the output has been read to its end, so the child is never cut off while
  // writing. The value is a wait status, and 0 means a normal exit with code 0.
  const int rc = pclose(p);
  EXPECT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("plug-in orbtest.dlm: 1 classes"), std::string::npos) << text;
  EXPECT_NE(text.find("scene "), std::string::npos) << text;
  EXPECT_NE(text.find("offsetInterface.LongCompute = 3"), std::string::npos) << text;
  EXPECT_NE(text.find("offsetInterface.Scale = false"), std::string::npos) << text;
  EXPECT_NE(text.find("result.GetCount = 16"), std::string::npos) << text;
  // The written mesh is summed up: the closed cube of six quads.
  EXPECT_NE(text.find("wrote " + out + ": 6 faces (6 quads), 0 border edges\n"), std::string::npos) << text;
  // The newline belongs to the match; without it, `offset = 2.5` would pass as well.
  EXPECT_NE(text.find("offset = 2\n"), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::exists(out));

  // Bad commands fail with a message and a non-zero status.
  const std::string bad = std::string(ORBHOST_PATH) + " --plugins " + ORBTEST_PLUGIN_DIR + " " +
                          testsupport::data_path("cube-quad.obj") + " --apply NoSuchModifier 2>&1";
  p = popen(bad.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // The read loop appends, so the first run's output has to go before the second is searched.
  text.clear();
  while (std::fgets(buf, sizeof buf, p) != nullptr) text += buf;
  EXPECT_NE(pclose(p), 0);
  EXPECT_NE(text.find("no class named NoSuchModifier"), std::string::npos) << text;
}

// Outputs of the command line written part way (as on a full disk): the
// existing file stays as it was, neither truncated nor half written, for
// --write and --save.
TEST(HostCommandLine, FailedWriteKeepsTheTarget) {
  // The single quotes keep paths with spaces as one shell argument each.
  const std::string head = std::string("'") + ORBHOST_PATH + "' --plugins '" + ORBTEST_PLUGIN_DIR + "' '" +
                           testsupport::data_path("cow.obj") + "'";
  // Each case names an output option and its target file. A screenshot needs an open panel, so
  // that case first applies a modifier and starts editing it.
  const struct {
    const char* name;
    std::string options;
    const char* target;
  } cases[] = {{"write", " --write ", "out.obj"},
               {"save", " --save ", "scene.orb"},
               {"screenshot", " --apply TestOffset --edit --screenshot ", "panel.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, so files left by one cannot disturb another. The helper
    // receives a function that builds the command for whatever target path it chooses.
    testsupport::expect_failed_write_keeps_target(
        std::filesystem::path(::testing::TempDir()) / ("orbhost_failed_" + std::string(c.name)),
        [&](const std::string& target) { return head + c.options + "'" + target + "'"; }, c.target);
  }
}

// A written file takes the place of an existing one through a symbolic
// link: the link stays, the file keeps its mode, no other file is left.
TEST(HostCommandLine, ReplacedTargetKeepsItsModeAndLink) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "orbhost_replaced";
  // The temporary directory can survive an earlier run. An old link would make `create_symlink`
  // throw, and stray files would upset the entry count at the end.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "quads.obj", link = dir / "link.obj";
  std::ofstream(file) << "an earlier result\n";
  // Mode 0604 is an unlikely default: with the common umask of 022 a newly created file would get
  // 0644. Keeping 0604 therefore shows that the mode was carried over.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  fs::create_symlink(file, link);
  const std::string cmd = std::string("'") + ORBHOST_PATH + "' --plugins '" + ORBTEST_PLUGIN_DIR + "' '" +
                          testsupport::data_path("cube-quad.obj") + "' --write '" + link.string() + "' > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Renaming a finished file onto the link's own path would replace the link with a regular file,
  // so the writer has to resolve the link first.
  EXPECT_TRUE(fs::is_symlink(link));
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Read through the real path, not the link. The placeholder text has no face line, so finding
  // one proves that the new mesh reached the linked file.
  EXPECT_NE(text.find("\nf "), std::string::npos) << text;
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  // The two entries are the file and its link; a leftover temporary file would be a third.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// A plain TEST does not run the fixture's `SetUp`, so the scene is reset here. No plug-in is
// needed.
TEST(HostServices, PickModeUndoAndReferences) {
  Host::Get().ResetScene();
  std::string error;
  INode* node = Host::Get().AddNodeFromObj(testsupport::data_path("cube-quad.obj"), L"pickme", true, &error);
  ASSERT_NE(node, nullptr);
  // Counts the change messages that reach it and hands each on to the base class, so that the
  // normal handling of the reference still takes place.
  struct Holder : SingleRefMaker {
    int messages = 0;
    RefResult NotifyRefChanged(const Interval& iv, RefTargetHandle t, PartID& p, RefMessage m, bool prop) override {
      ++messages;
      return SingleRefMaker::NotifyRefChanged(iv, t, p, m, prop);
    }
  } holder;
  // Undo record for one pick, holding plain pointers to the holder and both nodes. It is valid
  // only while they exist; `before` is null when nothing had been picked yet.
  struct PickRestore : RestoreObj {
    Holder* h;
    INode *before, *after;
    PickRestore(Holder* hh, INode* b, INode* a) : h(hh), before(b), after(a) {}
    void Restore(int) override { h->SetRef(before); }
    void Redo() override { h->SetRef(after); }
  };
  // Plays both roles: the pick mode itself and the filter for which nodes may be hit. `HitTest`
  // passes `this` to `PickNode`, so hits are judged by `Filter`.
  struct Picker : PickModeCallback, PickNodeCallback {
    Holder* h = nullptr;
    bool active = false;
    bool Filter(INode* n) override { return n != nullptr && n->EvalWorldState(0).obj != nullptr; }
    bool HitTest(IObjParam* ip, HWND w, ViewExp*, IPoint2 m, int) override { return ip->PickNode(w, m, this) != nullptr; }
    bool Pick(IObjParam*, ViewExp* vpt) override {
      INode* n = vpt->GetClosestHit();
      theHold.Begin();
      // The record must be created before `SetRef`, since it reads the current reference as the
      // state to go back to.
      theHold.Put(new PickRestore(h, static_cast<INode*>(h->GetRef()), n));
      h->SetRef(n);
      theHold.Accept(L"Pick");
      // Returning true tells the host that the pick is complete, which ends the mode and leads to
      // `ExitMode`.
      return true;
    }
    void EnterMode(IObjParam*) override { active = true; }
    void ExitMode(IObjParam*) override { active = false; }
    PickNodeCallback* GetFilter() override { return this; }
  } picker;
  picker.h = &holder;
  Interface* ip = GetCOREInterface();
  ip->SetPickMode(&picker);
  EXPECT_TRUE(picker.active);
  EXPECT_EQ(ip->GetCommandModeID(), CID_STDPICK);
  // A miss must leave the mode running, so that the user can try again.
  EXPECT_FALSE(ip->SimulatePick(nullptr));  // nothing under the pointer
  EXPECT_TRUE(picker.active);
  EXPECT_TRUE(ip->SimulatePick(node));
  EXPECT_FALSE(picker.active);  // a successful pick ends the mode
  EXPECT_EQ(holder.GetRef(), node);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(holder.GetRef(), nullptr);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(holder.GetRef(), node);
  // Renaming reaches the holder; deleting the node drops the reference.
  node->SetName(L"renamed");
  EXPECT_GE(holder.messages, 1);
  Host::Get().DeleteNode(node);
  EXPECT_EQ(holder.GetRef(), nullptr);
  // The undo records still point to the deleted node and to the local `holder`, so they are
  // dropped before the function returns.
  theHold.Clear();
}

TEST(HostServices, NotificationsTextsAnalyticsAndPackages) {
  // Static, so that the lambda can use it without a capture and still convert to a plain function
  // pointer.
  static int calls = 0;
  auto proc = [](void* param, NotifyInfo* info) {
    if (info->intcode == 134 && param == &calls) ++calls;
  };
  ASSERT_TRUE(RegisterNotification(proc, &calls, NOTIFY_PRE_NODES_CLONED));
  BroadcastNotification(NOTIFY_PRE_NODES_CLONED);
  // This code was not registered, so the count stays at 1.
  BroadcastNotification(NOTIFY_POST_NODES_CLONED);
  EXPECT_EQ(calls, 1);
  // Unregistering names the same callback, parameter and code as the registration did.
  ASSERT_TRUE(UnRegisterNotification(proc, &calls, NOTIFY_PRE_NODES_CLONED));
  BroadcastNotification(NOTIFY_PRE_NODES_CLONED);
  EXPECT_EQ(calls, 1);

  // The address of a function linked into this test yields the handle of the module that contains
  // it, which serves as the owner of the string.
  HINSTANCE self = OrbSDK::Util::GetModuleHandleFromAddress(reinterpret_cast<const void*>(&testsupport::read_obj));
  wchar_t buf[8];
  EXPECT_EQ(LoadStringW(self, 42, buf, 8), 0);
  OrbSDK::Util::SetModuleString(self, 42, L"a rather long text");
  // The buffer size includes the terminator, so 8 leaves room for 7 characters: the text is cut to
  // `a rathe` and 7 is returned.
  EXPECT_EQ(LoadStringW(self, 42, buf, 8), 7);
  EXPECT_STREQ(buf, L"a rathe");
  EXPECT_EQ(LoadStringW(nullptr, 42, buf, 8), 0);

  Analytics::SetDataCollectionActive(false);
  EXPECT_FALSE(Analytics::SendPayload(L"APP", {{L"K", L"V"}}));
  Analytics::SetDataCollectionActive(true);
  EXPECT_TRUE(Analytics::SendPayload(L"APP", {{L"K", L"V"}}));
  // Exactly one payload is stored, so the one refused while collection was off was not kept for
  // later.
  ASSERT_EQ(Analytics::SentPayloads().size(), 1u);
  EXPECT_EQ(Analytics::SentPayloads()[0].second[0].second, L"V");
  Analytics::ClearSentPayloads();
  Analytics::SetDataCollectionActive(false);

  auto* pm = OrbSDK::PluginPackageManager::GetInstance();
  pm->Clear();
  pm->AddPackage(L"Retopology", L"1.0.0.198");
  EXPECT_EQ(pm->GetPackageCount(), 1);
  EXPECT_STREQ(pm->GetPackage(0)->GetPackageVersionString(), L"1.0.0.198");
  // An index just past the last package gives null.
  EXPECT_EQ(pm->GetPackage(1), nullptr);
  pm->Clear();
}
