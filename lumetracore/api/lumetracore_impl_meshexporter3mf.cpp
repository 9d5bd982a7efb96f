/*
 * Gathers copies of meshes, each with an optional support mesh, and writes them together as one
 * 3MF package. The manager owns the copied meshes, while the container holds the entries that
 * refer to them; adding fills both and exporting reads the container. Because container entries
 * hold references into the manager, the container has to go first on destruction. The collection
 * stays in the exporter between calls, so a later export includes the meshes of earlier ones.
 */
#include "lumetracore_impl_meshexporter3mf.h"

#include "Unit_Lib3MF.h"
#include "Unit_QGM_MeshWriter_3MF.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_ReplacingFileStream.h"
#include "lumetracore.h"
#include "lumetracore_impl_context.h"
#include "lumetracore_impl_mesh.h"

// The binding and the library header must carry the same interface identifier, or the build stops.
static_assert(LIB3MF_LIBRARY_ID == LIB3MF_BINDING_ID);

namespace {

// Everything up to and including the last path delimiter; "" without one.
std::string FolderOf(const std::string& fileName) {
  const std::size_t last = fileName.find_last_of("/\\");
  return last == std::string::npos ? std::string() : fileName.substr(0, last + 1);
}

}  // namespace

TLumetraCoreMeshExporter3MF::TLumetraCoreMeshExporter3MF(std::shared_ptr<TQCContext> context)
    : TLumetraCoreBase(std::move(context)),
      _manager(TQGM_MeshManager::Create(true)),
      _container(TMeshContainer::Create()) {
  // The flag is shared by all exporters of the process: the folder is read when the first one is
  // made, and one set later is not picked up here. If the registration throws, call_once leaves
  // the flag open and the next exporter tries again.
  static std::once_flag registered;
  std::call_once(registered, [] { Lib3MF_Register(Take3MFLibraryFolder().value_or(LIB3MF_MODULE_NAME)); });
}

TLumetraCoreMeshExporter3MF::~TLumetraCoreMeshExporter3MF() {
  _container.reset();  // releases its references before the manager goes
  _manager.reset();
}

void TLumetraCoreMeshExporter3MF::AddMeshWithSupport(TLumetraCoreMesh& mesh, TLumetraCoreMesh* support) {
  // Mesh, support and container entry each get their own new UUID, so adding the same mesh twice
  // gives two separate entries.
  const std::unique_ptr<TUUID> meshUUID = TUUID::CreateNew();
  const std::unique_ptr<TUUID> supportUUID = TUUID::CreateNew();
  const std::unique_ptr<TUUID> entryUUID = TUUID::CreateNew();
  const TMMatrix identity;
  std::unique_ptr<TQGM_VirtualMesh> copy = TQGM_BasicMesh::CreateFromMesh(mesh.Mesh().GetBasicMesh());
  TQGM_MeshManagerEntry* entry = _manager->AddMesh(std::move(copy), meshUUID.get(), false);
  // Held until the container entry has its own reference; a mesh entry no
  // container entry took goes with it.
  TQGM_MeshManagerEntryReference held(entry->AddRef());
  TQGM_MeshManagerEntryReference heldSupport;
  // The support is registered before the container is touched: if the manager refuses it, the
  // exception leaves no entry without its support behind.
  if (support != nullptr) {
    std::unique_ptr<TQGM_VirtualMesh> supportCopy = TQGM_BasicMesh::CreateFromMesh(support->Mesh().GetBasicMesh());
    heldSupport.reset(_manager->AddMesh(std::move(supportCopy), supportUUID.get(), true)->AddRef());
  }
  TMeshContainerEntry* added = _container->AddEntry(entryUUID.get(), entry, &identity);
  if (support != nullptr) added->SetSupport(heldSupport.get(), &identity);
}

void TLumetraCoreMeshExporter3MF::ExportToFile(const std::string& fileName, const std::string& name) {
  // Unlike in the other exporter, the stream is a local that the writer only borrows. The inner
  // block ends the writer before the commit, so nothing it does on destruction can come after the
  // file was put in place.
  TReplacingFileStream stream(fileName);
  {
    TQGM_MeshWriter_3MF writer(&stream, false, false, name, FolderOf(fileName));
    writer.BeginWrite();
    writer.WriteMeshes(_container.get(), nullptr, TCancelQuery());
    writer.EndWrite(nullptr);
  }
  stream.Commit();
}

// ---------------------------------------------------------------------------
// Exports

LumetraCoreResult lumetracore_meshexporter3mf_addmeshwithsupport(LumetraCore_MeshExporter3MF pMeshExporter3MF,
                                                                 LumetraCore_Mesh pMesh,
                                                                 LumetraCore_Mesh pSupportMesh) {
  return InstanceCall(pMeshExporter3MF, [&] {
    TLumetraCoreMesh& mesh = RequireHandle<TLumetraCoreMesh>(pMesh);
    // This row insists on a support mesh and refuses null; a mesh without one goes through the
    // plain add row.
    TLumetraCoreMesh& support = RequireHandle<TLumetraCoreMesh>(pSupportMesh);
    RequireInstance<TLumetraCoreMeshExporter3MF>(pMeshExporter3MF).AddMeshWithSupport(mesh, &support);
  });
}

LumetraCoreResult lumetracore_meshexporter3mf_addmesh(LumetraCore_MeshExporter3MF pMeshExporter3MF,
                                                      LumetraCore_Mesh pMesh) {
  return InstanceCall(pMeshExporter3MF, [&] {
    TLumetraCoreMesh& mesh = RequireHandle<TLumetraCoreMesh>(pMesh);
    RequireInstance<TLumetraCoreMeshExporter3MF>(pMeshExporter3MF).AddMesh(mesh);
  });
}

LumetraCoreResult lumetracore_meshexporter3mf_exporttofile(LumetraCore_MeshExporter3MF pMeshExporter3MF,
                                                           const char* pFileName, const char* pName) {
  return InstanceCall(pMeshExporter3MF, [&] {
    // Both texts are checked before the call, since each is turned into a std::string on the way
    // into ExportToFile.
    CheckPointer(pFileName);
    CheckPointer(pName);
    RequireInstance<TLumetraCoreMeshExporter3MF>(pMeshExporter3MF).ExportToFile(pFileName, pName);
  });
}
