// The MeshCleaner modifier end to end through the stand-in host engine:
// the class registered with the host, applied to scene nodes, evaluated,
// driven through meshCleanerInterface and its rollout, saved and reloaded.
#include <algorithm>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <unistd.h>

#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <orb_core.h>
#include <orb_host.h>

#include "mesh_cleaner.h"
#include "mesh_cleaner_rollup.h"
#include "validation_test_support.h"
#include "vettra_texts.h"

// Qt's font lookup keeps fontconfig caches for the life of the process.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this hook up by its C name at exit and drops leaks whose stack matches the
  // pattern. Leaks that don't pass through libfontconfig are still reported.
  return "leak:libfontconfig\n";
}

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
// Triangle 0 is a sliver, because its corners 0 and 2 nearly coincide; welding them removes it and
// leaves triangle 1. No face uses vertex 3, so a test can move it without changing the shape of
// either triangle.
const Faces kTwoTriangleFaces = {{0, 1, 2}, {0, 4, 1}};

// This test program's own handle; its language file is the module's.
void AnchorFunction() {}

// A missing field answers a marker text rather than an empty string, since the tests compare with
// an empty string to say that nothing has been validated yet.
QString DisplayText(QWidget* rollout, const char* name) {
  auto* edit = rollout->findChild<QLineEdit*>(QString::fromLatin1(name));
  return edit != nullptr ? edit->text() : QStringLiteral("<missing>");
}
// A missing button answers false just like a disabled one, so a check for false says nothing about
// whether the button exists.
bool RepairEnabled(QWidget* rollout) {
  auto* button = rollout->findChild<QPushButton*>(QStringLiteral("repairButton"));
  return button != nullptr && button->isEnabled();
}

// The class is registered once for the suite while the scene is emptied around each test, so tests
// share the registration but no nodes. The helpers that return a value can use only EXPECT checks,
// because gtest's ASSERT macros need a void function; callers therefore assert on the returned
// pointer themselves.
class MeshCleanerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The address of a function in this program yields this program's handle. It is set before the
    // class is registered, because LoadResourceText answers null while no handle is set.
    HINSTANCE self = OrbSDK::Util::GetModuleHandleFromAddress(reinterpret_cast<const void*>(&AnchorFunction));
    OrbSDK::Util::UseLanguagePackLocale(self);
    SetVettraModuleHandle(self);
    Host::Get().RegisterClass(GetMeshCleanerDesc());
  }
  static void TearDownTestSuite() {
    // The scene goes first, so that no node still carries a modifier of the class when the class
    // is unregistered.
    Host::Get().ResetScene();
    Host::Get().UnregisterClass(GetMeshCleanerDesc());
  }
  void SetUp() override { Host::Get().ResetScene(); }
  void TearDown() override { Host::Get().ResetScene(); }

  // Hands the new object to the host and does not delete it here. The default name matters to the
  // reload test, which finds its node again as "mesh". Callers with quads split them before asking
  // for a triangle mesh.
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
  // Answers -1 for a null object or one of another kind, which no expected face count can equal.
  static int FaceCount(Object* obj) {
    if (auto* p = dynamic_cast<PolyObject*>(obj)) return LiveFaces(p->mm);
    if (auto* t = dynamic_cast<TriObject*>(obj)) return t->mesh.numFaces;
    return -1;
  }
  // numf still includes faces flagged dead, so a polygon mesh has to be counted face by face;
  // triangle meshes use numFaces directly.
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
    // The call goes through the host by function name, so the published interface is exercised
    // along with the modifier's own code.
    const auto r = Host::Get().Call(fpi, function, {}, {});
    EXPECT_TRUE(r.ok) << WStr(r.error.c_str()).ToUTF8();
    EXPECT_EQ(r.result.type, TYPE_IOBJECT);
    auto* results = dynamic_cast<MeshValidationResults*>(r.result.obj);
    if (results == nullptr) return {};
    // The reference is held while the findings are copied out. The copy has to be complete before
    // the release, since the result object may go away with its last reference.
    results->AcquireIObject();
    std::vector<ValidationResult> out(results->Results().begin(), results->Results().end());
    results->ReleaseIObject();
    return out;
  }

  // Switches are read as integers too, so a set one compares equal to 1.
  static int Param(MeshCleaner* mod, MeshCleanerParam id) { return mod->ParamBlock()->GetInt(id, 0); }
  // The order is degenerate edges, degenerate faces, non-manifold, validation ran. So {0, 0, 0, 1}
  // means validated with nothing found, and {0, 0, 0, 0} means not validated.
  static std::vector<int> Counts(MeshCleaner* mod) {
    return {Param(mod, kNumDegenerateEdges), Param(mod, kNumDegenerateFaces), Param(mod, kNumNonManifold),
            Param(mod, kValidationRan)};
  }

  // Leaves the edit session open so that the caller can watch the widget. After EndEditParams the
  // modifier has no rollout and the pointer must not be used again.
  static MeshCleanerRollup* Rollout(MeshCleaner* mod) {
    Host::Get().BeginEditParams(mod);
    EXPECT_NE(mod->GetRollout(), nullptr);
    return mod->GetRollout();
  }

  // Reads the first modifier context, which is enough because the tests put a single modifier on
  // each node. Answers null when the node has no derived object, or when the context holds no data
  // of this class.
  static MeshCleanerData* DataOf(INode* node) {
    auto* derived = dynamic_cast<IDerivedObject*>(node->GetObjectRef());
    if (derived == nullptr) return nullptr;
    ModContext* mc = derived->GetModContext(0);
    return mc != nullptr ? dynamic_cast<MeshCleanerData*>(mc->localData) : nullptr;
  }

  static fs::path Scratch(const std::string& name) {
    // The process id in the directory name keeps test programs that run at the same time from
    // writing over each other's scenes.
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
  // Id of the chunk that follows chunk 1 in the saved local data: 3 for a triangle copy, 2 for a
  // polygon copy.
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
    // Before a validation the field is blank, not "0"; a zero would claim that the mesh had been
    // checked.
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
    // After a validation a count of zero is written out, where the field was blank before.
    EXPECT_EQ(DisplayText(rollout, "numNonManifoldDisplay"), QStringLiteral("0"));
    EXPECT_TRUE(RepairEnabled(rollout));

    // Repair: nothing remains, the node shows the repaired copy.
    EXPECT_TRUE(Call(mod, L"RepairMesh").empty());
    EXPECT_EQ(Counts(mod), (std::vector<int>{0, 0, 0, 1}));
    // Welding corners 0 and 2 collapses triangle 0, so one of the two faces is left.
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
    // The chunk id takes two bytes, low byte first, right behind the eleven bytes compared above.
    // The size check before it stops the test if either byte is not there.
    EXPECT_EQ(save.Bytes()[11] | (save.Bytes()[12] << 8), c.copyChunk);

    // Reload: input changes before the file-open notification keep the copy.
    const std::string file = Scratch(c.poly ? "poly.scene" : "tri.scene").string();
    std::string error;
    ASSERT_TRUE(Host::Get().SaveScene(file, &error)) << error;
    static INode* reloaded = nullptr;
    // The callback captures nothing so that it can be registered as a plain function, and it
    // reports through this static instead. A static is initialised only once, so the second mesh
    // kind needs this reset to avoid seeing the node of the first.
    reloaded = nullptr;
    // A failed ASSERT in here leaves only the callback, not the test. Because reloaded is set
    // last, such a failure leaves it null and the check after the load catches it.
    auto touch = [](void*, NotifyInfo*) {
      INode* n = GetCOREInterface()->GetINodeByName(L"mesh");
      ASSERT_NE(n, nullptr);
      auto* derived = dynamic_cast<IDerivedObject*>(n->GetObjectRef());
      ASSERT_NE(derived, nullptr);
      // Sent from inside the callback, this geometry and topology change must leave the copy
      // alone. A similar message after LoadScene has returned discards it, as the end of the loop
      // body shows.
      derived->GetObjRef()->NotifyDependents(FOREVER, PART_GEOM | PART_TOPO, REFMSG_CHANGE);
      reloaded = n;
    };
    RegisterNotification(touch, nullptr, NOTIFY_FILE_POST_OPEN);
    const bool loaded = Host::Get().LoadScene(file, &error);
    // The load result is kept in a variable so that the callback is unregistered before the ASSERT
    // can leave the test; otherwise a failed load would leave it registered for later tests.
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
    // Two faces again: the saved scene held the unrepaired input as well as the repaired copy, and
    // the input now passes through.
    EXPECT_EQ(OutputFaces(reloaded), 2);
  }
}

// numHoles counts the open borders of the copy, so that a repair that left
// a closed input open would show; a flipped face is turned back, not cut out.
TEST_F(MeshCleanerTest, HolesCountTheOpenBordersOfTheCopy) {
  const Points cube = {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}};
  // The winding is consistent: each of the twelve edges is run once in each direction, for example
  // 0 to 3 by the first face and 3 to 0 by the last. The first four faces are the sides, then come
  // the top and the bottom.
  const Faces closed = {{0, 3, 7, 4}, {3, 2, 6, 7}, {2, 1, 5, 6}, {1, 0, 4, 5}, {4, 7, 6, 5}, {0, 1, 2, 3}};
  const Faces open(closed.begin(), closed.end() - 1);  // no bottom
  Faces flipped = closed;
  // Reversed, this side runs its four edges in the same direction as its neighbours, 6 to 5 like
  // the top for example. The surface has a winding conflict but no gap, so the expected hole count
  // stays 0.
  std::reverse(flipped[2].begin(), flipped[2].end());
  // Only the four sides are kept, so the missing top and the missing bottom give one border each.
  const Faces twoHoles = {closed[0], closed[1], closed[2], closed[3]};  // a tube
  const struct {
    const char* name;
    // A reference to one of the face lists above, which must outlive the table.
    const Faces& faces;
    int holes;
  } cases[] = {{"closed", closed, 0}, {"open", open, 1}, {"tube", twoHoles, 2}, {"flipped", flipped, 0}};
  for (const bool poly : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (poly ? ", polygon mesh" : ", triangle mesh"));
      Host::Get().ResetScene();
      Faces faces = c.faces;
      if (!poly) {  // each quad as two triangles
        faces.clear();
        // Both halves keep the quad's winding, so the diagonal runs from q[2] to q[0] in one and
        // from q[0] to q[2] in the other. It is an ordinary inner edge and the hole counts stay
        // those of the quads.
        for (const auto& q : c.faces) {
          faces.push_back({q[0], q[1], q[2]});
          faces.push_back({q[0], q[2], q[3]});
        }
      }
      INode* node = AddNode(poly, cube, faces);
      MeshCleaner* mod = Apply(node);
      ASSERT_NE(mod, nullptr);
      EXPECT_EQ(OutputFaces(node), static_cast<int>(faces.size()));  // the copy is taken
      Call(mod, L"ValidateMesh");
      EXPECT_EQ(Param(mod, kNumHoles), c.holes);
      // A repair leaves non-manifold findings alone unless this switch is on, and without it the
      // flipped face would not be turned back.
      mod->ParamBlock()->SetValue(kRepairNonManifold, 0, 1);
      EXPECT_TRUE(Call(mod, L"RepairMesh").empty());
      EXPECT_EQ(Param(mod, kNumHoles), c.holes);
      EXPECT_EQ(Param(mod, kNumNonManifold), 0);
    }
}

TEST_F(MeshCleanerTest, MovingAnInputVertexAfterARepairDiscardsTheCopy) {
  INode* node = AddNode(false);
  MeshCleaner* mod = Apply(node);
  ASSERT_NE(mod, nullptr);
  // Besides checking the input, this evaluation gives the node's context its copy. ValidateMesh
  // skips a context that has never been evaluated, so tests evaluate before they call it.
  EXPECT_EQ(OutputFaces(node), 2);
  // The rollout is opened before the repair so that the test can see its fields go blank when the
  // input changes.
  MeshCleanerRollup* rollout = Rollout(mod);
  ASSERT_NE(rollout, nullptr);
  Call(mod, L"RepairMesh");
  ASSERT_EQ(OutputFaces(node), 1);

  auto* base = dynamic_cast<TriObject*>(dynamic_cast<IDerivedObject*>(node->GetObjectRef())->GetObjRef());
  ASSERT_NE(base, nullptr);
  // Vertex 3 belongs to no face, so both triangles keep their shape; the geometry notification
  // alone has to discard the copy.
  base->mesh.verts[3] = Point3(0.0f, 2.0f, 0.0f);
  base->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);

  auto* out = dynamic_cast<TriObject*>(node->EvalWorldState(0).obj);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->mesh.numFaces, 2);
  // The moved position shows that the output comes from the present input and not from a copy
  // taken earlier.
  EXPECT_EQ(out->mesh.verts[3], Point3(0.0f, 2.0f, 0.0f));
  // validationRan is cleared along with the counts, which is why the fields below are blank rather
  // than "0".
  EXPECT_EQ(Counts(mod), (std::vector<int>{0, 0, 0, 0}));
  for (const char* name : {"numDegenerateEdgesDisplay", "numDegenerateFacesDisplay", "numNonManifoldDisplay"})
    EXPECT_EQ(DisplayText(rollout, name), QString()) << name;
  EXPECT_FALSE(RepairEnabled(rollout));
}

TEST_F(MeshCleanerTest, RefusedWeldStopsAfterTheSecondIdenticalPass) {
  // Quad 0-1-2-3 with the short boundary edge 0-1; face 1-4-0-5 holds both
  // of its vertices without the edge, so the host refuses the weld.
  const Points pts = {{0, 0, 0}, {0.00008f, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, -1, 0}, {-0.5f, -1, 0}};
  // Face 1 visits 1, 4, 0, 5, so vertices 0 and 1 are both its corners but never neighbours in it.
  // Only the quad has the edge 0-1.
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
  // The length goes from 0.00008 to 0.00004 and then to 0.00002. A third pass would leave 0.00001,
  // which is outside the tolerance, so the check also pins the number of passes.
  EXPECT_NEAR(length, 0.00002f, 1e-6f);
  // The edge is still short and stays counted although repaired is set: that flag tells that a
  // repair took place, not that nothing is left to fix.
  EXPECT_EQ(Param(mod, kNumDegenerateEdges), 1);
  EXPECT_EQ(OutputFaces(node), 2);
}


// The two triangles beside a strip of eight triangles 0.05 wide, stored in
// units and in thousandths and millionths of them: the repair welds the
// near pair and leaves the strip alone at every size.
TEST_F(MeshCleanerTest, RepairWeldsTheSameCornersInSmallerUnits) {
  Points pts = kTwoTriangles;
  Faces faces = kTwoTriangleFaces;
  // Adds vertices 5 to 14 in pairs, the lower one first: 5 + 2i at y = 0 and 6 + 2i at y = 0.05.
  for (int i = 0; i <= 4; ++i) {
    pts.push_back({2.0f + 0.05f * float(i), 0.0f, 0.0f});
    pts.push_back({2.0f + 0.05f * float(i), 0.05f, 0.0f});
  }
  for (int i = 0; i < 4; ++i) {
    // The lower left corner of cell i, with a + 2 to its right, a + 1 above it and a + 3
    // diagonally across. Cell 1 has a = 7 and gives the triangles 7, 9, 10 and 7, 10, 8.
    const int a = 5 + 2 * i;
    faces.push_back({a, a + 2, a + 3});
    faces.push_back({a, a + 3, a + 1});
  }
  for (const bool poly : {false, true})
    for (const float scale : {1.0f, 1e-3f, 1e-6f}) {
      SCOPED_TRACE(std::string(poly ? "polygon" : "triangle") + " mesh at scale " + std::to_string(scale));
      Host::Get().ResetScene();
      Points scaled = pts;
      // At scale 1e-3 the strip's short edges measure 0.00005, exactly the gap that is welded at
      // scale 1. A fixed weld distance would therefore either collapse the strip here or miss the
      // pair there; the limit has to follow the size of the mesh.
      for (Pt& p : scaled) p = {p.x * scale, p.y * scale, p.z * scale};
      INode* node = AddNode(poly, scaled, faces);
      MeshCleaner* mod = Apply(node);
      ASSERT_NE(mod, nullptr);
      EXPECT_EQ(OutputFaces(node), 10);
      // Here the repair runs while the modifier is being edited;
      // ValidatesEveryContextWhenNotBeingEdited covers a repair outside an edit session.
      ASSERT_NE(Rollout(mod), nullptr);
      Call(mod, L"RepairMesh");
      // Of the two triangles and eight strip faces, only the sliver between corners 0 and 2 goes.
      EXPECT_EQ(OutputFaces(node), 9);
      Host::Get().EndEditParams();
    }
}

// Chunk 1 (flag, count, records) followed by the given bytes of chunk 2.
std::vector<std::uint8_t> LocalData(std::uint32_t count, int records, const std::vector<std::uint8_t>* polyBytes) {
  ISave s;
  s.BeginChunk(1);
  s.WriteValue(std::uint8_t(1));
  // The count is written as given, whatever number of records follows, so a caller can build a
  // header that lies: LocalData(3, 2, nullptr) announces three findings and stores two.
  s.WriteValue(count);
  for (int i = 0; i < records; ++i) s.WriteValue(ValidationResult::OfFace(MeshValidationResults::FaceDegenerate, i));
  s.EndChunk();
  // With a null pointer chunk 2 is left out altogether, which differs from a chunk 2 that is cut
  // short.
  if (polyBytes != nullptr) {
    s.BeginChunk(2);
    ULONG n = 0;
    s.Write(polyBytes->data(), static_cast<ULONG>(polyBytes->size()), &n);
    s.EndChunk();
  }
  return s.Bytes();
}

TEST_F(MeshCleanerTest, LoadingDamagedLocalDataFailsAndKeepsNothing) {
  MeshCleaner mod;
  ISave polySave;
  // Saved without a chunk around it, since LocalData adds the chunk; cutting these bytes in half
  // then damages the mesh data and not the chunk framing.
  ASSERT_EQ(MakePoly(kTwoTriangles, kTwoTriangleFaces).Save(&polySave), IO_OK);
  const std::vector<std::uint8_t> whole = polySave.Bytes();
  const std::vector<std::uint8_t> half(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    IOResult expected;
    int findings;
  };
  // The two large counts are -1 and the greatest value when read as a signed 32-bit integer, and
  // each comes with a single record. The third is too high by just one. The last case is undamaged
  // and shows that the same layout loads when count and records agree.
  const Case cases[] = {
      {"count of 0xFFFFFFFF", LocalData(0xFFFFFFFFu, 1, nullptr), IO_ERROR, 0},
      {"count of 0x7FFFFFFF", LocalData(0x7FFFFFFFu, 1, nullptr), IO_ERROR, 0},
      {"count one above the records", LocalData(3, 2, nullptr), IO_ERROR, 0},
      {"truncated polygon copy", LocalData(0, 0, &half), IO_ERROR, 0},
      {"two findings and a whole copy", LocalData(2, 2, &whole), IO_OK, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ILoad load(c.bytes);
    // Starting from a non-null pointer exposes a load that fails without touching it; the null
    // check below would not hold.
    LocalModData* ld = reinterpret_cast<LocalModData*>(&mod);  // must be overwritten
    EXPECT_EQ(mod.LoadLocalData(&load, &ld), c.expected);
    if (c.expected != IO_OK) {
      EXPECT_EQ(ld, nullptr);
      continue;
    }
    auto* data = dynamic_cast<MeshCleanerData*>(ld);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->repaired);
    EXPECT_EQ(data->findings.Count(), c.findings);
    ASSERT_TRUE(data->poly);
    EXPECT_EQ(LiveFaces(*data->poly), 2);
    // No modifier context took this data over, so the test has to delete it.
    delete ld;
  }
}

TEST_F(MeshCleanerTest, ValidatesEveryContextWhenNotBeingEdited) {
  // The same modifier on two nodes, one of them clean.
  INode* defective = AddNode(false, kTwoTriangles, kTwoTriangleFaces, L"defective");
  Points clean = kTwoTriangles;
  // Moves corner 2 a full unit away from corner 0, so triangle 0 is no longer a sliver.
  clean[2] = {0, -1, 0};
  INode* good = AddNode(true, clean, kTwoTriangleFaces, L"good");
  std::string error;
  // One modifier instance is put on both nodes, so it has two contexts, one with a triangle mesh
  // and one with a polygon mesh.
  auto* mod = dynamic_cast<MeshCleaner*>(Host::Get().ApplyModifier({defective, good}, GetMeshCleanerDesc(), &error));
  ASSERT_NE(mod, nullptr) << error;
  // A context never evaluated is skipped.
  EXPECT_TRUE(Call(mod, L"ValidateMesh").empty());
  EXPECT_EQ(OutputFaces(defective), 2);
  EXPECT_EQ(OutputFaces(good), 2);

  // Another cleaner being edited does not lend this one its contexts.
  INode* other = AddNode(false, clean, kTwoTriangleFaces, L"other");
  MeshCleaner* edited = Apply(other);
  ASSERT_NE(edited, nullptr);
  Host::Get().BeginEditParams(edited);
  const auto found = Call(mod, L"ValidateMesh");
  ASSERT_FALSE(found.empty());
  // The finding is about coincident corners, and since it comes from the triangle mesh it is
  // counted as a degenerate face.
  EXPECT_EQ(found[0].errorType, MeshValidationResults::FaceVerticesCoincident);
  EXPECT_EQ(Param(mod, kNumDegenerateFaces), 1);
  EXPECT_EQ(Param(edited, kValidationRan), 0);
  Host::Get().EndEditParams();

  // Repair reaches both nodes; the copy of the clean one stays as it was.
  EXPECT_TRUE(Call(mod, L"RepairMesh").empty());
  EXPECT_EQ(OutputFaces(defective), 1);
  EXPECT_EQ(OutputFaces(good), 2);

  // Cloning keeps the repaired copy.
  INode* copy = Host::Get().CloneNode(defective, L"copy");
  ASSERT_NE(copy, nullptr);
  // The clone's input still has two faces, so a single face shows that the local data was cloned
  // too.
  EXPECT_EQ(OutputFaces(copy), 1);
  ASSERT_NE(DataOf(copy), nullptr);
  EXPECT_TRUE(DataOf(copy)->repaired);
  EXPECT_NE(Host::Get().GetModifier(copy), mod);
}

TEST_F(MeshCleanerTest, CopyOfTheOtherKindCountsAsAnInputChange) {
  MeshCleaner mod;
  // Counts left from an earlier validation, set by hand so that their reset below can be seen.
  mod.ParamBlock()->SetValue(kNumDegenerateFaces, 0, 3);
  mod.ParamBlock()->SetValue(kValidationRan, 0, true);
  ModContext mc;
  auto* data = new MeshCleanerData;
  // A triangle copy meets a polygon input, so ModifyObject can't use it even though it is marked
  // as repaired.
  data->TakeCopy(MakeTri(kTwoTriangles, {{0, 1, 2}}));
  data->repaired = true;
  mc.localData = data;
  PolyObject input;
  input.mm = MakePoly(kTwoTriangles, kTwoTriangleFaces);
  ObjectState os(&input);
  mod.ModifyObject(0, mc, &os, nullptr);
  EXPECT_EQ(LiveFaces(input.mm), 2);  // the input passes unchanged
  // The data object is refilled in place, not replaced, so the pointer held by the test stays
  // valid for the checks that follow.
  ASSERT_EQ(mc.localData, data);
  EXPECT_FALSE(data->tri);
  ASSERT_TRUE(data->poly);
  EXPECT_FALSE(data->repaired);
  EXPECT_EQ(Param(&mod, kNumDegenerateFaces), 0);
  EXPECT_EQ(Param(&mod, kValidationRan), 0);
}

TEST_F(MeshCleanerTest, IdentityParametersAndInterface) {
  ClassDesc2* cd = GetMeshCleanerDesc();
  EXPECT_EQ(cd->ClassID(), Class_ID(0x61B36740, 0x0C5E4560));
  EXPECT_EQ(cd->SuperClassID(), 0x810u);
  EXPECT_EQ(std::wstring(cd->InternalName()), L"MeshCleaner");
  EXPECT_EQ(std::wstring(cd->NonLocalizedClassName()), L"Mesh Cleaner");
  EXPECT_EQ(std::wstring(cd->ClassName()), L"Mesh Cleaner");
  MeshCleaner mod;
  EXPECT_EQ(mod.InputType(), defObjectClassID);
  EXPECT_EQ(mod.ChannelsUsed(), 135u);
  EXPECT_EQ(mod.ChannelsChanged(), 135u);

  ParamBlockDesc2* pbd = GetMeshCleanerParamBlockDesc();
  EXPECT_EQ(pbd->ID, 0);
  EXPECT_EQ(pbd->flags, 0x602u);
  EXPECT_EQ(pbd->local_name, 4);
  // isInt decides both the expected type and whether a range is expected, since the switches have
  // none; text is the resource id of the parameter's label.
  struct Row {
    ParamID id;
    const wchar_t* name;
    bool isInt;
    DWORD flags;
    int text;
  };
  // The rows with 0x8020 are the results that a validation writes, the counts and validationRan.
  // The switches and the threshold, which the user sets, have 0x20.
  const Row rows[] = {
      {0, L"numDegenerateEdges", true, 0x8020, 22},      {1, L"numDegenerateFaces", true, 0x8020, 23},
      {2, L"repairHoles", false, 0x20, 26},               {3, L"numHoles", true, 0x8020, 20},
      {4, L"repairNonManifold", false, 0x20, 27},         {5, L"numNonManifold", true, 0x8020, 21},
      {6, L"repairSelfIntersections", false, 0x20, 28},   {7, L"numSelfIntersections", true, 0x8020, 24},
      {8, L"repairSmallElements", false, 0x20, 29},       {9, L"smallElementFaceThreshold", true, 0x20, 30},
      {10, L"numSmallElements", true, 0x8020, 25},        {11, L"validationRan", false, 0x8020, 31},
  };
  // Together with the lookup by id below, this makes the table cover the whole block: a thirteenth
  // parameter fails here until it gets a row.
  ASSERT_EQ(pbd->Count(), 12);
  for (const Row& r : rows) {
    const ParamDef* d = pbd->GetParamDef(r.id);
    ASSERT_NE(d, nullptr) << r.id;
    EXPECT_EQ(d->int_name, r.name);
    EXPECT_EQ(d->type, r.isInt ? TYPE_INT : TYPE_BOOL) << r.id;
    EXPECT_EQ(d->flags, r.flags) << r.id;
    EXPECT_EQ(d->local_name, r.text) << r.id;
    EXPECT_EQ(d->def, 0.0) << r.id;
    EXPECT_EQ(d->has_range, r.isInt) << r.id;
    if (r.isInt) {
      EXPECT_EQ(d->range_high, 99999999.0) << r.id;
    }
  }

  FPInterfaceDesc* desc = GetMeshCleanerInterfaceDesc();
  EXPECT_EQ(desc->ID, Interface_ID(0x74657DD2, 0x48724E8C));
  EXPECT_EQ(desc->flags, 2u);
  EXPECT_EQ(desc->description, 19);
  ASSERT_EQ(desc->functions.size(), 2u);
  EXPECT_EQ(desc->functions[0].internal_name, L"ValidateMesh");
  EXPECT_EQ(desc->functions[1].internal_name, L"RepairMesh");
  EXPECT_EQ(desc->functions[1].result_type, TYPE_bool);
  FPValue result;
  // The cast reaches Invoke through the interface base. An id that neither function has must be
  // answered with an error code.
  EXPECT_EQ(static_cast<FPMixinInterface&>(mod).Invoke(2, 0, result), FPS_NO_SUCH_FUNCTION);
}

TEST_F(MeshCleanerTest, ResourceTextsKeepOneStringPerId) {
  const wchar_t* name = LoadResourceText(32);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::wstring(name), L"Mesh Cleaner");
  ASSERT_NE(LoadResourceText(4), nullptr);
  EXPECT_EQ(std::wstring(LoadResourceText(4)), L"Mesh Cleaner Parameters");
  EXPECT_EQ(std::wstring(name), L"Mesh Cleaner");  // another lookup left it alone
  // Covers the ids used by the parameter rows, 20 to 31, and by the interface description, 19.
  for (int id = 19; id <= 33; ++id) EXPECT_NE(LoadResourceText(id), nullptr) << id;
  EXPECT_EQ(LoadResourceText(9999), nullptr);

  // A text of 700 characters has to come back whole, so the lookup must not cut texts off at a
  // smaller fixed length.
  const std::wstring longText(700, L'x');
  OrbSDK::Util::SetModuleString(VettraModuleHandle(), 9998, longText);
  ASSERT_NE(LoadResourceText(9998), nullptr);
  EXPECT_EQ(std::wstring(LoadResourceText(9998)), longText);

  const HINSTANCE module = VettraModuleHandle();
  // The handle is shared by the whole program and has to be put back for the later tests. The
  // check in between is an EXPECT, so a failure there still reaches the line that restores it.
  SetVettraModuleHandle(nullptr);
  EXPECT_EQ(LoadResourceText(32), nullptr);
  SetVettraModuleHandle(module);
}

TEST_F(MeshCleanerTest, RolloutRendersOffscreenAndRunsTheModifier) {
  INode* node = AddNode(true, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}},
                        {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}});  // edge 0-1 shared by three faces
  MeshCleaner* mod = Apply(node);
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(OutputFaces(node), 3);
  MeshCleanerRollup* rollout = Rollout(mod);
  ASSERT_NE(rollout, nullptr);
  EXPECT_EQ(rollout->objectName(), QStringLiteral("MeshCleanerRollup"));
  EXPECT_EQ(std::string(rollout->metaObject()->className()), "MeshCleanerRollup");
  // Qt finds slots by signature text, so this fails if either method is renamed or is no longer
  // declared as a slot.
  EXPECT_GE(rollout->metaObject()->indexOfSlot("DetectIssues()"), 0);
  EXPECT_GE(rollout->metaObject()->indexOfSlot("RepairIssues()"), 0);
  for (const char* name : {"repairSelfIntersections", "numSelfIntersectionsDisplay", "repairSmallElements"}) {
    auto* w = rollout->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(w, nullptr) << name;
    // isHidden reports a widget hidden on purpose; isVisible would also be false for a widget
    // whose parent is not on screen.
    EXPECT_TRUE(w->isHidden()) << name;
  }
  for (const char* name : {"detectButton", "repairButton", "repairNonManifold", "repairHoles", "numHolesDisplay",
                           "numDegenerateEdgesDisplay",
                           "numDegenerateFacesDisplay", "numNonManifoldDisplay", "smallElementFaceThreshold",
                           "numSmallElementsDisplay"}) {
    auto* w = rollout->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(w, nullptr) << name;
  }
  ASSERT_EQ(GetCOREInterface()->RollupPages().size(), 1u);
  EXPECT_EQ(GetCOREInterface()->RollupPages()[0].second, L"Mesh Cleaner");

  const std::string shot = Scratch("rollout.png").string();
  std::string error;
  ASSERT_TRUE(Host::Get().SaveScreenshot(shot, &error)) << error;
  QImage image(QString::fromStdString(shot));
  ASSERT_FALSE(image.isNull());
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  // At least three colours among the sampled pixels; an image filled with a single colour would
  // give one.
  EXPECT_GT(colours.size(), 2u);

  // Detect: non-manifold findings only; the repair button follows the switch.
  rollout->findChild<QPushButton*>(QStringLiteral("detectButton"))->click();
  EXPECT_EQ(Param(mod, kValidationRan), 1);
  // Laid out at its own width as the panel shows it, every count field on
  // view is wide enough for its number.
  rollout->setGeometry(0, 0, rollout->width(), rollout->sizeHint().height());
  // Applies the layout at once. No event loop runs here, so the widths read below would otherwise
  // be those from before the resize.
  rollout->layout()->activate();
  const std::pair<const char*, MeshCleanerParam> fields[] = {
      {"numDegenerateEdgesDisplay", kNumDegenerateEdges}, {"numDegenerateFacesDisplay", kNumDegenerateFaces},
      {"numHolesDisplay", kNumHoles},                     {"numNonManifoldDisplay", kNumNonManifold},
      {"numSelfIntersectionsDisplay", kNumSelfIntersections}, {"numSmallElementsDisplay", kNumSmallElements}};
  int shown = 0;
  for (const auto& [name, id] : fields) {
    auto* edit = rollout->findChild<QLineEdit*>(QString::fromLatin1(name));
    ASSERT_NE(edit, nullptr) << name;
    // Asks whether the field would show if the rollout did, which gives an answer even while the
    // rollout itself is not on screen.
    if (!edit->isVisibleTo(rollout)) continue;
    ++shown;
    EXPECT_EQ(edit->text(), QString::number(Param(mod, id))) << name;
    EXPECT_GT(edit->width(), edit->fontMetrics().horizontalAdvance(edit->text())) << name;
    // Maps the field's right edge into the rollout's coordinates, so a field pushed past the
    // border fails even if it is wide enough itself.
    EXPECT_LE(edit->mapTo(rollout, QPoint(edit->width(), 0)).x(), rollout->width()) << name;
  }
  // Two of the six fields are hidden. The fixed number keeps the loop from passing merely because
  // it skipped them.
  EXPECT_EQ(shown, 4);
  EXPECT_EQ(Param(mod, kNumHoles), 1);  // the three triangles' one border
  EXPECT_GT(Param(mod, kNumNonManifold), 0);
  EXPECT_EQ(DisplayText(rollout, "numNonManifoldDisplay"), QString::number(Param(mod, kNumNonManifold)));
  EXPECT_FALSE(RepairEnabled(rollout));
  // With the switch off a repair leaves the topology alone.
  const int nonManifold = Param(mod, kNumNonManifold);
  // The slot is called directly because the button is disabled at this point, and Qt ignores
  // click() on a disabled button.
  rollout->RepairIssues();
  EXPECT_EQ(Param(mod, kNumNonManifold), nonManifold);
  auto* manifold = rollout->findChild<QCheckBox*>(QStringLiteral("repairNonManifold"));
  ASSERT_NE(manifold, nullptr);
  // Ticking the box has to write the parameter and enable the button without another validation,
  // since the findings are already there.
  manifold->setChecked(true);
  EXPECT_EQ(Param(mod, kRepairNonManifold), 1);
  EXPECT_TRUE(RepairEnabled(rollout));
  rollout->findChild<QPushButton*>(QStringLiteral("repairButton"))->click();
  EXPECT_EQ(Param(mod, kNumNonManifold), 0);
  EXPECT_FALSE(RepairEnabled(rollout));
  Host::Get().EndEditParams();
}

TEST(MeshCleanerData, CountsByKindOfCopy) {
  using ET = MeshValidationResults;
  const ET::ErrorType listed[] = {ET::VertexNonManifold,      ET::MeshEdgeNonManifold, ET::MeshEdgeNonManifold,
                                  ET::FaceEdgeIsNull,         ET::MeshEdgeCoincident,  ET::FaceVerticesCoincident,
                                  ET::FaceDegenerate,         ET::FaceVertexIndexInvalid, ET::MapChannelFacesUnallocated,
                                  ET::NormalValueInvalid,     ET::VertexPositionInvalid, ET::FaceSmall};
  struct Case {
    bool tri;
    // Expected for a single Count call. The sum is 4 for both kinds, 1 + 3 on triangles and 2 + 2
    // on polygons: one finding changes column.
    std::int64_t degenerateEdges, degenerateFaces;
  };
  // Coincident corners count as a degenerate face on triangles, as a
  // degenerate edge otherwise; map channels, normals, positions nowhere.
  for (const Case c : {Case{true, 1, 3}, Case{false, 2, 2}}) {
    // Both kinds get the same findings, so a difference in the counts can come only from the kind
    // of copy taken.
    MeshCleanerData data;
    if (c.tri) data.TakeCopy(MakeTri(kTwoTriangles, kTwoTriangleFaces));
    else data.TakeCopy(MakePoly(kTwoTriangles, kTwoTriangleFaces));
    for (ET::ErrorType type : listed) data.findings.Append(ValidationResult::OfFace(type, 0));
    MeshCleanerCounts counts;
    data.Count(counts);
    data.Count(counts);  // counts add up over contexts
    EXPECT_EQ(counts.nonManifoldVertices, 2);
    // The list holds two such findings and Count ran twice, hence 4; the single vertex finding
    // above gives 2.
    EXPECT_EQ(counts.nonManifoldEdges, 4);
    EXPECT_EQ(counts.degenerateEdges, 2 * c.degenerateEdges) << c.tri;
    EXPECT_EQ(counts.degenerateFaces, 2 * c.degenerateFaces) << c.tri;
    EXPECT_EQ(counts.holes, 2);  // the two triangles' one border, in each context
    EXPECT_EQ(counts.selfIntersections + counts.smallElements, 0);
  }
}

TEST(MeshCleanerRollup, ButtonsDoNothingBeforeTheBlockIsSet) {
  // Qt widgets can't be created without an application object, and this test does not use the
  // fixture, so it makes sure of one itself.
  ASSERT_TRUE(OrbSDK::EnsureQtApplication());
  MeshCleanerRollup rollout;
  EXPECT_FALSE(RepairEnabled(&rollout));
  rollout.DetectIssues();
  rollout.RepairIssues();
  for (const char* name : {"numDegenerateEdgesDisplay", "numDegenerateFacesDisplay", "numNonManifoldDisplay"})
    EXPECT_EQ(DisplayText(&rollout, name), QString()) << name;
}

}  // namespace

// Bad meshes and settings through the modifier: every repair switched on,
// the small-element threshold at both ends of its range. Validation, repair,
// evaluation and saving answer without a crash, and a repaired output never
// names a corner outside its vertices.
TEST_F(MeshCleanerTest, BadMeshesAndSettingsThroughTheModifier) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    Points points;
    Faces faces;
  };
  // Ten meshes, two kinds and two thresholds make forty runs. With three vertices the valid
  // corners are 0 to 2, so 3 and -1 lie just outside at either end. The two non-finite cases
  // differ only in the value of vertex 1.
  const Case cases[] = {
      {"empty", {}, {}},
      {"vertices only", {{0, 0, 0}, {1, 0, 0}}, {}},
      {"corner past the end", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}},
      {"negative corner", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, -1, 2}}},
      {"NaN point", {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}},
      {"infinite point", {{0, 0, 0}, {inf, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}},
      {"one point three times", {{1, 1, 1}}, {{0, 0, 0}}},
      {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}},
      // Three triangles on the edge 0-1.
      {"fin", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}},
      {"the same face twice", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 2}}},
  };
  for (const Case& c : cases)
    for (bool poly : {false, true}) {
      for (int threshold : {-1, 99999999}) {
        SCOPED_TRACE(std::string(c.name) + (poly ? ", polygon mesh" : ", triangle mesh") + ", threshold " +
                     std::to_string(threshold));
        Host::Get().ResetScene();
        INode* node = AddNode(poly, c.points, c.faces);
        MeshCleaner* mod = Apply(node);
        ASSERT_NE(mod, nullptr);
        IParamBlock2* pb = mod->ParamBlock();
        for (ParamID id : {kRepairHoles, kRepairNonManifold, kRepairSelfIntersections, kRepairSmallElements})
          pb->SetValue(id, 0, 1);
        pb->SetValue(kSmallElementFaceThreshold, 0, threshold);
        // Called for the copy that the evaluation takes. The face count is not checked, as these
        // inputs share no common expectation.
        OutputFaces(node);
        Call(mod, L"ValidateMesh");
        Call(mod, L"RepairMesh");
        Object* out = node->EvalWorldState(0).obj;
        if (auto* t = dynamic_cast<TriObject*>(out)) {
          for (int f = 0; f < t->mesh.numFaces; ++f)
            for (int k = 0; k < 3; ++k) {
              // Corners of triangle meshes are stored unsigned; converted to int, a stored -1
              // turns negative again and fails the lower bound.
              const int v = static_cast<int>(t->mesh.faces[f].v[k]);
              EXPECT_TRUE(v >= 0 && v < t->mesh.numVerts) << "face " << f;
            }
        } else if (auto* p = dynamic_cast<PolyObject*>(out)) {
          for (int f = 0; f < p->mm.numf; ++f) {
            // Dead faces are not part of the output and may still name old corners, so they are
            // left out.
            if (p->mm.f[f].GetFlag(MN_DEAD)) continue;
            for (int k = 0; k < p->mm.f[f].deg; ++k) {
              const int v = p->mm.f[f].vtx[k];
              EXPECT_TRUE(v >= 0 && v < p->mm.numv) << "face " << f;
            }
          }
        }
        ISave save;
        // The result is not compared with anything; saving whatever the repair left behind only
        // has to return.
        mod->SaveLocalData(&save, DataOf(node));
      }
    }
}
