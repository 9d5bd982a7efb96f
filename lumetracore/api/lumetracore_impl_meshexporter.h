// TLumetraCoreMeshExporter: writes a mesh instance to a file. The writers
// are not available yet: every save answers its argument checks (the mesh
// must be a mesh 4, file name null 3, exporter null 3 / another kind 4), then 2.
#pragma once

#include "lumetracore_impl_base.h"

class TLumetraCoreMeshExporter : public TLumetraCoreBase, public ILumetraCoreMeshExporter {
 public:
  using TLumetraCoreBase::TLumetraCoreBase;
};
