/*
 * Gives the two command objects their class identity and cloning, and carries out the reset. A
 * clone is a new helper passed through BaseClone with the caller's remap, so the copying follows
 * the host's reference remapping.
 */
#include "retopology_helpers.h"
#include "retopology_module.h"

#include "class_descriptors.h"

Class_ID ComputeRetopologyHelper::ClassID() { return kComputeRetopologyHelperClassID; }

void ComputeRetopologyHelper::GetClassName(MSTR& s, bool) const {
  s = RetopologyClassName(kComputeHelperText, L"ComputeRetopologyHelper");
}

ReferenceTarget* ComputeRetopologyHelper::Clone(RemapDir& remap) {
  auto* copy = new ComputeRetopologyHelper;
  BaseClone(this, copy, remap);
  return copy;
}

Class_ID ResetMeshHelper::ClassID() { return kResetMeshHelperClassID; }

void ResetMeshHelper::GetClassName(MSTR& s, bool) const { s = RetopologyClassName(kResetHelperText, L"ResetMeshHelper"); }

ReferenceTarget* ResetMeshHelper::Clone(RemapDir& remap) {
  auto* copy = new ResetMeshHelper;
  BaseClone(this, copy, remap);
  return copy;
}

void ResetMeshHelper::ResetMesh(const std::vector<RetopologyComponentData*>& localData, MeshKind first,
                                bool throughHighest, int combinedCount) {
  for (RetopologyComponentData* d : localData) d->Invalidate(first, throughHighest, combinedCount);
  // Sent once, after every node's data is invalidated, so an evaluation it triggers does not find
  // meshes still waiting to be dropped.
  NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
}
