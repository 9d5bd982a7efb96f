/*
 * Runs the utility panel that checks the mesh of one picked node, prints counted findings, marks
 * them in the viewports and repairs the mesh on request. One lazily created Vettra object, reached
 * through TheVettra, holds the node reference, the report text, the recorded marks and the flags
 * that enable repair. A pick or the Validate button leads to ValidateNode, which fills that state;
 * RepairNode acts only while it still fits the node and time. Reference messages and time changes
 * discard outdated results. The text and results live apart from the widgets, so most methods also
 * work with the panel closed and test the widget pointers first.
 */
#include "vettra_utility.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextCursor>
#include <QToolButton>
#include <QWidget>

#include <mutex>

#include <orb_util.h>

#include "orb_mnmesh.h"
#include "orb_trimesh.h"
#include "validation_model.h"
#include "validator_script.h"
#include "vettra_texts.h"

namespace {

constexpr int kNoNodeText = 7;
constexpr int kPageTitleText = 8;
constexpr int kRepairTimingText = 10;
constexpr int kValidateTimingText = 11;
constexpr int kRepairHeaderText = 12;
constexpr int kValidateHeaderText = 18;

WStr Tr(const char* text) { return WStr(QObject::tr(text).toStdWString()); }
// Qt puts n in place of %n and picks the plural form of the translation from it.
WStr TrCount(const char* text, int n) { return WStr(QObject::tr(text, "", n).toStdWString()); }

// The module text id formatted with one argument; an empty string when the
// language file lacks it.
template <typename Arg>
WStr Formatted(int id, Arg arg) {
  // The argument goes straight into printf, so the resource text must hold one conversion of the
  // matching type: a wide string for the two header texts, which get the node's name, and a double
  // for the two timing texts.
  const wchar_t* format = LoadResourceText(id);
  WStr s;
  if (format != nullptr) s.printf(format, arg);
  return s;
}

// The panel has no settings: the checks of every report are fixed and its
// limits fit the model (ModelRelativeThresholds).
ValidationOptions PanelOptions(const NodeMesh& m) {
  // ValidateNode and RepairNode both build their options here from the mesh as it is at that
  // moment. By the documented limits, a diagonal of 100 gives a distance of 0.0001 and an area of
  // 0.001; a diagonal of 10 gives 0.00001 for both, since the area shrinks with the square.
  const ModelThresholds limits = ModelRelativeThresholds(MeshDiagonal(m));
  ValidationOptions o;
  o.checkIsolatedVertices = true;
  o.checkCoincidentFaceVertices = true;
  o.coincidentOverlapThreshold = limits.coincidentOverlap;
  o.checkIfManifold = true;
  o.checkSmallFaces = true;
  o.smallFaceAreaThreshold = limits.smallFaceArea;
  o.skipCoplanarPairs = true;
  o.checkSelfIntersections = false;
  o.selfIntersectionRelTol = -0.005;
  o.selfIntersectionCoplanarityRelTol = 0.001;
  // Three points always lie in one plane, so the check makes sense only for polygon faces.
  o.checkNonPlanarFaces = m.poly != nullptr;
  o.nonPlanarThreshold = 20.0;
  return o;
}

// One report line: the findings whose type lies in lo..hi are summed, and text is the translatable
// source that takes the sum as %n.
struct CountLine {
  int lo, hi;  // error types counted, inclusive
  const char* text;
};
// The table order is the order of the lines in the report. The first row merges a whole range, so
// findings of type 256 and 300 count as 2 on one line; a type outside all the rows adds no line.
const CountLine kCountLines[] = {
    {256, 511, QT_TR_NOOP("Mesh contains %n invalid channel(s)!\n")},
    {512, 512, QT_TR_NOOP("Mesh contains %n invalid vertice(s)!\n")},
    {768, 768, QT_TR_NOOP("Mesh contains %n face(s) with duplicate vertex indices!\n")},
    {769, 769, QT_TR_NOOP("Mesh contains %n face(s) with invalid vertex indices!\n")},
    {770, 770, QT_TR_NOOP("Mesh contains %n face(s) with coincident vertices!\n")},
    {1024, 1024, QT_TR_NOOP("Mesh contains %n isolated vertice(s)!\n")},
    {513, 513, QT_TR_NOOP("Mesh contains %n non-manifold vertice(s)!\n")},
    {1025, 1025, QT_TR_NOOP("Mesh contains %n non-manifold edge(s)!\n")},
    {771, 771, QT_TR_NOOP("Mesh contains %n non-planar face(s)!\n")},
    {774, 774, QT_TR_NOOP("Mesh contains %n small face(s)!\n")},
};

// QT_TR_NOOP only marks the text for translation; the lookup happens in Tr each time the notice is
// printed.
const char kModifierNotice[] = QT_TR_NOOP(
    "Mesh repair is disabled for modified objects. If you would like to repair the identified defects, please "
    "collapse the modifier stack for the selected node.\n");
const char kNotConvertible[] = QT_TR_NOOP("Could not convert object into a TriObject or PolyObject\n");

constexpr int kPickUndoText = 6;

// The undo record of a pick: undo and redo only set the node. It holds
// the two nodes by reference, so a node deleted since is restored as none.
class ValidatePickRestore : public RestoreObj {
 public:
  // Either node may be null: the first pick has no node before it.
  ValidatePickRestore(INode* before, INode* after) {
    _before.SetRef(before);
    _after.SetRef(after);
  }
  // SetNode drops the results, so after an undo or redo the node has to be validated again before
  // it can be repaired.
  void Restore(int) override { TheVettra()->SetNode(static_cast<INode*>(_before.GetRef())); }
  void Redo() override { TheVettra()->SetNode(static_cast<INode*>(_after.GetRef())); }
  MSTR Description() override { return MSTR(L"ValidatePickRestore"); }

 private:
  SingleRefMaker _before;
  SingleRefMaker _after;
};

// The outline of a face and the point of a vertex of the mesh, skipping
// indices the mesh does not hold (the findings may name them). Findings of
// the whole mesh (isolated vertices, non-manifold edges) carry no index and
// show nothing.
bool FaceOutline(const NodeMesh& m, int face, std::vector<Point3>& out) {
  // The caller reuses one buffer for many faces, so it is emptied first. On a false return it may
  // hold the corners read so far and must not be used.
  out.clear();
  if (m.tri != nullptr) {
    if (face < 0 || face >= m.tri->numFaces) return false;
    for (int c = 0; c < 3; ++c) {
      const int v = static_cast<int>(m.tri->faces[face].getVert(c));
      // One bad corner drops the whole face, as an outline without it would show a wrong shape.
      if (v < 0 || v >= m.tri->numVerts) return false;
      out.push_back(m.tri->verts[v]);
    }
  } else if (m.poly != nullptr) {
    if (face < 0 || face >= m.poly->numf) return false;
    const MNFace* f = m.poly->F(face);
    for (int c = 0; c < f->deg; ++c) {
      const int v = f->vtx[c];
      if (v < 0 || v >= m.poly->numv) return false;
      out.push_back(m.poly->V(v)->p);
    }
  }
  // Also false when neither mesh is set or the face has no corners, so each recorded outline has
  // at least one point.
  return !out.empty();
}

// Leaves out untouched when it answers false, so callers must test the result before they use the
// point.
bool VertexPoint(const NodeMesh& m, int vertex, Point3& out) {
  if (m.tri != nullptr && vertex >= 0 && vertex < m.tri->numVerts) out = m.tri->verts[vertex];
  else if (m.poly != nullptr && vertex >= 0 && vertex < m.poly->numv) out = m.poly->V(vertex)->p;
  else return false;
  return true;
}

// Copies coordinates rather than indices, so drawing later does not read the mesh again. The
// points stay in the object's own space; Display applies the node's transform. A vertex named by
// two findings is recorded twice.
void RecordDisplay(const NodeMesh& m, const ValidationResultList& results, ValidationDisplayData& display) {
  display.Clear();
  std::vector<Point3> outline;
  Point3 p;
  for (const ValidationResult& r : results) {
    for (int face : r.faceIndex)
      if (FaceOutline(m, face, outline)) display.faceOutlines.push_back(outline);
    if (VertexPoint(m, r.vertexIndex, p)) display.points.push_back(p);
  }
}

// Accepts nodes convertible to a triangle object; a pick takes the node and
// validates it at once. A pick without a hit is refused and the mode stays.
class MeshNodePickItem : public PickModeCallback, public PickNodeCallback {
 public:
  bool HitTest(IObjParam* ip, HWND, ViewExp* vpt, IPoint2, int) override {
    (void)ip;
    return vpt != nullptr && vpt->GetClosestHit() != nullptr && Filter(vpt->GetClosestHit());
  }
  bool Pick(IObjParam* ip, ViewExp* vpt) override {
    INode* node = vpt != nullptr ? vpt->GetClosestHit() : nullptr;
    if (node == nullptr || !Filter(node)) return false;
    Vettra* v = TheVettra();
    theHold.Begin();
    // The record has to be made before SetNode below, because v->Node() must still answer the old
    // node.
    theHold.Put(new ValidatePickRestore(v->Node(), node));
    const wchar_t* label = LoadResourceText(kPickUndoText);
    theHold.Accept(label != nullptr ? label : L"");
    v->SetNode(node);
    // SetNode has just cleared the old report and marks, so the new report starts from an empty
    // state and ends by redrawing the views.
    v->ValidateNode(ip->GetTime());
    return true;
  }
  void EnterMode(IObjParam*) override { SetChecked(true); }
  void ExitMode(IObjParam*) override { SetChecked(false); }
  PickNodeCallback* GetFilter() override { return this; }
  bool Filter(INode* node) override {
    if (node == nullptr) return false;
    // Evaluated at the current time, so a node whose object changes type over time is judged by
    // what it is now. The test asks for convertibility, while GetNodeMesh converts nothing; an
    // accepted node can therefore still get the "Could not convert" line in its report.
    const ObjectState& os = node->EvalWorldState(GetCOREInterface()->GetTime());
    return os.obj != nullptr && os.obj->CanConvertToType(triObjectClassID);
  }
  void SetChecked(bool on);
};

// One shared instance: TogglePickMode hands its address to the host and EndEditParams compares
// against that address.
MeshNodePickItem thePickMode;

}  // namespace

Vettra::Vettra() = default;

// At module unload the text cache may be gone already: drop the node
// without touching the label.
Vettra::~Vettra() {
  ClearResults();
  _nodeRef.SetRef(nullptr);
}

// The base class handles the message first, so Node() below reads the reference as the base left
// it. On a deletion the results go before the label is updated; a rename touches only the label.
RefResult ValidatorNodeRefMaker::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget,
                                                  PartID& partID, RefMessage message, bool propagate) {
  const RefResult r = SingleRefMaker::NotifyRefChanged(changeInt, hTarget, partID, message, propagate);
  if (message == REFMSG_TARGET_DELETED) TheVettra()->NodeDeleted();
  if (message == REFMSG_TARGET_DELETED || message == REFMSG_NODE_NAMECHANGE) TheVettra()->UpdateNodeLabel();
  return r;
}

// The validated node is kept as a plain pointer beside the reference, so it must be dropped here
// before anything draws or compares with it.
void Vettra::NodeDeleted() {
  ClearResults();
  _repairBlocked = false;
}

void MeshNodePickItem::SetChecked(bool on) { TheVettra()->SetPickChecked(on); }

// Called when the mode is entered or left, so the button follows the real pick mode however it
// ended. setChecked does not emit clicked, so this cannot start TogglePickMode again.
void Vettra::SetPickChecked(bool on) {
  if (_targetNode != nullptr) _targetNode->setChecked(on);
}

void Vettra::TogglePickMode() {
  Interface* ip = GetCOREInterface();
  // The test is for the standard pick mode as such, not for thePickMode in particular; in that
  // mode the button switches to the move command instead of starting a pick.
  if (ip->GetCommandModeID() == CID_STDPICK)
    ip->SetStdCommandMode(CID_OBJMOVE);
  else
    ip->SetPickMode(&thePickMode);
}

void Vettra::BeginEditParams(Interface* ip, IUtil* iu) {
  _ip = ip;
  _iu = iu;
  // The panel is built anew each time the utility opens. The widgets below are its children and
  // are destroyed with it, so the members pointing to them are valid only until EndEditParams.
  _panel = new QWidget();
  QWidget* w = _panel;
  if (w->objectName().isEmpty()) w->setObjectName(QStringLiteral("VettraRollup"));
  w->resize(149, 395);
  auto* grid = new QGridLayout(w);
  grid->setObjectName(QStringLiteral("gridLayout"));
  _outputText = new QPlainTextEdit(w);
  _outputText->setObjectName(QStringLiteral("outputText"));
  _outputText->setReadOnly(true);
  _outputText->setAcceptDrops(false);
  _outputText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  grid->addWidget(_outputText, 0, 0, 1, 2);
  auto* row = new QHBoxLayout();
  row->setObjectName(QStringLiteral("horizontalLayout_2"));
  row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  _clearButton = new QToolButton(w);
  _clearButton->setObjectName(QStringLiteral("clearButton"));
  _clearButton->setCheckable(true);
  row->addWidget(_clearButton);
  grid->addLayout(row, 1, 0, 1, 1);
  _targetNode = new QPushButton(w);
  _targetNode->setObjectName(QStringLiteral("targetNode"));
  _targetNode->setCheckable(true);
  grid->addWidget(_targetNode, 2, 0, 1, 2);
  _validateButton = new QPushButton(w);
  _validateButton->setObjectName(QStringLiteral("validateButton"));
  grid->addWidget(_validateButton, 3, 0, 1, 2);
  _repairMeshButton = new QPushButton(w);
  _repairMeshButton->setObjectName(QStringLiteral("repairMeshButton"));
  _repairMeshButton->setCheckable(true);
  grid->addWidget(_repairMeshButton, 4, 0, 1, 2);
  w->setWindowTitle(QCoreApplication::translate("VettraRollup", "Form"));
  _clearButton->setText(QCoreApplication::translate("VettraRollup", "Clear"));
  _targetNode->setText(QCoreApplication::translate("VettraRollup", "Pick Node"));
  _validateButton->setText(QCoreApplication::translate("VettraRollup", "Validate"));
  _repairMeshButton->setText(QCoreApplication::translate("VettraRollup", "Repair Mesh"));
  // Connects by object name, so the names have to be set before this call. The handlers of the
  // buttons are connected explicitly below.
  QMetaObject::connectSlotsByName(w);

  SetRepairEnabled();
  QObject::connect(_clearButton, &QAbstractButton::clicked, this, [this] { ClearOutput(); });
  QObject::connect(_targetNode, &QAbstractButton::clicked, this, [this] { TogglePickMode(); });
  QObject::connect(_validateButton, &QAbstractButton::clicked, this,
                   [this] { ValidateNode(GetCOREInterface()->GetTime()); });
  QObject::connect(_repairMeshButton, &QAbstractButton::clicked, this, [this] {
    RepairNode(GetCOREInterface()->GetTime());
    // The button is checkable, so a click leaves it pressed while the repair runs and it is
    // released here. The pointer is tested again because EndEditParams may have cleared it in the
    // meantime.
    if (_repairMeshButton != nullptr) _repairMeshButton->setChecked(false);
  });
  // Replaces the "Pick Node" caption with the node's name or the no-node text. RefreshOutput then
  // shows the text kept from an earlier opening of the panel.
  UpdateNodeLabel();
  RefreshOutput();
  const wchar_t* title = LoadResourceText(kPageTitleText);
  ip->AddRollupPage(w, title != nullptr ? title : L"", 0, 4000);
  // These two registrations must be matched by the calls in EndEditParams, as the host keeps
  // pointers to this object and its callback.
  ip->RegisterTimeChangeCallback(this);
  ip->RegisterViewportDisplayCallback(false, &_displayCallback);
}

void MVDisplayCallback::Display(TimeValue t, ViewExp* vpt, int) {
  const ValidationDisplayData& d = _owner->DisplayData();
  INode* node = _owner->ValidatedNode();
  // Nothing is drawn before a validation or after ClearResults, since the validated node is null
  // then.
  if (vpt == nullptr || node == nullptr || (d.faceOutlines.empty() && d.points.empty())) return;
  if (!vpt->IsAlive()) return;
  GraphicsWindow* gw = vpt->getGW();
  // The window's limits are saved here and put back at the end, so that the change does not leak
  // into whatever is drawn next.
  const DWORD limits = gw->getRndLimits();
  gw->setRndLimits(limits | 0x20);
  gw->setTransform(node->GetObjectTM(t));
  gw->setColor(LINE_COLOR, 1.0f, 0.0f, 0.0f);
  for (const auto& outline : d.faceOutlines)
    gw->polyline(static_cast<int>(outline.size()), outline.data(), nullptr, 1, nullptr);
  gw->setColor(MARKER_COLOR, 1.0f, 1.0f, 0.0f);
  for (const Point3& p : d.points) gw->marker(&p, BIG_BOX_MRKR);
  gw->setRndLimits(limits);
}

// The eight corners of the display box under the node's transform, grown
// by 8 pixels; empty when the viewport is gone or every corner lies beyond
// one window edge.
void MVDisplayCallback::GetViewportRect(TimeValue t, ViewExp* vpt, Rect* rect) {
  if (rect == nullptr) return;
  if (vpt == nullptr || !vpt->IsAlive()) {
    *rect = Rect{};
    return;
  }
  INode* node = _owner->Node();
  if (node == nullptr) return;
  Point3 lo, hi;
  if (!_owner->DisplayBox(lo, hi)) {
    *rect = Rect{};
    return;
  }
  GraphicsWindow* gw = vpt->getGW();
  // With an identity transform set, transPoint takes world points; the node's transform is applied
  // to each corner by hand below.
  gw->setTransform(Matrix3());
  const Matrix3 tm = node->GetObjectTM(t);
  // Starts with every bit set so that the first corner's flags survive the AND. Eight corners
  // flagged 1 leave 1, and the box is out of view; four flagged 1 and four flagged 2 leave 0, and
  // the box is kept because it may cross the window.
  DWORD common = ~DWORD{0};
  Rect r;
  bool first = true;
  for (int i = 0; i < 8; ++i) {
    // The three low bits of i choose the low or high side per axis: i = 5 (binary 101) gives hi.x,
    // lo.y, hi.z.
    const Point3 corner((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
    const Point3 world = tm.PointTransform(corner);
    IPoint3 s;
    common &= gw->transPoint(&world, &s);
    // The first corner seeds all four edges; starting from zero would stretch the rectangle to the
    // window's origin.
    if (first) {
      r.left = r.right = s.x;
      r.top = r.bottom = s.y;
      first = false;
    } else {
      r.left = std::min<long>(r.left, s.x);
      r.right = std::max<long>(r.right, s.x);
      r.top = std::min<long>(r.top, s.y);
      r.bottom = std::max<long>(r.bottom, s.y);
    }
  }
  if (common != 0) {
    *rect = Rect{};
    return;
  }
  // Without the margin a single point would give a rectangle of no size; a point at (100, 50)
  // becomes 92..108 by 42..58.
  r.left -= 8;
  r.top -= 8;
  r.right += 8;
  r.bottom += 8;
  *rect = r;
}

// The cast picks the base the host expects. Vettra is a UtilityObj as well, so its bases need not
// share one address.
BaseInterface* Vettra::GetInterface(Interface_ID id) {
  return id == kVettraUtilityInterfaceID ? static_cast<FPInterfaceDesc*>(this) : nullptr;
}

// Cached until the display lists change (a node change or a validation).
bool Vettra::DisplayBox(Point3& lo, Point3& hi) {
  // Code that changes _display must reset _boxValid, as ClearResults and ValidateNode do, or the
  // old box is answered.
  if (!_boxValid) {
    _boxEmpty = true;
    const auto add = [this](const Point3& p) {
      // The first point sets both corners, so the box does not depend on values left from an
      // earlier one.
      if (_boxEmpty) {
        _boxMin = _boxMax = p;
        _boxEmpty = false;
        return;
      }
      _boxMin = Point3(std::min(_boxMin.x, p.x), std::min(_boxMin.y, p.y), std::min(_boxMin.z, p.z));
      _boxMax = Point3(std::max(_boxMax.x, p.x), std::max(_boxMax.y, p.y), std::max(_boxMax.z, p.z));
    };
    for (const auto& outline : _display.faceOutlines)
      for (const Point3& p : outline) add(p);
    for (const Point3& p : _display.points) add(p);
    _boxValid = true;
  }
  // Filled in even when there are no points; the values mean something only when the result is
  // true.
  lo = _boxMin;
  hi = _boxMax;
  return !_boxEmpty;
}

void Vettra::EndEditParams(Interface* ip, IUtil*) {
  ip->UnRegisterTimeChangeCallback(this);
  ip->UnRegisterViewportDisplayCallback(false, &_displayCallback);
  QWidget* w = _panel;
  // All pointers are cleared before the page is deleted, because the widgets go with it. Later
  // calls, such as SetPickChecked when the pick mode ends below, then find null and do nothing.
  _panel = nullptr;
  _outputText = nullptr;
  _validateButton = _repairMeshButton = _targetNode = nullptr;
  _clearButton = nullptr;
  _ip = nullptr;
  _iu = nullptr;
  // The page owns the widget from here.
  ip->DeleteRollupPage(w);
  if (ip->GetPickMode() == &thePickMode) ip->ClearPickMode();
}

void Vettra::SetRepairEnabled() {
  // Has to be called after each change of _resultsPresent or _repairBlocked; the button does not
  // follow the flags by itself. Repair needs a report and a node without a modifier block.
  if (_repairMeshButton != nullptr) _repairMeshButton->setEnabled(_resultsPresent && !_repairBlocked);
}

void Vettra::AppendLine(const WStr& text) {
  // The text grows even when the panel is closed. The counter tells ValidateNode whether a
  // separator is needed, and ClearOutput sets it back to 0.
  _output += text;
  RefreshOutput();
  ++_lineCount;
}

void Vettra::RefreshOutput() {
  if (_panel == nullptr) return;
  _outputText->clear();
  _outputText->setPlainText(QString::fromStdWString(_output.str()));
  _outputText->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
  // repaint draws at once instead of waiting for the event loop, which does not run during a long
  // check; the header thus shows before the work is done.
  _outputText->repaint();
  _clearButton->setEnabled(_output.Length() > 0);
  _clearButton->repaint();
}

void Vettra::UpdateNodeLabel() {
  const wchar_t* label = Node() != nullptr ? Node()->GetName() : LoadResourceText(kNoNodeText);
  // Text about a node that is gone is dropped. This comes before the panel test because the text
  // outlives the panel.
  if (Node() == nullptr && _output.Length() > 0) {
    _output = WStr();
    RefreshOutput();
  }
  // The remaining lines touch widgets, which exist only while the panel is open.
  if (_panel == nullptr) return;
  _targetNode->setText(QString::fromWCharArray(label != nullptr ? label : L""));
  _validateButton->setEnabled(Node() != nullptr);
}

// Forgets what was found but leaves the report text and _repairBlocked to the caller. It redraws
// no view, so a caller that wants the marks gone at once has to do that, as TimeChanged does.
void Vettra::ClearResults() {
  _validatedNode = nullptr;
  _display.Clear();
  _boxValid = false;
  // No time lies in NEVER, so the interval test in RepairNode fails until the next validation.
  _validity = NEVER;
  _resultsPresent = false;
  SetRepairEnabled();
}

void Vettra::SetNode(INode* node) {
  // Compared before the reference changes, while Node() is still the old one. Setting the same
  // node again keeps its text but still drops its results.
  if (node != Node() && _output.Length() > 0) {
    _output = WStr();
    RefreshOutput();
  }
  ClearResults();
  _repairBlocked = false;
  _nodeRef.SetRef(node);
  UpdateNodeLabel();
  _resultsPresent = false;
  SetRepairEnabled();
}

void Vettra::ValidateNode(TimeValue t) {
  _repairBlocked = false;
  SetRepairEnabled();
  if (Node() == nullptr) return;
  // Separates this report from earlier lines; the first one after ClearOutput gets no separator.
  if (_lineCount != 0) AppendLine(L"-----\n");
  AppendLine(Formatted(kValidateHeaderText, Node()->GetName()));
  OrbSDK::PerformanceTools::Timer timer;
  timer.StartTimer();
  const NodeMesh m = GetNodeMesh(Node(), t);
  if (m.object == nullptr) return;
  ValidationResultList results;
  if (m.tri != nullptr || m.poly != nullptr) {
    bool ok = false;
    try {
      const ValidationOptions options = PanelOptions(m);
      ok = m.tri != nullptr ? options.ValidateTriMesh(*m.tri, results) : options.ValidatePolyMesh(*m.poly, results);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) AppendLine(Tr("Failed to validate mesh\n"));
  } else {
    AppendLine(Tr(kNotConvertible));
  }
  for (const CountLine& line : kCountLines) {
    int n = 0;
    for (const ValidationResult& r : results)
      if (r.errorType >= line.lo && r.errorType <= line.hi) ++n;
    if (n > 0) AppendLine(TrCount(line.text, n));
  }
  // With modifiers the evaluated mesh is the pipeline's copy, so a repair would not reach the
  // node's own object; the report stands but repair is blocked.
  _repairBlocked = HasModifiers(Node());
  if (_repairBlocked) AppendLine(Tr(kModifierNotice));
  // The timer's value is divided as a double to keep the fraction: 1500 prints from 1.5.
  AppendLine(Formatted(kValidateTimingText, timer.EndTimer() / 1000.0));
  _resultsPresent = true;
  SetRepairEnabled();
  if (_outputText != nullptr) _outputText->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
  // These fields tie the results to this node and to the interval in which its object stays
  // unchanged. RepairNode and TimeChanged check against them.
  _validatedNode = Node();
  _validity = m.object->ObjectValidity(t);
  RecordDisplay(m, results, _display);
  // The marks are new, so the cached box must be rebuilt; both have to be in place before the
  // views are redrawn.
  _boxValid = false;
  GetCOREInterface()->RedrawViews(t);
}

void Vettra::RepairNode(TimeValue t) {
  if (_repairBlocked || !_resultsPresent) return;
  // The report must be about this very node and hold at this time. With a validity of 0..100, a
  // repair asked for at 120 does nothing and prints nothing.
  if (Node() == nullptr || Node() != _validatedNode || !_validity.InInterval(t)) return;
  // A modifier added since the report would make the repair change the
  // pipeline's copy: check again.
  if (HasModifiers(Node())) {
    _repairBlocked = true;
    SetRepairEnabled();
    AppendLine(Tr(kModifierNotice));
    return;
  }
  AppendLine(Formatted(kRepairHeaderText, Node()->GetName()));
  OrbSDK::PerformanceTools::Timer timer;
  timer.StartTimer();
  const NodeMesh m = GetNodeMesh(Node(), t);
  if (m.object == nullptr) return;
  if (m.tri != nullptr || m.poly != nullptr) {
    ValidationResultList results;
    bool ok = false;
    std::wstring refused;
    try {
      const ValidationOptions options = PanelOptions(m);
      // Must be constructed before the repair, since it copies the mesh as it is then. It gets the
      // same options, so its judgement uses the thresholds of the repair.
      GuardedRepair guard(m, options);
      ok = m.tri != nullptr ? options.RepairTriMesh(*m.tri, results) : options.RepairPolyMesh(*m.poly, results);
      // Finish is asked only after a repair that reported success. A text in refused means the
      // mesh has been put back, and it is printed as the reason.
      if (ok) refused = guard.Finish();
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) AppendLine(Tr("Failed to repair mesh\n"));
    if (!refused.empty()) AppendLine(WStr(refused + L"\n"));
    // Dependents of the object drop what they cached of the old mesh.
    m.object->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  } else {
    AppendLine(Tr(kNotConvertible));
  }
  AppendLine(Formatted(kRepairTimingText, timer.EndTimer() / 1000.0));
}

// Empties the report and withdraws the permission to repair, so a new validation is needed first.
// The picked node stays.
void Vettra::ClearOutput() {
  _output = WStr();
  RefreshOutput();
  _lineCount = 0;
  _resultsPresent = false;
  _repairBlocked = false;
  if (_clearButton != nullptr) _clearButton->setChecked(false);
  SetRepairEnabled();
}

void Vettra::TimeChanged(TimeValue t) {
  if (_panel == nullptr || Node() == nullptr || !_resultsPresent) return;
  const ObjectState& os = Node()->EvalWorldState(t);
  const Interval iv = os.obj != nullptr ? os.obj->ObjectValidity(t) : NEVER;
  const Interval& rec = _validity;
  // Two intervals overlap when either one contains an end of the other; four tests also cover one
  // lying wholly inside the other. For 0..100 and 50..200 the start 50 lies in the first, so the
  // results stay; for 0..100 and 150..200 no test holds and they are dropped.
  const bool overlap = !iv.Empty() && !rec.Empty() &&
                       (iv.InInterval(rec.Start()) || iv.InInterval(rec.End()) || rec.InInterval(iv.Start()) ||
                        rec.InInterval(iv.End()));
  if (overlap) return;
  // Cleared before the redraw so that Display finds no marks. It also resets _resultsPresent, so
  // further time changes return early and the notice appears once per report.
  ClearResults();
  GetCOREInterface()->ForceCompleteRedraw(false);
  AppendLine(Tr("*** Mesh has changed ***\n"));
}

// ---- class descriptor ----

namespace {

// The fallback is returned as given, so it must outlive the caller's use; the calls here pass
// string literals.
const wchar_t* TextOr(int id, const wchar_t* fallback) {
  const wchar_t* text = LoadResourceText(id);
  return text != nullptr ? text : fallback;
}

class VettraClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  // Answers the one shared object each time instead of a new one. The result is a void pointer, so
  // it must be cast to UtilityObj first to carry the address of that base.
  void* Create(bool) override { return static_cast<UtilityObj*>(TheVettra()); }
  // Without the language file the host still gets names to show.
  const wchar_t* ClassName() override { return TextOr(3, L"Vettra"); }
  const wchar_t* NonLocalizedClassName() override { return L"Vettra"; }
  SClass_ID SuperClassID() override { return UTILITY_CLASS_ID; }
  Class_ID ClassID() override { return kVettraClassID; }
  const wchar_t* Category() override { return TextOr(2, L""); }
  const wchar_t* InternalName() override { return L"Vettra"; }
  HINSTANCE HInstance() override { return VettraModuleHandle(); }
};

VettraClassDesc theVettraDesc;
std::once_flag theVettraOnce;
Vettra* theVettra = nullptr;

// Drops the utility at module unload, after it let go of its node.
struct VettraOwner {
  // Deleting null does nothing, so a session that never opened the utility needs no test.
  ~VettraOwner() { delete theVettra; }
} theVettraOwner;

}  // namespace

Vettra* TheVettra() {
  // Created on first use, not at module load. The constructor must not call TheVettra, directly or
  // through a callback, because call_once would then wait for itself.
  std::call_once(theVettraOnce, [] { theVettra = new Vettra(); });
  return theVettra;
}

ClassDesc2* GetVettraDesc() { return &theVettraDesc; }
