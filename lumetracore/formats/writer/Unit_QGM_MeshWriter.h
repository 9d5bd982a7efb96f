// TQGM_MeshWriter: the abstract writer behind every mesh file the library
// writes, and TQGM_MeshWriterRegistry, the list of writer kinds.
//
// A writer is bound to one target stream. The caller opens the file, makes
// the writer (directly or through its kind), calls BeginWrite, hands it
// meshes (WriteMeshes over a container, or WriteMesh for one mesh), calls
// EndWrite and frees it. EndWrite completes the content in the stream, so
// errors of the last bytes reach the caller; destruction only frees.
//
// Arguments: Stream required (assertion); owned (freed with the writer) when
// OwnsStream. DirectWrite: the kinds that gather (QCM, OBJ, ...) write the
// one mesh at once when set, else collect every mesh and write the whole at
// EndWrite. Name: a caller's name of the content (the ASCII STL solid name).
// Folder: where companion files go; a non-empty folder without a trailing
// "/" or "\" gets "/" appended.
//
// WriteMeshes (the shared entry loop, RunEntryLoop): for entry i of n, a
// progress sub-range ending at (i + 1) x 100 / n percent, the kind's per-mesh
// step under the entry's matrix, the range closed, then the cancel query
// (after each mesh, never before the first): true raises
// ECalculationTerminated. WriteMesh registers one mesh in a temporary mesh
// manager (not owning it) and container, runs WriteMeshes and frees both on
// every path; the manager's refusals ("Mesh is not topological sane!",
// "MeshManager does not allow NULL Faces!") pass through before anything of
// the mesh is written.
//
// Registry: QGM_RegisterMeshWriters fills it once at library start-up in the
// order STL (1), ASCII STL (11), OBJ (3), QCM (8), GTS (2), VRML (7),
// PLY (9), 3MF (13), for the kinds this build has. It is called explicitly
// (a static registrar alone would be dropped by the linker).
// Threads: a writer is used by one thread at a time; the registry is filled
// before callers reach the library and only read afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_Stream.h"

class TMeshContainer;
class TQGM_BasicMesh;

class TQGM_MeshWriter {
 public:
  TQGM_MeshWriter(TStream* Stream, bool OwnsStream, bool DirectWrite, const std::string& Name,
                  const std::string& Folder);
  TQGM_MeshWriter(const TQGM_MeshWriter&) = delete;
  TQGM_MeshWriter& operator=(const TQGM_MeshWriter&) = delete;
  virtual ~TQGM_MeshWriter();

  // A preview image; ignored by every kind but 3MF.
  virtual void SetThumbnail(const std::vector<unsigned char>& Image);
  virtual void BeginWrite() = 0;
  // Container required (assertion); Progress and Cancel optional.
  virtual void WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress, const TCancelQuery& Cancel) = 0;
  virtual void EndWrite(TProgressHandler* Progress) = 0;
  virtual std::int32_t GetFormatID() const = 0;
  virtual std::string GetDefaultExtension() const = 0;
  virtual bool GetCapabilityFlag1() const { return true; }
  virtual bool GetCapabilityFlag2() const { return false; }

  // One mesh (required, never freed) under Matrix (optional).
  void WriteMesh(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, TProgressHandler* Progress,
                 const TCancelQuery& Cancel);

  TStream* GetStream() const { return _stream; }
  bool GetDirectWrite() const { return _directWrite; }
  const std::string& GetName() const { return _name; }
  const std::string& GetFolder() const { return _folder; }

 protected:
  // Writes one mesh under its matrix (optional) to the stream.
  using TMeshOutput = std::function<void(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix)>;

  // The entry loop described above, calling Step for each entry's mesh.
  void RunEntryLoop(TMeshContainer* Container, TProgressHandler* Progress, const TCancelQuery& Cancel,
                    const char* Module, const TMeshOutput& Step);
  // The per-mesh step of the kinds with direct and gathered writing: direct,
  // Output writes the mesh at once (a second mesh is an assertion); gathered,
  // the mesh is appended to the gathering mesh under its matrix.
  void WriteDirectOrGathered(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, const char* Module,
                             const TMeshOutput& Output);
  // At EndWrite of those kinds: gathered, Output writes the gathering mesh
  // without matrix; direct, nothing.
  void WriteGathered(const char* Module, const TMeshOutput& Output);
  // The name written files refer to each other by: the file name without
  // folder and extension for a file stream, else Name; spaces become '_'.
  static std::string StreamBaseName(TStream* Stream, const std::string& Name);

 private:
  TStream* _stream;
  bool _ownsStream;
  bool _directWrite;
  std::string _name;
  std::string _folder;
  std::unique_ptr<TQGM_BasicMesh> _gathering;  // gathered mode only
  bool _meshWritten = false;
};

// A writer kind: makes a writer of that kind with the constructor arguments.
using TQGM_MeshWriterClass = std::unique_ptr<TQGM_MeshWriter> (*)(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                                   const std::string& Name, const std::string& Folder);

class TQGM_MeshWriterRegistry {
 public:
  // Kind required (assertion).
  void RegisterWriterClass(TQGM_MeshWriterClass Kind);
  std::int32_t GetCount() const { return static_cast<std::int32_t>(_kinds.size()); }
  // Raises "invalid array index" outside 0 .. count - 1.
  TQGM_MeshWriterClass GetWriterClass(std::int32_t Index) const;

 private:
  std::vector<TQGM_MeshWriterClass> _kinds;
};

// The process-wide registry (lives as long as the library).
TQGM_MeshWriterRegistry& QGM_MeshWriterRegistry();
// Registers the writer kinds of this build in their order; later calls do nothing.
void QGM_RegisterMeshWriters();
