// Qt panels of the host: QOrbParamBlockWidget is the base of a plug-in's
// rollout; when the framework opens it (ClassDesc2::BeginEditParams) the
// child controls whose object names equal parameter internal names are
// bound to the block in both directions: QorbSpinBox / QSpinBox (int),
// QorbDoubleSpinBox / QDoubleSpinBox (float), QCheckBox and checkable
// QGroupBox (bool), QComboBox (the item whose user data equals the value).
// Thread safety: the Qt main thread only.
#pragma once

#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QWidget>

#include "orb_params.h"

namespace OrbSDK {

class ORBSDK_API QorbSpinBox : public QSpinBox {
  Q_OBJECT
 public:
  explicit QorbSpinBox(QWidget* parent = nullptr);
};

class ORBSDK_API QorbDoubleSpinBox : public QDoubleSpinBox {
  Q_OBJECT
 public:
  explicit QorbDoubleSpinBox(QWidget* parent = nullptr);
};

class ORBSDK_API QOrbParamBlockWidget : public QWidget {
  Q_OBJECT
 public:
  explicit QOrbParamBlockWidget(QWidget* parent = nullptr);
  ~QOrbParamBlockWidget() override;

  // Hands over the owner and its block (called by the rollout factory).
  virtual void AttachOwner(ReferenceMaker* owner, IParamBlock2* pblock) { (void)owner, (void)pblock; }
  // Whole-panel and single-parameter updates that the host requests.
  virtual void RefreshAll(TimeValue t) { (void)t; }
  virtual void RefreshParameter(TimeValue t, ParamID id, int tabIndex) { (void)t, (void)id, (void)tabIndex; }

  // Framework: binds the child controls to the block by object name, or
  // drops the binding (null).
  void BindParamBlock(IParamBlock2* pblock);
  IParamBlock2* BoundParamBlock() const { return _pblock; }
  // Number of controls bound by the last BindParamBlock.
  int BoundControlCount() const { return _bound; }

 private:
  void show_value(ParamID id);

  IParamBlock2* _pblock = nullptr;
  int _observer = 0;
  int _bound = 0;
};

// Creates the process's QApplication when there is none (offscreen when
// no display is available); answers whether widgets can be made.
ORBSDK_API bool EnsureQtApplication();

}  // namespace OrbSDK
