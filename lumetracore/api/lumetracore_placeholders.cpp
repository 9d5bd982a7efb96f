// Exports of the families that are not built yet. Each checks its instance
// handle (null 3, not a live instance of its kind 4) and then answers 2; a
// family replaces its block when it lands.
#include "lumetracore_impl_base.h"

namespace {

// Shared body of the exports below. Kind selects the interface the handle must have, so a live
// handle of another kind fails in RequireInstance and never reaches the not-implemented code.
template <class Kind>
LumetraCoreResult Pending(void* handle) {
  return InstanceCall(handle, [&] {
    // Called for its check alone; the returned reference is not used. It must stay ahead of
    // RaiseCode, or a bad handle would be answered like a good one.
    RequireInstance<Kind>(handle);
    RaiseCode(LUMETRACORE_ERROR_NOTIMPLEMENTED);
  });
}

}  // namespace

// MeshExporter3MF

LumetraCoreResult lumetracore_meshexporter3mf_addmeshwithsupport(
    LumetraCore_MeshExporter3MF pMeshExporter3MF, LumetraCore_Mesh, LumetraCore_Mesh) {
  // The two mesh handles are unnamed and not examined, so a null or stale mesh does not change the
  // answer.
  return Pending<ILumetraCoreMeshExporter3MF>(pMeshExporter3MF);
}

// OutboxPacker

LumetraCoreResult lumetracore_outboxpacker_setvoxelsize(LumetraCore_OutboxPacker pOutboxPacker, float) {
  return Pending<ILumetraCoreOutboxPacker>(pOutboxPacker);
}
// The output pointer is ignored: nothing is written to it, and a null pointer gives the same
// result as a valid one. The other getters of this family behave alike.
LumetraCoreResult lumetracore_outboxpacker_getvoxelsize(LumetraCore_OutboxPacker pOutboxPacker, float*) {
  return Pending<ILumetraCoreOutboxPacker>(pOutboxPacker);
}
LumetraCoreResult lumetracore_outboxpacker_setdistance(LumetraCore_OutboxPacker pOutboxPacker, float) {
  return Pending<ILumetraCoreOutboxPacker>(pOutboxPacker);
}
LumetraCoreResult lumetracore_outboxpacker_getdistance(LumetraCore_OutboxPacker pOutboxPacker, float*) {
  return Pending<ILumetraCoreOutboxPacker>(pOutboxPacker);
}
LumetraCoreResult lumetracore_outboxpacker_setdistancewallxy(LumetraCore_OutboxPacker pOutboxPacker, float) {
  return Pending<ILumetraCoreOutboxPacker>(pOutboxPacker);
}
LumetraCoreResult lumetracore_outboxpacker_getdistancewallxy(LumetraCore_OutboxPacker pOutboxPacker, float*) {
  return Pending<ILumetraCoreOutboxPacker>(pOutboxPacker);
}
LumetraCoreResult lumetracore_outboxpacker_setdistanceplatformz(LumetraCore_OutboxPacker pOutboxPacker, float) {
  return Pending<ILumetraCoreOutboxPacker>(pOutboxPacker);
}
LumetraCoreResult lumetracore_outboxpacker_getdistanceplatformz(LumetraCore_OutboxPacker pOutboxPacker, float*) {
  return Pending<ILumetraCoreOutboxPacker>(pOutboxPacker);
}
// Neither the scene handle nor the integer output is touched, so a caller must not read the
// integer after this call.
LumetraCoreResult lumetracore_outboxpacker_pack(LumetraCore_OutboxPacker pOutboxPacker, int32_t*, LumetraCore_Scene) {
  return Pending<ILumetraCoreOutboxPacker>(pOutboxPacker);
}
