// TQGM_MeshWriter_3MF: the mesh writer kind 13 ("3mf"). It writes the
// entries of a mesh container as one 3MF package built through lib3mf
// (TLib3MF, loaded at run time); it writes no bytes of its own.
//
// The model gets one mesh object per mesh-manager entry (entries sharing a
// mesh share the object and differ in their build items' transforms). An
// object is filled from a copy of the mesh, repaired with
// SeparateMultipleEdges and SplitNonManifoldNodes, as one vertex and one
// triangle array in the mesh's own coordinates; its UUID and part number are
// the mesh entry's UUID text (or its name when that is a UUID text; a UUID
// the library refuses is replaced by a fresh one, once), its name the
// container entry's name. Per-face colours, base materials and texture
// coordinates become the object's properties (the first kind written sets
// the default property; a mesh without faces gets none); textures become
// parts "/3D/Textures/<uuid hex>.png|.jpg" (other image kinds: A007); load
// cases become per-triangle loads through the load-case handler. Build items
// follow the container's root group (filled with every entry for the call
// when it is empty): one per entry, with the entry's matrix, the entry's name
// as part number and its UUID.
//
// Package: written only by EndWrite through the library's write and seek
// callbacks into the target stream; nothing reaches the stream before.
// Errors: E3MFException for a failing library call (with the library's last
// error) and the writer's own checks; ECalculationTerminated when the cancel
// query answers true (after each entry, after its repair, vertex and
// triangle arrays and properties); "Mesh object not found"; the binding's
// load and bind failures. Missing arguments are assertions.
// Cost: linear in the meshes' sizes; one library call per array.
// Threads: one thread at a time per writer; the binding is shared.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Lib3MF.h"
#include "Unit_QGM_MeshWriter.h"

class TMeshContainerEntry;
class TMeshContainerGroup;
class TQGM_TextureStream;

class TQGM_MeshWriter_3MF : public TQGM_MeshWriter {
 public:
  // Obtains the binding (loading the library on first use), checks its
  // interface version and creates the model.
  TQGM_MeshWriter_3MF(TStream* Stream, bool OwnsStream, bool DirectWrite, const std::string& Name,
                      const std::string& Folder);
  ~TQGM_MeshWriter_3MF() override;
  static std::unique_ptr<TQGM_MeshWriter> Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                 const std::string& Name, const std::string& Folder);

  void BeginWrite() override {}
  void WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress, const TCancelQuery& Cancel) override;
  void EndWrite(TProgressHandler* Progress) override;
  std::int32_t GetFormatID() const override { return 13; }
  std::string GetDefaultExtension() const override { return "3mf"; }
  bool GetCapabilityFlag2() const override { return true; }

  // Raises E3MFException with the library's last error on Instance when
  // Result is not 0.
  void CheckResult(TLib3MFResult Result, TLib3MFHandle Instance) const;

  // The writer's options (fixed at construction).
  bool WriteTexCoords = true;
  bool WriteBaseMaterials = true;
  bool WriteNodeColors = true;

 private:
  void WriteEntry(TMeshContainerEntry* Entry, TProgressHandler* Progress, const TCancelQuery& Cancel);
  TLib3MFHandle AddEntryMesh(TMeshContainerEntry* Entry, TProgressHandler* Progress, const TCancelQuery& Cancel);
  void FillMeshObject(TLib3MFHandle Object, TQGM_VirtualMesh* Mesh, std::string UUIDText,
                      const TCancelQuery& Cancel);
  void SetObjectUUID(std::string& Text, TLib3MFHandle Object);
  void WriteMeshProperties(TLib3MFHandle Object, TQGM_VirtualMesh* Mesh);
  std::uint32_t AddTexture(TQGM_TextureStream* Texture);
  void WriteLoadCases(TLib3MFHandle Object, TQGM_VirtualMesh* Mesh);
  void WriteBuildItems(TMeshContainerGroup* Root);
  void AddBuildItem(TMeshContainerEntry* Entry);
  TLib3MFHandle MeshObjectOf(TMeshContainerEntry* Entry) const;

  TLib3MF* _library = nullptr;
  TLib3MFHandle _model = nullptr;
  std::vector<TLib3MFHandle> _meshObjects;
  std::map<std::int32_t, std::size_t> _meshObjectIndex;     // mesh-manager entry id -> position
  std::map<std::int32_t, TMeshContainerEntry*> _entries;    // container entry id -> entry
  std::string _currentName;
};

// Releases a lib3mf handle when it goes (results are not checked).
class TLib3MFHandleGuard {
 public:
  TLib3MFHandleGuard(TLib3MF& Library, TLib3MFHandle Handle = nullptr) : _library(Library), _handle(Handle) {}
  ~TLib3MFHandleGuard() {
    if (_handle != nullptr) _library.release(_handle);
  }
  TLib3MFHandleGuard(const TLib3MFHandleGuard&) = delete;
  TLib3MFHandleGuard& operator=(const TLib3MFHandleGuard&) = delete;
  TLib3MFHandle* Out() { return &_handle; }
  TLib3MFHandle Get() const { return _handle; }

 private:
  TLib3MF& _library;
  TLib3MFHandle _handle;
};
