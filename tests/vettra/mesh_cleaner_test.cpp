// The MeshCleaner modifier end to end through the stand-in host engine:
// the class registered with the host, applied to scene nodes, evaluated,
// driven through meshCleanerInterface and its rollout, saved and reloaded.
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <orb_core.h>
#include <orb_host.h>

#include "mesh_cleaner.h"
#include "mesh_cleaner_rollup.h"
#include "validation_test_support.h"
#include "vettra_texts.h"

namespace {

using OrbSDK::Host::Host;
using namespace validationtest;
namespace fs = std::filesystem;

// Two triangles; corners 0 and 2 of triangle 0 lie 0.00005 apart on its
// boundary edge:
//   3 ---- 1
//   |    / |
//   2/0 -- 4     (0 and 2 nearly on top of each other)
const Points kTwoTriangles = {{0, 0, 0}, {1, 1, 0}, {0.00005f, 0, 0}, {0, 1, 0}, {1, 0, 0}};
const Faces kTwoTriangleFaces = {{0, 1, 2}, {0, 4, 1}};

// This test program's own handle; its language file is the module's.
void AnchorFunction() {}

class MeshCleanerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HINSTANCE self = OrbSDK::Util::GetModuleHandleFromAddress(reinterpret_cast<const void*>(&AnchorFunction));
    OrbSDK::Util::UseLanguagePackLocale(self);
    SetVettraModuleHandle(self);
    Host::Get().RegisterClass(GetMeshCleanerDesc());
  }
  static void TearDownTestSuite() {
    Host::Get().ResetScene();
    Host::Get().UnregisterClass(GetMeshCleanerDesc());
  }
  void SetUp() override { Host::Get().ResetScene(); }
  void TearDown() override { Host::Get().ResetScene(); }

  static INode* AddNode(bool poly, const Points& pts = kTwoTriangles, const Faces& faces = kTwoTriangleFaces,
                        const wchar_t* name = L"mesh") {
    Object* obj = nullptr;
    if (poly) {
      auto* p = new PolyObject;
      p->mm = MakePoly(pts, faces);
      obj = p;
    } else {
      auto* t = new TriObject;
      t->mesh = MakeTri(pts, faces);
      obj = t;
    }
    return Host::Get().AddNode(obj, name);
  }

  static MeshCleaner* Apply(INode* node) {
    std::string error;
    auto* mod = dynamic_cast<MeshCleaner*>(Host::Get().ApplyModifier(node, L"MeshCleaner", &error));
    EXPECT_NE(mod, nullptr) << error;
    return mod;
  }

  // Live faces of the node's output.
  static int OutputFaces(INode* node) { return FaceCount(node->EvalWorldState(0).obj); }
  static int FaceCount(Object* obj) {
    if (auto* p = dynamic_cast<PolyObject*>(obj)) return LiveFaces(p->mm);
    if (auto* t = dynamic_cast<TriObject*>(obj)) return t->mesh.numFaces;
    return -1;
  }
  static int LiveFaces(const MNMesh& m) {
    int n = 0;
    for (int i = 0; i < m.numf; ++i) n += m.f[i].GetFlag(MN_DEAD) ? 0 : 1;
    return n;
  }

  // Calls a function of meshCleanerInterface; answers the findings.
  static std::vector<ValidationResult> Call(MeshCleaner* mod, const wchar_t* function) {
    FPInterface* fpi = Host::Get().FindInterface(L"meshCleanerInterface", static_cast<Animatable*>(mod));
    EXPECT_NE(fpi, nullptr);
    if (fpi == nullptr) return {};
    const auto r = Host::Get().Call(fpi, function, {}, {});
    EXPECT_TRUE(r.ok) << WStr(r.error.c_str()).ToUTF8();
    EXPECT_EQ(r.result.type, TYPE_IOBJECT);
    auto* results = dynamic_cast<MeshValidationResults*>(r.result.obj);
    if (results == nullptr) return {};
    results->AcquireIObject();
    std::vector<ValidationResult> out(results->Results().begin(), results->Results().end());
    results->ReleaseIObject();
    return out;
  }

  static int Param(MeshCleaner* mod, MeshCleanerParam id) { return mod->ParamBlock()->GetInt(id, 0); }
  static std::vector<int> Counts(MeshCleaner* mod) {
    return {Param(mod, kNumDegenerateEdges), Param(mod, kNumDegenerateFaces), Param(mod, kNumNonManifold),
            Param(mod, kValidationRan)};
  }

  static MeshCleanerRollup* Rollout(MeshCleaner* mod) {
    Host::Get().BeginEditParams(mod);
    EXPECT_NE(mod->GetRollout(), nullptr);
    return mod->GetRollout();
  }
  static QString DisplayText(QWidget* rollout, const char* name) {
    auto* edit = rollout->findChild<QLineEdit*>(QString::fromLatin1(name));
    return edit != nullptr ? edit->text() : QStringLiteral("<missing>");
  }
  static bool RepairEnabled(QWidget* rollout) {
    auto* button = rollout->findChild<QPushButton*>(QStringLiteral("repairButton"));
    return button != nullptr && button->isEnabled();
  }

  static MeshCleanerData* DataOf(INode* node) {
    auto* derived = dynamic_cast<IDerivedObject*>(node->GetObjectRef());
    if (derived == nullptr) return nullptr;
    ModContext* mc = derived->GetModContext(0);
    return mc != nullptr ? dynamic_cast<MeshCleanerData*>(mc->localData) : nullptr;
  }

  static fs::path Scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("vettra_cleaner_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
  }
};

// The same defect counts as a degenerate face on a triangle mesh and as a
// degenerate edge on a polygon mesh.
struct KindCase {
  bool poly;
  MeshCleanerParam counted;
  USHORT copyChunk;
};
const KindCase kKinds[] = {{false, kNumDegenerateFaces, 3}, {true, kNumDegenerateEdges, 2}};

TEST_F(MeshCleanerTest, ValidatesRepairsSavesAndReloadsTheCopy) {
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.poly ? "polygon mesh" : "triangle mesh");
    Host::Get().ResetScene();
    INode* node = AddNode(c.poly);
    MeshCleaner* mod = Apply(node);
    ASSERT_NE(mod, nullptr);

    // Fresh: the input passes, nothing counted, no validation yet.
    EXPECT_EQ(OutputFaces(node), 2);
    EXPECT_EQ(Counts(mod), (std::vector<int>{0, 0, 0, 0}));
    MeshCleanerRollup* rollout = Rollout(mod);
    ASSERT_NE(rollout, nullptr);
    EXPECT_EQ(DisplayText(rollout, "numDegenerateFacesDisplay"), QString());
    EXPECT_FALSE(RepairEnabled(rollout));

    // Validation: one finding counted, the output unchanged.
    const auto found = Call(mod, L"ValidateMesh");
    EXPECT_EQ(Param(mod, c.counted), 1);
    EXPECT_EQ(Param(mod, kValidationRan), 1);
    EXPECT_FALSE(found.empty());
    EXPECT_EQ(OutputFaces(node), 2);
    const char* display = c.poly ? "numDegenerateEdgesDisplay" : "numDegenerateFacesDisplay";
    EXPECT_EQ(DisplayText(rollout, display), QStringLiteral("1"));
    EXPECT_EQ(DisplayText(rollout, "numNonManifoldDisplay"), QStringLiteral("0"));
    EXPECT_TRUE(RepairEnabled(rollout));

    // Repair: nothing remains, the node shows the repaired copy.
    EXPECT_TRUE(Call(mod, L"RepairMesh").empty());
    EXPECT_EQ(Counts(mod), (std::vector<int>{0, 0, 0, 1}));
    EXPECT_EQ(OutputFaces(node), 1);
    EXPECT_FALSE(RepairEnabled(rollout));
    Host::Get().EndEditParams();
    EXPECT_EQ(mod->GetRollout(), nullptr);

    // Local data: chunk 1 holds the repaired flag and no findings, then the copy.
    ISave save;
    ASSERT_EQ(mod->SaveLocalData(&save, DataOf(node)), IO_OK);
    const std::vector<std::uint8_t> head(save.Bytes().begin(), save.Bytes().begin() + 11);
    EXPECT_EQ(head, (std::vector<std::uint8_t>{1, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0}));
    ASSERT_GT(save.Bytes().size(), 13u);
    EXPECT_EQ(save.Bytes()[11] | (save.Bytes()[12] << 8), c.copyChunk);

    // Reload: input changes before the file-open notification keep the copy.
    const std::string file = Scratch(c.poly ? "poly.scene" : "tri.scene").string();
    std::string error;
    ASSERT_TRUE(Host::Get().SaveScene(file, &error)) << error;
    static INode* reloaded = nullptr;
    reloaded = nullptr;
    auto touch = [](void*, NotifyInfo*) {
      INode* n = GetCOREInterface()->GetINodeByName(L"mesh");
      ASSERT_NE(n, nullptr);
      auto* derived = dynamic_cast<IDerivedObject*>(n->GetObjectRef());
      ASSERT_NE(derived, nullptr);
      derived->GetObjRef()->NotifyDependents(FOREVER, PART_GEOM | PART_TOPO, REFMSG_CHANGE);
      reloaded = n;
    };
    RegisterNotification(touch, nullptr, NOTIFY_FILE_POST_OPEN);
    const bool loaded = Host::Get().LoadScene(file, &error);
    UnRegisterNotification(touch, nullptr, NOTIFY_FILE_POST_OPEN);
    ASSERT_TRUE(loaded) << error;
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(OutputFaces(reloaded), 1);
    auto* again = dynamic_cast<MeshCleaner*>(Host::Get().GetModifier(reloaded));
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->IsLoading());
    ASSERT_NE(DataOf(reloaded), nullptr);
    EXPECT_TRUE(DataOf(reloaded)->repaired);

    // Once loaded, an input change discards the copy again.
    auto* derived = dynamic_cast<IDerivedObject*>(reloaded->GetObjectRef());
    derived->GetObjRef()->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    EXPECT_EQ(OutputFaces(reloaded), 2);
  }
}

TEST_F(MeshCleanerTest, MovingAnInputVertexAfterARepairDiscardsTheCopy) {
  INode* node = AddNode(false);
  MeshCleaner* mod = Apply(node);
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(OutputFaces(node), 2);
  MeshCleanerRollup* rollout = Rollout(mod);
  ASSERT_NE(rollout, nullptr);
  Call(mod, L"RepairMesh");
  ASSERT_EQ(OutputFaces(node), 1);

  auto* base = dynamic_cast<TriObject*>(dynamic_cast<IDerivedObject*>(node->GetObjectRef())->GetObjRef());
  ASSERT_NE(base, nullptr);
  base->mesh.verts[3] = Point3(0.0f, 2.0f, 0.0f);
  base->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);

  auto* out = dynamic_cast<TriObject*>(node->EvalWorldState(0).obj);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->mesh.numFaces, 2);
  EXPECT_EQ(out->mesh.verts[3], Point3(0.0f, 2.0f, 0.0f));
  EXPECT_EQ(Counts(mod), (std::vector<int>{0, 0, 0, 0}));
  for (const char* name : {"numDegenerateEdgesDisplay", "numDegenerateFacesDisplay", "numNonManifoldDisplay"})
    EXPECT_EQ(DisplayText(rollout, name), QString()) << name;
  EXPECT_FALSE(RepairEnabled(rollout));
}

TEST_F(MeshCleanerTest, RefusedWeldStopsAfterTheSecondIdenticalPass) {
  // Quad 0-1-2-3 with the short boundary edge 0-1; face 1-4-0-5 holds both
  // of its vertices without the edge, so the host refuses the weld.
  const Points pts = {{0, 0, 0}, {0.00008f, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, -1, 0}, {-0.5f, -1, 0}};
  INode* node = AddNode(true, pts, {{0, 1, 2, 3}, {1, 4, 0, 5}});
  MeshCleaner* mod = Apply(node);
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(OutputFaces(node), 2);
  Call(mod, L"RepairMesh");
  MeshCleanerData* data = DataOf(node);
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(data->poly);
  EXPECT_TRUE(data->repaired);
  // Two failed welds, each halving the edge.
  const float length = Length(data->poly->v[1].p - data->poly->v[0].p);
  EXPECT_NEAR(length, 0.00002f, 1e-6f);
  EXPECT_EQ(Param(mod, kNumDegenerateEdges), 1);
  EXPECT_EQ(OutputFaces(node), 2);
}

}  // namespace
