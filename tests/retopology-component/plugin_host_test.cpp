// The retopology module end to end through the stand-in host: loaded by its
// exports, its descriptors, the modifier with its parameter block and
// scripting interface, and the orbhost command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>

#include <orb_host.h>
#include <orb_params.h>

#include "test_support.h"

// The modifier's panel looks up fonts; fontconfig keeps its caches for the
// life of the process.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  // One suppression in LeakSanitizer's "type:pattern" form: leaks with a matching frame in their
  // stack are not reported. The sanitizer finds this function by its exact name, which is why it
  // is exported and marked as used.
  return "leak:libfontconfig\n";
}

namespace {

using OrbSDK::Host::Host;
namespace fs = std::filesystem;

constexpr Interface_ID kInterfaceID(0x59F116EC, 0x78F3BAC5);

// The module is loaded once for the suite and shared by its tests, while the scene is emptied
// before each test. Tests may therefore change nodes and parameters freely, but not the
// descriptors, which outlive them.
class RetopologyPluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(Host::Get().LoadPlugin(RETOPOLOGY_MODULE_PATH, &error)) << error;
  }
  static void TearDownTestSuite() {
    // The scene goes first: its modifiers were created by the module, and deleting them runs code
    // that is gone once the module is unloaded.
    Host::Get().ResetScene();
    Host::Get().UnloadPlugins();
  }
  void SetUp() override { Host::Get().ResetScene(); }

  static const OrbSDK::Host::PluginModule& module() { return Host::Get().Modules().at(0); }
  template <typename Fn>
  static Fn plugin_fn(const char* name) {
    // Looks in the handle the host itself opened, so the pointers obtained can be compared with
    // those the host holds. An unknown name gives null, and calling that would crash.
    return reinterpret_cast<Fn>(dlsym(module().handle, name));
  }
  // The export returns an untyped pointer, so this cast holds only as long as the module hands out
  // exactly a ClassDesc pointer.
  static ClassDesc* class_desc(int i) { return static_cast<ClassDesc*>(plugin_fn<void* (*)(int)>("LibClassDesc")(i)); }

  // A failed load is recorded without ending the test, and null is returned.
  INode* cow() {
    std::string error;
    INode* n = Host::Get().AddNodeFromObj(testsupport::data_path("cow.obj"), L"cow", true, &error);
    EXPECT_NE(n, nullptr) << error;
    return n;
  }
  // Finds the class by its name, so it also depends on the module's texts being loaded. Null is
  // possible after a recorded failure; callers check it with a fatal assertion before use.
  Modifier* apply(INode* node) {
    std::string error;
    Modifier* m = Host::Get().ApplyModifier(node, L"Retopology", &error);
    EXPECT_NE(m, nullptr) << error;
    return m;
  }
  static double get(Modifier* m, const wchar_t* name) {
    // Lies outside the range of every parameter, so a read that failed cannot pass for a real
    // value.
    double v = -12345;
    std::string error;
    EXPECT_TRUE(Host::Get().GetParameter(m, name, &v, &error)) << error;
    return v;
  }
};

// Keeps only the text; the command's exit status is dropped, so callers have to judge by the
// output.
std::string run(const std::string& command) { return testsupport::run_command(command).output; }

}  // namespace

TEST_F(RetopologyPluginTest, ModuleAndDescriptorsAnswerTheHost) {
  EXPECT_EQ(module().description, L"Retopology modifier: rebuilds dense meshes as quad-dominant meshes");
  EXPECT_EQ(module().numberClasses, 3);
  EXPECT_EQ(module().version, 0x55F03700u);
  // Fatal, because the loop below indexes the list up to 2.
  ASSERT_EQ(module().classes.size(), 3u);
  EXPECT_EQ(class_desc(3), nullptr);
  EXPECT_EQ(class_desc(-1), nullptr);

  // One row per descriptor, in the order of the index given to LibClassDesc. Row 0 is the
  // modifier, the other two are its helpers.
  struct Expected {
    SClass_ID super;
    Class_ID id;
    const wchar_t* name;
    const wchar_t* internal;
    const wchar_t* nonLocalized;
    const wchar_t* category;
    int isPublic;
  };
  const Expected expected[] = {
      {0x810, Class_ID(0x71D938CA, 0x90D1DCA3), L"Retopology", L"RetopologyComponent", L"Retopology", L"Orb Tools", 1},
      {0x200, Class_ID(0x53B110AC, 0x72B3BEE5), L"Compute Retopology", L"ComputeRetopologyHelper",
       L"ComputeRetopologyHelper", L"", 0},
      {0x200, Class_ID(0x62C029BB, 0x81C2CDF4), L"Reset Mesh", L"ResetMeshHelper", L"ResetMeshHelper", L"", 0},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ClassDesc* cd = class_desc(i);
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(class_desc(i), cd);  // one singleton per index
    // The host must hold the same object, not a second one made for it.
    EXPECT_EQ(module().classes[static_cast<std::size_t>(i)], cd);
    EXPECT_EQ(cd->SuperClassID(), expected[i].super);
    EXPECT_EQ(cd->ClassID(), expected[i].id);
    // Each text is compared as soon as it is fetched. Holding several pointers and comparing later
    // would fail, since lookups reuse their buffer.
    EXPECT_STREQ(cd->ClassName(), expected[i].name);
    EXPECT_STREQ(cd->InternalName(), expected[i].internal);
    EXPECT_STREQ(cd->NonLocalizedClassName(), expected[i].nonLocalized);
    EXPECT_STREQ(cd->Category(), expected[i].category);
    EXPECT_EQ(cd->IsPublic(), expected[i].isPublic);
    EXPECT_EQ(cd->InitialRollupPageState(), 0x7FFFFFFFu);
    // The expected handle is derived from the address of a function inside the module, so the test
    // needs no knowledge of where it was loaded.
    EXPECT_EQ(cd->HInstance(), OrbSDK::Util::GetModuleHandleFromAddress(reinterpret_cast<const void*>(
                                   plugin_fn<void* (*)(int)>("LibClassDesc"))));
    // The helpers are created as reference targets of their own class.
    if (i > 0) {
      auto* helper = static_cast<ReferenceTarget*>(cd->Create(false));
      ASSERT_NE(helper, nullptr);
      EXPECT_EQ(helper->ClassID(), expected[i].id);
      MSTR name;
      helper->GetClassName(name);
      EXPECT_EQ(name, MSTR(expected[i].name));
      RemapDir remap;
      // Cloning must also enter the pair in the remap directory. That is how references to the
      // original can be redirected to the copy when a whole node is cloned.
      ReferenceTarget* copy = helper->Clone(remap);
      ASSERT_NE(copy, nullptr);
      EXPECT_NE(copy, helper);
      EXPECT_EQ(copy->ClassID(), expected[i].id);
      EXPECT_EQ(remap.FindMapping(helper), copy);
      // Original and copy are separate objects, so each is deleted on its own.
      copy->DeleteThis();
      helper->DeleteThis();
    }
  }
  // Texts share one buffer: a second lookup overwrites the first.
  const wchar_t* first = class_desc(1)->ClassName();
  const wchar_t* second = class_desc(2)->ClassName();
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, L"Reset Mesh");
}

// The texts lie in a file beside the module, named after it with ".strings" added. Copying the
// module alone into another folder takes them away while the code stays the same.
TEST_F(RetopologyPluginTest, WithoutItsTextsTheModuleFallsBackToItsNames) {
  const fs::path dir = fs::path(::testing::TempDir()) / "retopology_without_texts";
  fs::create_directories(dir);
  const fs::path copy = dir / "retopology.dlm";
  // Overwriting lets the test run again in a temporary folder that still holds the last copy.
  fs::copy_file(RETOPOLOGY_MODULE_PATH, copy, fs::copy_options::overwrite_existing);
  // Guards the premise: with a texts file here the checks below would prove nothing.
  ASSERT_FALSE(fs::exists(dir / "retopology.dlm.strings"));
  // The copy is a different file, so the loader maps it as a second module with its own state
  // beside the one the host holds. The pointers taken from it are used only while this object
  // lives.
  testsupport::Library lib(copy.c_str());
  // The three texts fall back differently: the description becomes null, the class name the
  // built-in one and the category an empty string. Code that shows the description has to be ready
  // for null.
  EXPECT_EQ(lib.symbol<const wchar_t* (*)()>("LibDescription")(), nullptr);
  auto* cd = static_cast<ClassDesc*>(lib.symbol<void* (*)(int)>("LibClassDesc")(0));
  ASSERT_NE(cd, nullptr);
  EXPECT_STREQ(cd->ClassName(), L"Retopology");
  EXPECT_STREQ(cd->Category(), L"");
}

TEST_F(RetopologyPluginTest, ParameterBlockHasEveryParameterWithItsDefaultAndRange) {
  Modifier* mod = apply(cow());
  ASSERT_NE(mod, nullptr);
  IParamBlock2* pb = mod->GetParamBlockByID(0);
  ASSERT_NE(pb, nullptr);
  // The block can be reached as reference 0, by position and by id, and all three must give the
  // same object; the next position and id give null.
  EXPECT_EQ(mod->GetReference(0), pb);
  EXPECT_EQ(mod->GetParamBlock(0), pb);
  EXPECT_EQ(mod->GetParamBlock(1), nullptr);
  EXPECT_EQ(mod->GetParamBlockByID(1), nullptr);
  const ParamBlockDesc2* desc = pb->GetDesc();
  EXPECT_EQ(desc->ID, 0);
  EXPECT_EQ(desc->int_name, L"retopologyParams");
  EXPECT_EQ(desc->local_name, 3);
  EXPECT_EQ(desc->flags, 0x602u);
  EXPECT_EQ(desc->version, 0);
  EXPECT_EQ(desc->cd, class_desc(0));
  // Fatal, because the table and the loop below count on 38 parameters with ids 0 to 37.
  ASSERT_EQ(desc->Count(), 38);

  enum Kind { F = TYPE_FLOAT, I = TYPE_INT, B = TYPE_BOOL };
  // A row's position is the parameter's id, so a new parameter belongs at the end. For booleans
  // low and high are fillers that nothing reads.
  struct Param {
    const wchar_t* name;
    Kind type;
    double def, low, high;
  };
  // In id order; booleans have no range.
  const Param params[] = {
      {L"engineType", I, 0, 0, 2},
      {L"numFacesTarget", I, 5000, 1, 99999999},
      {L"useSymmetry", B, 0, 0, 0},
      {L"xSymmetry", B, 0, 0, 0},
      {L"ySymmetry", B, 0, 0, 0},
      {L"zSymmetry", B, 0, 0, 0},
      {L"useCurves", B, 0, 0, 0},
      {L"useHardEdges", B, 1, 0, 0},
      {L"hardEdgesFromSmoothingGroups", B, 1, 0, 0},
      {L"hardEdgesFromMaterialID", B, 0, 0, 0},
      {L"hardEdgesFromUVSeams", B, 0, 0, 0},
      {L"hardEdgeMapChannel", I, 1, 1, 100},
      {L"hardEdgesFromBooleanSeams", B, 0, 0, 0},
      {L"hardEdgesFromSpecifiedNormals", B, 0, 0, 0},
      {L"displayedMeshType", I, 2, 0, 2},
      {L"displayCurves", B, 0, 0, 0},
      {L"displaySingularities", B, 0, 0, 0},
      {L"distributeTargetFaces", B, 1, 0, 0},
      {L"kalvorQuadTolerance", I, 10, 0, 100},
      {L"kalvorSubdivisionFactor", I, 1, 1, 10},
      {L"kalvorRegularize", F, 0.5, 0, 1},
      {L"kalvorAnisotropy", F, 0.5, 0, 1},
      {L"kalvorAdaptivity", F, 0.5, 0, 1},
      {L"kalvorDoParallelizeElements", B, 0, 0, 0},
      {L"quadriflowUseSharpEdges", B, 0, 0, 0},
      {L"quadriflowAlignToBoundaries", B, 1, 0, 0},
      {L"quadriflowUseAdaptive", B, 0, 0, 0},
      {L"instantmeshDoPureQuadMesh", B, 1, 0, 0},
      {L"instantmeshUseExtrinsicSmoothness", B, 1, 0, 0},
      {L"instantmeshAlignToBoundaries", B, 1, 0, 0},
      {L"instantmeshUseSharpCreases", B, 0, 0, 0},
      {L"instantmeshSharpCreasesAngle", F, 30, 0, 180},
      {L"instantmeshSmoothingIterations", I, 2, 0, 100},
      {L"instantmeshDoDeterministic", B, 1, 0, 0},
      {L"kalvorDoWriteJournalFile", B, 0, 0, 0},
      {L"hardEdgesFromSelection", B, 0, 0, 0},
      {L"hardEdgesFromSpecifiedAngle", B, 0, 0, 0},
      {L"hardEdgeSpecifiedAngle", F, 30, 0, 180},
  };
  for (int id = 0; id < 38; ++id) {
    const Param& p = params[id];
    SCOPED_TRACE(WStr(p.name).ToUTF8());
    const ParamDef* def = desc->GetParamDef(static_cast<ParamID>(id));
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->int_name, p.name);
    EXPECT_EQ(def->type, static_cast<ParamType2>(p.type));
    EXPECT_EQ(def->flags, 0x20u);
    // Text ids run in step with parameter ids: engineType has 101 and the last one, id 37, has
    // 138.
    EXPECT_EQ(def->local_name, 101 + id);
    // Read before anything is set, so this is the default. Exact comparison works for the floats
    // because 0.5 and 30 have no rounding in single precision.
    EXPECT_EQ(get(mod, p.name), p.def);
    // Values beyond the range come back at its ends.
    if (p.type != B) {
      std::string error;
      // For numFacesTarget 0 is written and 1 comes back; the step above the range writes
      // 100000000 and reads 99999999. Setting succeeds in both cases: a value out of range is
      // clamped, not refused.
      ASSERT_TRUE(Host::Get().SetParameter(mod, p.name, p.low - 1, &error)) << error;
      EXPECT_EQ(get(mod, p.name), p.low);
      ASSERT_TRUE(Host::Get().SetParameter(mod, p.name, p.high + 1, &error)) << error;
      EXPECT_EQ(get(mod, p.name), p.high);
    }
  }
}

TEST_F(RetopologyPluginTest, ModifierIdentityReferencesAndClone) {
  INode* node = cow();
  Modifier* mod = apply(node);
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(mod->ClassID(), Class_ID(0x71D938CA, 0x90D1DCA3));
  EXPECT_EQ(mod->SuperClassID(), 0x810u);
  EXPECT_EQ(mod->InputType(), polyObjectClassID);
  EXPECT_EQ(mod->ChannelsUsed(), 0x17u);
  EXPECT_EQ(mod->ChannelsChanged(), 0xA7u);
  MSTR name;
  mod->GetClassName(name);
  EXPECT_EQ(name, MSTR(L"Retopology"));
  EXPECT_STREQ(mod->GetObjectName(), L"Retopology");
  EXPECT_EQ(mod->SubAnimName(0), MSTR(L"Retopology Parameters"));
  EXPECT_EQ(mod->NumSubs(), 1);
  // The parameter block is both the only sub-animation and reference 0. The helpers, references 1
  // and 2, are not listed as sub-animations, so NumSubs and NumRefs differ.
  EXPECT_EQ(mod->SubAnim(0), mod->GetReference(0));
  ASSERT_EQ(mod->NumRefs(), 3);
  ASSERT_NE(mod->GetReference(1), nullptr);
  ASSERT_NE(mod->GetReference(2), nullptr);
  EXPECT_EQ(mod->GetReference(1)->ClassID(), Class_ID(0x53B110AC, 0x72B3BEE5));
  EXPECT_EQ(mod->GetReference(2)->ClassID(), Class_ID(0x62C029BB, 0x81C2CDF4));
  EXPECT_EQ(mod->GetReference(3), nullptr);
  EXPECT_EQ(mod->GetInterface(Interface_ID(1, 2)), nullptr);

  // Until the modifier has element data the input passes through.
  const ObjectState& os = node->EvalWorldState(0);
  auto* poly = dynamic_cast<PolyObject*>(os.obj);
  // Fatal, since the mesh is read through this pointer next; the cast gives null if the result is
  // of another type.
  ASSERT_NE(poly, nullptr);
  EXPECT_EQ(poly->mm.numv, 2904);
  EXPECT_EQ(poly->mm.numf, 5804);

  // The panel makes the local validity empty while it is open.
  EXPECT_EQ(mod->LocalValidity(0).End(), FOREVER.End());
  // Begin and end must be paired: the flag and the empty validity last until EndEditParams.
  Host::Get().BeginEditParams(mod);
  EXPECT_TRUE(mod->TestAFlag(A_MOD_BEING_EDITED));
  EXPECT_EQ(mod->LocalValidity(0).End(), NEVER.End());
  Host::Get().EndEditParams();
  EXPECT_FALSE(mod->TestAFlag(A_MOD_BEING_EDITED));

  // A cloned node gets its own modifier with copies of block and helpers.
  std::string error;
  // A value other than the default 5000, so that a clone with a fresh block instead of a copied
  // one would be noticed.
  ASSERT_TRUE(Host::Get().SetParameter(mod, L"numFacesTarget", 1234, &error));
  INode* twin = Host::Get().CloneNode(node, L"twin");
  ASSERT_NE(twin, nullptr);
  Modifier* copy = Host::Get().GetModifier(twin);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, mod);
  EXPECT_EQ(get(copy, L"numFacesTarget"), 1234);
  // Block and both helpers must be new objects of the same classes. Sharing one would let an edit
  // or a deletion on one node reach the other.
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(copy->GetReference(i), nullptr);
    EXPECT_NE(copy->GetReference(i), mod->GetReference(i));
    EXPECT_EQ(copy->GetReference(i)->ClassID(), mod->GetReference(i)->ClassID());
  }
  // Writes to the copy and then reads the original: 1234 must survive, which shows that the two
  // blocks hold separate values.
  ASSERT_TRUE(Host::Get().SetParameter(copy, L"numFacesTarget", 77, &error));
  EXPECT_EQ(get(mod, L"numFacesTarget"), 1234);
}

TEST_F(RetopologyPluginTest, ScriptingInterfaceDispatch) {
  Modifier* mod = apply(cow());
  ASSERT_NE(mod, nullptr);
  FPInterface* fpi = Host::Get().FindInterface(L"retopologyInterface", mod);
  ASSERT_NE(fpi, nullptr);
  // Cast to the common base before comparing, since with several bases the same object can have
  // different addresses.
  EXPECT_EQ(static_cast<BaseInterface*>(fpi), mod->GetInterface(kInterfaceID));
  FPInterfaceDesc* desc = fpi->GetDesc();
  EXPECT_EQ(desc->ID, kInterfaceID);
  EXPECT_EQ(desc->description, 4);
  EXPECT_EQ(desc->cd, class_desc(0));
  // Only this bit is tested; the others are left open.
  EXPECT_EQ(desc->flags & FP_MIXIN, FP_MIXIN);
  ASSERT_EQ(desc->functions.size(), 3u);
  const wchar_t* names[] = {L"ComputeRetopology", L"ComputeRetopologyWithInfo", L"ResetMesh"};
  for (int i = 0; i < 3; ++i) {
    // Ids equal positions, and Invoke below uses 1 for ComputeRetopologyWithInfo on that ground.
    EXPECT_EQ(desc->functions[static_cast<std::size_t>(i)].ID, i);
    EXPECT_EQ(desc->functions[static_cast<std::size_t>(i)].internal_name, names[i]);
    EXPECT_EQ(desc->functions[static_cast<std::size_t>(i)].result_type, TYPE_bool);
  }
  const FPFunctionDef& info = desc->functions[1];
  ASSERT_EQ(info.params.size(), 3u);
  const wchar_t* counters[] = {L"nElementsSucceeded", L"nElementsTot", L"computeTime"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(info.params[static_cast<std::size_t>(i)].internal_name, counters[i]);
    EXPECT_EQ(info.params[static_cast<std::size_t>(i)].type, 0x1001);
  }

  for (const wchar_t* fn : {L"ComputeRetopology", L"ResetMesh"}) EXPECT_TRUE(Host::Get().Call(fpi, fn, {}, {}).ok);
  // The counters are written (nothing to compute: all zero).
  auto r = Host::Get().Call(fpi, L"ComputeRetopologyWithInfo", {L"7", L"7", L"7"}, {});
  ASSERT_TRUE(r.ok) << WStr(r.error).ToUTF8();
  ASSERT_EQ(r.byRef.size(), 3u);
  for (const auto& [name, value] : r.byRef) EXPECT_EQ(value, 0) << WStr(name).ToUTF8();

  // Fewer than three counters: the host's out-of-range error before any work.
  int a = 7, b = 7;
  FPValue result;
  // The function needs three counters and gets two. The exception has to come before the first
  // write, or a or b would no longer be 7.
  FPParams two({FPValue::IntRef(&a), FPValue::IntRef(&b)});
  EXPECT_THROW(fpi->Invoke(1, 0, result, &two), OrbSDK::Util::TabOutOfRangeException);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 7);
  EXPECT_THROW(fpi->Invoke(1, 0, result, nullptr), OrbSDK::Util::TabOutOfRangeException);
  // Unknown ids answer the no-such-function status.
  for (FunctionID id : {3, -1, 100}) EXPECT_EQ(fpi->Invoke(id, 0, result, nullptr), FPS_NO_SUCH_FUNCTION);
  // None of the calls, failed ones included, may have touched the parameters.
  EXPECT_EQ(get(mod, L"numFacesTarget"), 5000);
}

// On a six-quad cube: the command line, not the remesh, is under test.
TEST(RetopologyPluginCommandLine, OrbhostLoadsAppliesSetsAndCalls) {
  // The command line takes the folder to search for modules, not the module's own path.
  const std::string folder = fs::path(RETOPOLOGY_MODULE_PATH).parent_path().string();
  // The options act in the order given. The target is read as 5000, set to 0 and read back as 1,
  // its lower end; kalvorRegularize is set to 2 and read back as 1, its upper end.
  const std::string out = run(std::string(ORBHOST_PATH) + " --plugins " + folder + " " +
                              testsupport::data_path("cube-quad.obj") +
                              " --apply Retopology --get numFacesTarget --get kalvorQuadTolerance"
                              " --set numFacesTarget=0 --get numFacesTarget --set kalvorRegularize=2"
                              " --get kalvorRegularize --call \"retopologyInterface.ComputeRetopologyWithInfo 5 5 5\" 2>&1");
  EXPECT_NE(out.find("retopology.dlm: 3 classes, SDK version 0x55F03700"), std::string::npos) << out;
  // The line feeds close the values, so "= 1" cannot match a longer number. The time differs from
  // run to run, so only its label is looked for, and the number of elements that succeeded is not
  // checked.
  for (const char* line : {"numFacesTarget = 5000\n", "kalvorQuadTolerance = 10\n", "numFacesTarget = 1\n",
                           "kalvorRegularize = 1\n", " nElementsTot=1 computeTime="})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
}
