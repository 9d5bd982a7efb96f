// The output step of the retopology modifier: which combined mesh of a
// node's local data replaces the object's mesh. With the panel closed it is
// the retopology mesh (falling back to a remeshed one); with the panel open
// it is the kind that displayedMeshType names (read as unsigned: values
// above 2 mean 2). When the chosen mesh is the combined original mesh, or
// there is none, the input passes through unchanged.
// Thread safety: main thread only.
#pragma once

#include <orb_mnmesh.h>

#include "retopology_component_data.h"

MeshKind OutputMeshKind(bool panelOpen, int displayedMeshType);

// Replaces `objectMesh` by a full copy of the chosen combined mesh (its own
// map channels flagged dead and freed first); `combinedOriginal` is the
// combined original mesh of `data`. Returns whether the mesh was replaced.
bool ApplyModifierOutput(const RetopologyComponentData& data, const MNMesh* combinedOriginal, bool panelOpen,
                         int displayedMeshType, MNMesh& objectMesh);
