// MeshCleanerRollup: the MeshCleaner's rollout in the command panel. It
// shows the finding counts of `meshCleanerParams` (empty until a validation
// ran), offers the repair switches bound to the block by object name, and
// runs the modifier's validation ("Detect Problems") and repair ("Repair
// Selected"). The holes, self-intersection and small-element rows exist but
// are hidden. Texts go through Qt translation in the context
// "MeshCleanerRollup".
// The repair button is enabled when degenerate edges or faces were found,
// or another count is positive with its repair switch on.
// Thread safety: the Qt main thread only.
#pragma once

#include <memory>

#include <orb_qt.h>

class MeshCleaner;
class QCheckBox;
class QFormLayout;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class MeshCleanerRollup : public OrbSDK::QOrbParamBlockWidget {
  Q_OBJECT
 public:
  MeshCleanerRollup();
  ~MeshCleanerRollup() override;

  // The set-block operation: stores the owner (a MeshCleaner, else none)
  // and the block, then refreshes.
  void AttachOwner(ReferenceMaker* owner, IParamBlock2* pblock) override;
  void RefreshAll(TimeValue t) override;

  // Repair button state, then the displays.
  void Refresh();
  // The six count displays.
  void RefreshDisplays();

 public slots:
  void DetectIssues();
  void RepairIssues();

 private:
  struct Form;
  std::unique_ptr<Form> _form;
  MeshCleaner* _owner = nullptr;
  IParamBlock2* _block = nullptr;
};
