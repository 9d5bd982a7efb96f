/*
 * Writes a mesh to a file in one of several formats, or feeds it to a caller's mesh-dx record.
 * Each save method only picks a writer factory; SaveWith then runs the same sequence for all of
 * them and commits the new file as its last step, so an exception on the way never reaches the
 * commit. The exported save rows share ExporterSave for their argument checks, while the mesh-dx
 * row does its own because it has no file name. The compile-time checks at the top tie the public
 * mesh-dx structs to the internal ones that the record is cast to.
 */
#include "lumetracore_impl_meshexporter.h"

#include <cstddef>

#include "Unit_MeshDX_ImplementationUtil.h"
#include "Unit_QGM_MeshWriter_GTS.h"
#include "Unit_QGM_MeshWriter_OBJ.h"
#include "Unit_QGM_MeshWriter_PLY.h"
#include "Unit_QGM_MeshWriter_QCM.h"
#include "Unit_QGM_MeshWriter_STL.h"
#include "Unit_QGM_MeshWriter_VRML.h"
#include "Unit_ReplacingFileStream.h"
#include "lumetracore.h"
#include "lumetracore_impl_mesh.h"

// The header's mesh-dx layout is the one the readers use.
static_assert(sizeof(LumetraCore_MeshDXTable) == sizeof(TMeshDXTable));
// The caller fills the public struct and the code reads it through the internal one, so a slot at
// a different offset would make a call go to the wrong function.
static_assert(offsetof(LumetraCore_MeshDXTable, pGetVertexCount) == offsetof(TMeshDXTable, GetVertexCount));
// The absolute offsets pin the binary layout itself: a change made to both structs alike would
// pass the comparisons between them but still stop the build here.
static_assert(offsetof(LumetraCore_MeshDXTable, pGetVertexCount) == 0x20);
static_assert(offsetof(LumetraCore_MeshDXTable, pSetVertexPosition) == 0x40);
static_assert(offsetof(LumetraCore_MeshDXTable, pAddTriangle) == 0x60);
static_assert(offsetof(LumetraCore_MeshDXTable, pGetTriangle) == offsetof(TMeshDXTable, GetTriangle));
static_assert(sizeof(LumetraCore_MeshDX) == sizeof(TMeshDXRecord));
static_assert(offsetof(LumetraCore_MeshDX, pHandle) == offsetof(TMeshDXRecord, Handle));
// Both sides are held to the same number, so the table pointer is found at byte 24 whichever of
// the two types is used.
static_assert(offsetof(LumetraCore_MeshDX, pTable) == 24 && offsetof(TMeshDXRecord, Table) == 24);

namespace {

// Everything up to and including the last path delimiter; "" without one.
std::string FolderOf(const std::string& fileName) {
  // Both delimiters count, whichever comes last: "out\parts/a.stl" gives "out\parts/", and "a.stl"
  // gives an empty folder. The delimiter is kept, so a file name can be appended directly.
  const std::size_t last = fileName.find_last_of("/\\");
  return last == std::string::npos ? std::string() : fileName.substr(0, last + 1);
}

}  // namespace

// Kind is a factory function, which lets one sequence serve every format. A new format needs only
// a factory with the same signature and a method that passes it on.
void TLumetraCoreMeshExporter::SaveWith(TQGM_MeshWriterClass Kind, TLumetraCoreMesh& mesh,
                                        const std::string& fileName) {
  auto stream = std::make_unique<TReplacingFileStream>(fileName);
  // This reference is taken while the stream is still at hand, because ownership moves to the
  // writer below and the commit at the end needs the stream again.
  TReplacingFileStream& target = *stream;
  std::unique_ptr<TQGM_MeshWriter> writer = Kind(stream.get(), true, true, "mesh", FolderOf(fileName));
  // Released only after the factory has returned: if it throws, the unique_ptr still deletes the
  // stream.
  stream.release();  // the writer owns it now
  writer->BeginWrite();
  writer->WriteMesh(mesh.Mesh().GetBasicMesh(), nullptr, nullptr, TCancelQuery());
  writer->EndWrite(nullptr);
  // Must come after EndWrite, so that the closing part of the format is in the file, and before
  // the writer leaves scope, since the stream goes with it.
  target.Commit();
}

// The text form of STL is written here; the exporter has no method for the binary one.
void TLumetraCoreMeshExporter::SaveSTL(TLumetraCoreMesh& mesh, const std::string& fileName) {
  SaveWith(&TQGM_MeshWriter_ASCIISTL::Create, mesh, fileName);
}

void TLumetraCoreMeshExporter::SaveQCM(TLumetraCoreMesh& mesh, const std::string& fileName) {
  SaveWith(&TQGM_MeshWriter_QCM::Create, mesh, fileName);
}

void TLumetraCoreMeshExporter::SaveOBJ(TLumetraCoreMesh& mesh, const std::string& fileName) {
  SaveWith(&TQGM_MeshWriter_OBJ::Create, mesh, fileName);
}

void TLumetraCoreMeshExporter::SaveGTS(TLumetraCoreMesh& mesh, const std::string& fileName) {
  SaveWith(&TQGM_MeshWriter_GTS::Create, mesh, fileName);
}

void TLumetraCoreMeshExporter::SavePLY(TLumetraCoreMesh& mesh, const std::string& fileName) {
  SaveWith(&TQGM_MeshWriter_PLY::Create, mesh, fileName);
}

void TLumetraCoreMeshExporter::SaveVRML(TLumetraCoreMesh& mesh, const std::string& fileName) {
  SaveWith(&TQGM_MeshWriter_VRML::Create, mesh, fileName);
}

void TLumetraCoreMeshExporter::ConvertToMeshDX(TLumetraCoreMesh& mesh, void* meshDX) {
  auto* record = static_cast<TMeshDXRecord*>(meshDX);
  // Any result other than 0 refuses the record. The check comes before the write, so no node or
  // face is sent to a record that failed it.
  if (MeshDX_CheckInterface(record, kMeshDXCapability, false) != 0) RaiseCode(LUMETRACORE_ERROR_INVALIDMESHDX);
  MeshDX_WriteMesh(mesh.Mesh().GetBasicMesh(), record);
}

// ---------------------------------------------------------------------------
// Exports

namespace {

// Exporter rows: the mesh must be a mesh (4, also when null), file name null
// 3, exporter null 3 / not an exporter 4.
template <class Save>
LumetraCoreResult ExporterSave(void* exporter, void* mesh, const char* fileName, Save&& save) noexcept {
  // The checks run in the order mesh, file name, exporter, and the first to fail decides the code
  // the caller gets.
  return InstanceCall(exporter, [&] {
    TLumetraCoreMesh& m = RequireHandle<TLumetraCoreMesh>(mesh);
    CheckPointer(fileName);
    // The file name becomes a std::string only here, after the null check, because building one
    // from a null pointer is undefined.
    save(RequireInstance<TLumetraCoreMeshExporter>(exporter), m, std::string(fileName));
  });
}

}  // namespace

// The save rows differ only in the method their lambda calls; checks and error handling belong in
// ExporterSave, so that all of them change together.
LumetraCoreResult lumetracore_meshexporter_savestl(LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh,
                                                   const char* pFileName) {
  return ExporterSave(pMeshExporter, pMesh, pFileName,
                      [](TLumetraCoreMeshExporter& e, TLumetraCoreMesh& m, const std::string& name) {
                        e.SaveSTL(m, name);
                      });
}
LumetraCoreResult lumetracore_meshexporter_saveobj(LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh,
                                                   const char* pFileName) {
  return ExporterSave(pMeshExporter, pMesh, pFileName,
                      [](TLumetraCoreMeshExporter& e, TLumetraCoreMesh& m, const std::string& name) {
                        e.SaveOBJ(m, name);
                      });
}
LumetraCoreResult lumetracore_meshexporter_saveqcm(LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh,
                                                   const char* pFileName) {
  return ExporterSave(pMeshExporter, pMesh, pFileName,
                      [](TLumetraCoreMeshExporter& e, TLumetraCoreMesh& m, const std::string& name) {
                        e.SaveQCM(m, name);
                      });
}
LumetraCoreResult lumetracore_meshexporter_savegts(LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh,
                                                   const char* pFileName) {
  return ExporterSave(pMeshExporter, pMesh, pFileName,
                      [](TLumetraCoreMeshExporter& e, TLumetraCoreMesh& m, const std::string& name) {
                        e.SaveGTS(m, name);
                      });
}
LumetraCoreResult lumetracore_meshexporter_savevrml(LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh,
                                                    const char* pFileName) {
  return ExporterSave(pMeshExporter, pMesh, pFileName,
                      [](TLumetraCoreMeshExporter& e, TLumetraCoreMesh& m, const std::string& name) {
                        e.SaveVRML(m, name);
                      });
}
LumetraCoreResult lumetracore_meshexporter_saveply(LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh,
                                                   const char* pFileName) {
  return ExporterSave(pMeshExporter, pMesh, pFileName,
                      [](TLumetraCoreMeshExporter& e, TLumetraCoreMesh& m, const std::string& name) {
                        e.SavePLY(m, name);
                      });
}
LumetraCoreResult lumetracore_meshexporter_converttomeshdx(LumetraCore_MeshExporter pMeshExporter,
                                                           LumetraCore_Mesh pMesh, void* pMeshDX) {
  // The record pointer is handed on as it came; ConvertToMeshDX judges it together with the
  // record's contents.
  return InstanceCall(pMeshExporter, [&] {
    TLumetraCoreMesh& mesh = RequireHandle<TLumetraCoreMesh>(pMesh);
    RequireInstance<TLumetraCoreMeshExporter>(pMeshExporter).ConvertToMeshDX(mesh, pMeshDX);
  });
}
