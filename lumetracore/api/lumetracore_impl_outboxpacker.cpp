/*
 * Packs in two passes over the selected items. The first measures each item and hands its box to
 * the generic packer; the second, after the packer has returned, turns each record into a state
 * and a new translation. Item matrices are written in the second pass alone, so a failure raised
 * while measuring or packing leaves every item where it was. The passes are tied together by
 * position: entry i and packer item i are the same scene item.
 */
#include "lumetracore_impl_outboxpacker.h"

#include <cmath>
#include <vector>

#include "Unit_GenericOutboxPacking.h"
#include "lumetracore_impl_packframe.h"

namespace {

// NaN, infinity and an inverted box are refused; equal bounds pass, so a flat part of no height
// can still be packed.
bool FiniteBox(const TOutbox& Box) {
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(Box.Lower[a]) || !std::isfinite(Box.Upper[a]) || Box.Upper[a] < Box.Lower[a]) return false;
  return true;
}

// M with its translation replaced by T.
void SetTranslation(TMMatrix& M, const double (&T)[3]) {
  for (int r = 0; r < 3; ++r) M.m[r][3] = static_cast<float>(T[r]);
}

}  // namespace

void TLumetraCoreOutboxPacker::SetVoxelSize(float V) {
  // Widened so that the limit is the double 0.1: the float 0.1f becomes about 0.1000000015 and
  // passes, while the next float below it, about 0.099999994, is refused. NaN fails both
  // comparisons.
  const double D = V;
  VoxelSize = CheckedPackParameter(V, D >= 0.1 && D <= 100.0);
}
void TLumetraCoreOutboxPacker::SetDistance(float V) { Distance = CheckedPackParameter(V, V >= 0 && V <= 100); }

std::int32_t TLumetraCoreOutboxPacker::Pack(TLumetraCoreScene& Scene) {
  const TVector3f Extent = CheckedSceneSize(Scene);
  const TVector3f P = Scene.BoxMinimum;
  const float D = Distance;
  ResetScenePackingStates(Scene);

  struct TEntry {
    TLumetraCoreSceneItem* Item;
    TOutbox Box;
    bool Locked;
  };
  // Each selected item, locked ones included, is added once here and once to Packer, in the same
  // order. A skip placed between AddItem and push_back would give later items the place of another
  // part.
  std::vector<TEntry> Entries;
  TGenericOutboxPacking Packer(VoxelSize, D, FloorOnly);
  Scene.ResetItemCursor();
  while (TLumetraCoreSceneItem* Item = Scene.GetNextActiveItem()) {
    // An active item that is not selected is no obstacle either: the packer does not learn of it,
    // so parts may be placed over it.
    if (!Item->Selected) continue;
    TQGM_BasicMesh* Mesh = Scene.FindMesh(Item->MeshIdentifier);
    if (Mesh == nullptr) RaiseCode(LUMETRACORE_ERROR_MESHNOTFOUND);
    const bool Locked = Item->PackingOptions.Restriction == prLocked;
    // Unlocked items are measured where they stand turned, at the origin.
    TMMatrix Placed = Item->Matrix;
    if (!Locked) SetTranslation(Placed, {0, 0, 0});
    TOutbox Box{};
    Mesh->GetOutbox(Box, &Placed);
    if (!FiniteBox(Box)) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
    float Volume = 0, Area = 0;
    Mesh->CalcVolumeAndArea(Volume, Area, &Item->Matrix);
    const float Size[3] = {Box.Upper[0] - Box.Lower[0], Box.Upper[1] - Box.Lower[1], Box.Upper[2] - Box.Lower[2]};
    // The corner is given relative to the scene box minimum. For a locked item this is its real
    // place; for an unlocked one it comes from the box measured at the origin and says nothing
    // about where the item stands.
    Packer.AddItem(Size, Volume, Item->PackingOptions.Priority, Item->ID, Item, Locked, Box.Lower[0] - P[0],
                   Box.Lower[1] - P[1], Box.Lower[2] - P[2]);
    Entries.push_back({Item, Box, Locked});
  }

  const TQCContext* C = Context.get();
  // The grid is wider than the scene box by D on both sides: an extent of 100 with D = 2 gives
  // 104, with walls of 1.
  Packer.Pack(1, Extent[0] + 2 * D, Extent[1] + 2 * D, Extent[2] + 2 * D, D * 0.5f, C->ProgressHandler.get(),
              [C] { return C->IsCancelled(); });

  std::int32_t Result = 0;
  double Row = 0;  // length of the row of leftovers so far
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    const TEntry& E = Entries[i];
    TLumetraCoreSceneItem& Item = *E.Item;
    // A locked item keeps its matrix, but i still advances over its packer record, which keeps the
    // later indexes aligned.
    if (E.Locked) {
      Item.PackingOptions.State = psIgnored;
      continue;
    }
    const TGenericOutboxPackingItem* Record = Packer.GetItem(static_cast<std::int32_t>(i));
    double T[3];
    if (Record->Packed != 0) {
      Item.PackingOptions.State = psPacked;
      Item.PackingResult = "packed";
      // Moves the box minimum to P + Position - D. With P = 10, D = 1, Position = 6 and Lower =
      // -5, T is 6 + 5 - 1 + 10 = 20, and the minimum lands at 20 - 5 = 15.
      for (int a = 0; a < 3; ++a)
        T[a] = static_cast<double>(Record->Position[a]) - E.Box.Lower[a] - D + static_cast<double>(P[a]);
    } else {
      Item.PackingOptions.State = psLeftover;
      // Puts the upper corner at P - D on each axis: with P = 10, D = 1 and Upper = 5, T is 4 and
      // the box ends at 9, outside the scene box.
      for (int a = 0; a < 3; ++a) T[a] = -(static_cast<double>(E.Box.Upper[a]) + D) + static_cast<double>(P[a]);
      // Row shifts each further leftover past those before it. If the first is 10 wide and ends at
      // 9, it starts at -1 and Row becomes 11; the next ends at 9 - 11 = -2, which leaves the gap
      // D = 1.
      T[0] -= Row;
      Row += static_cast<double>(E.Box.Upper[0]) - E.Box.Lower[0] + D;
      Result = 500;
    }
    // T replaces the old translation rather than adding to it, which is right because the box was
    // measured with the translation set to zero.
    SetTranslation(Item.Matrix, T);
  }
  return Result;
}

// ---------------------------------------------------------------------------
// Exports

namespace {

using TPacker = TLumetraCoreOutboxPacker;

template <class Set>
LumetraCoreResult Setter(LumetraCore_OutboxPacker Handle, Set&& Body) noexcept {
  return PackerSetter<TPacker>(Handle, Body);
}

// The wall and platform distances are not offered: after the instance check
// (null 3, another kind 4) always 2, nothing read or written.
LumetraCoreResult NotOffered(LumetraCore_OutboxPacker Handle) noexcept {
  return InstanceCall(Handle, [&] {
    RequireInstance<TPacker>(Handle);
    RaiseCode(LUMETRACORE_ERROR_NOTIMPLEMENTED);
  });
}

}  // namespace

LumetraCoreResult lumetracore_outboxpacker_setvoxelsize(LumetraCore_OutboxPacker p, float v) {
  return Setter(p, [&](TPacker& k) { k.SetVoxelSize(v); });
}
LumetraCoreResult lumetracore_outboxpacker_getvoxelsize(LumetraCore_OutboxPacker p, float* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return k.VoxelSize; });
}
LumetraCoreResult lumetracore_outboxpacker_setdistance(LumetraCore_OutboxPacker p, float v) {
  return Setter(p, [&](TPacker& k) { k.SetDistance(v); });
}
LumetraCoreResult lumetracore_outboxpacker_getdistance(LumetraCore_OutboxPacker p, float* v) {
  return InstanceQuery<TPacker>(p, v, [](const TPacker& k) { return k.Distance; });
}
LumetraCoreResult lumetracore_outboxpacker_setdistancewallxy(LumetraCore_OutboxPacker p, float) {
  return NotOffered(p);
}
LumetraCoreResult lumetracore_outboxpacker_getdistancewallxy(LumetraCore_OutboxPacker p, float*) {
  return NotOffered(p);
}
LumetraCoreResult lumetracore_outboxpacker_setdistanceplatformz(LumetraCore_OutboxPacker p, float) {
  return NotOffered(p);
}
LumetraCoreResult lumetracore_outboxpacker_getdistanceplatformz(LumetraCore_OutboxPacker p, float*) {
  return NotOffered(p);
}
LumetraCoreResult lumetracore_outboxpacker_pack(LumetraCore_OutboxPacker p, int32_t* pResult,
                                                LumetraCore_Scene pScene) {
  // A leftover raises nothing: the caller learns of it from the 500 in *pResult. When Pack raises,
  // *pResult is not assigned.
  return InstanceCall(p, [&] {
    CheckPointer(pResult);
    TLumetraCoreScene& Scene = RequireHandle<TLumetraCoreScene>(pScene);
    TPacker& Packer = RequireInstance<TPacker>(p);
    *pResult = Packer.Pack(Scene);
  });
}
