// Exported global and context functions of the mesh library. Each export
// checks its arguments in the documented order and runs behind the
// exception wall; the other families live in their own modules.
#include "lumetracore_impl.h"
#include "lumetracore_impl_context.h"

namespace {

using TFactory = std::unique_ptr<TLumetraCoreBase> (ILumetraCoreContext::*)();

// Turns an opaque handle into a reference, so the callers here have no null result to test. A
// handle that RequireInstance rejects must therefore be reported by an exception, which is why
// every call to this helper sits inside an InstanceCall lambda, behind the exception wall.
ILumetraCoreContext& ContextOf(void* handle) { return RequireInstance<ILumetraCoreContext>(handle); }

// Shared body of the creators that take nothing but an output handle. The member pointer picks the
// method: createscene passes &ILumetraCoreContext::CreateScene, and c.*make then calls it on the
// resolved context. A method fits only if it takes no arguments and returns
// std::unique_ptr<TLumetraCoreBase> exactly, since member pointers do not convert between return
// types. Creators with further inputs, such as createmesh, spell out their own lambda.
LumetraCoreResult Factory(void* context, void** out, TFactory make) {
  // The lambda captures by reference, so it relies on being run before this function returns.
  return InstanceCall(context, [&] {
    // Tested before the factory runs, so a null output is caught before an object exists that
    // could not be handed back.
    CheckPointer(out);
    // Resolved in its own step before the creation. The output is assigned last, so if the lookup,
    // the factory method or HandOut throws, this code leaves the caller's variable as it was.
    ILumetraCoreContext& c = ContextOf(context);
    *out = HandOut((c.*make)());
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Global functions

LumetraCoreResult lumetracore_createcontext(LumetraCore_Context* pContext) {
  // No instance exists yet to attach the call to, so this goes through GlobalCall, which takes
  // only the lambda.
  return GlobalCall([&] {
    // Must come before CreateContext; otherwise a null argument would be noticed only after a
    // context had been created with nowhere to store its handle.
    CheckPointer(pContext);
    *pContext = TLumetraCoreWrapper::CreateContext();
  });
}

// Takes the base handle type, so one function serves contexts, meshes and the other objects. The
// handle goes to the wrapper alone and not to the call guard, unlike in the context functions,
// which give theirs to InstanceCall too.
LumetraCoreResult lumetracore_releaseinstance(LumetraCore_Base pInstance) {
  return GlobalCall([&] { TLumetraCoreWrapper::ReleaseInstance(pInstance); });
}

// The flag output comes before the instance here, while the context functions take their handle
// first. All five arguments pass on in the same order and unchecked, so null handling rests with
// the wrapper.
LumetraCoreResult lumetracore_getlasterror(uint8_t* pHasError, LumetraCore_Base pInstance, uint32_t nBufferSize,
                                           uint32_t* pNeeded, char* pBuffer) {
  return GlobalCall([&] { TLumetraCoreWrapper::GetLastError(pHasError, pInstance, nBufferSize, pNeeded, pBuffer); });
}

LumetraCoreResult lumetracore_getlibraryversion(uint32_t* pMajor, uint32_t* pMinor, uint32_t* pMicro) {
  return GlobalCall([&] { TLumetraCoreWrapper::GetLibraryVersion(pMajor, pMinor, pMicro); });
}

// The text getters share one argument order: buffer size, needed size, buffer. None of the
// pointers is tested at this level.
LumetraCoreResult lumetracore_getbuildversion(uint32_t nBufferSize, uint32_t* pNeeded, char* pBuffer) {
  return GlobalCall([&] { TLumetraCoreWrapper::GetBuildVersion(nBufferSize, pNeeded, pBuffer); });
}

LumetraCoreResult lumetracore_getreleaseinfo(uint32_t nBufferSize, uint32_t* pNeeded, char* pBuffer) {
  return GlobalCall([&] { TLumetraCoreWrapper::GetReleaseInfo(nBufferSize, pNeeded, pBuffer); });
}

LumetraCoreResult lumetracore_getgithash(uint32_t nBufferSize, uint32_t* pNeeded, char* pBuffer) {
  return GlobalCall([&] { TLumetraCoreWrapper::GetGitHash(nBufferSize, pNeeded, pBuffer); });
}

// The name is forwarded without a CheckPointer, unlike the strings of setdllpath, so a null
// reaches SetJournal unchanged.
LumetraCoreResult lumetracore_setjournal(const char* pFileName) {
  return GlobalCall([&] { TLumetraCoreWrapper::SetJournal(pFileName); });
}

// ---------------------------------------------------------------------------
// Context

LumetraCoreResult lumetracore_context_setdllpath(LumetraCore_Context pContext, const char* pLibraryName,
                                                 const char* pPath) {
  return InstanceCall(pContext, [&] {
    // The lambda tests the library name, then the path, and only then resolves the context. If
    // both strings are null, the name is the one reported.
    CheckPointer(pLibraryName);
    CheckPointer(pPath);
    ContextOf(pContext).SetDllPath(pLibraryName, pPath);
  });
}

LumetraCoreResult lumetracore_context_createemptymesh(LumetraCore_Context pContext, LumetraCore_Mesh* pMesh) {
  return Factory(pContext, pMesh, &ILumetraCoreContext::CreateEmptyMesh);
}

LumetraCoreResult lumetracore_context_createmesh(LumetraCore_Context pContext, LumetraCore_Mesh* pMesh,
                                                 uint32_t nVertexCount, uint32_t nTriangleCount,
                                                 uint64_t nVertexBufferSize, const float* pVertices,
                                                 uint64_t nTriangleBufferSize, const uint32_t* pTriangles) {
  // Neither array check sees nVertexCount or nTriangleCount. Whether the counts agree with the
  // buffer sizes is left to CreateMesh, which receives all six values.
  return InstanceCall(pContext, [&] {
    CheckPointer(pMesh);
    // Each pointer is checked together with its own size. Both sizes are uint64_t, so the compiler
    // would not notice if they were swapped.
    CheckArray(pVertices, nVertexBufferSize);
    CheckArray(pTriangles, nTriangleBufferSize);
    *pMesh = HandOut(ContextOf(pContext).CreateMesh(nVertexCount, nTriangleCount, nVertexBufferSize, pVertices,
                                                    nTriangleBufferSize, pTriangles));
  });
}

LumetraCoreResult lumetracore_context_createmeshfromtriangles(LumetraCore_Context pContext, LumetraCore_Mesh* pMesh,
                                                              uint64_t nFloatCount, const float* pFloats) {
  return InstanceCall(pContext, [&] {
    CheckPointer(pMesh);
    // The count is in floats, not triangles, and is passed on without conversion.
    CheckArray(pFloats, nFloatCount);
    *pMesh = HandOut(ContextOf(pContext).CreateMeshFromTriangles(nFloatCount, pFloats));
  });
}

LumetraCoreResult lumetracore_context_createmeshimporter(LumetraCore_Context pContext,
                                                         LumetraCore_MeshImporter* pMeshImporter) {
  return Factory(pContext, pMeshImporter, &ILumetraCoreContext::CreateMeshImporter);
}

LumetraCoreResult lumetracore_context_createmeshexporter(LumetraCore_Context pContext,
                                                         LumetraCore_MeshExporter* pMeshExporter) {
  return Factory(pContext, pMeshExporter, &ILumetraCoreContext::CreateMeshExporter);
}

LumetraCoreResult lumetracore_context_createmeshexporter3mf(LumetraCore_Context pContext,
                                                            LumetraCore_MeshExporter3MF* pMeshExporter3MF) {
  // Differs from the plain exporter only by the 3MF suffix. Factory takes its output as void** and
  // each method returns the base type, so naming the wrong method would still compile and give the
  // caller another kind of object.
  return Factory(pContext, pMeshExporter3MF, &ILumetraCoreContext::CreateMeshExporter3MF);
}

LumetraCoreResult lumetracore_context_createmeshanalyser(LumetraCore_Context pContext,
                                                         LumetraCore_MeshAnalyser* pMeshAnalyser) {
  return Factory(pContext, pMeshAnalyser, &ILumetraCoreContext::CreateMeshAnalyser);
}

LumetraCoreResult lumetracore_context_createmeshmanipulator(LumetraCore_Context pContext,
                                                            LumetraCore_MeshManipulator* pMeshManipulator) {
  return Factory(pContext, pMeshManipulator, &ILumetraCoreContext::CreateMeshManipulator);
}

LumetraCoreResult lumetracore_context_createmeshrepairer(LumetraCore_Context pContext,
                                                         LumetraCore_MeshRepairer* pMeshRepairer) {
  return Factory(pContext, pMeshRepairer, &ILumetraCoreContext::CreateMeshRepairer);
}

LumetraCoreResult lumetracore_context_createpartorientator(LumetraCore_Context pContext,
                                                           LumetraCore_PartOrientator* pPartOrientator) {
  return Factory(pContext, pPartOrientator, &ILumetraCoreContext::CreatePartOrientator);
}

LumetraCoreResult lumetracore_context_createoutboxminimizer(LumetraCore_Context pContext,
                                                            LumetraCore_OutboxMinimizer* pOutboxMinimizer) {
  return Factory(pContext, pOutboxMinimizer, &ILumetraCoreContext::CreateOutboxMinimizer);
}

LumetraCoreResult lumetracore_context_createscene(LumetraCore_Context pContext, LumetraCore_Scene* pScene) {
  return Factory(pContext, pScene, &ILumetraCoreContext::CreateScene);
}

LumetraCoreResult lumetracore_context_createmcpacker(LumetraCore_Context pContext, LumetraCore_MCPacker* pMCPacker) {
  return Factory(pContext, pMCPacker, &ILumetraCoreContext::CreateMCPacker);
}

LumetraCoreResult lumetracore_context_createoutboxpacker(LumetraCore_Context pContext,
                                                         LumetraCore_OutboxPacker* pOutboxPacker) {
  return Factory(pContext, pOutboxPacker, &ILumetraCoreContext::CreateOutboxPacker);
}

LumetraCoreResult lumetracore_context_createscanline2dpacker(LumetraCore_Context pContext,
                                                             LumetraCore_Scanline2dPacker* pScanline2dPacker) {
  return Factory(pContext, pScanline2dPacker, &ILumetraCoreContext::CreateScanline2dPacker);
}

LumetraCoreResult lumetracore_context_createscanline3dpacker(LumetraCore_Context pContext,
                                                             LumetraCore_Scanline3dPacker* pScanline3dPacker) {
  // Only one digit separates this from the 2d variant, and the compiler cannot tell the two apart
  // here.
  return Factory(pContext, pScanline3dPacker, &ILumetraCoreContext::CreateScanline3dPacker);
}

LumetraCoreResult lumetracore_context_createsliceoperator(LumetraCore_Context pContext,
                                                          LumetraCore_SliceOperator* pSliceOperator) {
  return Factory(pContext, pSliceOperator, &ILumetraCoreContext::CreateSliceOperator);
}

LumetraCoreResult lumetracore_context_createsliceimporter(LumetraCore_Context pContext,
                                                          LumetraCore_SliceImporter* pSliceImporter) {
  return Factory(pContext, pSliceImporter, &ILumetraCoreContext::CreateSliceImporter);
}

LumetraCoreResult lumetracore_context_createsliceexporter(LumetraCore_Context pContext,
                                                          LumetraCore_SliceExporter* pSliceExporter) {
  return Factory(pContext, pSliceExporter, &ILumetraCoreContext::CreateSliceExporter);
}

LumetraCoreResult lumetracore_context_setstatuscallback(LumetraCore_Context pContext,
                                                        LumetraCore_StatusCallback pCallback) {
  // The callback is not checked, so a null pointer reaches SetStatusCallback as given; only the
  // context handle is resolved first.
  return InstanceCall(pContext, [&] { ContextOf(pContext).SetStatusCallback(pCallback); });
}

LumetraCoreResult lumetracore_context_setcancelcallback(LumetraCore_Context pContext,
                                                        LumetraCore_CancelCallback pCallback) {
  // As with the status callback, null is passed through and its meaning is decided by the context.
  return InstanceCall(pContext, [&] { ContextOf(pContext).SetCancelCallback(pCallback); });
}
