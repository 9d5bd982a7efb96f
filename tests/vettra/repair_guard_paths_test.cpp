// The last check of a repair on the modifier and panel paths, and the
// model size the fitted limits see, end to end through the stand-in host:
// the Vettra module loaded by its exports, the MeshCleaner modifier driven
// through meshCleanerInterface, the panel through its buttons.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <orb_host.h>

#include "test_support.h"
#include "vettra_module_test.h"

namespace {

using OrbSDK::Host::Host;

struct GuardPathMesh {
  std::vector<Point3> points;
  std::vector<std::vector<int>> faces;
  bool operator==(const GuardPathMesh&) const = default;
};

// The closed box [0, s] x [0, s] x [0, h] as 12 outward triangles:
//   bottom 0 1 2 3 (z = 0), top 4 5 6 7 (z = h), 4 above 0.
GuardPathMesh GuardPathSlab(float s, float h) {
  GuardPathMesh m;
  const float o = 0.0f;
  m.points = {{o, o, o}, {s, o, o}, {s, s, o}, {o, s, o}, {o, o, h}, {s, o, h}, {s, s, h}, {o, s, h}};
  const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  for (const auto& q : quads) {
    m.faces.push_back({q[0], q[1], q[2]});
    m.faces.push_back({q[0], q[2], q[3]});
  }
  return m;
}

Object* GuardPathObject(const GuardPathMesh& m, bool poly) {
  if (poly) {
    auto* p = new PolyObject;
    p->mm.setNumVerts(static_cast<int>(m.points.size()));
    for (int i = 0; i < p->mm.numv; ++i) p->mm.v[i].p = m.points[static_cast<std::size_t>(i)];
    for (const auto& f : m.faces) p->mm.NewFace(static_cast<int>(f.size()), f.data());
    p->mm.FillInMesh();
    return p;
  }
  auto* t = new TriObject;
  t->mesh.setNumVerts(static_cast<int>(m.points.size()));
  for (int i = 0; i < t->mesh.numVerts; ++i) t->mesh.verts[i] = m.points[static_cast<std::size_t>(i)];
  t->mesh.setNumFaces(static_cast<int>(m.faces.size()));
  for (int i = 0; i < t->mesh.numFaces; ++i) {
    const auto& f = m.faces[static_cast<std::size_t>(i)];
    t->mesh.faces[i].setVerts(f[0], f[1], f[2]);
  }
  return t;
}

// The live faces and the vertices of what the node outputs.
GuardPathMesh GuardPathOutput(INode* node) {
  GuardPathMesh out;
  Object* obj = node->EvalWorldState(0).obj;
  if (auto* t = dynamic_cast<TriObject*>(obj)) {
    for (int v = 0; v < t->mesh.numVerts; ++v) out.points.push_back(t->mesh.verts[v]);
    for (int f = 0; f < t->mesh.numFaces; ++f)
      out.faces.push_back({int(t->mesh.faces[f].v[0]), int(t->mesh.faces[f].v[1]), int(t->mesh.faces[f].v[2])});
  } else if (auto* p = dynamic_cast<PolyObject*>(obj)) {
    for (int v = 0; v < p->mm.numv; ++v) out.points.push_back(p->mm.v[v].p);
    for (int f = 0; f < p->mm.numf; ++f)
      if (!p->mm.f[f].GetFlag(MN_DEAD))
        out.faces.emplace_back(p->mm.f[f].vtx.begin(), p->mm.f[f].vtx.begin() + p->mm.f[f].deg);
  }
  return out;
}

void PrintTo(const GuardPathMesh& m, std::ostream* out) {
  *out << m.points.size() << " vertices, " << m.faces.size() << " faces";
}

std::string GuardPathNarrow(const std::wstring& s) { return WStr(s.c_str()).ToUTF8(); }

// What a call of the modifier's or the utility's interface answered.
struct GuardPathFindings {
  std::vector<std::wstring> types;
  std::wstring lastDescription;
};

class RepairGuardPathsTest : public VettraModuleTest {
 protected:
  static std::wstring Query(IObject* results, const wchar_t* function, std::vector<std::wstring> args) {
    FPInterface* fpi = Host::Get().FindInterface(L"MeshValidationResults", results);
    EXPECT_NE(fpi, nullptr);
    if (fpi == nullptr) return {};
    const auto r = Host::Get().Call(fpi, function, args, {});
    EXPECT_TRUE(r.ok) << GuardPathNarrow(r.error);
    if (r.result.type == TYPE_ENUM)
      for (const auto& [name, value] : fpi->GetDesc()->GetEnum(0)->enumeration)
        if (value == r.result.i) return name;
    return r.result.ToString();
  }

  static GuardPathFindings Read(const OrbSDK::Host::CallResult& r) {
    GuardPathFindings out;
    EXPECT_TRUE(r.ok) << GuardPathNarrow(r.error);
    if (!r.ok || r.result.obj == nullptr) return out;
    IObject* results = r.result.obj;
    results->AcquireIObject();
    const int n = std::stoi(Query(results, L"GetNumResults", {}));
    for (int i = 0; i < n; ++i) out.types.push_back(Query(results, L"GetErrorType", {std::to_wstring(i)}));
    if (n > 0) out.lastDescription = Query(results, L"GetDescription", {std::to_wstring(n - 1)});
    results->ReleaseIObject();
    return out;
  }

  static GuardPathFindings CallCleaner(Modifier* mod, const wchar_t* function) {
    FPInterface* fpi = Host::Get().FindInterface(L"meshCleanerInterface", static_cast<Animatable*>(mod));
    EXPECT_NE(fpi, nullptr);
    if (fpi == nullptr) return {};
    return Read(Host::Get().Call(fpi, function, {}, {}));
  }

  static GuardPathFindings CallUtility(const wchar_t* function, const std::wstring& node) {
    FPInterface* fpi = Host::Get().FindInterface(L"VettraUtility", static_cast<Animatable*>(nullptr));
    EXPECT_NE(fpi, nullptr);
    if (fpi == nullptr) return {};
    return Read(Host::Get().Call(fpi, function, {node}, {{L"checkCoincidentFaceVertices", L"true"},
                                                          {L"checkSmallFaces", L"true"},
                                                          {L"checkIfManifold", L"true"}}));
  }

  static Modifier* ApplyCleaner(INode* node) {
    std::string error;
    Modifier* mod = Host::Get().ApplyModifier(node, L"MeshCleaner", &error);
    EXPECT_NE(mod, nullptr) << error;
    return mod;
  }

  static std::string Text(const std::string& name) {
    std::wstring text;
    std::string error;
    EXPECT_TRUE(Host::Get().WidgetText(name, &text, &error)) << error;
    return WStr(text).ToUTF8();
  }
  static void Click(const std::string& name) {
    std::string error;
    EXPECT_TRUE(Host::Get().ClickWidget(name, &error)) << error;
  }
};

// Slabs thinner than the coincident limit that fits them: a weld would
// fold top onto bottom. Tiny and huge, so that both ends of the limit show.
struct GuardPathSlabCase {
  const char* name;
  float size, thickness;
};
const GuardPathSlabCase kGuardPathSlabs[] = {{"tiny", 1e-3f, 1e-10f}, {"huge", 1e3f, 5e-5f}};

}  // namespace

// A MeshCleaner repair that would fold a closed, sound slab flat is refused:
// the output stays the input and the findings end with an Unknown finding
// whose description says why.
TEST_F(RepairGuardPathsTest, CleanerRefusesARepairThatWouldFlattenAClosedModel) {
  for (const GuardPathSlabCase& c : kGuardPathSlabs)
    for (const bool poly : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (poly ? " polygon slab" : " triangle slab"));
      Host::Get().ResetScene();
      const GuardPathMesh slab = GuardPathSlab(c.size, c.thickness);
      INode* node = Host::Get().AddNode(GuardPathObject(slab, poly), L"slab");
      ASSERT_NE(node, nullptr);
      Modifier* mod = ApplyCleaner(node);
      ASSERT_NE(mod, nullptr);
      const GuardPathMesh before = GuardPathOutput(node);
      ASSERT_EQ(before.faces.size(), 12u);

      // The slab is thinner than the limit: validation finds coincident corners.
      EXPECT_FALSE(CallCleaner(mod, L"ValidateMesh").types.empty());

      const GuardPathFindings repaired = CallCleaner(mod, L"RepairMesh");
      ASSERT_FALSE(repaired.types.empty());
      EXPECT_EQ(repaired.types.back(), L"Unknown");
      EXPECT_EQ(repaired.lastDescription.rfind(L"\"Repair refused, mesh left unchanged: ", 0), 0u)
          << GuardPathNarrow(repaired.lastDescription);
      EXPECT_NE(repaired.lastDescription.find(L"coincidentOverlapThreshold"), std::wstring::npos)
          << GuardPathNarrow(repaired.lastDescription);
      EXPECT_EQ(GuardPathOutput(node), before);
    }
}

// The panel's Repair Mesh on the same slabs: the report says the repair
// was refused and the node keeps its mesh.
TEST_F(RepairGuardPathsTest, PanelRefusesARepairThatWouldFlattenAClosedModel) {
  for (const GuardPathSlabCase& c : kGuardPathSlabs)
    for (const bool poly : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (poly ? " polygon slab" : " triangle slab"));
      Host::Get().ResetScene();
      std::string error;
      ASSERT_TRUE(Host::Get().OpenUtility(L"Vettra", &error)) << error;
      INode* node = Host::Get().AddNode(GuardPathObject(GuardPathSlab(c.size, c.thickness), poly), L"slab");
      ASSERT_NE(node, nullptr);
      const GuardPathMesh before = GuardPathOutput(node);
      Click("targetNode");
      ASSERT_TRUE(GetCOREInterface()->SimulatePick(node));
      EXPECT_NE(Text("outputText").find("Mesh contains"), std::string::npos) << Text("outputText");
      Click("repairMeshButton");
      const std::string report = Text("outputText");
      const std::size_t repair = report.find("Repairing slab\n");
      ASSERT_NE(repair, std::string::npos) << report;
      EXPECT_NE(report.find("\nRepair refused, mesh left unchanged: ", repair), std::string::npos) << report;
      EXPECT_NE(report.find("coincidentOverlapThreshold", repair), std::string::npos) << report;
      EXPECT_EQ(GuardPathOutput(node), before);
    }
}

// A vertex no face uses, far from the model, does not change the limits
// fitted to it: a closed box 5e-5 across finds the same with and without a
// stray vertex 1e3 away, through the script and through the modifier.
TEST_F(RepairGuardPathsTest, AStrayFarVertexDoesNotWidenTheFittedLimits) {
  GuardPathMesh box = GuardPathSlab(5e-5f, 5e-5f);
  GuardPathMesh stray = box;
  stray.points.emplace_back(1e3f, 0.0f, 0.0f);
  for (const bool poly : {false, true}) {
    SCOPED_TRACE(poly ? "polygon box" : "triangle box");
    std::vector<std::vector<std::wstring>> found;
    for (const GuardPathMesh* m : {&box, &stray}) {
      Host::Get().ResetScene();
      INode* node = Host::Get().AddNode(GuardPathObject(*m, poly), L"box");
      ASSERT_NE(node, nullptr);
      found.push_back(CallUtility(L"ValidateMesh", L"box").types);
      Modifier* mod = ApplyCleaner(node);
      ASSERT_NE(mod, nullptr);
      node->EvalWorldState(0);  // the modifier takes its copy
      found.push_back(CallCleaner(mod, L"ValidateMesh").types);
    }
    EXPECT_EQ(found[0], found[2]) << "script";
    EXPECT_EQ(found[1], found[3]) << "modifier";
    EXPECT_TRUE(found[0].empty());
    EXPECT_TRUE(found[1].empty());
  }
}
