/*
 * Finds the lowest free start cell for one raster with a multi-tree of start columns keyed by the
 * next height to test. The constructor derives the start ranges; Run then takes the lowest
 * candidate, tests it and puts it back higher after a collision. It ends at the first fit, at a
 * height out of range or on cancel.
 */
#include "Unit_MeshPacking3D_Job.h"

#include <vector>

#include "Unit_Assert.h"
#include "Unit_IntXYMultiTree.h"

namespace {

constexpr const char* kUnit = "Unit_MeshPacking3D_Job";

struct T3DPlacementCandidate : TIntXYMultiTreeItem {
  std::int32_t X = 0, Y = 0;
};

}  // namespace

T3DPlacementJob::T3DPlacementJob(T3DPackingBin* B, const TIntervalRaster3D* R) : Bin(B), Raster(R) {
  LUM_ASSERT(B != nullptr, kUnit);
  if (R == nullptr) return;
  // A raster 4 cells wide in a bin of 10 has 7 starts, 0 to 6; one 11 wide gets 0, and Run returns
  // unplaced.
  RangeX = B->SizeX() - R->SizeX() + 1;
  RangeY = B->SizeY() - R->SizeY + 1;
  RangeZ = B->SizeZ() - R->Length + 1;
}

void T3DPlacementJob::Run(T3DPlacementResult& Result, const TCancelQuery& Cancel, bool& Cancelled) {
  LUM_ASSERT(Raster != nullptr, kUnit);
  if (RangeX <= 0 || RangeY <= 0) return;
  // Sized up front and never grown, since the tree keeps pointers to the elements.
  std::vector<T3DPlacementCandidate> Candidates(static_cast<std::size_t>(RangeX) * static_cast<std::size_t>(RangeY));
  TIntXYMultiTree Tree;
  std::size_t n = 0;
  for (std::int32_t x = 0; x < RangeX; ++x)
    for (std::int32_t y = 0; y < RangeY; ++y) {
      T3DPlacementCandidate& C = Candidates[n++];
      C.X = x;
      C.Y = y;
      C.ItemLink = nullptr;
      Tree.Add(0, &C);
    }
  for (;;) {
    if (Cancel && Cancel()) {
      Cancelled = true;
      Result.ClearPosition();
      return;
    }
    auto* Node = Tree.First();
    if (Node == nullptr) return;
    const std::int32_t Z = Node->Data.ItemKey;
    auto* C = static_cast<T3DPlacementCandidate*>(Node->Data.FirstItem);
    Tree.RemoveFirst(Z);
    std::int32_t Shift = 0;
    // Shift stays 0 when Z is out of range, so the return below also ends a failed search: the
    // remaining candidates are at least as high.
    if (Z < RangeZ) {
      Shift = Bin->Collides(*Raster, C->X, C->Y, Z, Result.HalfTurnZ, Result.HalfTurnX);
      if (Shift == 0) Result.SetPosition(Bin, C->X, C->Y, Z);
    }
    if (Shift == 0) return;
    Tree.Add(Z + Shift, C);
  }
}
