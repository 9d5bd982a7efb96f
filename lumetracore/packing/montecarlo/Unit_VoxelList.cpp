/*
 * Stores the voxels of a part as linear indices into a space and can carry them over into another
 * space by way of their centres. The bounding box is computed on demand: each edit here clears a
 * flag, and GetOutbox rebuilds the box only when that flag is down, then shifts it by the current
 * origin.
 */
#include "Unit_VoxelList.h"

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

namespace {

constexpr const char* kModule = "Unit_VoxelList";

void Move(TOutbox& box, const TVector3f& v, float sign) {
  TOutboxFunctons::TranslateXYZ(box, sign * v[0], sign * v[1], sign * v[2]);
}

}  // namespace

TVoxelList::TVoxelList(TVoxelizedSpace* Space, bool OwnsSpace) : _space(Space), _ownsSpace(OwnsSpace) {}

TVoxelList::~TVoxelList() {
  if (_ownsSpace) delete _space;
}

std::unique_ptr<TVoxelList> TVoxelList::CreateResampled(TVoxelList& Source, TVoxelizedSpace* Space) {
  // The new list borrows Space, which must therefore outlive it.
  auto list = std::make_unique<TVoxelList>(Space, false);
  list->AddResampled(Source);
  return list;
}

void TVoxelList::AddVoxel(std::int32_t L) {
  Add(L);
  // The base list knows nothing of the cached box, so every edit made here has to mark it stale.
  _outboxValid = false;
}

void TVoxelList::SetVoxel(std::int32_t I, std::int32_t L) {
  SetItem(I, L);
  _outboxValid = false;
}

void TVoxelList::Clear() {
  TFastIntegerList::Clear();
  _outboxValid = false;
}

void TVoxelList::AddResampled(TVoxelList& Source) { AddResampledShifted(Source, {0.0f, 0.0f, 0.0f}); }

void TVoxelList::AddResampledShifted(TVoxelList& Source, const TVector3f& Offset) {
  LUM_ASSERT(_space != nullptr && Source._space != nullptr, kModule);
  const float own = _space->VoxelSize();
  const float quotient = own / Source._space->VoxelSize();
  // Nearest integer, halves to even (the default rounding mode).
  const double r = std::nearbyint(static_cast<double>(quotient));
  const double d = r * static_cast<double>(Source._space->VoxelSize()) - own;
  // Example: own size 1.0 over source 0.5 gives r = 2 and d = 0, which passes; 1.25 over 0.5 gives
  // 2.5, rounded to 2, and d = -0.25 is far beyond the tolerance. The negated range test also
  // refuses a NaN quotient.
  if (!(r >= 1.0 && r <= 1073741824.0) || std::fabs(d) > own * (r * 2.4e-7))
    throw EGeneralException("Invalid VoxelSize of AVoxelizedSpace.");
  const std::int32_t count = Source.Count();
  for (std::int32_t k = 0; k < count; ++k) {
    TVector3f p = Source._space->VoxelCenter(Source.GetVoxel(k));
    for (int a = 0; a < 3; ++a) p[a] += Offset[a];
    if (_space->Contains(p)) Add(_space->LinearIndexOfPoint(p));
  }
  // With r = 2 up to eight source voxels fall into one own voxel, hence the duplicates. The sort
  // covers the entire list, including entries present before the call.
  if (r > 1.0) SortUnique();
  _outboxValid = false;
}

void TVoxelList::UpdateOutbox() {
  LUM_ASSERT(_space != nullptr, kModule);
  if (Count() == 0) {
    _outbox = TOutbox{{0, 0, 0, 1}, {0, 0, 0, 1}};
  } else {
    TOutbox b{{3.4e38f, 3.4e38f, 3.4e38f, 1}, {-3.4e38f, -3.4e38f, -3.4e38f, 1}};
    for (std::int32_t k = 0; k < Count(); ++k) {
      const std::int32_t l = GetItem(k);
      const TVector3f lo = _space->VoxelLower(l), hi = _space->VoxelUpper(l);
      for (int a = 0; a < 3; ++a) {
        if (lo[a] < b.Lower[a]) b.Lower[a] = lo[a];
        if (hi[a] > b.Upper[a]) b.Upper[a] = hi[a];
      }
    }
    // Taking the origin off makes the cache independent of it: a box from 12 to 14 with origin 10
    // is kept as 2 to 4, and reads as 17 to 19 once the origin is 15.
    Move(b, _space->OriginCoordinate(), -1.0f);
    _space->SnapOutbox(b);
    _outbox = b;
  }
  _outboxValid = true;
}

TOutbox TVoxelList::GetOutbox() {
  if (!_outboxValid) UpdateOutbox();
  TOutbox b = _outbox;
  LUM_ASSERT(_space != nullptr, kModule);
  Move(b, _space->OriginCoordinate(), 1.0f);
  _space->SnapOutbox(b);
  return b;
}
