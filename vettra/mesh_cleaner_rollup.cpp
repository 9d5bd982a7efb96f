/*
 * Builds the rollout's widgets in code and mirrors the finding counts of a parameter block into
 * them. The constructor lays out the form, wires the two buttons and hides the self-intersection
 * and small-element widgets; AttachOwner later supplies the modifier and its block. Counts flow
 * from the block through Refresh into the repair button's state and the read-only fields, while a
 * click goes straight to the modifier. The form must be set up before the first Refresh, and with
 * no block attached the fields are blank and the repair button is disabled.
 */
#include "mesh_cleaner_rollup.h"

#include <array>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <orb_params.h>

#include "mesh_cleaner.h"

namespace {

// The context string is the lookup key for translations, so changing it makes existing
// translations of these texts miss.
QString Tr(const char* text) { return QCoreApplication::translate("MeshCleanerRollup", text); }

// Horizontal Ignored, vertical Fixed, no stretch; height-for-width kept.
void IgnoreWidth(QWidget* w) {
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  policy.setHorizontalStretch(0);
  policy.setVerticalStretch(0);
  // Read from the widget's current policy before setPolicy replaces it; a newly built policy has
  // this flag off.
  policy.setHeightForWidth(w->sizePolicy().hasHeightForWidth());
  w->setSizePolicy(policy);
}

}  // namespace

// The widgets of the form; Qt's parents own them.
struct MeshCleanerRollup::Form {
  // These stay null until Setup runs. Form frees none of them: it is destroyed first, and the
  // QWidget base deletes the children afterwards.
  QGridLayout* gridLayout_2 = nullptr;
  QPushButton* detectButton = nullptr;
  QFormLayout* formLayout = nullptr;
  QLabel* label_2 = nullptr;
  QLineEdit* numDegenerateEdgesDisplay = nullptr;
  QLabel* label_3 = nullptr;
  QLineEdit* numDegenerateFacesDisplay = nullptr;
  QCheckBox* repairHoles = nullptr;
  QLineEdit* numHolesDisplay = nullptr;
  QCheckBox* repairNonManifold = nullptr;
  QLineEdit* numNonManifoldDisplay = nullptr;
  QCheckBox* repairSelfIntersections = nullptr;
  QLineEdit* numSelfIntersectionsDisplay = nullptr;
  QGroupBox* repairSmallElements = nullptr;
  QGridLayout* gridLayout = nullptr;
  QLabel* label = nullptr;
  OrbSDK::QorbSpinBox* smallElementFaceThreshold = nullptr;
  QLineEdit* numSmallElementsDisplay = nullptr;
  QPushButton* repairButton = nullptr;

  // Runs once per rollup and before anything reads the pointers. The outer grid is one column:
  // detect button, count rows, small-element group, repair button.
  void Setup(QWidget* rollup) {
    if (rollup->objectName().isEmpty()) rollup->setObjectName(QStringLiteral("MeshCleanerRollup"));
    rollup->resize(182, 390);
    gridLayout_2 = new QGridLayout(rollup);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    detectButton = Named<QPushButton>(rollup, "detectButton");
    IgnoreWidth(detectButton);
    gridLayout_2->addWidget(detectButton, 0, 0);

    // Created without a parent; addLayout below hands it to the outer grid. The row widgets are
    // already children of the rollup.
    formLayout = new QFormLayout;
    formLayout->setObjectName(QStringLiteral("formLayout"));
    label_2 = Named<QLabel>(rollup, "label_2");
    numDegenerateEdgesDisplay = Display(rollup, "numDegenerateEdgesDisplay");
    formLayout->addRow(label_2, numDegenerateEdgesDisplay);
    label_3 = Named<QLabel>(rollup, "label_3");
    numDegenerateFacesDisplay = Display(rollup, "numDegenerateFacesDisplay");
    formLayout->addRow(label_3, numDegenerateFacesDisplay);
    repairHoles = Named<QCheckBox>(rollup, "repairHoles");
    repairHoles->setEnabled(false);  // no repair closes holes: the row only counts them
    numHolesDisplay = Display(rollup, "numHolesDisplay");
    formLayout->addRow(repairHoles, numHolesDisplay);
    repairNonManifold = Named<QCheckBox>(rollup, "repairNonManifold");
    numNonManifoldDisplay = Display(rollup, "numNonManifoldDisplay");
    formLayout->addRow(repairNonManifold, numNonManifoldDisplay);
    repairSelfIntersections = Named<QCheckBox>(rollup, "repairSelfIntersections");
    repairSelfIntersections->setEnabled(false);
    numSelfIntersectionsDisplay = Display(rollup, "numSelfIntersectionsDisplay");
    numSelfIntersectionsDisplay->setEnabled(false);
    formLayout->addRow(repairSelfIntersections, numSelfIntersectionsDisplay);
    gridLayout_2->addLayout(formLayout, 1, 0);

    repairSmallElements = Named<QGroupBox>(rollup, "repairSmallElements");
    repairSmallElements->setCheckable(true);
    // Disabling the group box also disables the label, spin box and count field inside it.
    repairSmallElements->setEnabled(false);
    gridLayout = new QGridLayout(repairSmallElements);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    label = Named<QLabel>(repairSmallElements, "label");
    label->setLayoutDirection(Qt::LeftToRight);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    gridLayout->addWidget(label, 0, 0);
    smallElementFaceThreshold = Named<OrbSDK::QorbSpinBox>(repairSmallElements, "smallElementFaceThreshold");
    gridLayout->addWidget(smallElementFaceThreshold, 0, 1);
    numSmallElementsDisplay = Display(repairSmallElements, "numSmallElementsDisplay");
    gridLayout->addWidget(numSmallElementsDisplay, 1, 0, 1, 2);
    gridLayout_2->addWidget(repairSmallElements, 2, 0);

    repairButton = Named<QPushButton>(rollup, "repairButton");
    IgnoreWidth(repairButton);
    gridLayout_2->addWidget(repairButton, 3, 0);

    // Translate dereferences the widgets it labels, so it has to follow their creation.
    Translate(rollup);
    // Each call places its second widget after its first, so the chain must be built from front to
    // back.
    QWidget::setTabOrder(detectButton, repairHoles);
    QWidget::setTabOrder(repairHoles, repairNonManifold);
    QWidget::setTabOrder(repairNonManifold, repairSelfIntersections);
    QWidget::setTabOrder(repairSelfIntersections, repairSmallElements);
    QWidget::setTabOrder(repairSmallElements, smallElementFaceThreshold);
    QWidget::setTabOrder(smallElementFaceThreshold, numSmallElementsDisplay);
    QWidget::setTabOrder(numSmallElementsDisplay, repairButton);
    // Connects slots named on_object_signal only. DetectIssues and RepairIssues do not follow that
    // pattern, so the constructor connects them by hand.
    QMetaObject::connectSlotsByName(rollup);
  }

  void Translate(QWidget* rollup) {
    rollup->setWindowTitle(Tr("Form"));
    detectButton->setText(Tr("Detect Problems"));
    label_2->setText(Tr("Degenerate Edges"));
    label_3->setText(Tr("Degenerate Faces"));
    repairHoles->setText(Tr("Holes"));
    repairNonManifold->setText(Tr("Non-Manifold"));
    repairSelfIntersections->setText(Tr("Self Intersection"));
    repairSmallElements->setTitle(Tr("Small Elements"));
    label->setText(Tr("Face Count:"));
    repairButton->setText(Tr("Repair Selected"));
  }

  // The order must match the `ids` array in RefreshDisplays, which pairs the two by position.
  std::array<QLineEdit*, 6> Displays() const {
    return {numDegenerateEdgesDisplay, numDegenerateFacesDisplay, numHolesDisplay,
            numNonManifoldDisplay,     numSelfIntersectionsDisplay, numSmallElementsDisplay};
  }

 private:
  template <typename W>
  static W* Named(QWidget* parent, const char* name) {
    auto* w = new W(parent);
    // The object name is more than a label: parameter binding looks widgets up by it, so renaming
    // one can detach its switch.
    w->setObjectName(QString::fromLatin1(name));
    return w;
  }
  // A count field takes the width its row leaves and never less than a
  // seven-digit count needs (an ignored width would lay it out at zero).
  static QLineEdit* Display(QWidget* parent, const char* name) {
    auto* edit = Named<QLineEdit>(parent, name);
    edit->setReadOnly(true);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(edit->sizePolicy().hasHeightForWidth());
    edit->setSizePolicy(policy);
    // Measured with the field's own font: with digits 6 pixels wide the minimum is 7 * 6 + 12 = 54
    // pixels.
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
    return edit;
  }
};

// No block is attached yet, so this first Refresh only disables the repair button and blanks the
// fields.
MeshCleanerRollup::MeshCleanerRollup() : OrbSDK::QOrbParamBlockWidget(nullptr), _form(std::make_unique<Form>()) {
  _form->Setup(this);
  connect(_form->detectButton, &QPushButton::clicked, this, &MeshCleanerRollup::DetectIssues);
  connect(_form->repairButton, &QPushButton::clicked, this, &MeshCleanerRollup::RepairIssues);
  Refresh();
  // The casts give the list one element type. Hiding both widgets of the self-intersection row
  // lets the form layout close the gap.
  for (QWidget* w : {static_cast<QWidget*>(_form->repairSelfIntersections),
                     static_cast<QWidget*>(_form->numSelfIntersectionsDisplay),
                     static_cast<QWidget*>(_form->repairSmallElements)})
    w->hide();
}

// Defined here because unique_ptr needs the complete Form type to delete it, and the header only
// declares it.
MeshCleanerRollup::~MeshCleanerRollup() = default;

// The cast yields null for a null owner or another class, and the buttons then do nothing. Owner
// and block are kept as plain pointers that are not owned, and the block is used even when the
// owner is rejected.
void MeshCleanerRollup::AttachOwner(ReferenceMaker* owner, IParamBlock2* pblock) {
  _owner = dynamic_cast<MeshCleaner*>(owner);
  _block = pblock;
  Refresh();
}

// The time is ignored: the counts and switches are read at time 0.
void MeshCleanerRollup::RefreshAll(TimeValue) { Refresh(); }

void MeshCleanerRollup::Refresh() {
  bool enable = false;
  if (_block != nullptr) {
    const auto get = [this](ParamID id) { return _block->GetInt(id, 0); };
    // Degenerate edges and faces have no switch, so either count is enough. With 3 holes and the
    // hole switch off the result stays false; 2 non-manifold findings with their switch on make it
    // true.
    enable = get(kNumDegenerateEdges) + get(kNumDegenerateFaces) > 0 ||
             (get(kNumHoles) > 0 && get(kRepairHoles) != 0) ||
             (get(kNumNonManifold) > 0 && get(kRepairNonManifold) != 0) ||
             (get(kNumSelfIntersections) > 0 && get(kRepairSelfIntersections) != 0) ||
             (get(kNumSmallElements) > 0 && get(kRepairSmallElements) != 0);
  }
  _form->repairButton->setEnabled(enable);
  RefreshDisplays();
}

void MeshCleanerRollup::RefreshDisplays() {
  // The null test comes first, and `show` then also guards the block reads in the loop below.
  const bool show = _block != nullptr && _block->GetInt(kValidationRan, 0) != 0;
  const ParamID ids[] = {kNumDegenerateEdges, kNumDegenerateFaces,   kNumHoles,
                         kNumNonManifold,     kNumSelfIntersections, kNumSmallElements};
  int k = 0;
  for (QLineEdit* display : _form->Displays()) {
    // A blank field means no validation has run, which keeps it distinct from a found count of 0.
    display->setText(show ? QString::asprintf("%d", _block->GetInt(ids[k], 0)) : QString());
    ++k;
  }
}

// Does not refresh by itself; new counts appear with the next Refresh or RefreshAll.
void MeshCleanerRollup::DetectIssues() {
  if (_owner != nullptr) _owner->ValidateMesh();
}

void MeshCleanerRollup::RepairIssues() {
  if (_owner != nullptr) _owner->RepairMesh();
}
