/*
 * Reads mesh files of several formats, or a caller's mesh-dx record, into new mesh instances. Each
 * path first produces a basic mesh, wraps it in the editing layer and then creates the instance in
 * the importer's context; the exported rows hand that instance out as a handle. The formats differ
 * mainly in progress: some loaders report 0 and 100 around the reader, others leave reporting to
 * the reader. A failure at any point leaves as an exception, so the caller's handle is not
 * written.
 */
#include "lumetracore_impl_meshimporter.h"

#include "Unit_Exceptions.h"
#include "Unit_MeshDX_ImplementationUtil.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_Mesh_GTS.h"
#include "Unit_QGM_Mesh_OBJ.h"
#include "Unit_QGM_Mesh_VRML.h"
#include "Unit_QGM_Mesh_PLY.h"
#include "Unit_QGM_STL.h"
#include "Unit_UniCode.h"
#include "lumetracore_impl_mesh.h"

namespace {

// The editing layer around a freshly read mesh: its node edge lists are made
// when something first needs them (many meshes are only read, moved, measured
// or written out).
std::unique_ptr<TQGM_Mesh_Advanced> Wrapped(std::unique_ptr<TQGM_BasicMesh> basic) {
  // The released mesh belongs to the advanced mesh from here on, which the flag true asks for.
  return TQGM_Mesh_Advanced::CreateFromBasicMeshLazily(basic.release(), true);
}

void Report(TQCContext& context, std::int32_t percent) {
  // The handler is optional, so every report tests for it, and callers need no check of their own.
  if (context.ProgressHandler != nullptr) context.ProgressHandler->SetProgress(percent, std::string());
}

// Progress 0, the reader (which reports through the handler), the mesh
// instance around its result, progress 100.
template <class Read>
std::unique_ptr<TLumetraCoreBase> ReadReported(const std::shared_ptr<TQCContext>& context, Read read) {
  Report(*context, 0);
  // The reader gets a raw pointer, null when no handler is set. If it throws, the closing 100 is
  // never reported.
  std::unique_ptr<TQGM_BasicMesh> basic = read(context->ProgressHandler.get());
  auto mesh = TLumetraCoreMesh::Create(context, Wrapped(std::move(basic)));
  Report(*context, 100);
  return mesh;
}

}  // namespace

// The only loader that can succeed and still leave a message: the STL reader tells how many facets
// it dropped and whether the closing keyword was absent, and both become a note on the importer.
std::unique_ptr<TLumetraCoreBase> TLumetraCoreMeshImporter::LoadSTL(const std::string& fileName) {
  TProgressEvent progress;
  // Without a handler the event stays empty. The lambda keeps a raw pointer, so the context's
  // handler must stay in place until the reader returns.
  if (TProgressHandler* handler = Context->ProgressHandler.get())
    progress = [handler](std::int32_t percent, const std::string& text) { handler->SetProgress(percent, text); };
  std::int64_t dropped = 0;
  bool noEndsolid = false;
  std::unique_ptr<TQGM_BasicMesh> basic = QGM_LoadSTLFile(fileName, progress, &dropped, &noEndsolid);
  // A null result is how the reader says that the content is no STL; it has to be caught before
  // the mesh is wrapped.
  if (basic == nullptr) throw EGeneralException("Invalid STL File");
  auto mesh = TLumetraCoreMesh::Create(Context, Wrapped(std::move(basic)));
  // A caller without a status callback learns of dropped facets and of a
  // missing endsolid from the importer's last message after the 0 result; a
  // clean load leaves none.
  std::string note;
  // With 3 facets dropped and no endsolid the note reads "3 facets with non-finite coordinates
  // dropped; no endsolid: the file may be cut".
  if (dropped > 0) note = std::to_string(dropped) + " facets with non-finite coordinates dropped";
  // The separator is added only when the first part is present. One operand must be a std::string,
  // as two character pointers cannot be joined with +.
  if (noEndsolid) note += (note.empty() ? "" : "; ") + std::string("no endsolid: the file may be cut");
  // Clearing in the other branch matters: a message from an earlier call would otherwise look like
  // a warning about this file.
  if (!note.empty())
    RegisterErrorMessage(note);
  else
    ClearErrorMessages();
  return mesh;
}

std::unique_ptr<TLumetraCoreBase> TLumetraCoreMeshImporter::LoadQCM(const std::string& fileName) {
  Report(*Context, 0);
  std::unique_ptr<TQGM_BasicMesh> basic;
  {
    // The block closes the file as soon as the mesh is read, before the instance is made and 100
    // is reported.
    TUniCodeFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    basic = TQGM_BasicMesh::CreateFromQCMStream(&stream);
  }
  auto mesh = TLumetraCoreMesh::Create(Context, Wrapped(std::move(basic)));
  Report(*Context, 100);
  return mesh;
}

std::unique_ptr<TLumetraCoreBase> TLumetraCoreMeshImporter::LoadOBJ(const std::string& fileName) {
  // No 0 or 100 is added here; the progress seen by the caller is whatever the OBJ reader sends to
  // the handler.
  std::unique_ptr<TQGM_BasicMesh> basic = TQGM_Mesh_OBJFile::CreateFromFile(fileName, Context->ProgressHandler.get());
  return TLumetraCoreMesh::Create(Context, Wrapped(std::move(basic)));
}

std::unique_ptr<TLumetraCoreBase> TLumetraCoreMeshImporter::LoadVRML(const std::string& fileName) {
  // Capturing the file name by reference is sound because ReadReported runs the lambda before it
  // returns and does not keep it.
  return ReadReported(Context, [&](TProgressHandler* progress) { return TQGM_Mesh_VRMLFile::CreateFromFile(fileName, progress); });
}

std::unique_ptr<TLumetraCoreBase> TLumetraCoreMeshImporter::LoadGTS(const std::string& fileName) {
  return ReadReported(Context, [&](TProgressHandler* progress) { return TQGM_Mesh_GTSFile::CreateFromFile(fileName, progress); });
}

std::unique_ptr<TLumetraCoreBase> TLumetraCoreMeshImporter::LoadPLY(const std::string& fileName) {
  return ReadReported(Context, [&](TProgressHandler* progress) { return TQGM_Mesh_PLYFile::CreateFromFile(fileName, progress); });
}

std::unique_ptr<TLumetraCoreBase> TLumetraCoreMeshImporter::ConvertFromMeshDX(void* meshDX) {
  auto* record = static_cast<TMeshDXRecord*>(meshDX);
  // The record is judged before any mesh is allocated, and a refusal gives its own code rather
  // than a text.
  if (MeshDX_CheckInterface(record, kMeshDXCapability, false) != 0) RaiseCode(LUMETRACORE_ERROR_INVALIDMESHDX);
  auto basic = std::make_unique<TQGM_BasicMesh>();
  // The mesh is filled while a local pointer owns it, so a callback failing halfway frees the part
  // already read.
  MeshDX_ReadMesh(basic.get(), record);
  return TLumetraCoreMesh::Create(Context, Wrapped(std::move(basic)));
}

// ---------------------------------------------------------------------------
// Exports

namespace {

// Importer rows: out mesh null 3, file name null 3, importer null 3 / not an importer 4.
template <class Load>
LumetraCoreResult ImporterLoad(void* importer, void** mesh, const char* fileName, Load&& load) noexcept {
  return InstanceCall(importer, [&] {
    // Both pointers are checked before the importer is resolved and long before the file is
    // opened, so a bad call costs no reading.
    CheckPointer(mesh);
    CheckPointer(fileName);
    *mesh = HandOut(load(RequireInstance<TLumetraCoreMeshImporter>(importer), std::string(fileName)));
  });
}

[[noreturn]] std::unique_ptr<TLumetraCoreBase> NotAvailable(TLumetraCoreMeshImporter&, const std::string&) {
  RaiseCode(LUMETRACORE_ERROR_NOTIMPLEMENTED);
}

}  // namespace

// Each load row only names its method; the checks and the handing out of the new mesh are shared
// in ImporterLoad.
LumetraCoreResult lumetracore_meshimporter_loadstl(LumetraCore_MeshImporter pMeshImporter, LumetraCore_Mesh* pMesh,
                                                   const char* pFileName) {
  return ImporterLoad(pMeshImporter, pMesh, pFileName,
                      [](TLumetraCoreMeshImporter& i, const std::string& name) { return i.LoadSTL(name); });
}
LumetraCoreResult lumetracore_meshimporter_loadqcm(LumetraCore_MeshImporter pMeshImporter, LumetraCore_Mesh* pMesh,
                                                   const char* pFileName) {
  return ImporterLoad(pMeshImporter, pMesh, pFileName,
                      [](TLumetraCoreMeshImporter& i, const std::string& name) { return i.LoadQCM(name); });
}
LumetraCoreResult lumetracore_meshimporter_loadobj(LumetraCore_MeshImporter pMeshImporter, LumetraCore_Mesh* pMesh,
                                                   const char* pFileName) {
  return ImporterLoad(pMeshImporter, pMesh, pFileName,
                      [](TLumetraCoreMeshImporter& i, const std::string& name) { return i.LoadOBJ(name); });
}
LumetraCoreResult lumetracore_meshimporter_loadgts(LumetraCore_MeshImporter pMeshImporter, LumetraCore_Mesh* pMesh,
                                                   const char* pFileName) {
  return ImporterLoad(pMeshImporter, pMesh, pFileName,
                      [](TLumetraCoreMeshImporter& i, const std::string& name) { return i.LoadGTS(name); });
}
LumetraCoreResult lumetracore_meshimporter_loadvrml(LumetraCore_MeshImporter pMeshImporter, LumetraCore_Mesh* pMesh,
                                                    const char* pFileName) {
  return ImporterLoad(pMeshImporter, pMesh, pFileName,
                      [](TLumetraCoreMeshImporter& i, const std::string& name) { return i.LoadVRML(name); });
}
LumetraCoreResult lumetracore_meshimporter_loadply(LumetraCore_MeshImporter pMeshImporter, LumetraCore_Mesh* pMesh,
                                                   const char* pFileName) {
  return ImporterLoad(pMeshImporter, pMesh, pFileName,
                      [](TLumetraCoreMeshImporter& i, const std::string& name) { return i.LoadPLY(name); });
}
LumetraCoreResult lumetracore_meshimporter_convertfrommeshdx(LumetraCore_MeshImporter pMeshImporter,
                                                             LumetraCore_Mesh* pMesh, void* pMeshDX) {
  // There is no file name to check, so this row does not use ImporterLoad. The out handle is
  // assigned only when the conversion has returned a mesh.
  return InstanceCall(pMeshImporter, [&] {
    CheckPointer(pMesh);
    *pMesh = HandOut(RequireInstance<TLumetraCoreMeshImporter>(pMeshImporter).ConvertFromMeshDX(pMeshDX));
  });
}
