// Qt side of the framework: parameter-bound panels and the opening and
// closing of plug-in rollouts by class descriptors.
#include <QApplication>
#include <QFont>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QSignalBlocker>

#include <cstdlib>

#include "orb_classdesc.h"
#include "orb_core.h"
#include "orb_qt.h"

namespace OrbSDK {

// Without keyboard tracking the value is reported when typing is finished, so half-typed numbers
// do not reach the parameter block.
QorbSpinBox::QorbSpinBox(QWidget* parent) : QSpinBox(parent) { setKeyboardTracking(false); }
QorbDoubleSpinBox::QorbDoubleSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {
  setKeyboardTracking(false);
  setDecimals(3);
}

QOrbParamBlockWidget::QOrbParamBlockWidget(QWidget* parent) : QWidget(parent) {}

// The observer registered in the block captures this panel, so it must be removed before the panel
// goes. The block therefore has to be alive at this point.
QOrbParamBlockWidget::~QOrbParamBlockWidget() { BindParamBlock(nullptr); }

namespace {
bool is_bool(ParamType2 t) { return t == TYPE_BOOL || t == TYPE_bool || t == TYPE_BOOLEAN; }
}  // namespace

// Widgets are found by object name, which must equal the parameter's int_name. Several widgets may
// show the same parameter.
void QOrbParamBlockWidget::show_value(ParamID id) {
  if (_pblock == nullptr) return;
  const ParamDef* def = _pblock->GetDesc()->GetParamDef(id);
  if (def == nullptr) return;
  const QString name = QString::fromStdWString(def->int_name);
  const TimeValue t = GetCOREInterface()->GetTime();
  for (QWidget* w : findChildren<QWidget*>(name)) {
    // Setting a widget would otherwise emit its change signal and write the shown value, perhaps
    // rounded by the widget, back into the block.
    const QSignalBlocker block(w);
    if (auto* dsb = qobject_cast<QDoubleSpinBox*>(w)) {
      dsb->setValue(_pblock->GetFloat(id, t));
    } else if (auto* sb = qobject_cast<QSpinBox*>(w)) {
      sb->setValue(_pblock->GetInt(id, t));
    } else if (auto* cb = qobject_cast<QCheckBox*>(w)) {
      cb->setChecked(_pblock->GetInt(id, t) != 0);
    } else if (auto* gb = qobject_cast<QGroupBox*>(w)) {
      if (gb->isCheckable()) gb->setChecked(_pblock->GetInt(id, t) != 0);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      // The parameter holds the item's data, not its row. A value without an item leaves the
      // present choice standing.
      const int at = combo->findData(_pblock->GetInt(id, t));
      if (at >= 0) combo->setCurrentIndex(at);
    }
  }
}

// Releases the old block, connects the widgets to the new one and then observes it. An edit goes
// from the widget to SetValue, which calls the observer, which refreshes the widgets of that name
// with their signals blocked, so the circle ends there. Null just unbinds.
void QOrbParamBlockWidget::BindParamBlock(IParamBlock2* pblock) {
  if (_pblock != nullptr) {
    _pblock->RemoveObserver(_observer);
    // Cuts the connections to this panel only; those to other receivers stay. Without it, binding
    // twice would set each value twice.
    for (QWidget* w : findChildren<QWidget*>()) w->disconnect(this);
  }
  _pblock = pblock;
  _bound = 0;
  if (pblock == nullptr) return;
  ParamBlockDesc2* desc = pblock->GetDesc();
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef& def = *desc->GetParamDefByIndex(i);
    const ParamID id = def.id;
    const QString name = QString::fromStdWString(def.int_name);
    for (QWidget* w : findChildren<QWidget*>(name)) {
      // The id is captured by value because the loop moves on, while _pblock is read when the
      // signal arrives.
      auto set = [this, id](double v) {
        if (_pblock != nullptr) _pblock->SetValue(id, GetCOREInterface()->GetTime(), float(v));
      };
      auto set_int = [this, id](int v) {
        if (_pblock != nullptr) _pblock->SetValue(id, GetCOREInterface()->GetTime(), v);
      };
      if (auto* dsb = qobject_cast<QDoubleSpinBox*>(w)) {
        // The range is set before connecting, because a new range can move the widget's value and
        // that must not reach the block.
        if (def.has_range) dsb->setRange(def.range_low, def.range_high);
        connect(dsb, qOverload<double>(&QDoubleSpinBox::valueChanged), this, set);
      } else if (auto* sb = qobject_cast<QSpinBox*>(w)) {
        if (def.has_range) sb->setRange(int(def.range_low), int(def.range_high));
        connect(sb, qOverload<int>(&QSpinBox::valueChanged), this, set_int);
      } else if (auto* cb = qobject_cast<QCheckBox*>(w)) {
        connect(cb, &QCheckBox::toggled, this, [set_int](bool on) { set_int(on ? 1 : 0); });
      } else if (auto* gb = qobject_cast<QGroupBox*>(w)) {
        // A group box may carry the name as a mere frame, so it is bound only if it can be checked
        // and the parameter is a boolean.
        if (!gb->isCheckable() || !is_bool(def.type)) continue;
        connect(gb, &QGroupBox::toggled, this, [set_int](bool on) { set_int(on ? 1 : 0); });
      } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, [combo, set_int](int index) {
          // An index of -1 means that nothing is chosen, and there is no item data to store.
          if (index >= 0) set_int(combo->itemData(index).toInt());
        });
      } else {
        continue;
      }
      ++_bound;
    }
    show_value(id);
  }
  // Called for a change from any source, so an undo or a script updates the widgets just as an
  // edit in the panel does.
  _observer = pblock->AddObserver([this](ParamID id) {
    show_value(id);
    RefreshParameter(GetCOREInterface()->GetTime(), id, 0);
  });
}

bool EnsureQtApplication() {
  // Widgets need a QApplication. If the process already has an application object of a plainer
  // kind, the answer is false, since a second one cannot be created beside it.
  if (QApplication::instance() != nullptr) return qobject_cast<QApplication*>(QApplication::instance()) != nullptr;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // These are static because QApplication keeps referring to argc and argv for as long as it
  // lives.
  static int argc = 1;
  static char name[] = "orbhost";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  // The host's panels use the 8-point dialog font "MS Shell Dlg 2"; this
  // machine has no such face, so a narrow one of the same size stands in
  // (a wider fallback would cut labels the panels' layouts were made for).
  QFont::insertSubstitution(QStringLiteral("MS Shell Dlg 2"), QStringLiteral("DejaVu Sans Condensed"));
  QFont font = QApplication::font();
  font.setPointSize(8);
  QApplication::setFont(font);
  return app != nullptr;
}

}  // namespace OrbSDK

// For each block descriptor of the class, looks for the reference of obj that uses it, builds a
// widget for that block and adds it as a rollout page. Descriptors without a block or a widget are
// passed over.
void ClassDesc2::BeginEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG, Animatable*) {
  if (ip == nullptr || obj == nullptr || !OrbSDK::EnsureQtApplication()) return;
  for (ParamBlockDesc2* pbd : _blocks) {
    IParamBlock2* pb = nullptr;
    for (int i = 0; i < obj->NumRefs() && pb == nullptr; ++i) {
      auto* cand = dynamic_cast<IParamBlock2*>(obj->GetReference(i));
      if (cand != nullptr && cand->GetDesc() == pbd) pb = cand;
    }
    if (pb == nullptr) continue;
    MSTR title;
    int rollupFlags = 0, category = 4000;
    QWidget* w = CreateQtWidget(*obj, *pb, 0, title, rollupFlags, category);
    if (w == nullptr) continue;
    // Another kind of widget still gets its page, but has to connect itself to the block.
    if (auto* panel = qobject_cast<OrbSDK::QOrbParamBlockWidget*>(w)) panel->BindParamBlock(pb);
    ip->AddRollupPage(w, title.data(), DWORD(rollupFlags), DWORD(category));
    _open.push_back({obj, w});
  }
}

// Closes the panels opened for obj and keeps those of other owners, since one class descriptor may
// have several objects open.
void ClassDesc2::EndEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG, Animatable*) {
  std::vector<OpenPanel> keep;
  for (const OpenPanel& p : _open) {
    if (p.owner != obj) {
      keep.push_back(p);
      continue;
    }
    // The page is taken out of the interface before its widget is deleted. Deleting a parameter
    // panel also unbinds it, so the block must still exist here.
    if (ip != nullptr) ip->DeleteRollupPage(p.widget);
    delete p.widget;
  }
  _open = keep;
}
