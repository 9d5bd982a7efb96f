/*
 * Packs a scene's items with the Monte-Carlo manager and exposes the packer and its settings as C
 * functions. The setters check a value and store it in Parameters, which lasts from one pack to
 * the next. Pack completes that block from the scene's box, hands it to a manager that lives for
 * one call, and applies the results through the session. The exports resolve the handle and run
 * inside the shared call wrappers.
 */
#include "lumetracore_impl_mcpacker.h"

#include <utility>

#include "Unit_MonteCarloPackingManager.h"
#include "lumetracore_impl_packframe.h"

TLumetraCoreMCPacker::TLumetraCoreMCPacker(std::shared_ptr<TQCContext> Context)
    : TLumetraCoreBase(std::move(Context)) {
  // A start value only: each Pack overwrites it with the top of the scene's box.
  Parameters.PlatformHeight = 100.0f;
  Parameters.PackQuality = 0;
  Parameters.Distance = 1.0f;
  Parameters.DistanceWallXY = 0.0f;
  Parameters.DistancePlatformZ = 0.0f;
  Parameters.DefaultRotation = 0;
  Parameters.KeepPlacedItems = false;
  Parameters.KeepMarkedParts = false;
}

void TLumetraCoreMCPacker::SetPackQuality(std::int32_t V) {
  if (V < -8 || V > 8) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  Parameters.PackQuality = V;
}
void TLumetraCoreMCPacker::SetDistance(float V) {
  Parameters.Distance = CheckedPackParameter(V, V >= 0 && V <= 1000);
}
void TLumetraCoreMCPacker::SetDistanceWallXY(float V) { Parameters.DistanceWallXY = CheckedPackParameter(V, V >= 0); }
void TLumetraCoreMCPacker::SetDistancePlatformZ(float V) {
  Parameters.DistancePlatformZ = CheckedPackParameter(V, V >= 0);
}

std::int32_t TLumetraCoreMCPacker::Pack(TLumetraCoreScene& Scene) {
  // Declaration order matters: locals are destroyed in reverse, so CheckOut runs first, then the
  // manager goes, and the session whose parts the manager was given goes last.
  TScenePackSession Session(Scene);
  const TOutbox Box = ScenePlatformBox(Scene);
  const TVector3f Extent{Box.Upper[0] - Box.Lower[0], Box.Upper[1] - Box.Lower[1], Box.Upper[2] - Box.Lower[2]};
  Session.Platform->Size.SetSize(Extent);

  TMonteCarloPackingManager Manager(Session.Parts, nullptr);
  // Every item leaves the raster before the manager goes, also on errors.
  struct TCheckOut {
    TMonteCarloPackingManager& M;
    ~TCheckOut() { M.CheckOutAll(); }
  } CheckOut{Manager};
  Parameters.PlatformHeight = Box.Upper[2];
  // The region lies at the scene's minimum corner: the wall and platform
  // distances are kept inside the scene box wherever it stands.
  TOutbox Region = MakePackingRegion(Extent[0], Extent[1], Extent[2], Parameters.DistanceWallXY,
                                     Parameters.DistancePlatformZ);
  for (int a = 0; a < 3; ++a) {
    // MakePackingRegion gets extents only, so the box's position is added here. For a box from 20
    // to 120 in x and 10 to 60 in z, both x bounds shift by 20, the lower z bound by 10, and the
    // upper z bound is set to 60.
    Region.Lower[a] += Box.Lower[a];
    Region.Upper[a] = a == 2 ? Box.Upper[2] : Region.Upper[a] + Box.Lower[a];
  }
  Parameters.PackingRegion = Region;
  Manager.SetParameters(Parameters);
  Manager.PlaceItems();
  Manager.Pack();
  const std::int32_t r = Manager.GetPackingResult();
  // Results 1 to 5 become 400 to 404, so 3 gives 402; any other nonzero value gives 405.
  const std::int32_t code = r == 0 ? 0 : (r >= 1 && r <= 5 ? 399 + r : 405);
  // Runs whatever the result code is, so a partial packing is applied too; an exception from the
  // manager skips it.
  Session.ApplyResults();
  return code;
}

// ---------------------------------------------------------------------------
// Exports

namespace {

using TPacker = TLumetraCoreMCPacker;

template <class Set>
LumetraCoreResult Setter(LumetraCore_MCPacker Handle, Set&& Body) noexcept {
  return PackerSetter<TPacker>(Handle, Body);
}

}  // namespace

LumetraCoreResult lumetracore_mcpacker_setpackquality(LumetraCore_MCPacker p, int32_t v) {
  return Setter(p, [&](TPacker& k) { k.SetPackQuality(v); });
}
LumetraCoreResult lumetracore_mcpacker_getpackquality(LumetraCore_MCPacker p, int32_t* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return k.Parameters.PackQuality; });
}
LumetraCoreResult lumetracore_mcpacker_setdistancewallxy(LumetraCore_MCPacker p, float v) {
  return Setter(p, [&](TPacker& k) { k.SetDistanceWallXY(v); });
}
LumetraCoreResult lumetracore_mcpacker_getdistancewallxy(LumetraCore_MCPacker p, float* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return k.Parameters.DistanceWallXY; });
}
LumetraCoreResult lumetracore_mcpacker_setdistanceplatformz(LumetraCore_MCPacker p, float v) {
  return Setter(p, [&](TPacker& k) { k.SetDistancePlatformZ(v); });
}
LumetraCoreResult lumetracore_mcpacker_getdistanceplatformz(LumetraCore_MCPacker p, float* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return k.Parameters.DistancePlatformZ; });
}
LumetraCoreResult lumetracore_mcpacker_setdistance(LumetraCore_MCPacker p, float v) {
  return Setter(p, [&](TPacker& k) { k.SetDistance(v); });
}
LumetraCoreResult lumetracore_mcpacker_getdistance(LumetraCore_MCPacker p, float* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return k.Parameters.Distance; });
}
LumetraCoreResult lumetracore_mcpacker_pack(LumetraCore_MCPacker p, int32_t* pResult, LumetraCore_Scene pScene) {
  return InstanceCall(p, [&] {
    TPacker& Packer = RequireInstance<TPacker>(p);
    // Checked before the scene handle is resolved; the result is written only once Pack has
    // returned.
    CheckPointer(pResult);
    TLumetraCoreScene& Scene = RequireHandle<TLumetraCoreScene>(pScene);
    *pResult = Packer.Pack(Scene);
  });
}
