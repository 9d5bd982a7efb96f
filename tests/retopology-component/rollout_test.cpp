// The modifier's rollout on Qt's offscreen platform, the progress the run
// loop shows on it, and the usage report of the compute command. The
// modifier class is registered with the stand-in host engine in this
// process, so the panel's widgets are this program's own classes.
#include <Mesh/mesh_topology.h>
#include <gtest/gtest.h>
#include <orb_core.h>
#include <orb_host.h>
#include <orb_params.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMetaMethod>
#include <QProgressBar>
#include <QToolButton>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RetopologyEditor/retopology_editor.h"
#include "class_descriptors.h"
#include "retopology_component.h"
#include "retopology_helpers.h"
#include "retopology_host_fixture.h"
#include "retopology_module.h"
#include "retopology_params.h"
#include "retopologycomponentrollout.h"
#include "test_support.h"

// Qt's font lookup keeps fontconfig caches for the life of the process.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this hook by its unmangled name at run time, so the C linkage, the default
  // visibility and the used attribute all have to stay. Each line of the returned text is one
  // suppression, so a further one goes on its own line.
  return "leak:libfontconfig\n";
}

namespace {

using RolloutTest = RetopologyHostTest;

// A closed sample of 220 faces: quick to retopologize.
constexpr const char* kSmall = "double-torus.obj";
// Tests compare OutputFaces() with this count to tell that the modifier passes its input through,
// so it must change together with the sample.
constexpr int kSmallFaces = 220;

// Searches the whole widget tree below the rollout by object name and type. The result is null
// when no widget has both, so callers that dereference it at once rely on the name and on W being
// right.
template <typename W = QWidget>
W* Child(QWidget* rollout, const char* name) {
  return rollout->findChild<W*>(QString::fromLatin1(name));
}

// Asks for visibility relative to the rollout, which also holds while the rollout itself is not on
// screen. A control inside a hidden group counts as hidden, and so does a name that is not found.
bool Shown(QWidget* rollout, const char* name) {
  QWidget* w = Child(rollout, name);
  return w != nullptr && w->isVisibleTo(rollout);
}

// isEnabled() takes the ancestors into account: a control in a disabled group, or in a checkable
// group whose box is cleared, counts as disabled. A name that is not found does too.
bool Enabled(QWidget* rollout, const char* name) {
  QWidget* w = Child(rollout, name);
  return w != nullptr && w->isEnabled();
}

// Pairs each item's text with its data, in display order. The data is the value the parameter
// takes and need not equal the item's index.
std::vector<std::pair<QString, int>> Items(QComboBox* box) {
  std::vector<std::pair<QString, int>> items;
  for (int i = 0; i < box->count(); ++i) items.emplace_back(box->itemText(i), box->itemData(i).toInt());
  return items;
}

// The controls that follow the useHardEdges switch. useCurves belongs here although the rollout
// hides it: enabled and shown are separate states, and its enabled state still follows the switch.
const char* const kAutoEdgeControls[] = {"hardEdgesFromSmoothingGroups", "hardEdgesFromMaterialID",
                                         "hardEdgesFromUVSeams",         "hardEdgeMapChannel",
                                         "hardEdgesFromBooleanSeams",    "hardEdgesFromSpecifiedNormals",
                                         "hardEdgesFromSelection",       "hardEdgesFromSpecifiedAngle",
                                         "hardEdgeSpecifiedAngle",       "useCurves"};

TEST_F(RolloutTest, OpensWithTheDefaults) {
  RetopologyComponent* mod = Apply(kSmall, 1000);
  ASSERT_NE(mod, nullptr);
  RetopologyComponentRollout* rollout = Open(mod);
  ASSERT_NE(rollout, nullptr);
  EXPECT_EQ(mod->GetRollout(), rollout);
  EXPECT_EQ(rollout->Owner(), mod);
  EXPECT_EQ(GetCOREInterface()->RollupPages()[0].second, L"Retopology");
  EXPECT_EQ(rollout->objectName(), QStringLiteral("RetopologyComponentRollout"));
  EXPECT_EQ(rollout->windowTitle(), QStringLiteral("Form"));
  // QFont::family() gives the family that was asked for, so this holds on machines without that
  // font.
  EXPECT_EQ(rollout->font().family(), QStringLiteral("MS Shell Dlg 2"));
  const QMetaObject* meta = rollout->metaObject();
  EXPECT_STREQ(meta->className(), "RetopologyComponentRollout");
  // methodOffset() skips what the base classes declare, leaving the rollout's own two
  // meta-methods. They are then read by position, so their order in the class counts as well.
  ASSERT_EQ(meta->methodCount() - meta->methodOffset(), 2);
  EXPECT_EQ(meta->method(meta->methodOffset()).methodSignature(), QByteArray("ComputeRetopology()"));
  EXPECT_EQ(meta->method(meta->methodOffset() + 1).methodSignature(), QByteArray("ResetMesh()"));
  EXPECT_EQ(Child<QToolButton>(rollout, "computeRetopology")->toolTip(),
            QStringLiteral("Generate the retopologized mesh based upon the present parameter selections."));

  auto* engine = Child<QComboBox>(rollout, "engineType");
  ASSERT_NE(engine, nullptr);
  // The display order differs from the numbering: index 1 carries value 2 and index 2 carries
  // value 1. Code that mixes up index and value would select the wrong engine.
  const std::vector<std::pair<QString, int>> engines = {{"Kalvor", 0}, {"QuadriFlow", 2}, {"Instant Mesh", 1}};
  EXPECT_EQ(Items(engine), engines);
  EXPECT_EQ(engine->currentText(), QStringLiteral("Kalvor"));
  auto* display = Child<QComboBox>(rollout, "displayedMeshType");
  ASSERT_NE(display, nullptr);
  // Here too index and value differ: the second item carries 2, and no item carries 1.
  const std::vector<std::pair<QString, int>> kinds = {{"Original Mesh", 0}, {"Retopology Mesh", 2}};
  EXPECT_EQ(Items(display), kinds);
  EXPECT_EQ(display->currentText(), QStringLiteral("Retopology Mesh"));
  EXPECT_EQ(Child<QProgressBar>(rollout, "retopologyProgress")->value(), 0);

  for (const char* name : {"kalvorGroup", "useHardEdges", "targetSizeGroup", "displayGroup", "numFacesTarget"})
    EXPECT_TRUE(Shown(rollout, name)) << name;
  for (const char* name : {"quadriflowGroup", "instantmeshGroup", "useSymmetry", "useCurves",
                           "kalvorDoWriteJournalFile", "displayCurves", "displaySingularities"})
    EXPECT_FALSE(Shown(rollout, name)) << name;
  // Layout: policies, label alignment, group margins.
  struct PolicyCase {
    const char* name;
    // Only the horizontal policy varies between the cases; the loop expects Fixed vertically for
    // all of them.
    QSizePolicy::Policy horizontal;
  };
  for (const PolicyCase& c :
       {PolicyCase{"numFacesTarget", QSizePolicy::Expanding}, PolicyCase{"kalvorRegularize", QSizePolicy::Expanding},
        PolicyCase{"computeRetopology", QSizePolicy::Expanding},
        PolicyCase{"hardEdgesFromMaterialID", QSizePolicy::Expanding},
        PolicyCase{"retopologyProgress", QSizePolicy::Minimum}}) {
    const QSizePolicy policy = Child(rollout, c.name)->sizePolicy();
    EXPECT_EQ(policy.horizontalPolicy(), c.horizontal) << c.name;
    EXPECT_EQ(policy.verticalPolicy(), QSizePolicy::Fixed) << c.name;
  }
  EXPECT_EQ(Child<QLabel>(rollout, "kalvorAdaptivityLabel")->alignment(),
            Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
  int left = 0, top = 0, right = 0, bottom = 0;
  Child<QGroupBox>(rollout, "kalvorGroup")->layout()->getContentsMargins(&left, &top, &right, &bottom);
  EXPECT_EQ(left, 4);
  EXPECT_EQ(right, 4);
  EXPECT_EQ(Child<QDoubleSpinBox>(rollout, "instantmeshSharpCreasesAngle")->maximum(), 180.0);

  // Focus goes through the controls in form order.
  const std::vector<QString> order = {"engineType",
                                      "numFacesTarget",
                                      "computeRetopology",
                                      "resetMesh",
                                      "useSymmetry",
                                      "xSymmetry",
                                      "ySymmetry",
                                      "zSymmetry",
                                      "kalvorQuadTolerance",
                                      "kalvorSubdivisionFactor",
                                      "kalvorRegularize",
                                      "kalvorAnisotropy",
                                      "kalvorAdaptivity",
                                      "kalvorDoWriteJournalFile",
                                      "quadriflowUseSharpEdges",
                                      "quadriflowAlignToBoundaries",
                                      "quadriflowUseAdaptive",
                                      "instantmeshDoPureQuadMesh",
                                      "instantmeshUseExtrinsicSmoothness",
                                      "instantmeshAlignToBoundaries",
                                      "instantmeshUseSharpCreases",
                                      "instantmeshSharpCreasesAngle",
                                      "instantmeshSmoothingIterations",
                                      "useHardEdges",
                                      "hardEdgesFromSmoothingGroups",
                                      "hardEdgesFromMaterialID",
                                      "hardEdgesFromUVSeams",
                                      "hardEdgeMapChannel",
                                      "hardEdgesFromBooleanSeams",
                                      "hardEdgesFromSpecifiedNormals",
                                      "hardEdgesFromSelection",
                                      "useCurves",
                                      "displayedMeshType",
                                      "displayCurves",
                                      "displaySingularities"};
  // The focus chain is a ring through all the widgets of the window, labels and the inner editors
  // of spin boxes included. The walk therefore keeps only names listed in the expected order and
  // stops once it has as many as that list. The limit of 1000 steps ends it if too few listed
  // names turn up.
  std::vector<QString> chain;
  QWidget* w = Child(rollout, "engineType");
  for (std::size_t steps = 0; w != nullptr && chain.size() < order.size() && steps < 1000; ++steps) {
    if (std::find(order.begin(), order.end(), w->objectName()) != order.end()) chain.push_back(w->objectName());
    w = w->nextInFocusChain();
  }
  EXPECT_EQ(chain, order);

  // Bound: the spin box shows the parameter, not its form value.
  EXPECT_EQ(Child<QSpinBox>(rollout, "numFacesTarget")->value(), 1000);
  // Closing the panel must also clear the modifier's link to its rollout. A test that needs the
  // panel again has to call Open() again, as the compute test below does.
  Host::Get().EndEditParams();
  EXPECT_EQ(mod->GetRollout(), nullptr);
}

// Checks the link in both directions: a parameter set from outside must reach the controls, and a
// control changed by the user must reach the parameter.
TEST_F(RolloutTest, ControlsFollowTheParameters) {
  RetopologyComponent* mod = Apply(kSmall, 1000);
  ASSERT_NE(mod, nullptr);
  RetopologyComponentRollout* rollout = Open(mod);
  ASSERT_NE(rollout, nullptr);
  auto* engine = Child<QComboBox>(rollout, "engineType");

  // Engine: exactly its group, Auto Edge with engine 0 only.
  struct EngineCase {
    int value;
    const char* item;
    const char* group;
  };
  // The values run 2, 1, 0 because the panel opens with engine 0: each step is then a real change.
  // Ending at 0 also makes the later choice of Instant Mesh a change, without which the combo box
  // would emit no signal.
  for (const EngineCase& c :
       {EngineCase{2, "QuadriFlow", "quadriflowGroup"}, EngineCase{1, "Instant Mesh", "instantmeshGroup"},
        EngineCase{0, "Kalvor", "kalvorGroup"}}) {
    Set(mod, L"engineType", c.value);
    EXPECT_EQ(engine->currentText(), QString::fromLatin1(c.item));
    for (const char* group : {"kalvorGroup", "quadriflowGroup", "instantmeshGroup"})
      EXPECT_EQ(Shown(rollout, group), std::string(group) == c.group) << c.value << " " << group;
    EXPECT_EQ(Shown(rollout, "useHardEdges"), c.value == 0) << c.value;
  }
  // Choosing in the box writes the item's value.
  engine->setCurrentIndex(engine->findText(QStringLiteral("Instant Mesh")));
  // Instant Mesh sits at index 2 but carries value 1, so reading 1 shows that the item's data was
  // written and not its index.
  EXPECT_EQ(Get(mod, L"engineType"), 1.0);
  EXPECT_TRUE(Shown(rollout, "instantmeshGroup"));

  // Sharp creases drive the angle with engine 1 only.
  for (int on : {0, 1, 0}) {
    // Engine 1 is still active from the choice above, so the angle follows this switch. The rounds
    // go off, on, off and leave the angle disabled, which the check after the loop depends on.
    Set(mod, L"instantmeshUseSharpCreases", on);
    EXPECT_EQ(Enabled(rollout, "instantmeshSharpCreasesAngle"), on == 1);
    EXPECT_EQ(Enabled(rollout, "instantmeshSharpCreasesAngleLabel"), on == 1);
  }
  // The engine has to change before the switch does. With engine 0 active, turning the switch on
  // must no longer reach the angle, which stays disabled from the last round.
  Set(mod, L"engineType", 0);
  Set(mod, L"instantmeshUseSharpCreases", 1);
  EXPECT_FALSE(Enabled(rollout, "instantmeshSharpCreasesAngle"));  // left as it was

  // Auto Edge: the switch enables all ten, whatever the check boxes say.
  Set(mod, L"hardEdgesFromUVSeams", 0);
  // With these two sources off, the round with the switch on still expects every name in
  // kAutoEdgeControls to be enabled, hardEdgeMapChannel and hardEdgeSpecifiedAngle among them.
  Set(mod, L"hardEdgesFromSpecifiedAngle", 0);
  // The loop ends with the switch on, so that clearing the group's check box afterwards is a
  // change and emits its signal.
  for (int on : {0, 1}) {
    Set(mod, L"useHardEdges", on);
    // Switching Auto Edge off disables the controls but must not hide the group, or the user could
    // not switch it on again.
    EXPECT_TRUE(Shown(rollout, "useHardEdges"));
    for (const char* name : kAutoEdgeControls) EXPECT_EQ(Enabled(rollout, name), on == 1) << name << " " << on;
  }
  // The group's own check box writes the switch.
  Child<QGroupBox>(rollout, "useHardEdges")->setChecked(false);
  EXPECT_EQ(Get(mod, L"useHardEdges"), 0.0);
  EXPECT_FALSE(Enabled(rollout, "hardEdgesFromMaterialID"));

  // The bar: clamped, and back to 0 on every parameter change.
  auto* bar = Child<QProgressBar>(rollout, "retopologyProgress");
  // 150 is cut to 100 and -5 is raised to 0. The last pair leaves the bar at 42, so the reset to 0
  // by the next parameter change can be seen.
  for (const auto& [in, shown] : std::vector<std::pair<int, int>>{{150, 100}, {-5, 0}, {42, 42}}) {
    rollout->SetProgress(in);
    EXPECT_EQ(bar->value(), shown) << in;
  }
  Set(mod, L"numFacesTarget", 900);
  EXPECT_EQ(bar->value(), 0);
  // The host's refresh operations change nothing.
  rollout->SetProgress(30);
  // The bar stands at 30 as a marker: had either call been handled like a parameter change, it
  // would have dropped to 0.
  rollout->RefreshAll(0);
  rollout->RefreshParameter(0, kEngineType, 0);
  EXPECT_EQ(bar->value(), 30);
  Host::Get().EndEditParams();
}

// Laid out at its own width (180 pixels) as the host's command panel does,
// the rollout cuts no label's or check box's text, whatever the engine shows.
TEST_F(RolloutTest, LabelsFitAtTheRolloutWidth) {
  RetopologyComponent* mod = Apply(kSmall, 1000);
  ASSERT_NE(mod, nullptr);
  RetopologyComponentRollout* rollout = Open(mod);
  ASSERT_NE(rollout, nullptr);
  ASSERT_EQ(rollout->width(), 180);
  for (int engine : {0, 1, 2}) {
    SCOPED_TRACE(engine);
    Set(mod, L"engineType", engine);
    // A fresh parent for each engine, living on the stack. A QWidget deletes its children, so the
    // rollout must be handed back before this goes out of scope at the end of the round.
    QWidget panel;
    QWidget* parent = rollout->parentWidget();
    // setParent() with one argument clears the window flags, so they are saved here and given back
    // with the old parent.
    const Qt::WindowFlags flags = rollout->windowFlags();
    // From here to the second setParent() only EXPECT checks may be used. An ASSERT would leave
    // the function with the rollout still a child of panel, which would then delete it.
    rollout->setParent(&panel);
    // Polishing applies the style and its fonts. Measured before that, the size hints could belong
    // to a different font than the one the text is drawn with.
    rollout->ensurePolished();
    rollout->layout()->activate();
    // Word-wrapped labels make the height depend on the width, so the height is asked for at 180
    // pixels where the layout supports it. The plain size hint serves otherwise.
    const int height = rollout->hasHeightForWidth() ? rollout->heightForWidth(180) : rollout->sizeHint().height();
    rollout->setGeometry(0, 0, 180, height);
    rollout->grab();  // delivers the pending resize: the layout places the children
    int checked = 0;
    for (QLabel* label : rollout->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(rollout) || label->text().isEmpty()) continue;
      ++checked;
      const QRect room = label->contentsRect();
      // Measures with the label's own alignment and wrapping, as it would be drawn. A wrapped
      // label may thus grow in height but must still fit the room the layout gave it.
      const QRect text = label->fontMetrics().boundingRect(room, static_cast<int>(label->alignment()) |
                                                                     (label->wordWrap() ? Qt::TextWordWrap : 0),
                                                           label->text());
      EXPECT_LE(text.width(), room.width()) << label->text().toStdString();
      EXPECT_LE(text.height(), room.height()) << label->text().toStdString();
    }
    // Keeps the loop from passing without having looked at anything. Fewer labels are demanded
    // with engine 2 than with the others.
    EXPECT_GE(checked, engine == 2 ? 1 : 2);
    // A check box draws its text in one line: it needs its whole size hint.
    int boxes = 0;
    for (QCheckBox* box : rollout->findChildren<QCheckBox*>()) {
      if (!box->isVisibleTo(rollout) || box->text().isEmpty()) continue;
      ++boxes;
      // The size hint covers the indicator and the spacing as well as the text, so comparing the
      // text width alone would miss a cut label.
      EXPECT_LE(box->sizeHint().width(), box->width()) << box->text().toStdString();
    }
    EXPECT_GE(boxes, 3);
    rollout->setParent(parent, flags);
  }
}

// Works on a rollout built directly, without Open(), while an applied modifier exists beside it.
// Whatever its buttons did by mistake would show in the prompt or in that modifier's output.
TEST_F(RolloutTest, UnattachedRolloutDoesNothing) {
  RetopologyComponent* mod = Apply(kSmall, 1000);
  ASSERT_NE(mod, nullptr);
  // A marker text: it must still be there after both clicks.
  GetCOREInterface()->ReplacePrompt(L"untouched");
  RetopologyComponentRollout rollout;
  EXPECT_EQ(rollout.size(), QSize(180, 825));
  EXPECT_EQ(rollout.Owner(), nullptr);
  // The bar itself needs no owner, so this value has to arrive. It differs from 0 so that a reset
  // by UpdateControls() would be noticed.
  rollout.SetProgress(55);
  rollout.UpdateControls();  // no owner: the bar keeps its value
  EXPECT_EQ(Child<QProgressBar>(&rollout, "retopologyProgress")->value(), 55);
  Child<QToolButton>(&rollout, "computeRetopology")->click();
  Child<QToolButton>(&rollout, "resetMesh")->click();
  EXPECT_EQ(GetCOREInterface()->GetPrompt(), L"untouched");
  EXPECT_EQ(OutputFaces(), kSmallFaces);
  // Another kind of owner is no owner.
  rollout.AttachOwner(node, nullptr);
  EXPECT_EQ(rollout.Owner(), nullptr);
  // Running this by hand must not take out a further item: two remain, as in a rollout opened by
  // the host.
  rollout.HideSuppressedControls();
  EXPECT_EQ(Child<QComboBox>(&rollout, "displayedMeshType")->count(), 2);  // removed once
}

TEST_F(RolloutTest, ComputeButtonDrivesTheBarUpToOneHundred) {
  RetopologyComponent* mod = Apply(kSmall, 300);
  ASSERT_NE(mod, nullptr);
  RetopologyComponentRollout* rollout = Open(mod);
  ASSERT_NE(rollout, nullptr);
  auto* bar = Child<QProgressBar>(rollout, "retopologyProgress");
  std::vector<int> values;
  // The slot runs inside setValue(), so values records the whole course of the run in order.
  // QProgressBar emits only when its value differs, so a reset to 0 at the start adds no entry,
  // while a reset during the run would show as a drop.
  QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { values.push_back(v); });
  // click() calls the connected slot directly and returns after it, so the whole computation is
  // over by the next line.
  Child<QToolButton>(rollout, "computeRetopology")->click();
  ASSERT_FALSE(values.empty());
  // Neighbouring entries can't be equal, so any failure here means that the bar went back.
  for (std::size_t k = 1; k < values.size(); ++k) EXPECT_GT(values[k], values[k - 1]) << k;
  EXPECT_EQ(values.back(), 100);
  EXPECT_EQ(bar->value(), 100);  // the result's change notice leaves it
  Host::Get().EndEditParams();
  const int faces = OutputFaces();
  // The target of 300 is a goal for the engine, not an exact count, so a band of 100 on either
  // side is accepted.
  EXPECT_GT(faces, 200);
  EXPECT_LT(faces, 400);

  // Reset from the panel shows the input again.
  rollout = Open(mod);
  ASSERT_NE(rollout, nullptr);
  Child<QToolButton>(rollout, "resetMesh")->click();
  Host::Get().EndEditParams();
  EXPECT_EQ(OutputFaces(), kSmallFaces);
}

// The panel through the orbhost command line: rendered offscreen at the
// rollout's own width, changed by the engine, and its buttons clicked.
TEST(RolloutCommandLine, RendersAndComputesThroughOrbhost) {
  const std::string dir = ::testing::TempDir();
  // Runs orbhost as a separate process, which therefore shares no state with the fixture's host.
  // Standard error is merged into the output, so a failed check prints the error messages too.
  auto run = [&](const std::string& args) {
    return testsupport::run_command(std::string(ORBHOST_PATH) + " --plugins " + RETOPOLOGY_MODULE_DIR + " " +
                                    testsupport::data_path(kSmall) + " --apply Retopology " + args + " 2>&1");
  };
  const std::string kalvorShot = dir + "/rollout.png", quadriflowShot = dir + "/rollout_quadriflow.png";
  // Render, then compute from the panel's button and write the output.
  const std::string out = dir + "/rollout_clicked.obj";
  // The options act in the order given: the picture is taken before the target is set and the
  // button clicked, and the file is written after the panel is closed.
  testsupport::CommandResult r = run("--edit --screenshot " + kalvorShot + " --text computeRetopology" +
                                     " --set numFacesTarget=300 --click computeRetopology --end-edit --write " + out);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("computeRetopology: Compute"), std::string::npos) << r.output;
  const testsupport::SampleMesh result = testsupport::read_obj(out);
  EXPECT_GT(result.faces.size(), 200u);
  EXPECT_LT(result.faces.size(), 400u);
  // The engine is set before the panel opens, so this picture also covers a rollout that starts
  // with an engine other than the default.
  r = run("--set engineType=2 --edit --screenshot " + quadriflowShot);
  ASSERT_EQ(r.status, 0) << r.output;
  // QImage reports a missing or unreadable file as a null image, hence the two assertions before
  // any pixel is read.
  const QImage kalvor(QString::fromStdString(kalvorShot)), quadriflow(QString::fromStdString(quadriflowShot));
  ASSERT_FALSE(kalvor.isNull());
  ASSERT_FALSE(quadriflow.isNull());
  EXPECT_EQ(kalvor.width(), 180);
  EXPECT_GT(kalvor.height(), 300);
  // Sampling every second pixel both ways is enough to tell a drawn panel from a blank one, which
  // would give one or two colours.
  std::set<QRgb> colours;
  for (int y = 0; y < kalvor.height(); y += 2)
    for (int x = 0; x < kalvor.width(); x += 2) colours.insert(kalvor.pixel(x, y));
  EXPECT_GT(colours.size(), 2u);
  // Equal pictures would mean that the engine setting did not change what the panel draws.
  EXPECT_NE(kalvor, quadriflow);
}

TEST(RolloutCommandLine, UsageReportThroughOrbhost) {
  // Computes twice, first with data collection on and then with it off. Only the first run may
  // leave a payload. The package option gives name and version separated by an equals sign, and
  // that version is expected in the report.
  const testsupport::CommandResult r = testsupport::run_command(
      std::string(ORBHOST_PATH) + " --plugins " + RETOPOLOGY_MODULE_DIR +
      " --data-collection on --package \"Facetry orbstudio 2021=1.2.3\" " + testsupport::data_path(kSmall) +
      " --apply Retopology --set numFacesTarget=300 --call retopologyInterface.ComputeRetopology"
      " --data-collection off --call retopologyInterface.ComputeRetopology --payloads 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string expected = "payload VRETOPOLOGY: MEMORY_USAGE=";
  const auto at = r.output.find(expected);
  ASSERT_NE(at, std::string::npos) << r.output;
  // The search resumes one character after the first hit, so it finds a second payload if there is
  // one.
  EXPECT_EQ(r.output.find(expected, at + 1), std::string::npos) << "one payload only: " << r.output;
  // If the output ends without a newline, find() gives npos and the length becomes huge; substr()
  // then simply takes the rest.
  const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
  // The pieces leave out what varies with the machine and the run, such as memory, threads and
  // time. AUTO_EDGE is checked for its presence only.
  for (const char* part : {" VERSION=1.2.3; STATUS=Success; ",
                           " OBJECT_COUNT=1; OBJECT_COUNT_SUCCESS=1; ERROR_LAST=; "
                           "ALGORITHM=Kalvor; QUAD_TARGET=300; AUTO_EDGE="})
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
}

// ---- usage report ----

std::map<std::wstring, std::wstring> AsMap(const Analytics::Payload& pairs) {
  // Gives lookup by key but loses the order, which is why the order is checked on the payload
  // itself. Reading an absent key through operator[] yields an empty text, the same as an empty
  // value.
  return std::map<std::wstring, std::wstring>(pairs.begin(), pairs.end());
}

TEST_F(RolloutTest, UsageReportAfterACompute) {
  // This switch is static and outlives the fixture's objects, so the test turns it off again at
  // its end.
  Analytics::SetDataCollectionActive(true);
  // Two packages are listed so that the report has to pick one: the version expected below is
  // 1.2.3, from the later name, and not 0.9.
  OrbSDK::PluginPackageManager::GetInstance()->AddPackage(L"Facetry orbstudio 2020", L"0.9");
  OrbSDK::PluginPackageManager::GetInstance()->AddPackage(L"Facetry orbstudio 2021", L"1.2.3");
  RetopologyComponent* mod = Apply(kSmall, 300);
  ASSERT_NE(mod, nullptr);
  // A target of 0 is limited to 1, which gives no quads: a failure with
  // its text.
  Set(mod, L"numFacesTarget", 0);
  mod->ComputeRetopology();
  // A failed run reports as well, exactly once. The assertion protects the access to element 0
  // below it.
  ASSERT_EQ(Analytics::SentPayloads().size(), 1u);
  auto failure = AsMap(Analytics::SentPayloads()[0].second);
  EXPECT_EQ(failure[L"QUAD_TARGET"], L"1");
  EXPECT_EQ(failure[L"STATUS"], L"Failure");
  EXPECT_FALSE(failure[L"ERROR_LAST"].empty());
  EXPECT_EQ(failure[L"OBJECT_COUNT_SUCCESS"], L"0");

  Analytics::ClearSentPayloads();
  Set(mod, L"numFacesTarget", 300);
  mod->ComputeRetopology();
  // A copy, not a reference, so the entries stay valid when the sent payloads are cleared further
  // down.
  const auto sent = Analytics::SentPayloads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, L"VRETOPOLOGY");
  const std::vector<std::wstring> keys = {L"MEMORY_USAGE",
                                          L"CPU_THREADS",
                                          L"VERSION",
                                          L"STATUS",
                                          L"OBJECT_TRIANGLE_AVG",
                                          L"OBJECT_TRIANGLE_MIN",
                                          L"OBJECT_TRIANGLE_MAX",
                                          L"OBJECT_COUNT",
                                          L"OBJECT_COUNT_SUCCESS",
                                          L"ERROR_LAST",
                                          L"ALGORITHM",
                                          L"QUAD_TARGET",
                                          L"AUTO_EDGE",
                                          L"TIME_SECONDS"};
  // Must stop the test on a mismatch, because the loop below indexes the payload by the positions
  // of keys.
  ASSERT_EQ(sent[0].second.size(), keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(sent[0].second[k].first, keys[k]) << k;
  auto v = AsMap(sent[0].second);
  EXPECT_EQ(v[L"STATUS"], L"Success");
  EXPECT_EQ(v[L"VERSION"], L"1.2.3");
  EXPECT_EQ(v[L"ALGORITHM"], L"Kalvor");
  EXPECT_EQ(v[L"QUAD_TARGET"], L"300");
  EXPECT_EQ(v[L"ERROR_LAST"], L"");
  EXPECT_EQ(v[L"OBJECT_COUNT"], L"1");
  EXPECT_EQ(v[L"OBJECT_COUNT_SUCCESS"], L"1");
  EXPECT_EQ(v[L"CPU_THREADS"], std::to_wstring(std::thread::hardware_concurrency()));
  // With one object the smallest, largest and average counts are the same number.
  EXPECT_EQ(v[L"OBJECT_TRIANGLE_MIN"], v[L"OBJECT_TRIANGLE_MAX"]);
  EXPECT_EQ(v[L"OBJECT_TRIANGLE_AVG"], v[L"OBJECT_TRIANGLE_MAX"]);
  // Every face gives at least one triangle, so the 220 faces are a lower bound whatever their
  // number of corners.
  EXPECT_GE(std::stoi(v[L"OBJECT_TRIANGLE_MIN"]), kSmallFaces);
  EXPECT_GE(std::stoi(v[L"MEMORY_USAGE"]), 0);
  EXPECT_GE(std::stoi(v[L"TIME_SECONDS"]), 0);

  // Cancelled with Esc: "Canceled", nothing succeeded.
  Analytics::ClearSentPayloads();
  Set(mod, L"numFacesTarget", 200);
  // With 0 the key counts as pressed at the first poll, so the run is cancelled before it can
  // finish.
  OrbSDK::Util::GetBailOutManager().PressEscapeAfter(0);
  mod->ComputeRetopology();
  ASSERT_EQ(Analytics::SentPayloads().size(), 1u);
  v = AsMap(Analytics::SentPayloads()[0].second);
  EXPECT_EQ(v[L"STATUS"], L"Canceled");
  EXPECT_EQ(v[L"OBJECT_COUNT_SUCCESS"], L"0");

  // Data collection off: nothing.
  Analytics::ClearSentPayloads();
  Analytics::SetDataCollectionActive(false);
  mod->ComputeRetopology();
  EXPECT_TRUE(Analytics::SentPayloads().empty());
}

// Calls the report function directly with made-up results, which reaches combinations that a real
// run would rarely produce.
TEST(UsageReport, ValuesFromTheEditorTable) {
  Analytics::SetDataCollectionActive(true);
  // The package list is shared by the whole process. Entries left by an earlier test would fill
  // VERSION, which is expected to be empty here.
  OrbSDK::PluginPackageManager::GetInstance()->Clear();
  // owned keeps the editors alive, while editors holds plain pointers to the same objects in the
  // same order, as the report function takes them.
  std::vector<std::unique_ptr<Nomo::RetopologyEditor>> owned;
  std::vector<Nomo::RetopologyEditor*> editors;
  for (int faces : {100, 200, 400}) {
    owned.push_back(std::make_unique<Nomo::RetopologyEditor>());
    owned.back()->set_input_mesh(FanMesh(faces));
    editors.push_back(owned.back().get());
  }
  // The first four fields go into the call; the last three are the texts expected in the payload.
  struct Case {
    int engine, succeeded;
    bool cancelled;
    std::wstring error;
    std::wstring status, algorithm, errorLast;
  };
  // Cancelling outranks the counts. Otherwise 3 of 3 is Success, 1 of 3 is Partial and 0 of 3 is
  // Failure. The error text is passed on except with Success, where a stale one is dropped. Engine
  // 7 has no name, so ALGORITHM stays empty.
  const Case cases[] = {
      {0, 3, false, L"", L"Success", L"Kalvor", L""},
      {1, 1, false, L"engine failed", L"Partial", L"Instant Mesh", L"engine failed"},
      {2, 0, false, L"engine failed", L"Failure", L"QuadriFlow", L"engine failed"},
      {0, 0, true, L"", L"Canceled", L"Kalvor", L""},
      {0, 0, true, L"earlier failure", L"Canceled", L"Kalvor", L"earlier failure"},
      {7, 3, false, L"stale text", L"Success", L"", L""},
  };
  for (const Case& c : cases) {
    Analytics::ClearSentPayloads();
    // The last two arguments are the seconds and the memory. The negative memory value must arrive
    // as it is, without being clamped to 0.
    ComputeRetopologyHelper::SendUsageReport(editors, c.engine, 321, c.succeeded, c.cancelled, c.error, 4, -2);
    ASSERT_EQ(Analytics::SentPayloads().size(), 1u);
    auto v = AsMap(Analytics::SentPayloads()[0].second);
    EXPECT_EQ(v[L"STATUS"], c.status) << c.engine;
    EXPECT_EQ(v[L"ALGORITHM"], c.algorithm) << c.engine;
    EXPECT_EQ(v[L"ERROR_LAST"], c.errorLast) << c.engine;
    // The fans have 100, 200 and 400 triangles: 700 / 3 is 233.33, and the fraction is dropped.
    EXPECT_EQ(v[L"OBJECT_TRIANGLE_AVG"], L"233");
    EXPECT_EQ(v[L"OBJECT_TRIANGLE_MIN"], L"100");
    EXPECT_EQ(v[L"OBJECT_TRIANGLE_MAX"], L"400");
    EXPECT_EQ(v[L"OBJECT_COUNT"], L"3");
    EXPECT_EQ(v[L"OBJECT_COUNT_SUCCESS"], std::to_wstring(c.succeeded));
    EXPECT_EQ(v[L"QUAD_TARGET"], L"321");
    EXPECT_EQ(v[L"MEMORY_USAGE"], L"-2");
    EXPECT_EQ(v[L"TIME_SECONDS"], L"4");
    EXPECT_EQ(v[L"VERSION"], L"");  // no package listed
    EXPECT_EQ(v[L"AUTO_EDGE"], L"False");
  }
  // One editor out of three is enough for True. The middle one is used, so looking at only the
  // first or the last would not pass.
  editors[1]->set_use_hard_edges(true);
  Analytics::ClearSentPayloads();
  ComputeRetopologyHelper::SendUsageReport(editors, 0, 1, 3, false, L"", 0, 0);
  // at() throws if nothing was sent, which fails the test without a separate size check.
  EXPECT_EQ(AsMap(Analytics::SentPayloads().at(0).second)[L"AUTO_EDGE"], L"True");

  // No editor: nothing is sent.
  Analytics::ClearSentPayloads();
  // With no editor there would be nothing to average, so the call has to return without a payload
  // even though data collection is still on.
  ComputeRetopologyHelper::SendUsageReport({}, 0, 1, 0, false, L"", 0, 0);
  EXPECT_TRUE(Analytics::SentPayloads().empty());
  Analytics::SetDataCollectionActive(false);
}

}  // namespace
