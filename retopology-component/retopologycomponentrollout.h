// RetopologyComponentRollout: the retopology modifier's panel in the host's
// command panel. Its controls carry the internal names of the parameters of
// `retopologyParams` as object names, so the host's binding keeps each
// control and its parameter in step. On top of the binding it holds what
// the binding cannot know: the item values of the two choice boxes
// ("Kalvor" 0, "QuadriFlow" 2, "Instant Mesh" 1; "Original Mesh" 0,
// "Retopology Mesh" 2), the Compute and Reset buttons, the progress bar the
// compute loop advances, and the rules that enable, disable, show and hide
// controls from parameter values (UpdateControls). Texts go through Qt's
// translation in the context "RetopologyComponentRollout".
// Lifecycle: built without a parent and unattached; the modifier's rollout
// factory attaches it (AttachOwner); there is no detach. Unattached, the
// buttons and UpdateControls do nothing. The owner is not owned.
// Thread safety: the Qt main thread only.
#pragma once

#include <orb_qt.h>

#include <memory>

class RetopologyComponent;

class RetopologyComponentRollout : public OrbSDK::QOrbParamBlockWidget {
  Q_OBJECT
 public:
  RetopologyComponentRollout();
  ~RetopologyComponentRollout() override;

  // Stores the owner (a RetopologyComponent, else none) and runs
  // UpdateControls; the block is not kept (the owner's block 0 is read).
  void AttachOwner(ReferenceMaker* owner, IParamBlock2* pblock) override;
  // The host's whole-panel and single-parameter updates change nothing.
  void RefreshAll(TimeValue t) override;
  void RefreshParameter(TimeValue t, ParamID id, int tabIndex) override;

  // Applies the enabling and visibility rules to the owner's current
  // parameter values, sets the bar to 0 and hides the suppressed controls.
  // Reads parameters, never writes one.
  void UpdateControls();
  // Hides the controls the panel never shows and removes "Remeshed Mesh"
  // from the display box while it still holds three items.
  void HideSuppressedControls();
  // Sets the progress bar to percent clamped to 0..100.
  void SetProgress(int percent);

  RetopologyComponent* Owner() const { return owner; }

 public Q_SLOTS:
  void ComputeRetopology();
  void ResetMesh();

 private:
  struct Form;
  RetopologyComponent* owner = nullptr;
  std::unique_ptr<Form> form;
};
