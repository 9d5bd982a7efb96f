// The two command objects of the retopology modifier, held as its
// references 1 and 2. They carry no state of their own: they exist so that
// the commands can notify the modifier's dependents (which makes the host
// evaluate the modifier again) and so that the host can recreate them when
// a scene holding the modifier is loaded or cloned.
// Thread safety: main thread only.
#pragma once

#include <orb_refs.h>

class RetopologyComponent;

class ComputeRetopologyHelper : public ReferenceTarget {
 public:
  Class_ID ClassID() override;
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  void GetClassName(MSTR& s, bool localized = true) const override;
  ReferenceTarget* Clone(RemapDir& remap) override;

  // The compute command over every element of every node the modifier is
  // applied to. Outputs: elements that succeeded, elements of all nodes,
  // whole seconds of computation.
  void ComputeRetopology(int& succeeded, int& total, int& seconds, RetopologyComponent& modifier);
};

class ResetMeshHelper : public ReferenceTarget {
 public:
  Class_ID ClassID() override;
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  void GetClassName(MSTR& s, bool localized = true) const override;
  ReferenceTarget* Clone(RemapDir& remap) override;

  // Drops the computed meshes of every node and asks the host to evaluate
  // the modifier again, so that it shows its input.
  void ResetMesh(RetopologyComponent& modifier);
};
