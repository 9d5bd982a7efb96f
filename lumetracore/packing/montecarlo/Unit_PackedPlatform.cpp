/*
 * Builds one item per part, voxelises the items, and marks them in a raster sized to their union
 * box. VoxelizeAll has to complete before CheckInAll, since an active item without voxels fails an
 * assertion there. Items hold lists that point into the raster, so wherever the raster is replaced
 * or dropped, the items are checked out first.
 */
#include "Unit_PackedPlatform.h"

#include <thread>

#include "Unit_Assert.h"

namespace {

constexpr const char* kModule = "Unit_PackedPlatform";
constexpr float kHuge = 3.4e38f;

}  // namespace

TPackedPlatform::TPackedPlatform(const std::vector<TQGM_Part*>& PartList) { AddParts(PartList); }

TPackedPlatform::~TPackedPlatform() {
  // The items' lists are bound to the raster: they go before it.
  if (_raster != nullptr) CheckOutAll();
  _items.clear();
}

void TPackedPlatform::AddParts(const std::vector<TQGM_Part*>& PartList) {
  for (TQGM_Part* part : PartList) {
    LUM_ASSERT(part != nullptr, kModule);
    std::unique_ptr<TPackedItem> item = CreateItem(part);
    TPackedItem* raw = item.get();
    // Attaching before push_back makes the index equal the item's position, on which GetItem and
    // the raster ids rely.
    raw->AttachToPlatform(this);
    _items.push_back(std::move(item));
  }
  // New items have no voxels yet, so the next VoxelizeAll must walk the list again; items already
  // voxelised skip themselves.
  _voxelised = false;
}

std::unique_ptr<TPackedItem> TPackedPlatform::CreateItem(TQGM_Part* Part) {
  return std::make_unique<TPackedItem>(Part);
}

std::unique_ptr<TPackedRaster> TPackedPlatform::CreateRaster() {
  // The box is read while the items are checked out, so it comes from their base voxels and not
  // from an earlier raster.
  return TPackedRaster::Create(GetOutbox(0.0f), _voxelSize);
}

void TPackedPlatform::VoxelizeAll() {
  LUM_ASSERT(_voxelSize > 0.0f, kModule);
  _cancelled = false;
  if (!_voxelised) {
    const auto count = static_cast<std::int32_t>(_items.size());
    for (std::int32_t i = 0; i < count; ++i) {
      std::this_thread::yield();
      if (_cancelled) break;
      _items[static_cast<std::size_t>(i)]->Voxelize(_voxelSize);
      ReportProgress(0, i);
    }
  }
  // A cancelled run leaves this false; calling VoxelizeAll again resumes with the items that still
  // lack voxels.
  _voxelised = !_cancelled;
}

bool TPackedPlatform::CheckInAll() {
  if (_raster != nullptr) CheckOutAll();
  _raster = CreateRaster();
  bool result = true;
  const auto count = static_cast<std::int32_t>(_items.size());
  for (std::int32_t i = 0; i < count; ++i) {
    TPackedItem* item = _items[static_cast<std::size_t>(i)].get();
    // Items are entered in list order, so on a conflict the earlier one keeps the cells. The loop
    // goes on after a block, so the remaining items still get their try.
    if (item->IsActive() && item->CheckIn(_raster.get()) >= 0) result = false;
    ReportProgress(1, i);
  }
  return result;
}

void TPackedPlatform::CheckOutAll() {
  // No cells are cleared one by one because the raster itself is dropped below.
  for (const auto& item : _items)
    if (item->IsActive()) item->CheckOut(false);
  _raster.reset();
}

TOutbox TPackedPlatform::GetOutbox(float Distance) {
  TOutbox r{{kHuge, kHuge, kHuge, 1}, {-kHuge, -kHuge, -kHuge, 1}};
  for (const auto& item : _items) {
    if (!item->IsActive()) continue;
    const TOutbox b = Distance <= 0.0f ? item->GetOutbox() : item->GetOutboxAt(Distance);
    for (int a = 0; a < 3; ++a) {
      if (b.Lower[a] < r.Lower[a]) r.Lower[a] = b.Lower[a];
      if (b.Upper[a] > r.Upper[a]) r.Upper[a] = b.Upper[a];
    }
  }
  for (int a = 0; a < 3; ++a) {
    // A bound still at its start value means that no active item contributed; it becomes 0 so that
    // callers get the zero box and not an inverted one.
    if (r.Lower[a] == kHuge || r.Lower[a] == -kHuge) r.Lower[a] = 0.0f;
    if (r.Upper[a] == kHuge || r.Upper[a] == -kHuge) r.Upper[a] = 0.0f;
  }
  return r;
}

void TPackedPlatform::NotifyChanged() {
  if (OnChange) OnChange();
}

TPackedItem* TPackedPlatform::GetItem(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < GetItemCount(), kModule);
  return _items[static_cast<std::size_t>(Index)].get();
}

TPackedItem* TPackedPlatform::FindItem(const TQGM_Part* Part) const {
  for (const auto& item : _items)
    if (item->GetPart() == Part) return item.get();
  return nullptr;
}

std::int32_t TPackedPlatform::GetActiveItemCount() const {
  std::int32_t n = 0;
  for (const auto& item : _items)
    if (item->IsActive()) ++n;
  return n;
}

void TPackedPlatform::ReportProgress(std::int32_t Phase, std::int32_t Index) const {
  // Index is zero-based and counts excluded items too, so with 5 items the last report is index 4
  // of 5.
  if (OnProgress) OnProgress(Phase, Index, static_cast<std::int32_t>(_items.size()));
}
