/*
 * Packs the selected scene items in three dimensions with a scan-line driver, and exports the pack
 * and its settings as C functions. Pack builds a session and part copies, passes the stored
 * settings to a driver made for this one run, and lets it work on the copies directly. The results
 * then go from the copies to the platform parts and from there to the scene items. The setters
 * check numbers before storing them, so Pack uses the fields without testing them again.
 */
#include "lumetracore_impl_scanline3dpacker.h"

#include <cmath>
#include <memory>
#include <vector>

#include "Unit_ScanLinePackerExecutorConsole.h"
#include "lumetracore_impl_packframe.h"

void TLumetraCoreScanline3dPacker::SetVoxelSize(float V) {
  // Both limits are exact in binary floating point, so comparing as float refuses nothing that
  // lies on a limit.
  VoxelSize = CheckedPackParameter(V, V >= 0.5f && V <= 5.0f);
}
void TLumetraCoreScanline3dPacker::SetDistanceWallXY(float V) {
  // There is no upper limit here: a distance wider than the platform is stored as well.
  DistanceWallXY = CheckedPackParameter(V, V >= 0);
}
void TLumetraCoreScanline3dPacker::SetDistancePlatformZ(float V) {
  DistancePlatformZ = CheckedPackParameter(V, V >= 0);
}
void TLumetraCoreScanline3dPacker::SetZRotationSteps(std::int32_t V) {
  // Negative values become large unsigned ones, so -1 fails the same test as 8; 0 to 7 pass.
  if (static_cast<std::uint32_t>(V) > 7u) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  ZRotationSteps = V;
}

std::int32_t TLumetraCoreScanline3dPacker::Pack(TLumetraCoreScene& Scene) {
  TScenePackSession Session(Scene);
  const TOutbox Box = ScenePlatformBox(Scene);
  // The boxes are computed here, by the default argument, so the driver receives copies with their
  // boxes filled in.
  const TScanlinePartCopies Copies(Session.Parts);

  // The progress handler is only lent to the driver; the context keeps owning it, and the driver
  // ends with this call.
  TScanLinePackerExecutorConsole Driver(Context->ProgressHandler.get(), 1, VoxelSize, 1, Box);
  Driver.SetAngleCount(ZRotationSteps);
  Driver.SetBorderSpacingXY(DistanceWallXY);
  Driver.SetBorderSpacingZ(DistancePlatformZ);
  Driver.SetInterlockingProtection(InterlockingProtection);
  // Fixed on, with no setter. The way back copies matrices whatever the packing state, so a part
  // that was not packed can still change place in the scene.
  Driver.SetMoveLeftovers(true);
  Driver.SetMinimizeOutbox(MinimizeOutbox);
  Driver.SetFlippingUpsideDown(FlippingUpsideDown);
  // The driver gets the box itself and also its extents, which must agree: a box from -10 to 90 in
  // x gives a size of 100.
  Driver.SetPlatformSizeX(Box.Upper[0] - Box.Lower[0]);
  Driver.SetPlatformSizeY(Box.Upper[1] - Box.Lower[1]);
  Driver.SetPlatformSizeZ(Box.Upper[2] - Box.Lower[2]);
  // Placements land in the copies themselves, so no map from id to part is needed here.
  Driver.Execute(Copies.Parts, nullptr);

  // Must come before ApplyResults, which reads the platform parts; the other way round the scene
  // would get the matrices and states from before the pack.
  Copies.WriteBack();
  // With no unlocked item selected, nothing can count as left out and the result is 0.
  return Session.ApplyResults() ? 0 : 700;
}

// ---------------------------------------------------------------------------
// Exports

namespace {

using TPacker = TLumetraCoreScanline3dPacker;

// Fixes the packer type for PackerSetter, so each export below supplies only its handle and the
// one call to make.
template <class Set>
LumetraCoreResult Setter(LumetraCore_Scanline3dPacker Handle, Set&& Body) noexcept {
  return PackerSetter<TPacker>(Handle, Body);
}

}  // namespace

LumetraCoreResult lumetracore_scanline3dpacker_setvoxelsize(LumetraCore_Scanline3dPacker p, float v) {
  return Setter(p, [&](TPacker& k) { k.SetVoxelSize(v); });
}
LumetraCoreResult lumetracore_scanline3dpacker_getvoxelsize(LumetraCore_Scanline3dPacker p, float* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return k.VoxelSize; });
}
LumetraCoreResult lumetracore_scanline3dpacker_setdistancewallxy(LumetraCore_Scanline3dPacker p, float v) {
  return Setter(p, [&](TPacker& k) { k.SetDistanceWallXY(v); });
}
LumetraCoreResult lumetracore_scanline3dpacker_getdistancewallxy(LumetraCore_Scanline3dPacker p, float* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return k.DistanceWallXY; });
}
LumetraCoreResult lumetracore_scanline3dpacker_setdistanceplatformz(LumetraCore_Scanline3dPacker p, float v) {
  return Setter(p, [&](TPacker& k) { k.SetDistancePlatformZ(v); });
}
LumetraCoreResult lumetracore_scanline3dpacker_getdistanceplatformz(LumetraCore_Scanline3dPacker p, float* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return k.DistancePlatformZ; });
}
LumetraCoreResult lumetracore_scanline3dpacker_setzrotationsteps(LumetraCore_Scanline3dPacker p, int32_t v) {
  return Setter(p, [&](TPacker& k) { k.SetZRotationSteps(v); });
}
LumetraCoreResult lumetracore_scanline3dpacker_getzrotationsteps(LumetraCore_Scanline3dPacker p, int32_t* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return k.ZRotationSteps; });
}
LumetraCoreResult lumetracore_scanline3dpacker_setinterlockingprotection(LumetraCore_Scanline3dPacker p, uint8_t v) {
  // Any byte other than 0 switches the option on, and the getter then gives 1 whatever the byte
  // was. The other two switches below work the same way.
  return Setter(p, [&](TPacker& k) { k.InterlockingProtection = v != 0; });
}
LumetraCoreResult lumetracore_scanline3dpacker_getinterlockingprotection(LumetraCore_Scanline3dPacker p,
                                                                         uint8_t* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return static_cast<uint8_t>(k.InterlockingProtection); });
}
LumetraCoreResult lumetracore_scanline3dpacker_setminimizeoutbox(LumetraCore_Scanline3dPacker p, uint8_t v) {
  return Setter(p, [&](TPacker& k) { k.MinimizeOutbox = v != 0; });
}
LumetraCoreResult lumetracore_scanline3dpacker_getminimizeoutbox(LumetraCore_Scanline3dPacker p, uint8_t* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return static_cast<uint8_t>(k.MinimizeOutbox); });
}
LumetraCoreResult lumetracore_scanline3dpacker_setflippingupsidedown(LumetraCore_Scanline3dPacker p, uint8_t v) {
  return Setter(p, [&](TPacker& k) { k.FlippingUpsideDown = v != 0; });
}
LumetraCoreResult lumetracore_scanline3dpacker_getflippingupsidedown(LumetraCore_Scanline3dPacker p, uint8_t* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return static_cast<uint8_t>(k.FlippingUpsideDown); });
}
LumetraCoreResult lumetracore_scanline3dpacker_pack(LumetraCore_Scanline3dPacker p, int32_t* pResult,
                                                    LumetraCore_Scene pScene) {
  return InstanceCall(p, [&] {
    // The output pointer and both handles are checked before packing starts, so a refused argument
    // leaves the scene unchanged. If Pack raises, the pack result is not written.
    CheckPointer(pResult);
    TLumetraCoreScene& Scene = RequireHandle<TLumetraCoreScene>(pScene);
    TPacker& Packer = RequireInstance<TPacker>(p);
    *pResult = Packer.Pack(Scene);
  });
}
