// TLumetraCoreMeshExporter3MF: collects meshes and writes them together as
// one 3MF package through the 3MF writer (lib3mf, loaded at run time from the
// path set with lumetracore_context_setdllpath).
//
// AddMesh copies the mesh into the exporter's own mesh manager under a new
// UUID and places it in the exporter's container under another new UUID with
// the identity matrix, so the client's mesh may change or go afterwards.
// AddMeshWithSupport also copies the support mesh (a manager entry of its
// own, registration flag set) and sets it as the entry's support with the
// identity support matrix. The
// manager's refusals ("Mesh is not topological sane!", "MeshManager does not
// allow NULL Faces!") end the call and leave the collection unchanged.
// ExportToFile writes every collected mesh (nothing is removed by it) to a
// new file beside the target that replaces it only when the package was
// written completely: a failed export (library missing or unusable, a
// failing library call, an unsupported texture) leaves an existing file as
// it was. Failures raise plain exceptions (6 with the text at the C rows).
// Thread safety: one call at a time per exporter.
#pragma once

#include <memory>
#include <string>

#include "Unit_QGM_MeshManager.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"
#include "lumetracore_impl_base.h"

class TLumetraCoreMesh;

class TLumetraCoreMeshExporter3MF : public TLumetraCoreBase, public ILumetraCoreMeshExporter3MF {
 public:
  // Registers the 3MF library binding on first use (with a folder kept by
  // SetDllPath, else the default file name).
  explicit TLumetraCoreMeshExporter3MF(std::shared_ptr<TQCContext> context);
  ~TLumetraCoreMeshExporter3MF() override;

  // support: null for none.
  void AddMeshWithSupport(TLumetraCoreMesh& mesh, TLumetraCoreMesh* support);
  void AddMesh(TLumetraCoreMesh& mesh) { AddMeshWithSupport(mesh, nullptr); }
  void ExportToFile(const std::string& fileName, const std::string& name);

  TMeshContainer& Container() { return *_container; }

 private:
  std::unique_ptr<TQGM_MeshManager> _manager;
  std::unique_ptr<TMeshContainer> _container;
};
