/*
 * Packs the selected scene items in the platform plane on a worker thread, and exports the pack
 * and its settings as C functions. Pack builds a session and a set of part copies, starts the
 * thread and waits for it. The thread names each placed part by id, and the callback uses PartMap
 * to find the copy that takes the new matrix. Afterwards the results go from the copies to the
 * platform parts and on to the scene.
 */
#include "lumetracore_impl_scanline2dpacker.h"

#include "Unit_CalculationThread_2DPacking.h"
#include "lumetracore_impl_packframe.h"

void TLumetraCoreScanline2dPacker::SetDistance(float V) { Distance = CheckedPackParameter(V, V >= 0 && V <= 100); }
void TLumetraCoreScanline2dPacker::SetVoxelSize(float V) {
  // As a double, the float nearest to 0.1 is about 0.1000000015, so a caller's 0.1f passes; the
  // next float below, about 0.099999994, is refused.
  const double D = V;
  VoxelSize = CheckedPackParameter(V, D >= 0.1 && D <= 100.0);
}
void TLumetraCoreScanline2dPacker::SetDistanceWallXY(float V) { DistanceWallXY = CheckedPackParameter(V, V >= 0); }
void TLumetraCoreScanline2dPacker::SetZRotationSteps(std::int32_t V) {
  // The cast turns negative values into large ones, -1 into 4294967295, so one comparison refuses
  // both ends.
  if (static_cast<std::uint32_t>(V) > 18u) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  ZRotationSteps = V;
}

std::int32_t TLumetraCoreScanline2dPacker::Pack(TLumetraCoreScene& Scene) {
  TScenePackSession Session(Scene);
  const TOutbox Box = ScenePlatformBox(Scene);
  // Declared after Session because it refers to the session's part list and must be destroyed
  // first.
  const TScanlinePartCopies Copies(Session.Parts, false);  // the thread computes the boxes it needs
  PartMap.clear();
  // Ids must be unique within a pack, as a second part with the same id would take the first one's
  // place in the map.
  for (scanline::TQGM_Part* P : Copies.Parts) PartMap[P->GetID()] = P;
  // PartMap belongs to the packer and outlives the copies it points to. This guard empties it on
  // every way out, exceptions included, and is declared after Copies so that it runs before they
  // are freed.
  struct TClearMap {
    std::map<std::int32_t, scanline::TQGM_Part*>& Map;
    ~TClearMap() { Map.clear(); }
  } ClearMap{PartMap};

  {
    // Only the matrix is carried back (WriteBack), so the copy's box is
    // left as it is: recomputing it would walk the whole mesh per placement.
    TCalculationThread_2DPacking Thread([this](std::int32_t Id, const TMMatrix& M) {
      const auto It = PartMap.find(Id);
      // An id without a copy is ignored.
      if (It == PartMap.end()) return;
      It->second->Matrix = M;
    });
    Thread.SetPlatformSize(Box.Upper[0] - Box.Lower[0], Box.Upper[1] - Box.Lower[1], Box.Upper[2] - Box.Lower[2]);
    Thread.PlatformBox = Box;
    Thread.SetParts(Copies.Parts);
    Thread.DistanceWallXY = DistanceWallXY;
    Thread.VoxelSize = VoxelSize;
    Thread.Distance = Distance;
    Thread.CellFactor = 1;
    Thread.MoveLeftovers = true;
    Thread.ZRotationSteps = ZRotationSteps;
    // The copies already stand for selected items only, so no second filter is wanted.
    Thread.OnlySelectedParts = false;
    Thread.SortByHeight = false;
    const TQCContext* C = Context.get();
    Thread.Start([C](std::int32_t Percent, const std::string& Text) { C->ReportProgress(Percent, Text); }, {});
    Thread.WaitFor();
  }
  // The thread has been waited for and destroyed by now, so the matrices are final.
  Copies.WriteBack();
  // An incomplete pack is not raised as an error; the caller has to look at the pack result to
  // notice it.
  return Session.ApplyResults() ? 0 : 600;
}

// ---------------------------------------------------------------------------
// Exports

namespace {

using TPacker = TLumetraCoreScanline2dPacker;

template <class Set>
LumetraCoreResult Setter(LumetraCore_Scanline2dPacker Handle, Set&& Body) noexcept {
  return PackerSetter<TPacker>(Handle, Body);
}

}  // namespace

LumetraCoreResult lumetracore_scanline2dpacker_setdistance(LumetraCore_Scanline2dPacker p, float v) {
  return Setter(p, [&](TPacker& k) { k.SetDistance(v); });
}
LumetraCoreResult lumetracore_scanline2dpacker_getdistance(LumetraCore_Scanline2dPacker p, float* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return k.Distance; });
}
LumetraCoreResult lumetracore_scanline2dpacker_setvoxelsize(LumetraCore_Scanline2dPacker p, float v) {
  return Setter(p, [&](TPacker& k) { k.SetVoxelSize(v); });
}
LumetraCoreResult lumetracore_scanline2dpacker_getvoxelsize(LumetraCore_Scanline2dPacker p, float* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return k.VoxelSize; });
}
LumetraCoreResult lumetracore_scanline2dpacker_setdistancewallxy(LumetraCore_Scanline2dPacker p, float v) {
  return Setter(p, [&](TPacker& k) { k.SetDistanceWallXY(v); });
}
LumetraCoreResult lumetracore_scanline2dpacker_getdistancewallxy(LumetraCore_Scanline2dPacker p, float* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return k.DistanceWallXY; });
}
LumetraCoreResult lumetracore_scanline2dpacker_setzrotationsteps(LumetraCore_Scanline2dPacker p, int32_t v) {
  return Setter(p, [&](TPacker& k) { k.SetZRotationSteps(v); });
}
LumetraCoreResult lumetracore_scanline2dpacker_getzrotationsteps(LumetraCore_Scanline2dPacker p, int32_t* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return k.ZRotationSteps; });
}
LumetraCoreResult lumetracore_scanline2dpacker_pack(LumetraCore_Scanline2dPacker p, int32_t* pResult,
                                                    LumetraCore_Scene pScene) {
  return InstanceCall(p, [&] {
    CheckPointer(pResult);
    // Scene and packer are both resolved before Pack touches the scene.
    TLumetraCoreScene& Scene = RequireHandle<TLumetraCoreScene>(pScene);
    TPacker& Packer = RequireInstance<TPacker>(p);
    *pResult = Packer.Pack(Scene);
  });
}
