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

