#include "Unit_MeshAdjuster.h"

#include <cmath>

#include "Unit_Assert.h"

namespace {

constexpr const char* kModule = "Unit_MeshAdjuster";

TVector3f LowerOf(const TOutbox& B) { return {B.Lower[0], B.Lower[1], B.Lower[2]}; }
TVector3f UpperOf(const TOutbox& B) { return {B.Upper[0], B.Upper[1], B.Upper[2]}; }

}  // namespace

TMeshAdjuster::TMeshAdjuster(TQGM_PlacedMesh* PlacedMesh, float VoxelSize, float Margin)
    : _placedMesh(PlacedMesh), _voxelSize(VoxelSize), _margin(Margin) {
  LUM_ASSERT(PlacedMesh != nullptr, kModule);
}

void TMeshAdjuster::CreateSpace() {
  TOutbox box;
  _placedMesh->GetOutbox(box);
  _voxelizedSpace = TVoxelizedSpace::Create(box, _voxelSize, _margin);
}

TOutbox TMeshAdjuster::GrownOutbox() {
  TOutbox box;
  _placedMesh->GetOutbox(box);
  for (int a = 0; a < 3; ++a) {
    box.Lower[a] -= _margin;
    box.Upper[a] += _margin;
  }
  return box;
}

void TMeshAdjuster::Adjust() {
  CreateSpace();
  AdjustDirection(-1);
  AdjustDirection(+1);
  _voxelizedSpace.reset();
}

void TMeshAdjuster::AdjustDirection(int Direction) {
  LUM_ASSERT(_voxelizedSpace != nullptr, kModule);
  float factor = 1.0f;
  // Each pass either stops or doubles the factor; a move that keeps being
  // too small is filtered long before the factor overflows.
  for (;;) {
    const TVector3f s = Direction < 0 ? LowerShift(factor) : UpperShift(factor);
    if (s[0] == 0.0f && s[1] == 0.0f && s[2] == 0.0f) return;
    _placedMesh->Translate(s[0], s[1], s[2]);
    factor *= 2.0f;
  }
}

TVector3f TMeshAdjuster::ShiftTo(const TVector3f& P, const TVector3f& B, float Factor) const {
  TVector3f s{(B[0] - P[0]) * Factor, (B[1] - P[1]) * Factor, (B[2] - P[2]) * Factor};
  const auto tolerance = static_cast<float>(static_cast<double>(_voxelSize) * 1.53e-5);
  // Only moves far below a voxel are made; a non-finite one is dropped too.
  for (int a = 0; a < 3; ++a)
    if (!(std::fabs(s[a]) < tolerance)) s[a] = 0.0f;
  return s;
}

TVector3f TMeshAdjuster::LowerShift(float Factor) {
  const TOutbox box = GrownOutbox();
  const TVector3f p = UpperOf(box);
  TVector3f b = _voxelizedSpace->VoxelLowerCornerOf(p);
  _voxelizedSpace->SnapPointUp(b);
  TVector3f s = ShiftTo(p, b, Factor);
  // The minimum corner must not cross the lower boundary of its voxel.
  const TVector3f m = LowerOf(box);
  TVector3f l = _voxelizedSpace->VoxelLowerCornerOf(m);
  _voxelizedSpace->SnapPointDown(l);
  for (int a = 0; a < 3; ++a)
    if (m[a] - l[a] < std::fabs(s[a])) s[a] = 0.0f;
  return s;
}

TVector3f TMeshAdjuster::UpperShift(float Factor) {
  const TVector3f p = LowerOf(GrownOutbox());
  TVector3f b = _voxelizedSpace->VoxelUpperCornerOf(p);
  _voxelizedSpace->SnapPointDown(b);
  return ShiftTo(p, b, Factor);
}
