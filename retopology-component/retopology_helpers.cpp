#include "retopology_helpers.h"

#include <new>

#include "class_descriptors.h"

namespace {
constexpr int kComputeHelperText = 5;
constexpr int kResetHelperText = 6;
}  // namespace

Class_ID ComputeRetopologyHelper::ClassID() { return kComputeRetopologyHelperClassID; }

void ComputeRetopologyHelper::GetClassName(MSTR& s, bool) const {
  s = RetopologyClassName(kComputeHelperText, L"ComputeRetopologyHelper");
}

ReferenceTarget* ComputeRetopologyHelper::Clone(RemapDir& remap) {
  auto* copy = new ComputeRetopologyHelper;
  BaseClone(this, copy, remap);
  return copy;
}

void ComputeRetopologyHelper::ComputeRetopology(int& succeeded, int& total, int& seconds, RetopologyComponent&) {
  // The modifier has no element data yet: nothing runs.
  succeeded = 0;
  total = 0;
  seconds = 0;
}

Class_ID ResetMeshHelper::ClassID() { return kResetMeshHelperClassID; }

void ResetMeshHelper::GetClassName(MSTR& s, bool) const { s = RetopologyClassName(kResetHelperText, L"ResetMeshHelper"); }

ReferenceTarget* ResetMeshHelper::Clone(RemapDir& remap) {
  auto* copy = new ResetMeshHelper;
  BaseClone(this, copy, remap);
  return copy;
}

void ResetMeshHelper::ResetMesh(RetopologyComponent&) {
  NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
}
