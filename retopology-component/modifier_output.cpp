/*
 * Chooses which combined mesh leaves the modifier and copies it over the object's mesh, unless
 * that would change nothing.
 */
#include "modifier_output.h"

MeshKind OutputMeshKind(bool panelOpen, int displayedMeshType) {
  // A value of -1 casts to 4294967295, fails the test and gives Retopology.
  if (panelOpen && static_cast<unsigned>(displayedMeshType) <= 2u) return static_cast<MeshKind>(displayedMeshType);
  return MeshKind::Retopology;
}

bool ApplyModifierOutput(const RetopologyComponentData& data, const MNMesh* combinedOriginal, bool panelOpen,
                         int displayedMeshType, MNMesh& objectMesh) {
  const MNMesh* out = data.GetCombinedMesh(OutputMeshKind(panelOpen, displayedMeshType), true);
  if (out == nullptr || out == combinedOriginal || out == &objectMesh) return false;
  for (int mp = -2; mp < objectMesh.MNum(); ++mp) objectMesh.M(mp)->SetFlag(MN_DEAD);
  objectMesh.ClearAndFree();
  objectMesh = *out;
  return true;
}
