// Exports of the families that are not built yet. Each checks its instance
// handle (null 3, not a live instance of its kind 4) and then answers 2; a
// family replaces its block when it lands.
#include "lumetracore_impl_base.h"

namespace {

template <class Kind>
LumetraCoreResult Pending(void* handle) {
  return InstanceCall(handle, [&] {
    RequireInstance<Kind>(handle);
    RaiseCode(LUMETRACORE_ERROR_NOTIMPLEMENTED);
  });
}

}  // namespace

// MeshExporter3MF

LumetraCoreResult lumetracore_meshexporter3mf_addmeshwithsupport(
    LumetraCore_MeshExporter3MF pMeshExporter3MF, LumetraCore_Mesh, LumetraCore_Mesh) {
  return Pending<ILumetraCoreMeshExporter3MF>(pMeshExporter3MF);
}
LumetraCoreResult lumetracore_meshexporter3mf_addmesh(LumetraCore_MeshExporter3MF pMeshExporter3MF, LumetraCore_Mesh) {
  return Pending<ILumetraCoreMeshExporter3MF>(pMeshExporter3MF);
}
LumetraCoreResult lumetracore_meshexporter3mf_exporttofile(
    LumetraCore_MeshExporter3MF pMeshExporter3MF, const char*, const char*) {
  return Pending<ILumetraCoreMeshExporter3MF>(pMeshExporter3MF);
}

// PartOrientator

LumetraCoreResult lumetracore_partorientator_searchorientations(
    LumetraCore_PartOrientator pPartOrientator, LumetraCore_Mesh) {
  return Pending<ILumetraCorePartOrientator>(pPartOrientator);
}
LumetraCoreResult lumetracore_partorientator_getnumberofsolutions(
    LumetraCore_PartOrientator pPartOrientator, int32_t*) {
  return Pending<ILumetraCorePartOrientator>(pPartOrientator);
}
LumetraCoreResult lumetracore_partorientator_getrotationmatrixforsolution(
    LumetraCore_PartOrientator pPartOrientator, float*, int32_t) {
  return Pending<ILumetraCorePartOrientator>(pPartOrientator);
}
LumetraCoreResult lumetracore_partorientator_getinfoforsolution(
    LumetraCore_PartOrientator pPartOrientator, int32_t, float*, float*, float*, float*) {
  return Pending<ILumetraCorePartOrientator>(pPartOrientator);
}
LumetraCoreResult lumetracore_partorientator_getindexforbestsolutionfor(
    LumetraCore_PartOrientator pPartOrientator, int32_t*, const char*) {
  return Pending<ILumetraCorePartOrientator>(pPartOrientator);
}
LumetraCoreResult lumetracore_partorientator_setsuppportangle(LumetraCore_PartOrientator pPartOrientator, float) {
  return Pending<ILumetraCorePartOrientator>(pPartOrientator);
}
LumetraCoreResult lumetracore_partorientator_getsuppportangle(LumetraCore_PartOrientator pPartOrientator, float*) {
  return Pending<ILumetraCorePartOrientator>(pPartOrientator);
}
LumetraCoreResult lumetracore_partorientator_setsmallestdistancebetweenminima(
    LumetraCore_PartOrientator pPartOrientator, float) {
  return Pending<ILumetraCorePartOrientator>(pPartOrientator);
}
LumetraCoreResult lumetracore_partorientator_getsmallestdistancebetweenminima(
    LumetraCore_PartOrientator pPartOrientator, float*) {
  return Pending<ILumetraCorePartOrientator>(pPartOrientator);
}
LumetraCoreResult lumetracore_partorientator_setdistancefromplatform(
    LumetraCore_PartOrientator pPartOrientator, float) {
  return Pending<ILumetraCorePartOrientator>(pPartOrientator);
}
LumetraCoreResult lumetracore_partorientator_getdistancefromplatform(
    LumetraCore_PartOrientator pPartOrientator, float*) {
  return Pending<ILumetraCorePartOrientator>(pPartOrientator);
}
LumetraCoreResult lumetracore_partorientator_setsupportbottomsurface(
    LumetraCore_PartOrientator pPartOrientator, uint8_t) {
  return Pending<ILumetraCorePartOrientator>(pPartOrientator);
}
LumetraCoreResult lumetracore_partorientator_getsupportbottomsurface(
    LumetraCore_PartOrientator pPartOrientator, uint8_t*) {
  return Pending<ILumetraCorePartOrientator>(pPartOrientator);
}
LumetraCoreResult lumetracore_partorientator_setrotationaxisconstraint(
    LumetraCore_PartOrientator pPartOrientator, const char*) {
  return Pending<ILumetraCorePartOrientator>(pPartOrientator);
}
LumetraCoreResult lumetracore_partorientator_getrotationaxisconstraint(
    LumetraCore_PartOrientator pPartOrientator, uint32_t, uint32_t*, char*) {
  return Pending<ILumetraCorePartOrientator>(pPartOrientator);
}

// MCPacker

LumetraCoreResult lumetracore_mcpacker_setpackquality(LumetraCore_MCPacker pMCPacker, int32_t) {
  return Pending<ILumetraCoreMCPacker>(pMCPacker);
}
LumetraCoreResult lumetracore_mcpacker_getpackquality(LumetraCore_MCPacker pMCPacker, int32_t*) {
  return Pending<ILumetraCoreMCPacker>(pMCPacker);
}
LumetraCoreResult lumetracore_mcpacker_setdistancewallxy(LumetraCore_MCPacker pMCPacker, float) {
  return Pending<ILumetraCoreMCPacker>(pMCPacker);
}
LumetraCoreResult lumetracore_mcpacker_getdistancewallxy(LumetraCore_MCPacker pMCPacker, float*) {
  return Pending<ILumetraCoreMCPacker>(pMCPacker);
}
LumetraCoreResult lumetracore_mcpacker_setdistanceplatformz(LumetraCore_MCPacker pMCPacker, float) {
  return Pending<ILumetraCoreMCPacker>(pMCPacker);
}
LumetraCoreResult lumetracore_mcpacker_getdistanceplatformz(LumetraCore_MCPacker pMCPacker, float*) {
  return Pending<ILumetraCoreMCPacker>(pMCPacker);
}
LumetraCoreResult lumetracore_mcpacker_setdistance(LumetraCore_MCPacker pMCPacker, float) {
  return Pending<ILumetraCoreMCPacker>(pMCPacker);
}
LumetraCoreResult lumetracore_mcpacker_getdistance(LumetraCore_MCPacker pMCPacker, float*) {
  return Pending<ILumetraCoreMCPacker>(pMCPacker);
}
LumetraCoreResult lumetracore_mcpacker_pack(LumetraCore_MCPacker pMCPacker, int32_t*, LumetraCore_Scene) {
  return Pending<ILumetraCoreMCPacker>(pMCPacker);
}

// OutboxPacker

LumetraCoreResult lumetracore_outboxpacker_setvoxelsize(LumetraCore_OutboxPacker pOutboxPacker, float) {
  return Pending<ILumetraCoreOutboxPacker>(pOutboxPacker);
}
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
LumetraCoreResult lumetracore_outboxpacker_pack(LumetraCore_OutboxPacker pOutboxPacker, int32_t*, LumetraCore_Scene) {
  return Pending<ILumetraCoreOutboxPacker>(pOutboxPacker);
}
