/*
 * Keeps an occupancy grid with one item id per voxel. CheckIn claims the cells of a list or leaves
 * none of them claimed, and CheckOut gives them back; both validate the id and each index first.
 * The cell vector also defines GetVoxelCount, so InitCells must run before any cell is used.
 */
#include "Unit_PackedRaster.h"

#include <limits>
#include <new>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

namespace {

constexpr const char* kModule = "Unit_PackedRaster";

void CheckItem(TVoxelList* list, std::int32_t id) {
  LUM_ASSERT(list != nullptr, kModule);
  LUM_ASSERT(id >= 0, kModule);
  if (id > std::numeric_limits<std::int16_t>::max()) throw EGeneralException("The item id does not fit a raster cell.");
}

}  // namespace

TPackedRaster::TPackedRaster(const TOutbox& Outbox, float VoxelSize) : TVoxelizedSpace(Outbox, VoxelSize, 0.0f) {
  InitCells();
}

std::unique_ptr<TPackedRaster> TPackedRaster::Create(const TOutbox& Outbox, float VoxelSize) {
  return std::make_unique<TPackedRaster>(Outbox, VoxelSize);
}

std::unique_ptr<TPackedRaster> TPackedRaster::CreateCopy(const TVoxelizedSpace& Source) {
  // Plain new is needed because make_unique cannot reach the protected default constructor.
  std::unique_ptr<TPackedRaster> raster(new TPackedRaster());
  raster->CopyGeometry(Source);
  raster->InitCells();
  return raster;
}

void TPackedRaster::InitCells() {
  // The product is formed in 64 bits because it can exceed the 32-bit range of linear indices:
  // 2000 x 2000 x 2000 gives 8,000,000,000 and is refused, after the old cells are released.
  const std::int64_t count = static_cast<std::int64_t>(Size()[0]) * Size()[1] * Size()[2];
  if (count < 0 || count > std::numeric_limits<std::int32_t>::max()) {
    std::vector<std::int16_t>().swap(_cells);
    throw std::bad_alloc();
  }
  _cells.assign(static_cast<std::size_t>(count), -1);
}

std::int16_t TPackedRaster::GetCell(std::int32_t L) const {
  if (L < 0 || L >= GetVoxelCount()) throw EGeneralException("The 3D index is outside the raster.");
  return _cells[static_cast<std::size_t>(L)];
}

std::int32_t TPackedRaster::CheckedCell(TVoxelList& List, std::int32_t K) const {
  const std::int32_t l = List.GetVoxel(K);
  LUM_ASSERT(l >= 0 && l < GetVoxelCount(), kModule);
  return l;
}

std::int32_t TPackedRaster::CheckIn(TVoxelList* List, std::int32_t ItemId) {
  CheckItem(List, ItemId);
  const auto id = static_cast<std::int16_t>(ItemId);
  const std::int32_t count = List->Count();
  for (std::int32_t k = 0; k < count; ++k) {
    std::int16_t& cell = _cells[static_cast<std::size_t>(CheckedCell(*List, k))];
    // A cell that already holds this id is accepted, so a voxel listed twice does not block its
    // own item.
    if (cell != -1 && cell != id) {
      const std::int32_t hit = cell;
      // Example: for voxels 4, 7, 9 with 9 held by item 2, cells 4 and 7 are freed and 2 is
      // returned. The undo frees them outright, so the item must not have held them before the
      // call; TPackedItem::CheckIn asserts that it is not checked in.
      for (std::int32_t j = 0; j < k; ++j) _cells[static_cast<std::size_t>(List->GetVoxel(j))] = -1;
      return hit;
    }
    cell = id;
  }
  return -1;
}

void TPackedRaster::CheckOut(TVoxelList* List, std::int32_t ItemId) {
  CheckItem(List, ItemId);
  const auto id = static_cast<std::int16_t>(ItemId);
  for (std::int32_t k = 0; k < List->Count(); ++k) {
    std::int16_t& cell = _cells[static_cast<std::size_t>(CheckedCell(*List, k))];
    // Cells held by another item are left alone.
    if (cell == id) cell = -1;
  }
}

void TPackedRaster::SetCell(std::int32_t L, std::int16_t Value) {
  LUM_ASSERT(L >= 0 && L < GetVoxelCount(), kModule);
  _cells[static_cast<std::size_t>(L)] = Value;
}
