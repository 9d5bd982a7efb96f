/*
 * Makes the client's context and, through it, the instances of the other families. Each factory
 * passes on the shared library context, so settings made there, such as the callbacks, are common
 * to the whole group. The 3MF folder takes a separate path: SetDllPath offers it to the library
 * registry and, if the binding has not registered yet, leaves it in a process-wide slot that
 * Take3MFLibraryFolder empties.
 */
#include "lumetracore_impl_context.h"

#include <mutex>

#include "Unit_DynamicLibraryManager.h"
#include "lumetracore_impl_mesh.h"
#include "lumetracore_impl_meshanalyser.h"
#include "lumetracore_impl_meshexporter.h"
#include "lumetracore_impl_meshexporter3mf.h"
#include "lumetracore_impl_meshimporter.h"
#include "lumetracore_impl_sliceexporter.h"
#include "lumetracore_impl_sliceimporter.h"
#include "lumetracore_impl_sliceoperator.h"
#include "lumetracore_impl_meshrepairer.h"
#include "lumetracore_impl_scene.h"
#include "lumetracore_impl_outboxminimizer.h"
#include "lumetracore_impl_scanline2dpacker.h"
#include "lumetracore_impl_mcpacker.h"
#include "lumetracore_impl_scanline3dpacker.h"
#include "lumetracore_impl_outboxpacker.h"
#include "lumetracore_impl_partorientator.h"

namespace {

// There is one slot for the whole process, not one per context: a folder set through one context
// replaces a folder still kept from another.
struct TKeptFolder {
  std::mutex Lock;
  std::optional<std::string> Folder;
};

TKeptFolder& Kept3MFFolder() {
  static TKeptFolder kept;
  return kept;
}

// The registry's answers while no binding under the id has registered.
bool IsNotRegistered(const EGeneralException& e) {
  // The case is recognised by message text alone, so both strings must match the registry's
  // wording exactly; with id 23 the second reads "library not registered: 23". If the wording
  // drifted apart, SetDllPath would pass the exception on instead of keeping the folder.
  return e.Message() == "library manager singleton not found" ||
         e.Message() == "library not registered: " + std::to_string(LIB3MF_LIBRARY_ID);
}

}  // namespace

std::optional<std::string> Take3MFLibraryFolder() {
  TKeptFolder& kept = Kept3MFFolder();
  std::lock_guard<std::mutex> guard(kept.Lock);
  std::optional<std::string> folder = std::move(kept.Folder);
  // Moving from an optional leaves it holding a moved-from string, not empty. Without the reset,
  // the next call would return a folder that nobody had set.
  kept.Folder.reset();
  return folder;
}

// Each context gets a library context of its own, so two contexts share no callbacks.
TLumetraCoreContext::TLumetraCoreContext() : TLumetraCoreBase(std::make_shared<TQCContext>()) {}

void TLumetraCoreContext::SetDllPath(const std::string& libraryName, const std::string& path) {
  // The comparison is case-sensitive, so "Lib3MF" gives 3, and nothing has been changed at that
  // point.
  if (libraryName != "lib3mf") RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  try {
    SetDynamicLibraryPath(LIB3MF_LIBRARY_ID, path);
  } catch (const EGeneralException& e) {
    // Only the answers for a missing registration are absorbed; any other failure goes on to the
    // caller with its type and text intact.
    if (!IsNotRegistered(e)) throw;
    TKeptFolder& kept = Kept3MFFolder();
    std::lock_guard<std::mutex> guard(kept.Lock);
    // Replaces a folder kept earlier and not yet taken, so the last one set wins.
    kept.Folder = path;
  }
}

// Like all the factories here, this returns an owning pointer, so the instance is freed if a later
// step fails before it is handed out.
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateEmptyMesh() {
  return TLumetraCoreMesh::CreateEmpty(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateMesh(std::uint32_t vertexCount,
                                                                  std::uint32_t triangleCount,
                                                                  std::uint64_t vertexBufferSize, const float* vertices,
                                                                  std::uint64_t triangleBufferSize,
                                                                  const std::uint32_t* triangles) {
  // Counts, sizes and pointers go on exactly as the client gave them; nothing is checked at this
  // level.
  return TLumetraCoreMesh::CreateFromArrays(Context, vertexCount, triangleCount, vertexBufferSize, vertices,
                                            triangleBufferSize, triangles);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateMeshFromTriangles(std::uint64_t floatCount,
                                                                               const float* floats) {
  return TLumetraCoreMesh::CreateFromTriangles(Context, floatCount, floats);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateMeshImporter() {
  // The importer receives the shared pointer rather than a reference, which lets it outlive this
  // context: the client may release the two in either order. The same holds for the factories
  // below.
  return std::make_unique<TLumetraCoreMeshImporter>(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateMeshExporter() {
  return std::make_unique<TLumetraCoreMeshExporter>(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateMeshExporter3MF() {
  return std::make_unique<TLumetraCoreMeshExporter3MF>(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateMeshAnalyser() {
  return std::make_unique<TLumetraCoreMeshAnalyser>(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateMeshManipulator() {
  return std::make_unique<TLumetraCoreMeshManipulator>(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateMeshRepairer() {
  return std::make_unique<TLumetraCoreMeshRepairer>(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreatePartOrientator() {
  return std::make_unique<TLumetraCorePartOrientator>(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateOutboxMinimizer() {
  return std::make_unique<TLumetraCoreOutboxMinimizer>(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateScene() {
  return std::make_unique<TLumetraCoreScene>(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateMCPacker() {
  return std::make_unique<TLumetraCoreMCPacker>(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateOutboxPacker() {
  return std::make_unique<TLumetraCoreOutboxPacker>(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateScanline2dPacker() {
  return std::make_unique<TLumetraCoreScanline2dPacker>(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateScanline3dPacker() {
  return std::make_unique<TLumetraCoreScanline3dPacker>(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateSliceOperator() {
  return std::make_unique<TLumetraCoreSliceOperator>(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateSliceImporter() {
  return std::make_unique<TLumetraCoreSliceImporter>(Context);
}
std::unique_ptr<TLumetraCoreBase> TLumetraCoreContext::CreateSliceExporter() {
  return std::make_unique<TLumetraCoreSliceExporter>(Context);
}

void TLumetraCoreContext::SetStatusCallback(LumetraCore_StatusCallback callback) {
  // The callback is set on the shared library context, not on this instance, so it also concerns
  // instances made before this call. A null callback is passed on unchecked.
  LibraryContext().SetStatusCallback(callback);
}

void TLumetraCoreContext::SetCancelCallback(LumetraCore_CancelCallback callback) {
  LibraryContext().SetCancelCallback(callback);
}
