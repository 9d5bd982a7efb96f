// VettraUtility end to end through the stand-in host: the Vettra module
// loaded by its exports, ValidateMesh / RepairMesh called by name with
// keyword arguments on scene nodes, the findings read back through the
// MeshValidationResults mixin, and the orbhost command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <orb_host.h>

#include "obj_file_support.h"
#include "test_support.h"
#include "vettra_module_test.h"

namespace {

using OrbSDK::Host::Host;
namespace fs = std::filesystem;
using Keywords = std::vector<std::pair<std::wstring, std::wstring>>;

// One finding as a script sees it.
struct Finding {
  std::wstring type;
  int vertex, face, face2, channel;
  bool operator==(const Finding&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Finding& f) {
  return out << WStr(f.type.c_str()).ToUTF8() << " v" << f.vertex << " f" << f.face << "/" << f.face2 << " c" << f.channel;
}

// What a script call answered: the findings or the error text.
struct Outcome {
  std::vector<Finding> findings;
  std::wstring error;
  std::vector<std::wstring> Types() const {
    std::vector<std::wstring> out;
    for (const auto& f : findings) out.push_back(f.type);
    return out;
  }
};

// A file of the test's own under a fresh folder.
fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("vettra_script_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

// A sample with five isolated vertices and its first face repeated (its
// three edges then have three faces each), written once per sample.
std::string WithDefects(const std::string& sample) {
  static std::map<std::string, std::string> written;
  auto [at, fresh] = written.try_emplace(sample);
  if (!fresh) return at->second;
  const fs::path out = Scratch(fs::path(sample).stem().string() + "-defects.obj");
  std::ifstream in(testsupport::data_path(sample));
  std::ofstream file(out);
  std::string line, firstFace;
  while (std::getline(in, line)) {
    file << line << "\n";
    if (firstFace.empty() && line.rfind("f ", 0) == 0) firstFace = line;
  }
  for (int i = 0; i < 5; ++i) file << "v " << 0.01 * i << " 0.5 0.5\n";
  file << firstFace << "\n";
  at->second = out.string();
  return at->second;
}

std::string BunnyWithDefects() { return WithDefects("bunny.obj"); }

class VettraScriptTest : public VettraModuleTest {
 protected:
  static INode* AddNode(const std::string& path, const wchar_t* name, bool poly) {
    std::string error;
    INode* n = Host::Get().AddNodeFromObj(path, name, poly, &error);
    EXPECT_NE(n, nullptr) << error;
    return n;
  }

  static FPInterface* Utility() { return Host::Get().FindInterface(L"VettraUtility", static_cast<Animatable*>(nullptr)); }

  // Calls a result function; answers its value as text (enumeration names
  // for the error type).
  static std::wstring Query(IObject* results, const wchar_t* function, std::vector<std::wstring> args,
                            const Keywords& keywords = {}) {
    FPInterface* fpi = Host::Get().FindInterface(L"MeshValidationResults", results);
    EXPECT_NE(fpi, nullptr);
    const auto r = Host::Get().Call(fpi, function, args, keywords);
    EXPECT_TRUE(r.ok) << WStr(r.error.c_str()).ToUTF8();
    if (r.result.type == TYPE_ENUM)
      for (const auto& [name, value] : fpi->GetDesc()->GetEnum(0)->enumeration)
        if (value == r.result.i) return name;
    return r.result.ToString();
  }

  static Finding Read(IObject* results, int i) {
    const std::wstring k = std::to_wstring(i);
    return {Query(results, L"GetErrorType", {k}), std::stoi(Query(results, L"GetVertexIndex", {k})),
            std::stoi(Query(results, L"GetFaceIndex", {k})),
            std::stoi(Query(results, L"GetFaceIndex", {k}, {{L"whichFace", L"1"}})),
            std::stoi(Query(results, L"GetMapChannelIndex", {k}))};
  }

  // Runs VettraUtility.<function> on the node and reads every finding.
  static Outcome Run(const wchar_t* function, const std::wstring& node, const Keywords& keywords = {}) {
    Outcome out;
    const auto r = Host::Get().Call(Utility(), function, {node}, keywords);
    if (!r.ok) {
      out.error = r.error;
      return out;
    }
    EXPECT_EQ(r.result.type, TYPE_IOBJECT);
    IObject* results = r.result.obj;
    if (results == nullptr) return out;
    results->AcquireIObject();
    const int n = std::stoi(Query(results, L"GetNumResults", {}));
    for (int i = 0; i < n; ++i) out.findings.push_back(Read(results, i));
    results->ReleaseIObject();
    return out;
  }

  static int FaceCount(INode* node) {
    Object* obj = node->EvalWorldState(0).obj;
    if (auto* p = dynamic_cast<PolyObject*>(obj)) {
      int live = 0;
      for (int i = 0; i < p->mm.numf; ++i) live += p->mm.f[i].GetFlag(MN_DEAD) ? 0 : 1;
      return live;
    }
    if (auto* t = dynamic_cast<TriObject*>(obj)) return t->mesh.numFaces;
    return -1;
  }
};

const Keywords kManifoldAndIsolated = {{L"checkIfManifold", L"true"}, {L"checkIsolatedVertices", L"true"}};

std::vector<std::wstring> Repeat(const wchar_t* type, int n) { return std::vector<std::wstring>(n, type); }
std::vector<std::wstring> Join(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A modifier that passes its input through.
class PassModifier : public Modifier {
 public:
  void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
};

// Counts the change messages of the object it references.
class ChangeCounter : public SingleRefMaker {
 public:
  int changes = 0;
  RefResult NotifyRefChanged(const Interval& iv, RefTargetHandle h, PartID& part, RefMessage message,
                             bool propagate) override {
    if (message == REFMSG_CHANGE) ++changes;
    return SingleRefMaker::NotifyRefChanged(iv, h, part, message, propagate);
  }
};

}  // namespace

TEST_F(VettraScriptTest, PublishesTheTwoFunctionsWithTheirKeywordsAndDefaults) {
  FPInterfaceDesc* d = Utility()->GetDesc();
  EXPECT_EQ(d->ID, Interface_ID(0x639C2A96, 0x53C57515));
  EXPECT_EQ(d->flags, 4u);
  ASSERT_EQ(d->functions.size(), 2u);
  struct Expected {
    const wchar_t* name;
    ParamType2 type;
    double def;
    bool inRepair;
  };
  const Expected keywords[] = {
      {L"checkCoincidentFaceVertices", TYPE_BOOLEAN, 0, true},
      {L"coincidentOverlapThreshold", TYPE_FLOAT, 0.0001f, true},
      {L"checkIsolatedVertices", TYPE_BOOLEAN, 0, true},
      {L"checkIfManifold", TYPE_BOOLEAN, 0, true},
      {L"checkNonPlanarFaces", TYPE_BOOLEAN, 0, true},
      {L"nonPlanarThreshold", TYPE_FLOAT, 20, true},
      {L"checkSelfIntersections", TYPE_BOOLEAN, 0, false},
      {L"selfIntersectionRelTol", TYPE_FLOAT, -0.005f, false},
      {L"selfIntersectionCoplanarityRelTol", TYPE_FLOAT, 0.001f, false},
      {L"checkSmallFaces", TYPE_BOOLEAN, 0, true},
      {L"smallFaceAreaThreshold", TYPE_FLOAT, 0.001f, true},
  };
  for (int fn = 0; fn < 2; ++fn) {
    const FPFunctionDef& def = d->functions[static_cast<std::size_t>(fn)];
    EXPECT_EQ(def.ID, fn);
    EXPECT_EQ(def.internal_name, fn == 0 ? L"ValidateMesh" : L"RepairMesh");
    EXPECT_EQ(def.result_type, TYPE_IOBJECT);
    ASSERT_FALSE(def.params.empty());
    EXPECT_EQ(def.params[0].type, TYPE_INODE);
    EXPECT_EQ(def.params[0].flags, 0u);
    std::size_t k = 1;
    for (const Expected& e : keywords) {
      if (fn == 1 && !e.inRepair) continue;
      ASSERT_LT(k, def.params.size());
      const FPParamDef& p = def.params[k++];
      EXPECT_EQ(p.internal_name, e.name);
      EXPECT_EQ(p.type, e.type);
      EXPECT_EQ(p.flags, static_cast<DWORD>(FPP_KEYARG));
      EXPECT_EQ(p.def.AsNumber(), e.def) << WStr(e.name).ToUTF8();
    }
    EXPECT_EQ(k, def.params.size());
  }
}

TEST_F(VettraScriptTest, ValidateFindsIsolatedVerticesAndTheRepeatedFaceInEachMeshOrder) {
  AddNode(BunnyWithDefects(), L"tri", false);
  AddNode(BunnyWithDefects(), L"poly", true);
  const auto isolated = Repeat(L"MeshVertexIsolated", 5), edges = Repeat(L"MeshEdgeNonManifold", 3);
  const Outcome tri = Run(L"ValidateMesh", L"tri", kManifoldAndIsolated);
  EXPECT_EQ(tri.Types(), Join(isolated, edges));
  const Outcome poly = Run(L"ValidateMesh", L"poly", kManifoldAndIsolated);
  EXPECT_EQ(poly.Types(), Join(edges, isolated));
  // Keywords left out take their defaults: neither check runs.
  EXPECT_TRUE(Run(L"ValidateMesh", L"tri").findings.empty());
}

// The cow (6k faces) stands for any closed sample here: the defects are
// added, and the repair, the change message and the scene file do not
// depend on the mesh's size.
TEST_F(VettraScriptTest, RepairLeavesNothingToFindAndKeepsTheFacesAcrossSaveAndLoad) {
  for (const bool poly : {false, true}) {
    SCOPED_TRACE(poly ? "polygon node" : "triangle node");
    Host::Get().ResetScene();
    INode* node = AddNode(WithDefects("cow.obj"), L"cow", poly);
    const int faces = FaceCount(node) - 1;  // the repeated face goes
    ChangeCounter dependent;
    dependent.SetRef(node->GetObjectRef());
    const Outcome repaired = Run(L"RepairMesh", L"cow", kManifoldAndIsolated);
    EXPECT_TRUE(repaired.error.empty()) << WStr(repaired.error.c_str()).ToUTF8();
    EXPECT_EQ(std::count(repaired.findings.begin(), repaired.findings.end(),
                         Finding{L"MeshVertexIsolated", -1, -1, -1, -1000}),
              5);
    EXPECT_EQ(dependent.changes, 1);
    EXPECT_TRUE(Run(L"ValidateMesh", L"cow", kManifoldAndIsolated).findings.empty());
    EXPECT_EQ(FaceCount(node), faces);
    dependent.SetRef(nullptr);

    const std::string scene = Scratch("repaired.scene").string();
    std::string error;
    ASSERT_TRUE(Host::Get().SaveScene(scene, &error)) << error;
    ASSERT_TRUE(Host::Get().LoadScene(scene, &error)) << error;
    INode* loaded = GetCOREInterface()->GetINodeByName(L"cow");
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(Run(L"ValidateMesh", L"cow", kManifoldAndIsolated).findings.empty());
    EXPECT_EQ(FaceCount(loaded), faces);
  }
}

TEST_F(VettraScriptTest, RepairMovesANaNVertexToItsNeighboursAndSplitsATouchingCorner) {
  // The unit cube of quads and a triangle that touches it at corner 7 only.
  const fs::path path = Scratch("cube-touch.obj");
  {
    std::ifstream in(testsupport::data_path("cube-quad.obj"));
    std::ofstream out(path);
    out << in.rdbuf() << "v 2 2 2\nv 2 3 2\nf 7 9 10\n";
  }
  INode* node = AddNode(path.string(), L"cube", true);
  auto* poly = dynamic_cast<PolyObject*>(node->GetObjectRef());
  ASSERT_NE(poly, nullptr);
  poly->mm.v[3].p.y = NAN;  // (1, -1, -1); neighbours 0, 2 and 7
  const Point3 mean = (poly->mm.P(0) + poly->mm.P(2) + poly->mm.P(7)) * (1.0f / 3.0f);

  const Outcome repaired = Run(L"RepairMesh", L"cube", {{L"checkIfManifold", L"true"}});
  ASSERT_EQ(repaired.findings.size(), 2u) << WStr(repaired.error.c_str()).ToUTF8();
  EXPECT_EQ(repaired.findings[0], (Finding{L"VertexPositionInvalid", 3, -1, -1, -1000}));
  EXPECT_EQ(repaired.findings[1].type, L"VertexNonManifold");

  const MNMesh& m = dynamic_cast<PolyObject*>(node->EvalWorldState(0).obj)->mm;
  EXPECT_EQ(&m, &poly->mm);  // repaired in place
  EXPECT_FLOAT_EQ(m.P(3).x, mean.x);
  EXPECT_FLOAT_EQ(m.P(3).y, mean.y);
  EXPECT_FLOAT_EQ(m.P(3).z, mean.z);
  EXPECT_EQ(m.numv, 11);  // corner 7 split in two
  EXPECT_EQ(m.P(10), m.P(6));
  EXPECT_TRUE(Run(L"ValidateMesh", L"cube", {{L"checkIfManifold", L"true"}}).findings.empty());
}

TEST_F(VettraScriptTest, BadNodesRaiseScriptErrorsAndLeaveTheMeshAlone) {
  INode* withModifier = AddNode(testsupport::data_path("cube-quad.obj"), L"modified", true);
  Object* base = withModifier->GetObjectRef();
  auto* stack = new IDerivedObject;
  stack->ReferenceObject(base);
  stack->AddModifier(new PassModifier);
  withModifier->SetObjectRef(stack);
  static_cast<PolyObject*>(base)->mm.v[3].p.x = NAN;

  auto* generic = new GenericMeshObject;
  generic->source = static_cast<PolyObject*>(base)->mm;
  Host::Get().AddNode(generic, L"primitive");

  // An empty stack does not count as modifiers.
  INode* emptyStack = AddNode(testsupport::data_path("cube-quad.obj"), L"empty", true);
  auto* empty = new IDerivedObject;
  empty->ReferenceObject(emptyStack->GetObjectRef());
  emptyStack->SetObjectRef(empty);

  const struct {
    const wchar_t* function;
    const wchar_t* node;
    const wchar_t* error;
  } cases[] = {
      {L"ValidateMesh", L"undefined", L"'node' argument cannot be null"},
      {L"RepairMesh", L"undefined", L"'node' argument cannot be null"},
      {L"RepairMesh", L"modified", L"Cannot repair when modifiers are present"},
      {L"ValidateMesh", L"primitive", L"Could not convert object into a TriObject or PolyObject"},
      {L"RepairMesh", L"primitive", L"Could not convert object into a TriObject or PolyObject"},
      {L"RepairMesh", L"empty", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WStr(c.function).ToUTF8() + " " + WStr(c.node).ToUTF8());
    EXPECT_EQ(Run(c.function, c.node).error, c.error);
  }
  // Validation sees the top of the stack; the repair refused to touch it.
  EXPECT_EQ(Run(L"ValidateMesh", L"modified").Types(), std::vector<std::wstring>{L"VertexPositionInvalid"});
  EXPECT_TRUE(std::isnan(static_cast<PolyObject*>(base)->mm.v[3].p.x));
}

TEST_F(VettraScriptTest, RepairPassesEndWhenTheirListStopsChanging) {
  // A pentagon through vertex 0 twice: reported by every pass, never
  // repaired; the second pass repeats the first and ends the repair.
  auto* obj = new PolyObject;
  MNMesh& m = obj->mm;
  for (const Point3& p : {Point3(0.0f, 0.0f, 0.0f), Point3(1.0f, 0.0f, 0.0f), Point3(1.0f, 1.0f, 0.0f),
                          Point3(-1.0f, 1.0f, 0.0f)})
    m.NewVert(p);
  const int corners[] = {0, 1, 2, 0, 3};
  m.NewFace(5, corners);
  m.FillInMesh();
  Host::Get().AddNode(obj, L"pentagon");
  EXPECT_EQ(Run(L"RepairMesh", L"pentagon").findings, (std::vector<Finding>{{L"FaceDegenerate", -1, 0, -1, -1000}}));
  // A mesh without defects: one pass, nothing found.
  AddNode(testsupport::data_path("cube-quad.obj"), L"cube", true);
  EXPECT_TRUE(Run(L"RepairMesh", L"cube", kManifoldAndIsolated).findings.empty());
}

TEST_F(VettraScriptTest, AnEngineFaultFailsTheRepairAndPutsTheMeshBack) {
  INode* node = AddNode(testsupport::data_path("cube-quad.obj"), L"cube", true);
  MNMesh& m = dynamic_cast<PolyObject*>(node->GetObjectRef())->mm;
  m.v[3].p.x = NAN;
  m.vedg[3].Append(999);  // a broken edge list: the position repair reads past the edges
  const MNMesh before = m;
  EXPECT_EQ(Run(L"RepairMesh", L"cube").error, L"Failed to validate mesh");
  EXPECT_TRUE(std::isnan(m.v[3].p.x));
  EXPECT_EQ(m.numv, before.numv);
  EXPECT_EQ(m.vedg[3].Count(), before.vedg[3].Count());
}

TEST_F(VettraScriptTest, ResultsAnswerEmptyValuesOutsideTheListAndTheSecondFaceOnRequest) {
  AddNode(testsupport::data_path("cube-quad.obj"), L"cube", true);
  auto* poly = dynamic_cast<PolyObject*>(GetCOREInterface()->GetINodeByName(L"cube")->GetObjectRef());
  poly->mm.v[5].p.z = INFINITY;
  const auto r = Host::Get().Call(Utility(), L"ValidateMesh", {L"cube"}, {});
  ASSERT_TRUE(r.ok);
  IObject* results = r.result.obj;
  results->AcquireIObject();
  EXPECT_STREQ(results->GetIObjectName(), L"MeshValidationResults");
  EXPECT_EQ(results->GetInterface(Interface_ID(0x6B815709, 0x1C486339)), results->GetInterfaceAt(0));
  EXPECT_EQ(Query(results, L"GetNumResults", {}), L"1");
  EXPECT_EQ(Read(results, 0), (Finding{L"VertexPositionInvalid", 5, -1, -1, -1000}));
  for (const int outside : {1, -1, 1 << 30})
    EXPECT_EQ(Read(results, outside), (Finding{L"Unknown", -1, -1, -1, -1000})) << outside;
  // Only a refused repair's finding carries a description.
  for (const wchar_t* index : {L"0", L"1", L"-1"}) EXPECT_EQ(Query(results, L"GetDescription", {index}), L"\"\"");
  results->ReleaseIObject();
}

namespace {

std::string RunOrbhost(const std::string& args) {
  const std::string command = std::string(ORBHOST_PATH) + " --plugins " +
                              fs::path(VETTRA_MODULE_PATH).parent_path().string() + " " + args + " 2>&1";
  return testsupport::run_command(command).output;
}

}  // namespace

TEST(VettraScriptCommandLine, ValidatesAndRepairsThroughOrbhost) {
  const std::string scene = Scratch("cli.scene").string();
  const std::string out = RunOrbhost(
      "--tri-node bunny=" + BunnyWithDefects() +
      " --call \"VettraUtility.ValidateMesh bunny checkIfManifold=true checkIsolatedVertices=true\""
      " --call \"result.GetNumResults\" --call \"result.GetErrorType 0\" --call \"result.GetErrorType 5\""
      " --call \"VettraUtility.RepairMesh bunny checkIfManifold=true checkIsolatedVertices=true\""
      " --save " + scene + " --load " + scene +
      " --call \"VettraUtility.ValidateMesh bunny checkIfManifold=true checkIsolatedVertices=true\""
      " --call \"result.GetNumResults\" --call \"VettraUtility.RepairMesh undefined\"");
  EXPECT_NE(out.find("result.GetNumResults = 8\n"
                     "result.GetErrorType = MeshVertexIsolated\n"
                     "result.GetErrorType = MeshEdgeNonManifold\n"
                     "VettraUtility.RepairMesh = <MeshValidationResults>\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("VettraUtility.ValidateMesh = <MeshValidationResults>\nresult.GetNumResults = 0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("VettraUtility.RepairMesh: 'node' argument cannot be null"), std::string::npos) << out;
}

// Broken and degenerate meshes, every check on, thresholds outside any
// sensible range: validation and repair answer (findings or a script
// error), never crash, and a repaired mesh names no corner outside it.
TEST_F(VettraScriptTest, BadMeshesAndThresholdsAnswerWithoutACrash) {
  const struct {
    const char* name;
    const char* obj;
  } meshes[] = {
      {"no faces", "v 0 0 0\nv 1 0 0\n"},
      {"infinite point", "v 0 0 0\nv inf 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n"},
      {"one point three times", "v 1 1 1\nv 1 1 1\nv 1 1 1\nf 1 2 3\n"},
      {"collinear", "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n"},
      {"fin", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nf 1 2 3\nf 2 1 4\nf 1 2 5\n"},
      {"the same face twice", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 3\n"},
  };
  const std::vector<std::wstring> thresholds = {L"-1", L"0", L"1e30", L"nan"};
  for (const auto& m : meshes)
    for (bool poly : {false, true})
      for (const std::wstring& t : thresholds)
        for (const wchar_t* function : {L"ValidateMesh", L"RepairMesh"}) {
          SCOPED_TRACE(std::string(m.name) + (poly ? ", polygon mesh, " : ", triangle mesh, ") +
                       WStr(function).ToUTF8() + ", threshold " + WStr(t.c_str()).ToUTF8());
          Host::Get().ResetScene();
          const fs::path path = Scratch("bad.obj");
          std::ofstream(path) << m.obj;
          std::string error;
          INode* node = Host::Get().AddNodeFromObj(path.string(), L"bad", poly, &error);
          if (node == nullptr) continue;  // the host's reader refused the file
          Keywords keywords = {{L"checkCoincidentFaceVertices", L"true"}, {L"coincidentOverlapThreshold", t},
                               {L"checkIsolatedVertices", L"true"},      {L"checkIfManifold", L"true"},
                               {L"checkNonPlanarFaces", L"true"},        {L"nonPlanarThreshold", t},
                               {L"checkSmallFaces", L"true"},            {L"smallFaceAreaThreshold", t}};
          if (std::wstring(function) == L"ValidateMesh")
            keywords.insert(keywords.end(), {{L"checkSelfIntersections", L"true"},
                                             {L"selfIntersectionRelTol", t},
                                             {L"selfIntersectionCoplanarityRelTol", t}});
          Run(function, L"bad", keywords);
          Object* out = node->EvalWorldState(0).obj;
          if (auto* tri = dynamic_cast<TriObject*>(out)) {
            for (int f = 0; f < tri->mesh.numFaces; ++f)
              for (int k = 0; k < 3; ++k)
                EXPECT_LT(static_cast<int>(tri->mesh.faces[f].v[k]), tri->mesh.numVerts) << "face " << f;
          } else if (auto* p = dynamic_cast<PolyObject*>(out)) {
            for (int f = 0; f < p->mm.numf; ++f)
              for (int k = 0; !p->mm.f[f].GetFlag(MN_DEAD) && k < p->mm.f[f].deg; ++k)
                EXPECT_TRUE(p->mm.f[f].vtx[k] >= 0 && p->mm.f[f].vtx[k] < p->mm.numv) << "face " << f;
          }
        }
}

namespace {

using vettratest::Corners;

// Writes an OBJ of the test's own under the scratch folder.
std::string WriteObj(const std::string& name, const std::vector<Point3>& points, const Corners& faces) {
  const std::string path = Scratch(name).string();
  vettratest::WriteObjFile(path, points, faces);
  return path;
}

// The live faces of a node's mesh as corner lists.
Corners NodeFaces(INode* node) {
  Corners out;
  Object* obj = node->EvalWorldState(0).obj;
  if (auto* p = dynamic_cast<PolyObject*>(obj)) {
    for (int i = 0; i < p->mm.numf; ++i)
      if (!p->mm.f[i].GetFlag(MN_DEAD))
        out.emplace_back(p->mm.f[i].vtx.begin(), p->mm.f[i].vtx.begin() + p->mm.f[i].deg);
  } else if (auto* t = dynamic_cast<TriObject*>(obj)) {
    for (int i = 0; i < t->mesh.numFaces; ++i)
      out.push_back({int(t->mesh.faces[i].v[0]), int(t->mesh.faces[i].v[1]), int(t->mesh.faces[i].v[2])});
  }
  return out;
}

// Directed edges whose reverse no face has: 0 for a closed surface.
int OpenEdges(const Corners& faces) {
  std::multiset<std::pair<int, int>> directed;
  for (const auto& f : faces)
    for (std::size_t j = 0; j < f.size(); ++j) directed.emplace(f[j], f[(j + 1) % f.size()]);
  int open = 0;
  for (const auto& [a, b] : directed) open += directed.count({b, a}) == 0 ? 1 : 0;
  return open;
}

// The unit box scaled by s whose top face holds an inset rectangle of half
// sizes (w, h) around its middle, joined to the top's rim by four quads:
//   bottom, four sides, four rim quads, the inset (face 9).
std::vector<Point3> InsetBoxPoints(float w, float h, float s) {
  std::vector<Point3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1},
                           {0.5f - w, 0.5f - h, 1.0f}, {0.5f + w, 0.5f - h, 1.0f}, {0.5f + w, 0.5f + h, 1.0f},
                           {0.5f - w, 0.5f + h, 1.0f}};
  for (Point3& q : p) q *= s;
  return p;
}
const Corners kInsetBoxFaces = {{0, 3, 2, 1}, {0, 1, 5, 4},  {1, 2, 6, 5},  {2, 3, 7, 6},  {3, 0, 4, 7},
                                {4, 5, 9, 8}, {5, 6, 10, 9}, {6, 7, 11, 10}, {7, 4, 8, 11}, {8, 9, 10, 11}};

std::wstring Num(double x) {
  std::wostringstream out;
  out.precision(9);
  out << x;
  return out.str();
}

}  // namespace

// A repair must leave nothing of the kinds a validation reports that the
// model did not have: every check on, self-intersections included.
TEST_F(VettraScriptTest, SmallFaceRepairCollapsesTinyFacesToAPointAndLeavesTheBoxClosedAndClean) {
  for (const bool poly : {true, false})
    for (const float s : {1.0f, 0.01f, 1000.0f}) {
      SCOPED_TRACE(std::string(poly ? "polygon" : "triangle") + " node, scale " + std::to_string(s));
      Host::Get().ResetScene();
      // An inset 0.001 by 0.0006: small in every direction.
      INode* node = AddNode(WriteObj("tiny-inset.obj", InsetBoxPoints(5e-4f, 3e-4f, s), kInsetBoxFaces), L"box", poly);
      const Keywords repair = {{L"checkSmallFaces", L"true"},
                               {L"smallFaceAreaThreshold", Num(2e-6 * s * s)},
                               {L"coincidentOverlapThreshold", Num(1e-4 * s)}};
      Keywords all = repair;
      for (const wchar_t* k : {L"checkCoincidentFaceVertices", L"checkIsolatedVertices", L"checkIfManifold",
                               L"checkSelfIntersections"})
        all.emplace_back(k, L"true");
      ASSERT_EQ(Run(L"ValidateMesh", L"box", all).Types(), Repeat(L"FaceSmall", poly ? 1 : 2));
      const Outcome repaired = Run(L"RepairMesh", L"box", repair);
      EXPECT_EQ(repaired.Types(), Repeat(L"FaceSmall", poly ? 1 : 2));
      EXPECT_TRUE(Run(L"ValidateMesh", L"box", all).findings.empty());
      const Corners faces = NodeFaces(node);
      EXPECT_EQ(OpenEdges(faces), 0);
      // The inset goes as a whole: its rim quads become triangles, or of
      // its rim triangles the four with two inset corners go.
      EXPECT_EQ(faces.size(), poly ? 9u : 14u);
    }
}

TEST_F(VettraScriptTest, SmallFaceRepairLeavesASliverInPlaceAndKeepsReportingIt) {
  for (const bool poly : {true, false}) {
    SCOPED_TRACE(poly ? "polygon node" : "triangle node");
    Host::Get().ResetScene();
    // An inset 0.4 long and 0.0002 wide: small in area only.
    INode* node = AddNode(WriteObj("sliver-inset.obj", InsetBoxPoints(0.2f, 1e-4f, 1.0f), kInsetBoxFaces), L"box", poly);
    const Corners before = NodeFaces(node);
    const Keywords small = {{L"checkSmallFaces", L"true"}, {L"smallFaceAreaThreshold", L"0.0001"}};
    const Outcome found = Run(L"ValidateMesh", L"box", small);
    ASSERT_FALSE(found.findings.empty());
    const Outcome repaired = Run(L"RepairMesh", L"box", small);
    EXPECT_EQ(std::count(repaired.findings.begin(), repaired.findings.end(), Finding{L"Unknown", -1, -1, -1, -1000}),
              static_cast<long>(found.findings.size()));
    EXPECT_EQ(NodeFaces(node), before);
    EXPECT_EQ(Run(L"ValidateMesh", L"box", small).findings, found.findings);
  }
}

namespace {

// cube-quad.obj: the cube [-1, 1]^3 of six outward quads.
const std::vector<Point3> kCube = {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1},
                                   {-1, -1, 1},  {-1, 1, 1},  {1, 1, 1},  {1, -1, 1}};
const Corners kCubeFaces = {{0, 3, 7, 4}, {3, 2, 6, 7}, {2, 1, 5, 6}, {1, 0, 4, 5}, {4, 7, 6, 5}, {0, 1, 2, 3}};

}  // namespace

// Repeated directed edges are repaired without opening the surface: a
// repeated face goes, a flipped face turns back, and two cubes that touch
// along an edge (four faces on it) come apart as two closed cubes.
TEST_F(VettraScriptTest, TopologyRepairKeepsClosedCubesClosed) {
  Corners repeated = kCubeFaces;
  repeated.push_back(kCubeFaces[1]);
  Corners flipped = kCubeFaces;
  std::reverse(flipped[1].begin(), flipped[1].end());
  // The second cube is the first moved by (2, 2, 0); its corners 0 and 4
  // land on the first's 2 and 6, the ends of the shared edge.
  std::vector<Point3> twoPoints = kCube;
  Corners twoCubes = kCubeFaces;
  for (const Point3& p : kCube) twoPoints.push_back(p + Point3(2.0f, 2.0f, 0.0f));
  for (auto f : kCubeFaces) {
    for (int& v : f) v = v == 0 ? 2 : (v == 4 ? 6 : v + 8);
    twoCubes.push_back(f);
  }
  const struct {
    const char* name;
    const std::vector<Point3>& points;
    const Corners& faces;
    std::size_t quadsAfter;
  } cases[] = {{"repeated face", kCube, repeated, 6}, {"flipped face", kCube, flipped, 6},
               {"two cubes on one edge", twoPoints, twoCubes, 12}};
  const Keywords all = {{L"checkIfManifold", L"true"}, {L"checkIsolatedVertices", L"true"},
                        {L"checkCoincidentFaceVertices", L"true"}, {L"checkSelfIntersections", L"true"}};
  for (const auto& c : cases)
    for (const bool poly : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (poly ? ", polygon node" : ", triangle node"));
      Host::Get().ResetScene();
      INode* node = AddNode(WriteObj("cube-case.obj", c.points, c.faces), L"cube", poly);
      const Outcome before = Run(L"ValidateMesh", L"cube", all);
      ASSERT_FALSE(before.findings.empty());
      const Outcome repaired = Run(L"RepairMesh", L"cube", kManifoldAndIsolated);
      EXPECT_GT(std::count(repaired.findings.begin(), repaired.findings.end(),
                           Finding{L"MeshEdgeNonManifold", -1, -1, -1, -1000}),
                0);
      EXPECT_TRUE(Run(L"ValidateMesh", L"cube", all).findings.empty());
      const Corners faces = NodeFaces(node);
      EXPECT_EQ(OpenEdges(faces), 0);
      EXPECT_EQ(faces.size(), poly ? c.quadsAfter : 2 * c.quadsAfter);
    }
}

TEST_F(VettraScriptTest, FourLooseTrianglesOnOneEdgeBecomeTwoPairs) {
  // Edge a-b (0-1) with faces a-b-c, b-a-d, a-b-e, b-a-f around it.
  const std::vector<Point3> points = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f},
                                      {-1.0f, 0.1f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.1f, -1.0f, 0.0f}};
  const Corners faces = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {1, 0, 5}};
  for (const bool poly : {true, false}) {
    SCOPED_TRACE(poly ? "polygon node" : "triangle node");
    Host::Get().ResetScene();
    INode* node = AddNode(WriteObj("book.obj", points, faces), L"book", poly);
    Run(L"RepairMesh", L"book", kManifoldAndIsolated);
    EXPECT_TRUE(Run(L"ValidateMesh", L"book", kManifoldAndIsolated).findings.empty());
    const Corners after = NodeFaces(node);
    ASSERT_EQ(after.size(), 4u);
    // Each triangle still shares its edge with one other: eight open edges
    // of twelve, not all twelve.
    EXPECT_EQ(OpenEdges(after), 8);
  }
}

// Two faces that share one vertex: near-coplanar neighbours (0.15 degrees
// between their normals, 0.01 wide, 150 units from the origin) meet only
// at that vertex and are no crossing; a face through the other is.
TEST_F(VettraScriptTest, FacesSharingOneVertexCrossOnlyWhenOneCutsThroughTheOther) {
  const struct {
    const char* name;
    std::vector<Point3> points;
    std::size_t crossings;
  } cases[] = {
      {"near-coplanar neighbours",
       {{90.51017f, 96.9042969f, 87.2592926f}, {90.5117722f, 96.8988342f, 87.2467422f},
        {90.5149231f, 96.8966217f, 87.2568283f}, {90.5155334f, 96.8968353f, 87.2612305f},
        {90.5175323f, 96.896965f, 87.273674f}},
       0},
      {"one through the other",
       {{0.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f}, {0.5f, 0.5f, -1.0f}, {0.5f, 0.7f, 1.0f}},
       1},
  };
  const Corners faces = {{0, 1, 2}, {0, 3, 4}};
  for (const auto& c : cases)
    for (const bool poly : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (poly ? ", polygon node" : ", triangle node"));
      Host::Get().ResetScene();
      AddNode(WriteObj("shared-corner.obj", c.points, faces), L"pair", poly);
      const Outcome found = Run(L"ValidateMesh", L"pair", {{L"checkSelfIntersections", L"true"}});
      EXPECT_EQ(found.Types(), Repeat(L"FaceSelfIntersect", static_cast<int>(c.crossings)));
    }
}

// The camel's crossings stored in thousandths, in units and in millionths
// of its size: the same pairs at every scale (its edges are about 0.01
// long, so in thousandths an absolute planarity floor hides them all).
TEST_F(VettraScriptTest, SelfIntersectionFindingsDoNotDependOnTheUnit) {
  auto scaled = [](double scale) {
    const fs::path out = Scratch("camel-" + std::to_string(scale) + ".obj");
    std::ifstream in(testsupport::data_path("camel.obj"));
    std::ofstream file(out);
    file.precision(9);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("v ", 0) != 0) {
        file << line << "\n";
        continue;
      }
      std::istringstream v(line.substr(2));
      double x = 0, y = 0, z = 0;
      v >> x >> y >> z;
      file << "v " << x * scale << " " << y * scale << " " << z * scale << "\n";
    }
    return out.string();
  };
  const Keywords search = {{L"checkSelfIntersections", L"true"}};
  AddNode(scaled(1.0), L"camel", false);
  const Outcome reference = Run(L"ValidateMesh", L"camel", search);
  ASSERT_TRUE(reference.error.empty()) << WStr(reference.error.c_str()).ToUTF8();
  ASSERT_EQ(reference.findings.size(), 11u);
  for (const double scale : {1e-3, 1e6}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    Host::Get().ResetScene();
    AddNode(scaled(scale), L"camel", false);
    EXPECT_EQ(Run(L"ValidateMesh", L"camel", search).findings, reference.findings);
  }
}

// A small face S = (A, B, C) rising from A at the origin to 0.03, a face
// F = (A, Q, P) in z = 0 that shares only A with it, and a face G over F at
// z = 0.01. Collapsing S lifts A to S's centre, 0.02 up, which tilts F
// through G: the repair must leave S in place whatever the unit (the area
// limit scales with the model).
TEST_F(VettraScriptTest, SmallFaceRepairRefusesACollapseThatMakesACrossingAtEveryScale) {
  const std::vector<Point3> unit = {{0.0f, 0.0f, 0.0f},     {0.03f, 0.0f, 0.03f},   {0.0f, 0.03f, 0.03f},
                                    {-0.5f, -0.1f, 0.0f},   {-0.1f, -0.5f, 0.0f},   {-0.06f, -0.02f, 0.01f},
                                    {-0.02f, -0.06f, 0.01f}, {-0.6f, -0.6f, 0.01f}};
  const Corners faces = {{0, 1, 2}, {0, 4, 3}, {5, 7, 6}};
  for (const double scale : {1e-3, 1.0, 1e6}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    std::vector<Point3> points;
    for (const Point3& p : unit) points.push_back(p * static_cast<float>(scale));
    Host::Get().ResetScene();
    INode* node = AddNode(WriteObj("lift-through.obj", points, faces), L"lift", false);
    std::wostringstream area;
    area << 1e-3 * scale * scale;
    const Keywords small = {{L"checkSmallFaces", L"true"}, {L"smallFaceAreaThreshold", area.str()}};
    ASSERT_EQ(Run(L"ValidateMesh", L"lift", small).findings.size(), 1u);
    const Outcome repaired = Run(L"RepairMesh", L"lift", small);
    EXPECT_EQ(std::count(repaired.findings.begin(), repaired.findings.end(), Finding{L"Unknown", -1, -1, -1, -1000}), 1);
    EXPECT_EQ(NodeFaces(node), faces);
    EXPECT_TRUE(Run(L"ValidateMesh", L"lift", {{L"checkSelfIntersections", L"true"}}).findings.empty());
  }
}

namespace {

// A closed genus-2 block: the outer surface of 12 x 8 x 3 cells 0.08 wide
// with two 2 x 2 shafts through it, 344 outward quads on a shared grid.
//   +------------------------+
//   |    []          []      |   (seen from above, the shafts)
//   +------------------------+
struct SoundModel {
  std::vector<Point3> points;
  Corners faces;
};

SoundModel GenusTwoBlock() {
  constexpr int nx = 12, ny = 8, nz = 3;
  constexpr float h = 0.08f;
  auto filled = [](int i, int j, int k) {
    if (i < 0 || j < 0 || k < 0 || i >= nx || j >= ny || k >= nz) return false;
    const bool shaft = j >= 3 && j < 5 && ((i >= 2 && i < 4) || (i >= 8 && i < 10));
    return !shaft;
  };
  SoundModel m;
  std::vector<int> index((nx + 1) * (ny + 1) * (nz + 1), -1);
  auto vertex = [&](int i, int j, int k) {
    int& v = index[static_cast<std::size_t>((k * (ny + 1) + j) * (nx + 1) + i)];
    if (v < 0) {
      v = static_cast<int>(m.points.size());
      m.points.emplace_back(h * float(i), h * float(j), h * float(k));
    }
    return v;
  };
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        if (!filled(i, j, k)) continue;
        const int c[3] = {i, j, k};
        for (int axis = 0; axis < 3; ++axis)
          for (const int side : {-1, 1}) {
            int n[3] = {i, j, k};
            n[axis] += side;
            if (filled(n[0], n[1], n[2])) continue;
            // Corners base, +u, +u+w, +w with u x w along +axis.
            const int u = (axis + 1) % 3, w = (axis + 2) % 3;
            int base[3] = {c[0], c[1], c[2]};
            if (side > 0) base[axis] += 1;
            std::vector<int> quad;
            for (const auto& [du, dw] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}, std::pair{0, 1}}) {
              int p[3] = {base[0], base[1], base[2]};
              p[u] += du;
              p[w] += dw;
              quad.push_back(vertex(p[0], p[1], p[2]));
            }
            if (side < 0) std::reverse(quad.begin() + 1, quad.end());
            m.faces.push_back(quad);
          }
      }
  return m;
}

// The unit sphere: an icosahedron split 1-to-4 three times, 1280 triangles.
SoundModel Sphere() {
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  SoundModel m;
  m.points = {{-1.0f, t, 0.0f}, {1.0f, t, 0.0f},  {-1.0f, -t, 0.0f}, {1.0f, -t, 0.0f},
              {0.0f, -1.0f, t}, {0.0f, 1.0f, t},  {0.0f, -1.0f, -t}, {0.0f, 1.0f, -t},
              {t, 0.0f, -1.0f}, {t, 0.0f, 1.0f},  {-t, 0.0f, -1.0f}, {-t, 0.0f, 1.0f}};
  m.faces = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
             {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
             {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  for (int level = 0; level < 3; ++level) {
    std::map<std::pair<int, int>, int> middle;
    auto mid = [&](int a, int b) {
      const auto key = std::minmax(a, b);
      if (const auto it = middle.find(key); it != middle.end()) return it->second;
      m.points.push_back((m.points[std::size_t(a)] + m.points[std::size_t(b)]) * 0.5f);
      return middle[key] = static_cast<int>(m.points.size()) - 1;
    };
    Corners split;
    for (const auto& f : m.faces) {
      const int ab = mid(f[0], f[1]), bc = mid(f[1], f[2]), ca = mid(f[2], f[0]);
      split.insert(split.end(), {{f[0], ab, ca}, {ab, f[1], bc}, {ca, bc, f[2]}, {ab, bc, ca}});
    }
    m.faces = std::move(split);
  }
  for (Point3& p : m.points) p = p * (1.0f / p.Length());
  return m;
}

std::vector<Point3> NodePoints(INode* node) {
  std::vector<Point3> out;
  Object* obj = node->EvalWorldState(0).obj;
  if (auto* p = dynamic_cast<PolyObject*>(obj))
    for (int v = 0; v < p->mm.numv; ++v) out.push_back(p->mm.v[v].p);
  else if (auto* t = dynamic_cast<TriObject*>(obj))
    for (int v = 0; v < t->mesh.numVerts; ++v) out.push_back(t->mesh.verts[v]);
  return out;
}

// Signed volume of the faces, fan-split, in double.
double Volume(const std::vector<Point3>& p, const Corners& faces) {
  double six = 0.0;
  for (const auto& f : faces)
    for (std::size_t j = 1; j + 1 < f.size(); ++j) {
      const Point3 &a = p[std::size_t(f[0])], &b = p[std::size_t(f[j])], &c = p[std::size_t(f[j + 1])];
      six += double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) - double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
             double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
    }
  return six / 6.0;
}

std::string Narrow(const std::wstring& s) { return WStr(s.c_str()).ToUTF8(); }

// One repair switch and the threshold keyword that goes with it (null
// for switches without a size threshold).
struct RepairSwitch {
  const wchar_t* name;
  const wchar_t* threshold;
};

struct SoundRepairCase {
  const char* model;
  double scale;
  RepairSwitch repair;
};

std::ostream& operator<<(std::ostream& out, const SoundRepairCase& c) {
  return out << c.model << " x" << c.scale << " " << Narrow(c.repair.name);
}

const RepairSwitch kRepairSwitches[] = {{L"checkCoincidentFaceVertices", L"coincidentOverlapThreshold"},
                                        {L"checkSmallFaces", L"smallFaceAreaThreshold"},
                                        {L"checkIfManifold", nullptr},
                                        {L"checkIsolatedVertices", nullptr},
                                        {L"checkNonPlanarFaces", nullptr}};

std::vector<SoundRepairCase> SoundRepairCases() {
  std::vector<SoundRepairCase> cases;
  for (const char* model : {"genus-2 block", "sphere"})
    for (const double scale : {1e-3, 1.0, 1e3})
      for (const RepairSwitch& s : kRepairSwitches) cases.push_back({model, scale, s});
  return cases;
}

class SoundModelRepairTest : public VettraScriptTest, public ::testing::WithParamInterface<SoundRepairCase> {};

}  // namespace

// A sound, closed model of any size goes through every repair switch with
// no threshold given unchanged: the left-out thresholds fit the model. With
// a threshold given that would gut it, the repair is refused, the mesh is
// kept and the last finding says why, naming the threshold and the size.
TEST_P(SoundModelRepairTest, RepairKeepsASoundModelWholeAndRefusesADamagingThreshold) {
  const SoundRepairCase& c = GetParam();
  SoundModel model = std::string(c.model) == "sphere" ? Sphere() : GenusTwoBlock();
  for (Point3& p : model.points) p = p * static_cast<float>(c.scale);
  const std::string path = WriteObj("sound-model.obj", model.points, model.faces);
  const Keywords everything = {{L"checkCoincidentFaceVertices", L"true"}, {L"checkIsolatedVertices", L"true"},
                               {L"checkIfManifold", L"true"},             {L"checkNonPlanarFaces", L"true"},
                               {L"checkSmallFaces", L"true"},             {L"checkSelfIntersections", L"true"}};
  for (const bool poly : {true, false}) {
    SCOPED_TRACE(poly ? "polygon node" : "triangle node");
    Host::Get().ResetScene();
    INode* node = AddNode(path, L"model", poly);
    const Corners faces = NodeFaces(node);
    const std::vector<Point3> points = NodePoints(node);
    const double volume = Volume(points, faces);
    ASSERT_EQ(OpenEdges(faces), 0);
    ASSERT_GT(volume, 0.0);
    const Outcome found = Run(L"ValidateMesh", L"model", everything);
    ASSERT_TRUE(found.error.empty()) << Narrow(found.error);

    const Outcome repaired = Run(L"RepairMesh", L"model", {{c.repair.name, L"true"}});
    EXPECT_TRUE(repaired.error.empty()) << Narrow(repaired.error);
    EXPECT_TRUE(repaired.findings.empty()) << repaired.findings.size() << " findings, first " << repaired.findings[0];
    const Corners after = NodeFaces(node);
    EXPECT_EQ(after.size(), faces.size());
    EXPECT_EQ(OpenEdges(after), 0);
    EXPECT_NEAR(Volume(NodePoints(node), after), volume, 1e-9 * volume);
    EXPECT_EQ(Run(L"ValidateMesh", L"model", everything).findings, found.findings);
    if (c.repair.threshold == nullptr) continue;

    // A threshold as large as the model: everything merges or is small.
    const double across = std::sqrt(3.0) * 2.0 * c.scale;  // at least the diagonal of either model
    const std::wstring damaging = Num(std::wstring(c.repair.threshold) == L"smallFaceAreaThreshold" ? across * across : across);
    const Outcome refused = Run(L"RepairMesh", L"model", {{c.repair.name, L"true"}, {c.repair.threshold, damaging}});
    ASSERT_TRUE(refused.error.empty()) << Narrow(refused.error);
    ASSERT_FALSE(refused.findings.empty());
    EXPECT_EQ(refused.findings.back(), (Finding{L"Unknown", -1, -1, -1, -1000}));
    const auto r = Host::Get().Call(Utility(), L"RepairMesh", {L"model"},
                                    {{c.repair.name, L"true"}, {c.repair.threshold, damaging}});
    ASSERT_TRUE(r.ok);
    r.result.obj->AcquireIObject();
    const int last = std::stoi(Query(r.result.obj, L"GetNumResults", {})) - 1;
    const std::wstring why = Query(r.result.obj, L"GetDescription", {std::to_wstring(last)});
    r.result.obj->ReleaseIObject();
    EXPECT_EQ(why.rfind(L"\"Repair refused, mesh left unchanged: ", 0), 0u) << Narrow(why);
    EXPECT_NE(why.find(c.repair.threshold), std::wstring::npos) << Narrow(why);
    Point3 lo = points[0], hi = points[0];
    for (const Point3& q : points)
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], q[k]), hi[k] = std::max(hi[k], q[k]);
    char size[32];
    std::snprintf(size, sizeof size, "%.3g", double((hi - lo).Length()));
    EXPECT_NE(why.find(L"of a closed model " + std::wstring(size, size + std::strlen(size)) + L" across"),
              std::wstring::npos)
        << Narrow(why);
    EXPECT_EQ(NodeFaces(node), faces);
    EXPECT_EQ(NodePoints(node), points);
  }
}

INSTANTIATE_TEST_SUITE_P(ScalesAndSwitches, SoundModelRepairTest, ::testing::ValuesIn(SoundRepairCases()));

// Models with defects, with thresholds as large as the model: a closed
// model with a few repeated faces and an open one are kept whole (the
// repair refused, the mesh as it was), not gutted; a model stored twice may
// still lose its copy.
TEST_F(VettraScriptTest, RepairOfAModelWithDefectsKeepsItWholeOrIsRefused) {
  const SoundModel sphere = Sphere();
  SoundModel repeated = sphere;
  for (int i = 0; i < 5; ++i) repeated.faces.push_back(sphere.faces[std::size_t(7 * i)]);
  SoundModel open = sphere;
  open.faces.clear();
  for (const auto& f : sphere.faces) {
    bool cap = false;
    for (const int v : f) cap = cap || sphere.points[std::size_t(v)].z > 0.8f;
    if (!cap) open.faces.push_back(f);
  }
  ASSERT_GT(OpenEdges(open.faces), 0);
  const double across = std::sqrt(3.0) * 2.0;
  const struct {
    const char* name;
    const SoundModel& model;
  } models[] = {{"closed with five repeated faces", repeated}, {"open", open}};
  const Keywords damaging[] = {{{L"checkSmallFaces", L"true"}, {L"smallFaceAreaThreshold", Num(across * across / 10)}},
                               {{L"checkCoincidentFaceVertices", L"true"}, {L"coincidentOverlapThreshold", Num(across / 10)}}};
  for (const auto& m : models) {
    for (const Keywords& keywords : damaging) {
      for (const bool poly : {true, false}) {
        SCOPED_TRACE(std::string(m.name) + (poly ? ", polygon node, " : ", triangle node, ") +
                     Narrow(keywords.back().first));
        Host::Get().ResetScene();
        INode* node = AddNode(WriteObj("defects.obj", m.model.points, m.model.faces), L"model", poly);
        const Corners faces = NodeFaces(node);
        const std::vector<Point3> points = NodePoints(node);
        const Outcome refused = Run(L"RepairMesh", L"model", keywords);
        ASSERT_TRUE(refused.error.empty()) << Narrow(refused.error);
        ASSERT_FALSE(refused.findings.empty());
        EXPECT_EQ(refused.findings.back(), (Finding{L"Unknown", -1, -1, -1, -1000}));
        EXPECT_EQ(NodeFaces(node), faces);
        EXPECT_EQ(NodePoints(node), points);
      }
    }
  }

  // Every face of the sphere stored twice: the repair may remove the copy.
  SoundModel twice = sphere;
  twice.faces.insert(twice.faces.end(), sphere.faces.begin(), sphere.faces.end());
  for (const bool poly : {true, false}) {
    SCOPED_TRACE(poly ? "stored twice, polygon node" : "stored twice, triangle node");
    Host::Get().ResetScene();
    INode* node = AddNode(WriteObj("twice.obj", twice.points, twice.faces), L"model", poly);
    const Outcome repaired =
        Run(L"RepairMesh", L"model", {{L"checkCoincidentFaceVertices", L"true"}, {L"checkIfManifold", L"true"}});
    ASSERT_TRUE(repaired.error.empty()) << Narrow(repaired.error);
    for (const Finding& f : repaired.findings) EXPECT_NE(f, (Finding{L"Unknown", -1, -1, -1, -1000}));
    const Corners after = NodeFaces(node);
    EXPECT_EQ(after.size(), sphere.faces.size());
    EXPECT_EQ(OpenEdges(after), 0);
  }
}
