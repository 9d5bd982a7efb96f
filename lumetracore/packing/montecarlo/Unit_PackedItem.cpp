/*
 * Carries a part through voxelising, check-in and check-out. Two lists hold the state: the base
 * voxel list, made once by Voxelize, and a resampled copy whose mere existence means "checked in".
 * Attaching comes first, because the index it assigns is the id written into the raster, then
 * Voxelize, then CheckIn; freeing the voxels checks the item out before the base list goes.
 */
#include "Unit_PackedItem.h"

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_MeshRasterizer.h"
#include "Unit_QGM_MeshTree.h"

namespace {

constexpr const char* kModule = "Unit_PackedItem";

bool IsFinite(const TVector3f& P) { return std::isfinite(P[0]) && std::isfinite(P[1]) && std::isfinite(P[2]); }

// True when every face corner of the part, placed by its matrix, is finite.
bool HasFinitePlacement(TQGM_Part& Part) {
  TQGM_VirtualMesh* mesh = Part.GetMesh();
  const TMMatrix& m = Part.GetMatrix();
  const std::int32_t count = mesh->GetFaceCount();
  for (std::int32_t i = 0; i < count; ++i) {
    const TQGM_FaceNodes nodes = QGM_GetFaceNodes(mesh->GetFace(i));
    for (const TQGM_Node* n : nodes) {
      TVector3f p = QGM_NodePosition(n);
      m.TransformVector3f(p);
      if (!IsFinite(p)) return false;
    }
  }
  return true;
}

}  // namespace

TPackedItem::TPackedItem(TQGM_Part* Part) : _part(Part) {
  LUM_ASSERT(Part != nullptr, kModule);
  TQGM_VirtualMesh* mesh = Part->GetMesh();
  // The order of the tests matters: the null test guards GetFaceCount and HasFinitePlacement,
  // which both use the mesh. The answer is taken once, so later changes to the part do not alter
  // it.
  _excluded = mesh == nullptr || mesh->GetFaceCount() == 0 || !Part->Packable || !HasFinitePlacement(*Part);
}

TPackedItem::~TPackedItem() { TPackedItem::FreeVoxelization(); }

void TPackedItem::CreateCheckedInList(TPackedRaster* Raster) {
  LUM_ASSERT(_voxelList != nullptr, kModule);
  _checkedInList = TVoxelList::CreateResampled(*_voxelList, Raster);
}

void TPackedItem::Voxelize(float VoxelSize) {
  // An item that already has voxels keeps them, even when another VoxelSize is passed;
  // FreeVoxelization must run first to get new ones.
  if (!IsActive() || IsVoxelised()) return;
  _voxelList = TMeshRasterizer::RasterizePart(_part, VoxelSize, 0.0f);
  NotifyChanged();
}

void TPackedItem::FreeVoxelization() {
  CheckOut(true);
  _voxelList.reset();
}

void TPackedItem::AttachToPlatform(IPackedPlatform* Platform) {
  if (_index != -1) return;
  LUM_ASSERT(Platform != nullptr, kModule);
  // The index is the list size before the item is stored, so the caller must append it right after
  // this call: with three items in the list it becomes 3, its later position.
  _index = static_cast<std::int32_t>(Platform->GetItemList().size());
  _platform = Platform;
}

std::int32_t TPackedItem::CheckIn(TPackedRaster* Raster) {
  LUM_ASSERT(Raster != nullptr, kModule);
  if (!IsActive()) return -1;
  LUM_ASSERT(IsVoxelised(), kModule);
  LUM_ASSERT(!IsCheckedIn(), kModule);
  CreateCheckedInList(Raster);
  const std::int32_t r = Raster->CheckIn(_checkedInList.get(), _index);
  // A blocked item must drop the list made above, otherwise IsCheckedIn would report true although
  // the raster has already undone its cells.
  if (r != -1) _checkedInList.reset();
  NotifyChanged();
  return r;
}

void TPackedItem::CheckOut(bool Release) {
  if (!IsCheckedIn()) return;
  // Release false drops only the list and leaves the id in the raster cells; it suits a caller
  // that discards the whole raster next, as TPackedPlatform::CheckOutAll does, and spares the walk
  // over the voxels.
  if (Release) {
    TPackedRaster* raster = GetRaster();
    if (raster != nullptr) raster->CheckOut(_checkedInList.get(), _index);
  }
  _checkedInList.reset();
}

TPackedRaster* TPackedItem::GetRaster() const {
  if (!IsCheckedIn()) return nullptr;
  // The list knows its space only as TVoxelizedSpace, so the raster type has to be recovered and
  // is asserted.
  auto* raster = dynamic_cast<TPackedRaster*>(_checkedInList->GetVoxelizedSpace());
  LUM_ASSERT(raster != nullptr, kModule);
  return raster;
}

TOutbox TPackedItem::GetPartOutbox() const { return _part->GetOutbox(); }

TOutbox TPackedItem::GetVoxelOutbox() const {
  if (_voxelList == nullptr) return TOutbox{{0, 0, 0, 1}, {0, 0, 0, 1}};
  return _voxelList->GetOutbox();
}

float TPackedItem::GetVoxelSize() const {
  return _voxelList == nullptr ? 0.0f : _voxelList->GetVoxelizedSpace()->VoxelSize();
}

float TPackedItem::GetCurrentVoxelSize() const {
  return IsCheckedIn() ? _checkedInList->GetVoxelizedSpace()->VoxelSize() : GetVoxelSize();
}

TOutbox TPackedItem::GetOutboxAt(float Distance) {
  if (Distance <= 0.0f) {
    if (IsVoxelised()) return IsCheckedIn() ? _checkedInList->GetOutbox() : GetVoxelOutbox();
    // Without voxels there is no grid to snap to: the part's own box.
    return GetPartOutbox();
  }
  if (IsVoxelised() && GetCurrentVoxelSize() == Distance) return GetVoxelOutbox();
  return TVoxelizedSpace::OuterVoxelBox(IsVoxelised() ? GetVoxelOutbox() : GetPartOutbox(), Distance);
}

void TPackedItem::NotifyChanged() {
  if (_platform != nullptr) _platform->NotifyChanged();
}
