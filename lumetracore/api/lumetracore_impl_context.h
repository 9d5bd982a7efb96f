// TLumetraCoreContext: the context instance of the C interface. It makes the
// library context (TQCContext) that it and every instance made from it
// share, carries the client's status and cancel callbacks there, sets the
// folder of the 3MF library, and makes the instances of the other families.
// Factories of families that are not built yet raise the coded failure 2.
// SetDllPath: the name must be "lib3mf" exactly (3 otherwise); the folder
// goes to the process-wide library registry for the 3MF binding (id 23).
// While that binding has not registered, the folder is kept here and handed
// over by Take3MFLibraryFolder; the call succeeds. A different folder after
// the library was loaded fails with the registry's text (6).
// Thread safety: one call per context at a time; the kept folder is guarded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lumetracore_impl_base.h"

class ILumetraCoreContext : public virtual ILumetraCoreBase {
 public:
  virtual void SetDllPath(const std::string& libraryName, const std::string& path) = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateEmptyMesh() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateMesh(std::uint32_t vertexCount, std::uint32_t triangleCount,
                                                       std::uint64_t vertexBufferSize, const float* vertices,
                                                       std::uint64_t triangleBufferSize,
                                                       const std::uint32_t* triangles) = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateMeshFromTriangles(std::uint64_t floatCount, const float* floats) = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateMeshImporter() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateMeshExporter() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateMeshExporter3MF() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateMeshAnalyser() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateMeshManipulator() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateMeshRepairer() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreatePartOrientator() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateOutboxMinimizer() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateScene() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateMCPacker() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateOutboxPacker() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateScanline2dPacker() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateScanline3dPacker() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateSliceOperator() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateSliceImporter() = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateSliceExporter() = 0;
  virtual void SetStatusCallback(LumetraCore_StatusCallback callback) = 0;
  virtual void SetCancelCallback(LumetraCore_CancelCallback callback) = 0;
};

class TLumetraCoreContext : public TLumetraCoreBase, public ILumetraCoreContext {
 public:
  TLumetraCoreContext();

  void SetDllPath(const std::string& libraryName, const std::string& path) override;
  std::unique_ptr<TLumetraCoreBase> CreateEmptyMesh() override;
  std::unique_ptr<TLumetraCoreBase> CreateMesh(std::uint32_t vertexCount, std::uint32_t triangleCount,
                                               std::uint64_t vertexBufferSize, const float* vertices,
                                               std::uint64_t triangleBufferSize,
                                               const std::uint32_t* triangles) override;
  std::unique_ptr<TLumetraCoreBase> CreateMeshFromTriangles(std::uint64_t floatCount, const float* floats) override;
  std::unique_ptr<TLumetraCoreBase> CreateMeshImporter() override;
  std::unique_ptr<TLumetraCoreBase> CreateMeshExporter() override;
  std::unique_ptr<TLumetraCoreBase> CreateMeshExporter3MF() override;
  std::unique_ptr<TLumetraCoreBase> CreateMeshAnalyser() override;
  std::unique_ptr<TLumetraCoreBase> CreateMeshManipulator() override;
  std::unique_ptr<TLumetraCoreBase> CreateMeshRepairer() override;
  std::unique_ptr<TLumetraCoreBase> CreatePartOrientator() override;
  std::unique_ptr<TLumetraCoreBase> CreateOutboxMinimizer() override;
  std::unique_ptr<TLumetraCoreBase> CreateScene() override;
  std::unique_ptr<TLumetraCoreBase> CreateMCPacker() override;
  std::unique_ptr<TLumetraCoreBase> CreateOutboxPacker() override;
  std::unique_ptr<TLumetraCoreBase> CreateScanline2dPacker() override;
  std::unique_ptr<TLumetraCoreBase> CreateScanline3dPacker() override;
  std::unique_ptr<TLumetraCoreBase> CreateSliceOperator() override;
  std::unique_ptr<TLumetraCoreBase> CreateSliceImporter() override;
  std::unique_ptr<TLumetraCoreBase> CreateSliceExporter() override;
  void SetStatusCallback(LumetraCore_StatusCallback callback) override;
  void SetCancelCallback(LumetraCore_CancelCallback callback) override;

  TQCContext& LibraryContext() const { return *Context; }
};

// Library id of the 3MF library binding.
constexpr std::int32_t LIB3MF_LIBRARY_ID = 23;

// The 3MF library folder set before its binding registered, handed over once.
std::optional<std::string> Take3MFLibraryFolder();
