#include "lumetracore_impl_meshexporter.h"

namespace {

// Exporter rows: the mesh must be a mesh (4, also when null), file name null
// 3, exporter null 3 / not an exporter 4; the writers are not available yet.
LumetraCoreResult ExporterSave(void* exporter, void* mesh, const char* fileName) noexcept {
  return InstanceCall(exporter, [&] {
    RequireHandle<ILumetraCoreMesh>(mesh);
    CheckPointer(fileName);
    RequireInstance<TLumetraCoreMeshExporter>(exporter);
    RaiseCode(LUMETRACORE_ERROR_NOTIMPLEMENTED);
  });
}

}  // namespace

LumetraCoreResult lumetracore_meshexporter_savestl(LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh,
                                                   const char* pFileName) {
  return ExporterSave(pMeshExporter, pMesh, pFileName);
}
LumetraCoreResult lumetracore_meshexporter_saveobj(LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh,
                                                   const char* pFileName) {
  return ExporterSave(pMeshExporter, pMesh, pFileName);
}
LumetraCoreResult lumetracore_meshexporter_saveqcm(LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh,
                                                   const char* pFileName) {
  return ExporterSave(pMeshExporter, pMesh, pFileName);
}
LumetraCoreResult lumetracore_meshexporter_savegts(LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh,
                                                   const char* pFileName) {
  return ExporterSave(pMeshExporter, pMesh, pFileName);
}
LumetraCoreResult lumetracore_meshexporter_savevrml(LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh,
                                                    const char* pFileName) {
  return ExporterSave(pMeshExporter, pMesh, pFileName);
}
LumetraCoreResult lumetracore_meshexporter_saveply(LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh,
                                                   const char* pFileName) {
  return ExporterSave(pMeshExporter, pMesh, pFileName);
}
LumetraCoreResult lumetracore_meshexporter_converttomeshdx(LumetraCore_MeshExporter pMeshExporter,
                                                           LumetraCore_Mesh pMesh, void*) {
  return InstanceCall(pMeshExporter, [&] {
    RequireHandle<ILumetraCoreMesh>(pMesh);
    RequireInstance<TLumetraCoreMeshExporter>(pMeshExporter);
    RaiseCode(LUMETRACORE_ERROR_NOTIMPLEMENTED);
  });
}
