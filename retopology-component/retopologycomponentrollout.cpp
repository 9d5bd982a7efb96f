/*
 * Builds the modifier's settings panel and keeps its controls in step with the parameter block.
 * The constructor lets Form::Setup create the widgets, refills the two choice boxes with parameter
 * values and connects the buttons. AttachOwner then supplies the modifier; while owner is null,
 * UpdateControls and the button methods do nothing. UpdateControls reads the block, decides what
 * is enabled and visible, and ends with HideSuppressedControls, which keeps a fixed set of
 * controls out of sight. Clicks are passed on to the owner, and SetProgress moves the bar.
 */
#include "retopologycomponentrollout.h"

#include <orb_core.h>
#include <orb_params.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <algorithm>

#include "retopology_component.h"
#include "retopology_params.h"

namespace {

// The context string has to match the one in the translation files. Qt returns the source text
// itself when it finds no translation, so the English wording doubles as the fallback.
QString Tr(const char* text) { return QCoreApplication::translate("RetopologyComponentRollout", text); }

// Creates a widget owned by its parent and gives it an object name. The input widgets bear the
// same names as their parameters in the retopologyParams block, such as numFacesTarget or
// useHardEdges, so a rename on one side has to be matched on the other.
template <typename W>
W* Make(QWidget* parent, const char* name) {
  auto* w = new W(parent);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// Horizontal `h`, vertical Fixed, no stretch; height-for-width kept.
template <typename W>
W* Sized(W* w, QSizePolicy::Policy h = QSizePolicy::Expanding) {
  QSizePolicy policy(h, QSizePolicy::Fixed);
  policy.setHorizontalStretch(0);
  policy.setVerticalStretch(0);
  // A fresh QSizePolicy starts without the height-for-width flag, so it is copied from the
  // widget's present policy before that policy is replaced. Without this a widget whose height
  // depends on its width would lose that behaviour.
  policy.setHeightForWidth(w->sizePolicy().hasHeightForWidth());
  w->setSizePolicy(policy);
  return w;
}

// A right-aligned label; it wraps at spaces where a narrow panel leaves it
// less than its one-line width, so that its text is never cut.
QLabel* Label(QWidget* parent, const char* name) {
  auto* l = Make<QLabel>(parent, name);
  l->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
  l->setWordWrap(true);
  return l;
}

// A group box of minimum size 0 x 0 with its own grid layout: left and
// right margins 4, the style's top and bottom margins.
QGroupBox* Group(QWidget* parent, const char* name, const char* layoutName, QGridLayout*& layout) {
  auto* g = Make<QGroupBox>(parent, name);
  g->setMinimumSize(0, 0);
  // Constructing the layout with the group box as parent also installs it there. The pointer goes
  // back through the reference parameter, so the caller's Form member is ready for addWidget as
  // soon as Group returns.
  layout = new QGridLayout(g);
  layout->setObjectName(QString::fromLatin1(layoutName));
  int left = 0, top = 0, right = 0, bottom = 0;
  // setContentsMargins takes all four sides at once, so the style's values are read first and the
  // top and bottom are handed back unchanged while left and right become 4.
  layout->getContentsMargins(&left, &top, &right, &bottom);
  layout->setContentsMargins(4, top, 4, bottom);
  return g;
}

// Joins Make and Sized for the spin boxes: each one expands horizontally and keeps a fixed height.
template <typename S>
S* Spin(QWidget* parent, const char* name) {
  return Sized(Make<S>(parent, name));
}

// Reads integer and boolean parameters alike; callers compare the result with 0 for a switch. The
// value starts at 0, which is what the caller sees if GetValue stores nothing. GetValue also takes
// a validity interval, which is not needed here and is dropped.
int ReadInt(IParamBlock2& pb, ParamID id, TimeValue t) {
  int v = 0;
  Interval valid = FOREVER;
  pb.GetValue(id, t, v, valid);
  return v;
}

}  // namespace

// The widgets and layouts of the form in form order; Qt's parent chain
// owns them.
struct RetopologyComponentRollout::Form {
  // The pointers are null until Setup has run, and the other methods use them without a check, so
  // Setup must come first.
  QGridLayout* gridLayout = nullptr;
  QComboBox* engineType = nullptr;
  QGroupBox* targetSizeGroup = nullptr;
  QGridLayout* gridLayoutTargetSize = nullptr;
  QLabel* numFacesTargetLabel = nullptr;
  OrbSDK::QorbSpinBox* numFacesTarget = nullptr;
  QToolButton* computeRetopology = nullptr;
  QToolButton* resetMesh = nullptr;
  QProgressBar* retopologyProgress = nullptr;
  // A checkable group box: it is the switch for symmetry and at the same time the frame around the
  // axis controls. useHardEdges below is built the same way.
  QGroupBox* useSymmetry = nullptr;
  QGridLayout* gridLayoutSymmetry = nullptr;
  QLabel* symmetryAxisLabel = nullptr;
  QToolButton* xSymmetry = nullptr;
  QToolButton* ySymmetry = nullptr;
  QToolButton* zSymmetry = nullptr;
  QGroupBox* kalvorGroup = nullptr;
  QGridLayout* gridLayoutKalvor = nullptr;
  QLabel* kalvorQuadToleranceLabel = nullptr;
  OrbSDK::QorbSpinBox* kalvorQuadTolerance = nullptr;
  QLabel* kalvorSubdivisionFactorLabel = nullptr;
  OrbSDK::QorbSpinBox* kalvorSubdivisionFactor = nullptr;
  QLabel* kalvorRegularizeLabel = nullptr;
  OrbSDK::QorbDoubleSpinBox* kalvorRegularize = nullptr;
  QLabel* kalvorAnisotropyLabel = nullptr;
  OrbSDK::QorbDoubleSpinBox* kalvorAnisotropy = nullptr;
  QLabel* kalvorAdaptivityLabel = nullptr;
  OrbSDK::QorbDoubleSpinBox* kalvorAdaptivity = nullptr;
  QCheckBox* kalvorDoWriteJournalFile = nullptr;
  QGroupBox* quadriflowGroup = nullptr;
  QGridLayout* gridLayoutQuadriflow = nullptr;
  QCheckBox* quadriflowUseSharpEdges = nullptr;
  QCheckBox* quadriflowAlignToBoundaries = nullptr;
  QCheckBox* quadriflowUseAdaptive = nullptr;
  QGroupBox* instantmeshGroup = nullptr;
  QGridLayout* gridLayoutInstantMesh = nullptr;
  QCheckBox* instantmeshDoPureQuadMesh = nullptr;
  QCheckBox* instantmeshUseExtrinsicSmoothness = nullptr;
  QCheckBox* instantmeshAlignToBoundaries = nullptr;
  QCheckBox* instantmeshUseSharpCreases = nullptr;
  QLabel* instantmeshSharpCreasesAngleLabel = nullptr;
  OrbSDK::QorbDoubleSpinBox* instantmeshSharpCreasesAngle = nullptr;
  QLabel* instantmeshSmoothingIterationsLabel = nullptr;
  OrbSDK::QorbSpinBox* instantmeshSmoothingIterations = nullptr;
  QGroupBox* useHardEdges = nullptr;
  QGridLayout* gridLayoutAutoEdge = nullptr;
  QCheckBox* hardEdgesFromSmoothingGroups = nullptr;
  QCheckBox* hardEdgesFromMaterialID = nullptr;
  QCheckBox* hardEdgesFromUVSeams = nullptr;
  OrbSDK::QorbSpinBox* hardEdgeMapChannel = nullptr;
  QCheckBox* hardEdgesFromBooleanSeams = nullptr;
  QCheckBox* hardEdgesFromSpecifiedNormals = nullptr;
  QCheckBox* hardEdgesFromSelection = nullptr;
  QCheckBox* hardEdgesFromSpecifiedAngle = nullptr;
  OrbSDK::QorbDoubleSpinBox* hardEdgeSpecifiedAngle = nullptr;
  QCheckBox* useCurves = nullptr;
  QGroupBox* displayGroup = nullptr;
  QGridLayout* gridLayoutDisplay = nullptr;
  QComboBox* displayedMeshType = nullptr;
  QCheckBox* displayCurves = nullptr;
  QCheckBox* displaySingularities = nullptr;

  void Setup(QWidget* form);
  void Retranslate(QWidget* form);
  void SetTabOrder() const;
};

// Fills a two-column main grid from top to bottom, rows 0 to 9. Widgets are created first, then
// texts and tab order are applied, because both of those steps go through the finished members.
// Initial values set here belong to the bare widgets; the parameter defaults are in the block
// descriptor.
void RetopologyComponentRollout::Form::Setup(QWidget* form) {
  if (form->objectName().isEmpty()) form->setObjectName(QStringLiteral("RetopologyComponentRollout"));
  form->resize(180, 825);
  // A heap copy of the family name: Qt's font caches outlive the module,
  // and a literal's data would go with it when the host unloads it.
  QFont font;
  font.setFamily(QString::fromLatin1("MS Shell Dlg 2"));
  form->setFont(font);
  gridLayout = new QGridLayout(form);
  gridLayout->setObjectName(QStringLiteral("gridLayout"));

  engineType = Make<QComboBox>(form, "engineType");
  // Empty entries that reserve the positions: Retranslate fills in texts by index, and Qt ignores
  // setItemText for an index that does not exist.
  for (int i = 0; i < 3; ++i) engineType->addItem(QString());
  // The last four numbers are row, column, row span and column span, so this box covers both
  // columns of row 0. In the main grid just row 2 is split, with Compute on the left and Reset on
  // the right.
  gridLayout->addWidget(engineType, 0, 0, 1, 2);

  targetSizeGroup = Group(form, "targetSizeGroup", "gridLayoutTargetSize", gridLayoutTargetSize);
  numFacesTargetLabel = Label(targetSizeGroup, "numFacesTargetLabel");
  gridLayoutTargetSize->addWidget(numFacesTargetLabel, 0, 0);
  numFacesTarget = Spin<OrbSDK::QorbSpinBox>(targetSizeGroup, "numFacesTarget");
  gridLayoutTargetSize->addWidget(numFacesTarget, 0, 1);
  gridLayout->addWidget(targetSizeGroup, 1, 0, 1, 2);

  computeRetopology = Sized(Make<QToolButton>(form, "computeRetopology"));
  gridLayout->addWidget(computeRetopology, 2, 0);
  resetMesh = Sized(Make<QToolButton>(form, "resetMesh"));
  gridLayout->addWidget(resetMesh, 2, 1);

  // Uses Minimum horizontally where the other sized widgets expand, so the bar's size hint is its
  // lower limit. The range 0 to 100 is the one SetProgress clamps to.
  retopologyProgress = Sized(Make<QProgressBar>(form, "retopologyProgress"), QSizePolicy::Minimum);
  retopologyProgress->setRange(0, 100);
  retopologyProgress->setValue(0);
  retopologyProgress->setTextVisible(false);
  retopologyProgress->setInvertedAppearance(false);
  retopologyProgress->setTextDirection(QProgressBar::TopToBottom);
  gridLayout->addWidget(retopologyProgress, 3, 0, 1, 2);

  useSymmetry = Group(form, "useSymmetry", "gridLayoutSymmetry", gridLayoutSymmetry);
  useSymmetry->setCheckable(true);
  symmetryAxisLabel = Label(useSymmetry, "symmetryAxisLabel");
  gridLayoutSymmetry->addWidget(symmetryAxisLabel, 0, 0);
  // Holds the addresses of the members, not their values, so the loop can store each new button in
  // its own Form field. The names in the second array must stay in the same order.
  QToolButton** axes[] = {&xSymmetry, &ySymmetry, &zSymmetry};
  const char* axisNames[] = {"xSymmetry", "ySymmetry", "zSymmetry"};
  for (int k = 0; k < 3; ++k) {
    *axes[k] = Sized(Make<QToolButton>(useSymmetry, axisNames[k]));
    (*axes[k])->setCheckable(true);
    // Column 0 is taken by the axis label, so X, Y and Z land in columns 1, 2 and 3.
    gridLayoutSymmetry->addWidget(*axes[k], 0, k + 1);
  }
  gridLayout->addWidget(useSymmetry, 4, 0, 1, 2);

  kalvorGroup = Group(form, "kalvorGroup", "gridLayoutKalvor", gridLayoutKalvor);
  kalvorQuadToleranceLabel = Label(kalvorGroup, "kalvorQuadToleranceLabel");
  gridLayoutKalvor->addWidget(kalvorQuadToleranceLabel, 0, 0);
  kalvorQuadTolerance = Spin<OrbSDK::QorbSpinBox>(kalvorGroup, "kalvorQuadTolerance");
  // The maximum is set before the value, so the value is judged against the final range. The limit
  // of 100 and the value 10 equal the limit and default of kalvorQuadTolerance in the parameter
  // block.
  kalvorQuadTolerance->setMaximum(100);
  kalvorQuadTolerance->setValue(10);
  gridLayoutKalvor->addWidget(kalvorQuadTolerance, 0, 1);
  kalvorSubdivisionFactorLabel = Label(kalvorGroup, "kalvorSubdivisionFactorLabel");
  gridLayoutKalvor->addWidget(kalvorSubdivisionFactorLabel, 1, 0);
  kalvorSubdivisionFactor = Spin<OrbSDK::QorbSpinBox>(kalvorGroup, "kalvorSubdivisionFactor");
  gridLayoutKalvor->addWidget(kalvorSubdivisionFactor, 1, 1);
  // One row of the table below: where to store the label and the spin box, the object names of
  // both, and the number the box shows at first. The double pointers let the loop assign Form
  // members.
  struct Decimal {
    QLabel** label;
    OrbSDK::QorbDoubleSpinBox** spin;
    const char* labelName;
    const char* name;
    double value;
  };
  const Decimal decimals[] = {
      {&kalvorRegularizeLabel, &kalvorRegularize, "kalvorRegularizeLabel", "kalvorRegularize", 0.0},
      {&kalvorAnisotropyLabel, &kalvorAnisotropy, "kalvorAnisotropyLabel", "kalvorAnisotropy", 0.5},
      {&kalvorAdaptivityLabel, &kalvorAdaptivity, "kalvorAdaptivityLabel", "kalvorAdaptivity", 0.5},
  };
  for (int k = 0; k < 3; ++k) {
    const Decimal& d = decimals[k];
    *d.label = Label(kalvorGroup, d.labelName);
    // Rows 0 and 1 hold the tolerance and the subdivision factor, so the three decimals take rows
    // 2, 3 and 4 and the journal check box follows in row 5. Another decimal would need the loop
    // bound and that row number changed too.
    gridLayoutKalvor->addWidget(*d.label, 2 + k, 0);
    *d.spin = Spin<OrbSDK::QorbDoubleSpinBox>(kalvorGroup, d.name);
    (*d.spin)->setMaximum(1.0);
    (*d.spin)->setValue(d.value);
    gridLayoutKalvor->addWidget(*d.spin, 2 + k, 1);
  }
  kalvorDoWriteJournalFile = Sized(Make<QCheckBox>(kalvorGroup, "kalvorDoWriteJournalFile"));
  gridLayoutKalvor->addWidget(kalvorDoWriteJournalFile, 5, 0, 1, 2);
  gridLayout->addWidget(kalvorGroup, 5, 0, 1, 2);

  quadriflowGroup = Group(form, "quadriflowGroup", "gridLayoutQuadriflow", gridLayoutQuadriflow);
  quadriflowUseSharpEdges = Sized(Make<QCheckBox>(quadriflowGroup, "quadriflowUseSharpEdges"));
  gridLayoutQuadriflow->addWidget(quadriflowUseSharpEdges, 0, 0, 1, 2);
  quadriflowAlignToBoundaries = Sized(Make<QCheckBox>(quadriflowGroup, "quadriflowAlignToBoundaries"));
  gridLayoutQuadriflow->addWidget(quadriflowAlignToBoundaries, 1, 0, 1, 2);
  quadriflowUseAdaptive = Sized(Make<QCheckBox>(quadriflowGroup, "quadriflowUseAdaptive"));
  gridLayoutQuadriflow->addWidget(quadriflowUseAdaptive, 2, 0, 1, 2);
  gridLayout->addWidget(quadriflowGroup, 6, 0, 1, 2);

  // Same pattern as the other engine groups: check boxes span both columns, while a number has its
  // label in column 0 and its box in column 1. UpdateControls shows this group for engine value 1.
  instantmeshGroup = Group(form, "instantmeshGroup", "gridLayoutInstantMesh", gridLayoutInstantMesh);
  instantmeshDoPureQuadMesh = Sized(Make<QCheckBox>(instantmeshGroup, "instantmeshDoPureQuadMesh"));
  gridLayoutInstantMesh->addWidget(instantmeshDoPureQuadMesh, 0, 0, 1, 2);
  instantmeshUseExtrinsicSmoothness = Sized(Make<QCheckBox>(instantmeshGroup, "instantmeshUseExtrinsicSmoothness"));
  gridLayoutInstantMesh->addWidget(instantmeshUseExtrinsicSmoothness, 1, 0, 1, 2);
  instantmeshAlignToBoundaries = Sized(Make<QCheckBox>(instantmeshGroup, "instantmeshAlignToBoundaries"));
  gridLayoutInstantMesh->addWidget(instantmeshAlignToBoundaries, 2, 0, 1, 2);
  instantmeshUseSharpCreases = Sized(Make<QCheckBox>(instantmeshGroup, "instantmeshUseSharpCreases"));
  gridLayoutInstantMesh->addWidget(instantmeshUseSharpCreases, 3, 0, 1, 2);
  instantmeshSharpCreasesAngleLabel = Label(instantmeshGroup, "instantmeshSharpCreasesAngleLabel");
  gridLayoutInstantMesh->addWidget(instantmeshSharpCreasesAngleLabel, 4, 0);
  instantmeshSharpCreasesAngle = Spin<OrbSDK::QorbDoubleSpinBox>(instantmeshGroup, "instantmeshSharpCreasesAngle");
  // 180 degrees is also the upper limit of instantmeshSharpCreasesAngle in the parameter block, so
  // the box can show every value the block accepts.
  instantmeshSharpCreasesAngle->setMaximum(180.0);
  instantmeshSharpCreasesAngle->setValue(30.0);
  gridLayoutInstantMesh->addWidget(instantmeshSharpCreasesAngle, 4, 1);
  instantmeshSmoothingIterationsLabel = Label(instantmeshGroup, "instantmeshSmoothingIterationsLabel");
  gridLayoutInstantMesh->addWidget(instantmeshSmoothingIterationsLabel, 5, 0);
  instantmeshSmoothingIterations = Spin<OrbSDK::QorbSpinBox>(instantmeshGroup, "instantmeshSmoothingIterations");
  gridLayoutInstantMesh->addWidget(instantmeshSmoothingIterations, 5, 1);
  gridLayout->addWidget(instantmeshGroup, 7, 0, 1, 2);

  // The title's check mark stands for useHardEdges itself, and the sources of hard edges are
  // listed inside. Because useCurves also lives in this group, it disappears with the group
  // whenever an engine other than 0 is chosen.
  useHardEdges = Group(form, "useHardEdges", "gridLayoutAutoEdge", gridLayoutAutoEdge);
  useHardEdges->setCheckable(true);
  hardEdgesFromSmoothingGroups = Sized(Make<QCheckBox>(useHardEdges, "hardEdgesFromSmoothingGroups"));
  gridLayoutAutoEdge->addWidget(hardEdgesFromSmoothingGroups, 0, 0, 1, 2);
  hardEdgesFromMaterialID = Sized(Make<QCheckBox>(useHardEdges, "hardEdgesFromMaterialID"));
  gridLayoutAutoEdge->addWidget(hardEdgesFromMaterialID, 1, 0, 1, 2);
  hardEdgesFromUVSeams = Sized(Make<QCheckBox>(useHardEdges, "hardEdgesFromUVSeams"));
  // "UV Channel:" is too wide beside its channel box at the panel's 180
  // pixels: the box goes under it, in the right column.
  gridLayoutAutoEdge->addWidget(hardEdgesFromUVSeams, 2, 0, 1, 2);
  hardEdgeMapChannel = Spin<OrbSDK::QorbSpinBox>(useHardEdges, "hardEdgeMapChannel");
  gridLayoutAutoEdge->addWidget(hardEdgeMapChannel, 3, 1);
  hardEdgesFromBooleanSeams = Sized(Make<QCheckBox>(useHardEdges, "hardEdgesFromBooleanSeams"));
  gridLayoutAutoEdge->addWidget(hardEdgesFromBooleanSeams, 4, 0, 1, 2);
  hardEdgesFromSpecifiedNormals = Sized(Make<QCheckBox>(useHardEdges, "hardEdgesFromSpecifiedNormals"));
  gridLayoutAutoEdge->addWidget(hardEdgesFromSpecifiedNormals, 5, 0, 1, 2);
  hardEdgesFromSelection = Sized(Make<QCheckBox>(useHardEdges, "hardEdgesFromSelection"));
  gridLayoutAutoEdge->addWidget(hardEdgesFromSelection, 6, 0, 1, 2);
  hardEdgesFromSpecifiedAngle = Sized(Make<QCheckBox>(useHardEdges, "hardEdgesFromSpecifiedAngle"));
  // Spans a single column, unlike the check boxes above, because the angle's spin box shares row 7
  // with it.
  gridLayoutAutoEdge->addWidget(hardEdgesFromSpecifiedAngle, 7, 0);
  hardEdgeSpecifiedAngle = Spin<OrbSDK::QorbDoubleSpinBox>(useHardEdges, "hardEdgeSpecifiedAngle");
  hardEdgeSpecifiedAngle->setMaximum(180.0);
  hardEdgeSpecifiedAngle->setValue(30.0);
  gridLayoutAutoEdge->addWidget(hardEdgeSpecifiedAngle, 7, 1);
  useCurves = Sized(Make<QCheckBox>(useHardEdges, "useCurves"));
  gridLayoutAutoEdge->addWidget(useCurves, 8, 0, 1, 2);
  gridLayout->addWidget(useHardEdges, 8, 0, 1, 2);

  displayGroup = Group(form, "displayGroup", "gridLayoutDisplay", gridLayoutDisplay);
  displayedMeshType = Make<QComboBox>(displayGroup, "displayedMeshType");
  // Placeholders for Retranslate again. The constructor later replaces them with entries that
  // carry values.
  for (int i = 0; i < 3; ++i) displayedMeshType->addItem(QString());
  gridLayoutDisplay->addWidget(displayedMeshType, 0, 0, 1, 2);
  displayCurves = Sized(Make<QCheckBox>(displayGroup, "displayCurves"));
  gridLayoutDisplay->addWidget(displayCurves, 1, 0);
  displaySingularities = Sized(Make<QCheckBox>(displayGroup, "displaySingularities"));
  gridLayoutDisplay->addWidget(displaySingularities, 1, 1);
  gridLayout->addWidget(displayGroup, 9, 0, 1, 2);

  // These two come last: Retranslate copies the widget pointers into a table and calls setToolTip
  // on them, and the tab order links widgets that must already exist in the same window.
  Retranslate(form);
  SetTabOrder();
}

// Applies the visible strings and tool tips through Tr. The two choice boxes are labelled by
// position, so this expects the three entries that Setup has just added. After
// HideSuppressedControls has taken one out of displayedMeshType, position 1 there means the
// retopology mesh and no longer the remeshed one.
void RetopologyComponentRollout::Form::Retranslate(QWidget* form) {
  form->setWindowTitle(Tr("Form"));
  // Visible text (group title, label or button text) and tool tip.
  struct Text {
    // A null text or tool tip means that the widget has none and that property is left untouched.
    // Combo boxes and spin boxes have a null text, since their content comes from items or values.
    QWidget* widget;
    const char* text;
    const char* toolTip;
  };
  // The pointers are copied when the table is built, so a widget created later would enter it as
  // null. A new control needs a row here to receive its text or tool tip.
  const Text texts[] = {
      {engineType, nullptr, "Set the retopology algorithm to employ."},
      {targetSizeGroup, "Target Size", nullptr},
      {numFacesTargetLabel, "Face Count:", nullptr},
      {numFacesTarget, nullptr, "Set the target number of faces in the retopologized mesh."},
      {computeRetopology, "Compute", "Generate the retopologized mesh based upon the present parameter selections."},
      {resetMesh, "Reset", "Reset the retopologized mesh to be identical to the input mesh."},
      {useSymmetry, "Symmetry", nullptr},
      {symmetryAxisLabel, "Axis:", nullptr},
      {xSymmetry, "X", "Select or deselect the x-normal midplane as a plane of enforced symmetry on the output mesh."},
      {ySymmetry, "Y", "Select or deselect the y-normal midplane as a plane of enforced symmetry on the output mesh."},
      {zSymmetry, "Z", "Select or deselect the z-normal midplane as a plane of enforced symmetry on the output mesh."},
      {kalvorGroup, "Kalvor Settings", nullptr},
      {kalvorQuadToleranceLabel, "Quad Tolerance %:", nullptr},
      {kalvorQuadTolerance, nullptr, "Tolerance for acceptable deviation from the target number of faces."},
      {kalvorSubdivisionFactorLabel, "Subdivision Factor:", nullptr},
      {kalvorSubdivisionFactor, nullptr,
       "Number of subdivisions, along each edge of each face generated by the retopology algorithm, to employ in "
       "meeting the face target."},
      {kalvorRegularizeLabel, "Regularize:", nullptr},
      {kalvorRegularize, nullptr, "Parameter controlling the degree of regularity imposed upon the output mesh."
                              " The engine library of this build ignores it."},
      {kalvorAnisotropyLabel, "Anisotropy:", nullptr},
      {kalvorAnisotropy, nullptr, "Parameter controlling the degree of anisotropy allowed in the output mesh."
                              " The engine library of this build ignores it."},
      {kalvorAdaptivityLabel, "Adaptivity:", nullptr},
      {kalvorAdaptivity, nullptr, "Parameter controlling the degree of local spatial step adaptivity."
                              " The engine library of this build ignores it."},
      {kalvorDoWriteJournalFile, "Write Journal File",
       "Enable or disable writing of a journal file containing mesh and Kalvor parameter data."},
      {quadriflowGroup, "QuadriFlow Settings", nullptr},
      {quadriflowUseSharpEdges, "Sharp Edges",
       "Enable or disable QuadriFlow's internal algorithm for hard edge detection."},
      {quadriflowAlignToBoundaries, "Align to Boundaries",
       "When checked, the algorithm attempts to preserve the boundary geometry of the input mesh."},
      {quadriflowUseAdaptive, "Adaptive",
       "When checked, a non-uniform local spatial step is employed to improve geometric fidelity at a given target "
       "face count."},
      {instantmeshGroup, "Instant Mesh Settings", nullptr},
      {instantmeshDoPureQuadMesh, "Pure Quad Mesh",
       "When checked, Instant Mesh is forced to generate a pure quad mesh, rather than a quad-dominant mesh."},
      {instantmeshUseExtrinsicSmoothness, "Extrinsic", "Toggle between extrinsic and intrinsic smoothness metrics."},
      {instantmeshAlignToBoundaries, "Align to Boundaries",
       "When checked, the algorithm attempts to preserve the boundary geometry of the input mesh."},
      {instantmeshUseSharpCreases, "Sharp Edges by Angle",
       "Enable or disable Instant Mesh's internal algorithm for hard edge detection, based upon the specified edge "
       "angle."},
      {instantmeshSharpCreasesAngleLabel, "Angle:", nullptr},
      {instantmeshSharpCreasesAngle, nullptr, "Set the angle above which hard edges will be detected."},
      {instantmeshSmoothingIterationsLabel, "Smoothing:", nullptr},
      {instantmeshSmoothingIterations, nullptr, "Number of smoothing iterations to apply to the output mesh."},
      {useHardEdges, "Auto Edge", nullptr},
      {hardEdgesFromSmoothingGroups, "Smoothing Groups",
       "Enable or disable the use of hard edges based upon adjacent face smoothing groups."},
      {hardEdgesFromMaterialID, "Material IDs",
       "Enable or disable the use of hard edges based upon adjacent face material IDs."},
      {hardEdgesFromUVSeams,
       "UV Channel:", "Enable or disable the use of hard edges based upon UV seams in the specified map."},
      {hardEdgeMapChannel, nullptr, "Set the map channel index from which UV seams are to be taken."},
      {hardEdgesFromBooleanSeams, "Boolean Seams",
       "Enable or disable the use of hard edges based upon seams of an underlying Boolean object."},
      {hardEdgesFromSpecifiedNormals, "Specified Normals",
       "Enable or disable the use of hard edges based upon discontinuities in specified vertex normals between "
       "adjacent faces."},
      {hardEdgesFromSelection, "Selected Edges",
       "Enable or disable the use of hard edges based upon the edge selection on the input mesh."},
      {hardEdgesFromSpecifiedAngle, "By Angle:",
       "Enable or disable the use of hard edges based upon the specified angle tolerance between adjacent face "
       "normals."},
      {hardEdgeSpecifiedAngle, nullptr, "Set the angle above which hard edges will be detected."},
      {useCurves, "Curves", "Enable or disable use of manually-defined constraint curves."},
      {displayGroup, "Display", nullptr},
      {displayedMeshType, nullptr, "Select the mesh to display during parameter editing."},
      {displayCurves, "Curves", "Enable or disable display of manually-defined constraint curves."},
      {displaySingularities, "Singularities", "Enable or disable display of singular vertices."},
  };
  for (const Text& t : texts) {
    if (t.text != nullptr) {
      // QWidget has no common text setter, so the type decides: a group box takes a title, while
      // check boxes and tool buttons share the QAbstractButton branch and labels come last.
      // qobject_cast gives null for a type that does not fit, which moves on to the next test.
      if (auto* group = qobject_cast<QGroupBox*>(t.widget))
        group->setTitle(Tr(t.text));
      else if (auto* button = qobject_cast<QAbstractButton*>(t.widget))
        button->setText(Tr(t.text));
      else if (auto* label = qobject_cast<QLabel*>(t.widget))
        label->setText(Tr(t.text));
    }
    if (t.toolTip != nullptr) t.widget->setToolTip(Tr(t.toolTip));
  }
  // Listed by position in the box, not by parameter value. The constructor adds its entries in
  // this same order, where QuadriFlow stands second although its value is 2.
  const char* const engines[] = {"Kalvor", "QuadriFlow", "Instant Mesh"};
  const char* const kinds[] = {"Original Mesh", "Remeshed Mesh", "Retopology Mesh"};
  for (int i = 0; i < 3; ++i) {
    engineType->setItemText(i, Tr(engines[i]));
    displayedMeshType->setItemText(i, Tr(kinds[i]));
  }
}

// Form order; the angle check box and its spin box are left out.
void RetopologyComponentRollout::Form::SetTabOrder() const {
  // Neighbours in this array become neighbours in the tab order. Hidden or disabled widgets may
  // stay in the chain, because Qt passes over them when the focus moves, so one chain serves all
  // three engines.
  QWidget* const chain[] = {engineType,
                            numFacesTarget,
                            computeRetopology,
                            resetMesh,
                            useSymmetry,
                            xSymmetry,
                            ySymmetry,
                            zSymmetry,
                            kalvorQuadTolerance,
                            kalvorSubdivisionFactor,
                            kalvorRegularize,
                            kalvorAnisotropy,
                            kalvorAdaptivity,
                            kalvorDoWriteJournalFile,
                            quadriflowUseSharpEdges,
                            quadriflowAlignToBoundaries,
                            quadriflowUseAdaptive,
                            instantmeshDoPureQuadMesh,
                            instantmeshUseExtrinsicSmoothness,
                            instantmeshAlignToBoundaries,
                            instantmeshUseSharpCreases,
                            instantmeshSharpCreasesAngle,
                            instantmeshSmoothingIterations,
                            useHardEdges,
                            hardEdgesFromSmoothingGroups,
                            hardEdgesFromMaterialID,
                            hardEdgesFromUVSeams,
                            hardEdgeMapChannel,
                            hardEdgesFromBooleanSeams,
                            hardEdgesFromSpecifiedNormals,
                            hardEdgesFromSelection,
                            useCurves,
                            displayedMeshType,
                            displayCurves,
                            displaySingularities};
  // Starts at 1 because each call links a widget to the one before it; 35 entries give 34 links.
  // The calls have to run from front to back, as every link builds on the position set by the
  // previous one.
  for (std::size_t k = 1; k < std::size(chain); ++k) QWidget::setTabOrder(chain[k - 1], chain[k]);
}

// Setup has to finish before anything else here, since the rest reaches into its widgets. No owner
// is needed yet: the parameters are first read when AttachOwner calls UpdateControls.
RetopologyComponentRollout::RetopologyComponentRollout() : OrbSDK::QOrbParamBlockWidget(nullptr), form(new Form) {
  form->Setup(this);
  // The choice boxes carry their parameter values as item data.
  form->engineType->clear();
  form->engineType->addItem(Tr("Kalvor"), 0);
  form->engineType->addItem(Tr("QuadriFlow"), 2);
  form->engineType->addItem(Tr("Instant Mesh"), 1);
  form->displayedMeshType->clear();
  form->displayedMeshType->addItem(Tr("Original Mesh"), 0);
  form->displayedMeshType->addItem(Tr("Remeshed Mesh"), 1);
  form->displayedMeshType->addItem(Tr("Retopology Mesh"), 2);
  // Passing this as the receiver ties the connections to the rollout's lifetime, so Qt removes
  // them when it is destroyed.
  connect(form->computeRetopology, &QToolButton::clicked, this, &RetopologyComponentRollout::ComputeRetopology);
  connect(form->resetMesh, &QToolButton::clicked, this, &RetopologyComponentRollout::ResetMesh);
  // Called here as well, so that the suppressed controls are already hidden before an owner is
  // attached.
  HideSuppressedControls();
}

// Defaulted at a point where Form is a complete type. Form merely points at the widgets and
// deletes none of them; they go with their Qt parents.
RetopologyComponentRollout::~RetopologyComponentRollout() = default;

// The cast gives null for an owner of another type, and the panel then stays inert because the
// methods that use owner test it. The block passed in is ignored; UpdateControls asks the owner
// for block 0 on every run.
void RetopologyComponentRollout::AttachOwner(ReferenceMaker* newOwner, IParamBlock2*) {
  owner = dynamic_cast<RetopologyComponent*>(newOwner);
  UpdateControls();
}

// Does nothing. The states that depend on parameters are worked out together in UpdateControls.
void RetopologyComponentRollout::RefreshAll(TimeValue) {}

void RetopologyComponentRollout::RefreshParameter(TimeValue, ParamID, int) {}

// Derives the enabled and visible states afresh from the parameter block, so it can be called
// repeatedly and in any situation. Without an owner or a block it returns before touching a
// widget, which leaves the panel as it was.
void RetopologyComponentRollout::UpdateControls() {
  if (owner == nullptr) return;
  IParamBlock2* pb = owner->GetParamBlock(0);
  if (pb == nullptr) return;
  // One time is fetched and used for all reads below, so the states are all taken from the same
  // moment.
  const TimeValue t = GetCOREInterface()->GetTime();
  Form& f = *form;

  // Taken from the block and not from the check mark, so the result is right even if the group box
  // has not yet followed a parameter change.
  const bool symmetry = ReadInt(*pb, kUseSymmetry, t) != 0;
  for (QWidget* w : {static_cast<QWidget*>(f.symmetryAxisLabel), static_cast<QWidget*>(f.xSymmetry),
                     static_cast<QWidget*>(f.ySymmetry), static_cast<QWidget*>(f.zSymmetry)})
    w->setEnabled(symmetry);

  const bool hardEdges = ReadInt(*pb, kUseHardEdges, t) != 0;
  // Everything inside the Auto Edge group, including the map channel and the angle box. They
  // follow the master switch alone; whether their own check box is ticked makes no difference
  // here.
  QWidget* const autoEdge[] = {f.hardEdgesFromSmoothingGroups, f.hardEdgesFromMaterialID,
                               f.hardEdgesFromUVSeams,         f.hardEdgeMapChannel,
                               f.hardEdgesFromBooleanSeams,    f.hardEdgesFromSpecifiedNormals,
                               f.hardEdgesFromSelection,       f.hardEdgesFromSpecifiedAngle,
                               f.hardEdgeSpecifiedAngle,       f.useCurves};
  for (QWidget* w : autoEdge) w->setEnabled(hardEdges);

  const int engine = ReadInt(*pb, kEngineType, t);
  // Each value shows one settings group: 0 Kalvor, 1 Instant Mesh, 2 QuadriFlow. The Auto Edge
  // group appears for 0 as well, so choosing Instant Mesh leaves just instantmeshGroup of these
  // four. A new engine needs its own line here and a wider range for engineType in the block.
  f.useHardEdges->setVisible(engine == 0);
  f.kalvorGroup->setVisible(engine == 0);
  f.instantmeshGroup->setVisible(engine == 1);
  f.quadriflowGroup->setVisible(engine == 2);

  // The angle matters just while sharp creases are on. With another engine the group is hidden, so
  // its old state can wait; it is brought up to date by the next run with engine 1.
  if (engine == 1) {
    const bool creases = ReadInt(*pb, kInstantmeshUseSharpCreases, t) != 0;
    f.instantmeshSharpCreasesAngleLabel->setEnabled(creases);
    f.instantmeshSharpCreasesAngle->setEnabled(creases);
  }

  // Every refresh empties the bar, so the mark left by a finished run does not outlast the next
  // change of the controls.
  f.retopologyProgress->setValue(0);
  // Last, so that it has the final word over the visibility set above.
  HideSuppressedControls();
}

// Takes five controls and one display choice out of sight without touching their parameters, which
// keep whatever value the block holds. A widget hidden explicitly stays hidden when its parent is
// shown, so the journal check box does not return with the Kalvor group. It runs from the
// constructor and at the end of every full update, so repeating it must be harmless.
void RetopologyComponentRollout::HideSuppressedControls() {
  Form& f = *form;
  for (QWidget* w : {static_cast<QWidget*>(f.useSymmetry), static_cast<QWidget*>(f.useCurves),
                     static_cast<QWidget*>(f.displayCurves), static_cast<QWidget*>(f.displaySingularities),
                     static_cast<QWidget*>(f.kalvorDoWriteJournalFile)})
    w->hide();
  // The count makes the removal happen once. The first call takes out position 1, Remeshed Mesh,
  // and leaves the values 0 and 2; a later call finds two entries and stops. Without the test the
  // second call would remove Retopology Mesh, which has moved up to position 1.
  if (f.displayedMeshType->count() == 3) f.displayedMeshType->removeItem(1);
}

// Clamping matters because QProgressBar ignores a value outside its range and would stay where it
// was: 130 becomes 100 and fills the bar, -5 becomes 0. Like other widget calls, it belongs on the
// GUI thread.
void RetopologyComponentRollout::SetProgress(int percent) {
  form->retopologyProgress->setValue(std::clamp(percent, 0, 100));
}

// Runs on a click of the Compute button and hands the work to the modifier. The test covers a
// click before an owner is attached, or after AttachOwner was given an object of another type.
void RetopologyComponentRollout::ComputeRetopology() {
  if (owner != nullptr) owner->ComputeRetopology();
}

// The Reset button's counterpart, with the same test for a missing owner.
void RetopologyComponentRollout::ResetMesh() {
  if (owner != nullptr) owner->ResetMesh();
}
