/*
 * Turns part outboxes into blocks of whole grid cells, lets an outbox packer place them one at a
 * time, and converts the cells found back into positions. Items are collected first; a pack then
 * checks the grid, marks the locked blocks and places the others in sorted order. Each pack starts
 * from an empty packer, so results of an earlier run have no influence. Locked records are read
 * but not written.
 */
#include "Unit_GenericOutboxPacking.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_Exceptions.h"
#include "Unit_OutboxPacker.h"

namespace {

constexpr const char* kModule = "Unit_GenericOutboxPacking";
// Cells per grid axis, and per height map, beyond which a pack is refused:
// a map of 2^24 cells with its scratch takes 128 MiB.
constexpr double kMaxCellsPerAxis = 1 << 16;
constexpr double kMaxCellsPerMap = 1 << 24;

// Ceil of Value as a cell count or start; false when it is not finite or
// does not fit in 32 bits.
bool CeilCells(double Value, std::int32_t& Cells) {
  const double Up = std::ceil(Value);
  // The range is tested on the double because converting a value that does not fit in 32 bits is
  // undefined.
  if (!std::isfinite(Up) || Up < -2147483648.0 || Up > 2147483647.0) return false;
  Cells = static_cast<std::int32_t>(Up);
  return true;
}

// Cells an item reserves along one axis: its size, the distance and one cell.
bool BlockCells(float Size, float Distance, float Voxel, std::int32_t& Cells) {
  // Size 10, distance 2 and voxel 4 give ceil(12 / 4 + 1) = 4 cells. A size negative enough to
  // leave no cell is refused too.
  return CeilCells((static_cast<double>(Size) + Distance) / Voxel + 1, Cells) && Cells >= 1;
}

}  // namespace

TGenericOutboxPacking::TGenericOutboxPacking(float VoxelSize, float Distance, bool FloorOnly)
    : _voxelSize(VoxelSize), _distance(Distance), _floorOnly(FloorOnly) {
  LUM_ASSERT(VoxelSize > 0 && Distance >= 0, kModule);
}

void TGenericOutboxPacking::AddItem(const float Size[3], float SortValue, std::int32_t Priority, std::int32_t ID,
                                    void* SceneItem, bool Locked, float FixedX, float FixedY, float FixedZ) {
  // Value initialisation leaves Packed and Position at 0, so an item reads as not placed until a
  // pack places it.
  TGenericOutboxPackingItem Item{};
  for (int K = 0; K < 3; ++K) Item.Size[K] = Size[K];
  Item.SortValue = SortValue;
  Item.SceneItem = SceneItem;
  Item.Priority = Priority;
  Item.ID = ID;
  Item.Locked = Locked;
  Item.FixedPosition[0] = FixedX;
  Item.FixedPosition[1] = FixedY;
  Item.FixedPosition[2] = FixedZ;
  _items.push_back(Item);
}

TGenericOutboxPackingItem* TGenericOutboxPacking::GetItem(std::int32_t Index) {
  if (Index < 0 || Index >= GetItemCount()) return nullptr;
  // The pointer goes into the vector, so a later AddItem may leave it dangling.
  return &_items[static_cast<std::size_t>(Index)];
}

void TGenericOutboxPacking::Pack(std::uint8_t SortMode, float SizeX, float SizeY, float SizeZ, float Wall,
                                 TProgressHandler* Progress, const TOutboxPackingCancel& Cancel) {
  LUM_ASSERT(Progress != nullptr, kModule);
  // Indices are sorted instead of records, so GetItem keeps the order in which items were added.
  std::vector<std::size_t> Order(_items.size());
  std::iota(Order.begin(), Order.end(), std::size_t{0});
  if (SortMode == 1)
    std::stable_sort(Order.begin(), Order.end(), [this](std::size_t A, std::size_t B) {
      const auto& L = _items[A];
      const auto& R = _items[B];
      return L.Priority != R.Priority ? L.Priority > R.Priority : L.ID < R.ID;
    });
  else
    std::stable_sort(Order.begin(), Order.end(),
                     [this](std::size_t A, std::size_t B) { return _items[A].SortValue > _items[B].SortValue; });

  const float Sizes[3] = {SizeX, SizeY, SizeZ};
  std::int32_t Grid[3] = {0, 0, 0};
  bool GridOK = true;
  for (int K = 0; K < 3; ++K) {
    const double Cells = (static_cast<double>(Sizes[K]) - 2.0 * Wall) / _voxelSize;
    if (std::isfinite(Cells) && Cells > kMaxCellsPerAxis)
      throw EGeneralException("Outbox packing grid too large");
    // A partial last cell is counted: 91 units at voxel 2 give 46 cells. The spare cell in every
    // block keeps a placed outbox within the 45 full ones. Zero, negative and non-finite room
    // clears GridOK instead of throwing.
    GridOK = GridOK && CeilCells(Cells, Grid[K]) && Grid[K] >= 1;
  }
  // The three products are the cell counts of the packer's three maps, taken in double because
  // 65536 x 65536 would overflow 32 bits.
  if (GridOK)
    for (int K = 0; K < 3; ++K)
      if (static_cast<double>(Grid[K]) * Grid[(K + 1) % 3] > kMaxCellsPerMap)
        throw EGeneralException("Outbox packing grid too large");
  auto Poll = [&Cancel] {
    if (Cancel && Cancel()) throw ECalculationTerminated();
  };
  auto Unplace = [](TGenericOutboxPackingItem& Item) {
    Item.Packed = 0;
    Item.Position[0] = Item.Position[1] = Item.Position[2] = 0;
  };

  if (!GridOK) {
    // A platform below one cell holds nothing.
    for (auto& Item : _items)
      if (!Item.Locked) Unplace(Item);
    Progress->SetProgress(100, "");
    return;
  }

  TOutboxPacker Packer(Grid[0], Grid[1], Grid[2], RasterStep);
  const double HalfDistance = _distance / 2.0;
  // Locked blocks go in before any search; in a single pass, an item sorted earlier could take the
  // room of a locked one that comes later.
  for (std::size_t Index : Order) {
    Poll();
    const TGenericOutboxPackingItem& Item = _items[Index];
    if (!Item.Locked) continue;
    std::int32_t Cells[3];
    std::int32_t Start[3];
    bool OK = true;
    for (int K = 0; K < 3 && OK; ++K)
      OK = BlockCells(Item.Size[K], _distance, _voxelSize, Cells[K]) &&
           CeilCells((Item.FixedPosition[K] - HalfDistance + Wall) / _voxelSize, Start[K]);
    if (OK) Packer.MarkBox(Start[0], Start[1], Start[2], Cells[0], Cells[1], Cells[2]);
  }

  const std::size_t Count = Order.size();
  std::int32_t LastPercent = -1;
  for (std::size_t I = 0; I < Count; ++I) {
    Poll();
    TGenericOutboxPackingItem& Item = _items[Order[I]];
    if (Item.Locked) continue;
    // Locked items count towards the share too. Three items give 0, 33 and 66, and 100 is reported
    // only after the loop.
    const auto Percent = static_cast<std::int32_t>(I * 100 / Count);
    if (Percent != LastPercent) {
      Progress->SetProgress(Percent, "");
      LastPercent = Percent;
    }
    std::int32_t Cells[3];
    bool OK = true;
    for (int K = 0; K < 3 && OK; ++K) OK = BlockCells(Item.Size[K], _distance, _voxelSize, Cells[K]);
    std::int32_t At[3] = {0, 0, 0};
    // A successful search has already marked the block. A failed one leaves the maps as they were,
    // so a smaller item later in the order can still fit.
    if (OK && Packer.FindPlace(Cells[0], Cells[1], Cells[2], At[0], At[1], At[2], _floorOnly)) {
      Item.Packed = -1;
      // Cell 3 at voxel 2 with distance 1 and wall 5 gives 6 + 0.5 + 5 = 11.5.
      for (int K = 0; K < 3; ++K)
        Item.Position[K] = static_cast<float>(At[K] * static_cast<double>(_voxelSize) + HalfDistance + Wall);
    } else {
      Unplace(Item);
    }
  }
  Progress->SetProgress(100, "");
}
