// The Vettra utility end to end through the stand-in host: the module loaded
// by its exports, the panel opened as a utility, its buttons clicked by
// object name, nodes picked in the viewport, undo of a pick, time changes,
// and the orbhost command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAbstractButton>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>

#include <orb_host.h>

#include "obj_file_support.h"
#include "test_support.h"
#include "vettra_module_test.h"

namespace {

using OrbSDK::Host::Host;
namespace fs = std::filesystem;

// The process id in the folder name keeps two test runs at the same time from writing over each
// other's files. create_directories accepts a folder that is already there, so repeated calls are
// fine. The returned path names a file that the caller still has to write.
fs::path UtilityScratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("vettra_utility_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

// cube-quad.obj plus three vertices no face uses.
std::string CubeWithIsolatedVertices() {
  // The static is filled by the lambda on the first call, and later calls hand back the same path.
  // The output stream closes when the lambda returns, so the file is complete on disk before a
  // caller can load it.
  static const std::string path = [] {
    const fs::path out = UtilityScratch("cube-isolated.obj");
    std::ifstream in(testsupport::data_path("cube-quad.obj"));
    std::ofstream file(out);
    // The leading line break keeps the first added vertex off the last line of the copied file,
    // should that line have no end of its own. Vertices appended at the end leave the earlier
    // vertex numbers, and so the faces, as they were. Three are added, which is the count the
    // reports are checked for.
    file << in.rdbuf() << "\nv 5 5 5\nv 6 5 5\nv 5 6 5\n";
    return out.string();
  }();
  return path;
}

// Counts the change messages of the object it references.
class UtilityChangeCounter : public SingleRefMaker {
 public:
  int changes = 0;
  // Counts at the receiving end of the reference system: a message arrives here once the counter
  // references an object through ReplaceReference.
  RefResult NotifyRefChanged(const Interval& iv, RefTargetHandle h, PartID& part, RefMessage message,
                             bool propagate) override {
    if (message == REFMSG_CHANGE) ++changes;
    // The base class still handles the message, so the override adds the count without altering
    // what a single reference does.
    return SingleRefMaker::NotifyRefChanged(iv, h, part, message, propagate);
  }
};

// Fixture with the panel open on an empty scene. Its helpers reach widgets by object name through
// the host, so renaming a widget in the panel breaks these tests even where its caption stays the
// same.
class VettraUtilityTest : public VettraModuleTest {
 protected:
  // Replaces the base SetUp instead of calling it, hence the scene reset here.
  void SetUp() override {
    Host::Get().ResetScene();
    // A test may leave the time elsewhere, as the validity test does at 20, and reports depend on
    // the time they were made for.
    GetCOREInterface()->SetTime(0);
    std::string error;
    ASSERT_TRUE(Host::Get().OpenUtility(L"Vettra", &error)) << error;
    // The utility is one object that outlives a test, since its descriptor answers the same
    // instance each time, so a report from the test before could still be in the panel. With
    // nothing to clear the button may be disabled, and that is accepted here.
    Click("clearButton", true);
  }

  static INode* AddNode(const std::string& path, const wchar_t* name) {
    std::string error;
    INode* n = Host::Get().AddNodeFromObj(path, name, false, &error);
    // ASSERT_NE cannot be used in a function that returns a value, so a failed load is recorded
    // and the null pointer still goes back to the caller.
    EXPECT_NE(n, nullptr) << error;
    return n;
  }
  // Clicks a button; a disabled one is refused.
  static bool Click(const std::string& name, bool allowDisabled = false) {
    std::string error;
    const bool ok = Host::Get().ClickWidget(name, &error);
    // With allowDisabled the refusal is left to the caller as a false result; without it the
    // host's error text fails the test. Tests that expect a refusal pass true and check the
    // result.
    if (!ok && !allowDisabled) ADD_FAILURE() << error;
    return ok;
  }
  static std::string Text(const std::string& name) {
    std::wstring text;
    std::string error;
    EXPECT_TRUE(Host::Get().WidgetText(name, &text, &error)) << error;
    // Converted to UTF-8 so that the tests can compare with narrow string literals.
    return WStr(text).ToUTF8();
  }
  // Looks in the first rollup page, so the panel must be open: front() on an empty page list is
  // undefined. A button that is not found reads as disabled.
  static bool RepairEnabled() {
    auto* page = GetCOREInterface()->RollupPages().front().first;
    auto* b = page->findChild<QWidget*>("repairMeshButton");
    return b != nullptr && b->isEnabled();
  }
  // The click enters pick mode and the simulated pick then supplies the node. Call it only while
  // no pick mode runs, because a second click on the same button ends the mode. The result tells
  // whether the pick was accepted.
  static bool Pick(INode* node) {
    Click("targetNode");
    return GetCOREInterface()->SimulatePick(node);
  }
};

}  // namespace

TEST_F(VettraUtilityTest, PickValidatesRepairNotifiesOnceAndClearDisablesRepair) {
  INode* node = AddNode(CubeWithIsolatedVertices(), L"cube");
  EXPECT_EQ(Text("targetNode"), "Pick Node");
  EXPECT_FALSE(RepairEnabled());
  ASSERT_TRUE(Pick(node));
  EXPECT_EQ(Text("targetNode"), "cube");
  const std::string report = Text("outputText");
  // rfind with position 0 matches only at the start, so this is a prefix test. The text stops
  // before the measured time, which differs from run to run.
  EXPECT_EQ(report.rfind("Validating cube\nMesh contains 3 isolated vertice(s)!\nValidation time: ", 0), 0u) << report;
  ASSERT_TRUE(RepairEnabled());

  UtilityChangeCounter counter;
  // The counter is attached after the pick and before the repair, so it sees the repair's messages
  // and not those of loading or validating.
  counter.ReplaceReference(0, node->EvalWorldState(0).obj);
  Click("repairMeshButton");
  // One message for the whole repair, although three vertices are to be removed: dependents are
  // told once and not per vertex.
  EXPECT_EQ(counter.changes, 1);
  EXPECT_NE(Text("outputText").find("Repairing cube\nRepair time: "), std::string::npos);
  // Drops the reference before the object is used further and before the counter goes out of
  // scope.
  counter.ReplaceReference(0, nullptr);

  Click("validateButton");
  const std::string again = Text("outputText");
  // A later report is appended after a separator, so the text from the first separator on holds
  // what followed the first report.
  const std::string second = again.substr(again.find("-----\n"));
  // The time line directly follows the node's name, with no finding between them, which shows that
  // the isolated vertices are gone.
  EXPECT_EQ(second.rfind("-----\nValidating cube\nValidation time: ", 0), 0u) << again;

  Click("clearButton");
  EXPECT_EQ(Text("outputText"), "");
  EXPECT_FALSE(RepairEnabled());
  // The state read through Qt and the host's refusal are checked separately: the click itself must
  // also fail.
  EXPECT_FALSE(Click("repairMeshButton", true));
}

TEST_F(VettraUtilityTest, TheViewportOutlinesTheFacesTheReportNames) {
  // A unit square of two triangles and a far sliver triangle of tiny area.
  const fs::path path = UtilityScratch("sliver.obj");
  // The temporary stream is destroyed at the end of this statement, so the file is written out
  // before it is loaded. The sliver has legs of 0.001 and so an area of 0.0000005, against 0.5 for
  // each half of the square.
  std::ofstream(path) << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 5 0 0\nv 5.001 0 0\nv 5 0.001 0\n"
                         "f 1 2 3\nf 1 3 4\nf 5 6 7\n";
  INode* node = AddNode(path.string(), L"sliver");
  ASSERT_TRUE(Pick(node));
  GraphicsWindow* gw = GetCOREInterface()->GetActiveViewExp().getGW();
  // Counting starts afresh so that the figure below belongs to this one redraw.
  gw->ResetCounts();
  GetCOREInterface()->ForceCompleteRedraw(false);
  EXPECT_EQ(gw->PolylineCount(), 1) << Text("outputText");
  EXPECT_NE(Text("outputText").find("Mesh contains 1 small face(s)!\n"), std::string::npos);

  // The redraw rectangle: the sliver at (5, 0) projects to (370, 240) in the
  // stand-in's 640 x 480 view at 10 pixels a unit, grown by 8 pixels.
  ASSERT_EQ(GetCOREInterface()->NumViewportDisplayCallbacks(), 1);
  ViewportDisplayCallback* cb = GetCOREInterface()->GetViewportDisplayCallback(0);
  ViewExp& view = GetCOREInterface()->GetActiveViewExp();
  Rect rect;
  cb->GetViewportRect(0, &view, &rect);
  // The left edge is 370 - 8 = 362 and the right edge 370 + 8 = 378. The sliver's own extent of
  // 0.001 units is 0.01 pixel and does not move them by a whole pixel.
  EXPECT_EQ(rect.left, 362);
  EXPECT_EQ(rect.right, 378);
  // The sliver's third corner lies 0.01 pixel above y = 240, so the top is about 231.99. Rounding
  // may give 231 or 232, hence the inequality.
  EXPECT_LE(rect.top, 232);
  EXPECT_EQ(rect.bottom, 248);
  // Every corner beyond the right edge: empty.
  gw->setViewport(640, 480, 1000.0f);
  // At 1000 pixels a unit x = 5 projects to 320 + 5000 = 5320, far beyond the width of 640.
  cb->GetViewportRect(0, &view, &rect);
  EXPECT_TRUE(rect.IsEmpty());
  // The scale is put back because the view belongs to the host's interface and is used again
  // below.
  gw->setViewport(640, 480, 10.0f);
  // A viewport that is gone: empty.
  view.SetAlive(false);
  // Filled with a non-empty rectangle first, so that an empty result proves the callback wrote it
  // and did not just return early.
  rect = Rect{0, 0, 10, 10};
  cb->GetViewportRect(0, &view, &rect);
  EXPECT_TRUE(rect.IsEmpty());
  view.SetAlive(true);
  // Nothing found: empty.
  Click("clearButton");
  INode* clean = AddNode(testsupport::data_path("cube-quad.obj"), L"clean");
  ASSERT_TRUE(Pick(clean));
  // The view is alive and at its usual scale again, so the empty rectangle here can come only from
  // the lack of findings.
  cb->GetViewportRect(0, &view, &rect);
  EXPECT_TRUE(rect.IsEmpty());

  // Closed panels draw nothing.
  Host::Get().CloseUtility();
  gw->ResetCounts();
  GetCOREInterface()->ForceCompleteRedraw(false);
  EXPECT_EQ(gw->PolylineCount() + gw->MarkerCount(), 0);
}

TEST_F(VettraUtilityTest, UndoOfAPickRestoresThePreviousNodeWithoutAReport) {
  INode* first = AddNode(CubeWithIsolatedVertices(), L"first");
  INode* second = AddNode(testsupport::data_path("cube-quad.obj"), L"second");
  ASSERT_TRUE(Pick(first));
  ASSERT_TRUE(Pick(second));
  // Each pick is its own undo step: one undo goes from the second node back to the first and not
  // to no node.
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(Text("targetNode"), "first");
  // The restored node is not validated again, so the text is empty and Repair Mesh, which needs a
  // report, is disabled.
  EXPECT_EQ(Text("outputText"), "");
  EXPECT_FALSE(RepairEnabled());
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(Text("targetNode"), "second");

  // Deleting the node leaves the panel without a node and without a report.
  Click("validateButton");
  // The report made just before must go together with the node, otherwise the panel would go on
  // describing a mesh that no longer exists.
  Host::Get().DeleteNode(second);
  EXPECT_EQ(Text("targetNode"), "Pick Node");
  EXPECT_EQ(Text("outputText"), "");
  EXPECT_FALSE(RepairEnabled());
  // Without a node there is nothing to validate, so the button refuses the click.
  EXPECT_FALSE(Click("validateButton", true));
}

TEST_F(VettraUtilityTest, APickWithoutAHitIsRefusedAndTheModeGoesOn) {
  AddNode(testsupport::data_path("cube-quad.obj"), L"cube");
  Click("targetNode");
  // A null node stands for a click that hits nothing.
  EXPECT_FALSE(GetCOREInterface()->SimulatePick(nullptr));
  EXPECT_EQ(GetCOREInterface()->GetCommandModeID(), CID_STDPICK);
  EXPECT_EQ(Text("targetNode"), "Pick Node");
  // Looked up as QAbstractButton because the checked state is not part of QWidget.
  auto* button = GetCOREInterface()->RollupPages().front().first->findChild<QAbstractButton*>("targetNode");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isChecked());
  // The same button ends the mode it started. The command mode falls back to move and the button's
  // checked state follows it.
  Click("targetNode");
  EXPECT_EQ(GetCOREInterface()->GetCommandModeID(), CID_OBJMOVE);
  EXPECT_FALSE(button->isChecked());
}

TEST_F(VettraUtilityTest, ModifiersBlockTheRepairAlsoWhenAddedAfterTheReport) {
  const char* notice = "Mesh repair is disabled for modified objects.";
  std::string error;
  INode* modified = AddNode(CubeWithIsolatedVertices(), L"modified");
  // Here the modifier is present before the pick, so the report itself carries the notice.
  ASSERT_NE(Host::Get().ApplyModifier(modified, L"MeshCleaner", &error), nullptr) << error;
  ASSERT_TRUE(Pick(modified));
  EXPECT_NE(Text("outputText").find(notice), std::string::npos);
  EXPECT_FALSE(RepairEnabled());

  Click("clearButton");
  INode* late = AddNode(CubeWithIsolatedVertices(), L"late");
  ASSERT_TRUE(Pick(late));
  ASSERT_TRUE(RepairEnabled());
  // Here the report exists and the button is already enabled when the modifier arrives, so the
  // check made at validation is not enough.
  ASSERT_NE(Host::Get().ApplyModifier(late, L"MeshCleaner", &error), nullptr) << error;
  // With a modifier applied the node's reference need not be the mesh itself; FindBaseObject goes
  // down to the object beneath, whose vertex count must stay untouched.
  Object* base = late->GetObjectRef() != nullptr ? late->GetObjectRef()->FindBaseObject() : nullptr;
  ASSERT_NE(base, nullptr);
  const int verticesBefore = static_cast<TriObject*>(base)->mesh.numVerts;
  // Clicked without allowing a refusal, so the button still has to accept the click, and the
  // repair must look for modifiers by itself at that moment.
  Click("repairMeshButton");
  const std::string out = Text("outputText");
  EXPECT_EQ(out.find("Repairing"), std::string::npos) << out;
  // The search starts at the report's time line, so the notice must come after the report, as the
  // answer to the click.
  EXPECT_NE(out.find(notice, out.find("Validation time")), std::string::npos) << out;
  EXPECT_EQ(static_cast<TriObject*>(base)->mesh.numVerts, verticesBefore);
  EXPECT_FALSE(RepairEnabled());
}

// A mesh whose shape holds from time 0 to 10 and changes after.
class AnimatedTriObject : public TriObject {
 public:
  // Two pieces with a break between 10 and 11: a report made at time 0 holds for [0, 10], while
  // time 20 answers [11, 1000]. The channel makes no difference.
  Interval ChannelValidity(TimeValue t, int) override { return t <= 10 ? Interval(0, 10) : Interval(11, 1000); }
};

TEST_F(VettraUtilityTest, ATimeOutsideTheObjectsValidityDropsTheReport) {
  INode* source = AddNode(CubeWithIsolatedVertices(), L"source");
  auto* animated = new AnimatedTriObject();
  // The mesh is copied by value from a loaded node, so this object has isolated vertices to report
  // and Repair Mesh becomes available.
  animated->mesh = static_cast<TriObject*>(source->EvalWorldState(0).obj)->mesh;
  INode* node = Host::Get().AddNode(animated, L"animated");
  ASSERT_TRUE(Pick(node));
  // Time 5 lies within [0, 10], so the report made at time 0 stays and the repair with it.
  GetCOREInterface()->SetTime(5);
  EXPECT_TRUE(RepairEnabled());
  GetCOREInterface()->SetTime(20);
  const std::string out = Text("outputText");
  const std::string notice = "*** Mesh has changed ***\n";
  // Compares the tail of the text, so the notice must be the last thing written.
  EXPECT_EQ(out.substr(out.size() - notice.size()), notice) << out;
  EXPECT_FALSE(RepairEnabled());
}

TEST_F(VettraUtilityTest, TheClassDescriptorAnswersOneObjectAndItsTexts) {
  ClassDesc* cd = Host::Get().FindClass(L"Vettra");
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(cd->ClassID(), Class_ID(0x640DF87D, 0xAD99BA27));
  EXPECT_EQ(cd->SuperClassID(), static_cast<SClass_ID>(0x1020));
  EXPECT_EQ(std::wstring(cd->ClassName()), L"Vettra");
  EXPECT_EQ(std::wstring(cd->Category()), L"Orb Tools");
  // Both calls give the same pointer whatever the flag, so the utility is a single instance and a
  // caller must not delete what Create returns.
  EXPECT_EQ(cd->Create(false), cd->Create(true));
  // The utility answers the script interface's id with itself and publishes
  // no functions there.
  auto* utility = static_cast<UtilityObj*>(cd->Create(false));
  auto* iface = dynamic_cast<FPInterfaceDesc*>(utility->GetInterface(Interface_ID(0x639C2A96, 0x53C57515)));
  ASSERT_NE(iface, nullptr);
  EXPECT_TRUE(iface->functions.empty());
  // The cast goes across from the interface to the utility and gives the same address, which
  // proves that one object serves as both.
  EXPECT_EQ(dynamic_cast<UtilityObj*>(iface), utility);
  EXPECT_EQ(utility->GetInterface(Interface_ID(1, 2)), nullptr);
  const auto& pages = GetCOREInterface()->RollupPages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages.front().second, L"Vettra");
  EXPECT_EQ(pages.front().first->objectName().toStdString(), "VettraRollup");
}

TEST(VettraUtilityCommandLine, PanelsRenderAndButtonsClickThroughOrbhost) {
  const std::string shot = UtilityScratch("panel.png").string();
  // The host takes the folder that holds the module. The unknown button comes last, so that the
  // pick, the text and the screenshot are done before the run fails, and 2>&1 brings error
  // messages into the output that is searched.
  const std::string command = std::string(ORBHOST_PATH) + " --plugins " +
                              fs::path(VETTRA_MODULE_PATH).parent_path().string() + " --tri-node n=" +
                              CubeWithIsolatedVertices() +
                              " --utility Vettra --click targetNode --pick n --text repairMeshButton"
                              " --screenshot " + shot + " --click nonesuch 2>&1";
  const testsupport::CommandResult run = testsupport::run_command(command);
  ASSERT_NE(run.status, -1);
  const std::string& out = run.output;
  EXPECT_NE(run.status, 0) << "an unknown button must fail the run";
  EXPECT_NE(out.find("plug-in Vettra.dlu: 2 classes, SDK version 0x55F03700"), std::string::npos) << out;
  EXPECT_NE(out.find("pick n: accepted"), std::string::npos) << out;
  EXPECT_NE(out.find("repairMeshButton: Repair Mesh"), std::string::npos) << out;
  EXPECT_NE(out.find("--click: no button named nonesuch"), std::string::npos) << out;
  // file_size throws when the file is missing, so this covers both a screenshot that was not
  // written and one that is nearly empty.
  EXPECT_GT(fs::file_size(shot), 1000u);
}

// The whole panel session in one orbhost run: pick, report, repair, validate
// again, Clear, undo of the pick.
TEST(VettraUtilityCommandLine, APanelSessionRunsFromTheCommandLine) {
  // The text is printed three times, after the pick, after repair and validation, and after Clear,
  // so each stage can be told apart in a single output.
  const std::string command = std::string(ORBHOST_PATH) + " --plugins " +
                              fs::path(VETTRA_MODULE_PATH).parent_path().string() + " --tri-node n=" +
                              CubeWithIsolatedVertices() +
                              " --utility Vettra --click targetNode --pick n --text outputText"
                              " --click repairMeshButton --click validateButton --text outputText"
                              " --click clearButton --text outputText --undo --text targetNode 2>&1";
  const testsupport::CommandResult run = testsupport::run_command(command);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string& out = run.output;
  const auto first = out.find("outputText: Validating n\nMesh contains 3 isolated vertice(s)!\nValidation time: ");
  ASSERT_NE(first, std::string::npos) << out;
  // Searching from one past the first match finds the second printout of the same widget.
  const auto second = out.find("outputText: ", first + 1);
  ASSERT_NE(second, std::string::npos) << out;
  // Cutting here keeps the first report out of the checks below.
  const std::string again = out.substr(second);
  EXPECT_NE(again.find("Repairing n\nRepair time: "), std::string::npos) << out;
  EXPECT_NE(again.find("-----\nValidating n\nValidation time: "), std::string::npos) << out;
  // The label followed at once by a line end is the printout after Clear.
  EXPECT_NE(out.find("outputText: \n"), std::string::npos) << out;
  // The undo gives back the node before the pick: none.
  EXPECT_NE(out.find("targetNode: Pick Node"), std::string::npos) << out;
}

namespace {

using vettratest::Corners;

// Writes an OBJ of the test's own under the scratch folder.
std::string UtilityWriteObj(const std::string& name, const std::vector<Point3>& points, const Corners& faces) {
  const std::string path = UtilityScratch(name).string();
  vettratest::WriteObjFile(path, points, faces);
  return path;
}

// The cube [0, s]^3 with each side cut into n x n squares of two triangles.
std::string GridBox(const std::string& name, int n, float s) {
  std::vector<Point3> points;
  std::map<std::array<int, 3>, int> index;
  auto at = [&](std::array<int, 3> c) {
    // emplace leaves an existing entry alone and returns it. The number offered is the current
    // size of the points, which is right only because a fresh point is appended immediately
    // afterwards. Sides thus share the vertices on their common edges and the box is closed: for n
    // = 25 there are 3752 points and 7500 triangles.
    auto [it, fresh] = index.emplace(c, static_cast<int>(points.size()));
    if (fresh) points.emplace_back(s * float(c[0]) / float(n), s * float(c[1]) / float(n), s * float(c[2]) / float(n));
    return it->second;
  };
  Corners faces;
  for (int axis = 0; axis < 3; ++axis)
    for (const int side : {0, n})
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
          auto p = [&](int da, int db) {
            std::array<int, 3> c{};
            // The fixed axis takes the side and the other two follow in cyclic order, so the
            // corner order (0,0), (1,0), (1,1), (0,1) turns counter-clockwise seen from the
            // positive end of the axis.
            c[axis] = side;
            c[(axis + 1) % 3] = a + da;
            c[(axis + 2) % 3] = b + db;
            return at(c);
          };
          std::vector<int> q = {p(0, 0), p(1, 0), p(1, 1), p(0, 1)};  // outward on the far side
          // On the side at 0 the outward direction is the negative axis, so the order is turned
          // round.
          if (side == 0) std::reverse(q.begin(), q.end());
          faces.push_back({q[0], q[1], q[2]});
          faces.push_back({q[0], q[2], q[3]});
        }
  return UtilityWriteObj(name, points, faces);
}

// The cube [0, s]^3 whose top holds an inset square, inset by r * s from
// the rim (a thin rim for small r).
std::string RimBox(const std::string& name, float r, float s) {
  // Points 0 to 3 are the bottom, 4 to 7 the top corners and 8 to 11 the inset square, all in unit
  // size and scaled afterwards.
  std::vector<Point3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1},
                           {r, r, 1.0f}, {1.0f - r, r, 1.0f}, {1.0f - r, 1.0f - r, 1.0f}, {r, 1.0f - r, 1.0f}};
  for (Point3& q : p) q *= s;
  // The first five faces are the bottom and the sides, the next four the rim between top edge and
  // inset, and the last the inset itself.
  return UtilityWriteObj(name, p,
                  {{0, 3, 2, 1}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 5, 9, 8}, {5, 6, 10, 9},
                   {6, 7, 11, 10}, {7, 4, 8, 11}, {8, 9, 10, 11}});
}

int FaceCount(INode* node) {
  // The checked cast gives null for an object that is not a triangle mesh, which is reported as -1
  // and so cannot be taken for an empty mesh.
  auto* t = dynamic_cast<TriObject*>(node->EvalWorldState(0).obj);
  return t != nullptr ? t->mesh.numFaces : -1;
}

}  // namespace

// The panel's limits follow the model's size: sound models of unit and of
// 0.01 size report nothing and lose no face to Repair Mesh; a model 100
// across keeps the limit of 0.001 for small faces.
TEST_F(VettraUtilityTest, PanelLimitsFollowTheModelSize) {
  // The grid's triangles of 0.0008 are below the limit of 0.001 that the large model keeps, so a
  // limit that ignored size would report the grid. In the large box the inset is 100 * (1 - 2 *
  // 0.4999) = 0.02 wide, which gives two triangles of area 0.0002.
  const struct {
    const char* name;
    std::string path;
    const char* finding;  // the report line expected, if any
  } cases[] = {
      {"grid", GridBox("grid-box.obj", 25, 1.0f), nullptr},               // triangles of area 0.0008
      {"rim", RimBox("rim-box.obj", 0.004f, 0.01f), nullptr},             // a rim 0.00004 wide
      {"large", RimBox("large-box.obj", 0.4999f, 100.0f), "Mesh contains 2 small face(s)!\n"},  // inset of area 0.0004
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Click("clearButton", true);
    // Widens the name one character at a time, which is correct for the plain ASCII names in the
    // table.
    INode* node = AddNode(c.path, std::wstring(c.name, c.name + std::strlen(c.name)).c_str());
    const int faces = FaceCount(node);
    ASSERT_TRUE(Pick(node));
    const std::string report = Text("outputText");
    // Both sides are truth values: the report must be free of findings exactly when the case names
    // none.
    EXPECT_EQ(report.find("Mesh contains") == std::string::npos, c.finding == nullptr) << report;
    if (c.finding != nullptr) {
      EXPECT_NE(report.find(c.finding), std::string::npos) << report;
      continue;
    }
    ASSERT_TRUE(RepairEnabled());
    Click("repairMeshButton");
    // The number of faces was taken before the pick, so a repair that drops a thin but sound face
    // shows up here.
    EXPECT_EQ(FaceCount(node), faces);
    Click("validateButton");
    // The text holds the first report and the second one, and neither may contain a finding.
    EXPECT_EQ(Text("outputText").find("Mesh contains"), std::string::npos) << Text("outputText");
  }
}
