// TLumetraCoreMeshImporter: reads a mesh file and hands back a new mesh
// instance of the importer's context; a failed read makes no instance.
// STL is read by content (ASCII or binary) and reports through the context's
// progress handler; content that is neither gives "Invalid STL File". QCM is
// read from a plain file stream (writes by others denied) with progress 0
// before and 100 after. ConvertFromMeshDX checks the caller's mesh-dx record
// (capability 2, no write access; refused 12) and builds the mesh from its
// callbacks; a failing callback, a negative count, an index outside the
// vertices or a non-finite position gives 6 with its text, and no mesh.
// VRML 2.0 reports 0 before, the reader's percents and 100 after.
// The other formats are not available yet (2).
// Thread safety: no state between calls; one call at a time per importer.
#pragma once

#include <memory>
#include <string>

#include "lumetracore_impl_base.h"

class TLumetraCoreMeshImporter : public TLumetraCoreBase, public ILumetraCoreMeshImporter {
 public:
  using TLumetraCoreBase::TLumetraCoreBase;

  std::unique_ptr<TLumetraCoreBase> LoadSTL(const std::string& fileName);
  std::unique_ptr<TLumetraCoreBase> LoadQCM(const std::string& fileName);
  std::unique_ptr<TLumetraCoreBase> LoadOBJ(const std::string& fileName);
  std::unique_ptr<TLumetraCoreBase> LoadVRML(const std::string& fileName);
  std::unique_ptr<TLumetraCoreBase> LoadGTS(const std::string& fileName);
  std::unique_ptr<TLumetraCoreBase> LoadPLY(const std::string& fileName);
  std::unique_ptr<TLumetraCoreBase> ConvertFromMeshDX(void* meshDX);
};
