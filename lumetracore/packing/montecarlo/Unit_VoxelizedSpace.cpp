/*
 * Maps float coordinates to integer voxels on a grid anchored at coordinate zero, and turns voxels
 * back into coordinates. Point lookups run through GridIndexOf for the global index and
 * AxisIndexOf for the index relative to _origin; LinearIndex then packs three relative indices
 * into one number. The way back multiplies an index by the voxel size, and because that product is
 * rounded, the snap methods nudge it until the lookup gives the intended voxel again. Moving the
 * space changes _origin alone, so relative and linear indices keep their meaning while their
 * coordinates shift.
 */
#include "Unit_VoxelizedSpace.h"

#include <cmath>
#include <limits>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_QGM_Mesh_Placed.h"

namespace {

constexpr const char* kModule = "Unit_VoxelizedSpace";
// Bounds the nudging loops of SnapDown and SnapUp, so that they end even when a coordinate does
// not reach its voxel; the assertion after each loop then reports it.
constexpr std::int32_t kMaxSnapSteps = 64;

[[noreturn]] void OutsideRaster() { throw EGeneralException("The 3D index is outside the raster."); }
[[noreturn]] void OutsideGrid() { throw EGeneralException("The coordinate lies outside the voxel grid."); }

// A whole number that fits Int32 (NaN and overflow refused).
std::int32_t CheckedIndex(double v) {
  // Written as a negated range test because comparisons with NaN are false: NaN ends up here
  // instead of in the cast, which is undefined for values outside Int32.
  if (!(v >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
        v <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
    OutsideGrid();
  return static_cast<std::int32_t>(v);
}

// Callers add in 64 bits so that the sum cannot wrap before it is tested. Sums of two Int32 values
// are exact in a double, so the test loses nothing.
std::int32_t CheckedSum(std::int64_t v) { return CheckedIndex(static_cast<double>(v)); }

}  // namespace

TVoxelizedSpace::TVoxelizedSpace(const TOutbox& Outbox, float VoxelSize, float Margin) : _voxelSize(VoxelSize) {
  if (!(std::isfinite(VoxelSize) && VoxelSize > 0.0f))
    throw EGeneralException("Invalid voxel size of the voxelized space.");
  if (!std::isfinite(Margin)) throw EGeneralException("Invalid margin of the voxelized space.");
  TVector3f lo, hi;
  for (int a = 0; a < 3; ++a) {
    lo[a] = Outbox.Lower[a] - Margin;
    hi[a] = Outbox.Upper[a] + Margin;
    if (!std::isfinite(lo[a]) || !std::isfinite(hi[a]))
      throw EGeneralException("The outbox of the voxelized space is not finite.");
  }
  // _origin is still zero here, so the relative lookups below give global grid indices; _origin
  // must not be set before they are done. With voxel size 1, margin 0 and a box from 0.2 to 2.5,
  // lo becomes 0 and hi 2.9999998, giving indices 0 and 2 and so 3 voxels.
  lo = VoxelLowerCornerOf(lo);
  hi = VoxelUpperCornerOf(hi);
  const TVector3i upper = IndexOfPoint(hi);
  const TVector3i origin = IndexOfPoint(lo);
  std::int64_t count = 1;
  for (int a = 0; a < 3; ++a) {
    const std::int64_t n = static_cast<std::int64_t>(upper[a]) - origin[a] + 1;
    // A negative margin is accepted as long as it is finite; one that shrinks the box past itself
    // puts hi below lo and is refused here.
    if (n < 1) throw EGeneralException("The outbox of the voxelized space is empty.");
    count *= n;
    // Tested after each factor: the product so far is below 2^31 and n is at most 2^32, so the
    // 64-bit multiplication cannot overflow.
    if (count > std::numeric_limits<std::int32_t>::max())
      throw EGeneralException("The voxelized space has more than 2147483647 voxels.");
    _size[a] = static_cast<std::int32_t>(n);
  }
  _origin = origin;
}

std::unique_ptr<TVoxelizedSpace> TVoxelizedSpace::Create(const TOutbox& Outbox, float VoxelSize, float Margin) {
  return std::make_unique<TVoxelizedSpace>(Outbox, VoxelSize, Margin);
}

std::unique_ptr<TVoxelizedSpace> TVoxelizedSpace::CreateCopy(const TVoxelizedSpace& Source) {
  // The default constructor is protected, which std::make_unique could not call, hence the plain
  // new.
  std::unique_ptr<TVoxelizedSpace> space(new TVoxelizedSpace());
  space->CopyGeometry(Source);
  return space;
}

void TVoxelizedSpace::CopyGeometry(const TVoxelizedSpace& Source) {
  _voxelSize = Source._voxelSize;
  _size = Source._size;
  _origin = Source._origin;
}

// The product fits Int32 because the constructor refuses larger spaces and copies take over a size
// that passed that test.
std::int32_t TVoxelizedSpace::GetVoxelCount() const { return _size[0] * _size[1] * _size[2]; }

// Truncation goes towards zero, so a negative coordinate inside a voxel needs one step down. With
// voxel size 1, -0.5 truncates to 0, and 0 lies above -0.5, so the index becomes -1; -2.0 stays at
// -2 because it is on the boundary.
std::int32_t TVoxelizedSpace::GridIndexOf(float X) const {
  const float q = X / _voxelSize;
  std::int32_t g = CheckedIndex(std::trunc(static_cast<double>(q)));
  if (X < 0.0f && static_cast<float>(g) * _voxelSize > X) g = CheckedSum(static_cast<std::int64_t>(g) - 1);
  return g;
}

std::int32_t TVoxelizedSpace::AxisIndexOf(std::int32_t Axis, float X) const {
  return CheckedSum(static_cast<std::int64_t>(GridIndexOf(X)) - _origin[Axis]);
}

float TVoxelizedSpace::GridCoordinate(std::int32_t I) const { return static_cast<float>(I) * _voxelSize; }

float TVoxelizedSpace::AxisLower(std::int32_t Axis, std::int32_t I) const {
  return static_cast<float>(static_cast<std::int64_t>(I) + _origin[Axis]) * _voxelSize;
}

float TVoxelizedSpace::AxisCenter(std::int32_t Axis, std::int32_t I) const {
  return (static_cast<float>(static_cast<std::int64_t>(I) + _origin[Axis]) + 0.5f) * _voxelSize;
}

float TVoxelizedSpace::AxisUpper(std::int32_t Axis, std::int32_t I) const {
  return static_cast<float>(static_cast<std::int64_t>(I) + _origin[Axis] + 1) * _voxelSize;
}

// Picks the nearer boundary and returns the voxel above it; exactly half a voxel goes down. With
// voxel size 1 and origin 0, 2.7 gives voxel 3 and X = 3, while 2.3 gives voxel 2 and X = 2.
std::int32_t TVoxelizedSpace::SnapDown(std::int32_t Axis, float& X) const {
  std::int32_t a = AxisIndexOf(Axis, X);
  if (X - AxisLower(Axis, a) > 0.5f * _voxelSize) a = CheckedSum(static_cast<std::int64_t>(a) + 1);
  X = AxisLower(Axis, a);
  // A rounded product can look up as the voxel below. Each step raises X by about one ulp: a
  // positive value grows, a negative one shrinks in magnitude, and zero, which scaling cannot
  // move, becomes a tiny positive fraction of the voxel size.
  for (std::int32_t step = 0; step < kMaxSnapSteps && AxisIndexOf(Axis, X) < a; ++step) {
    if (X > 0.0f) X = static_cast<float>(static_cast<double>(X) * 1.00000012);
    else if (X < 0.0f) X = static_cast<float>(static_cast<double>(X) * 0.99999994);
    else X = static_cast<float>(static_cast<double>(_voxelSize) * static_cast<double>(1.2e-7f));
  }
  LUM_ASSERT(AxisIndexOf(Axis, X) == a, kModule);
  return a;
}

// Mirror of SnapDown: returns the voxel below the nearer boundary, and exactly half a voxel goes
// up. With voxel size 1 and origin 0, 2.3 gives voxel 1 and X = 1.9999999.
std::int32_t TVoxelizedSpace::SnapUp(std::int32_t Axis, float& X) const {
  std::int32_t a = AxisIndexOf(Axis, X);
  if (X - AxisLower(Axis, a) < 0.5f * _voxelSize) a = CheckedSum(static_cast<std::int64_t>(a) - 1);
  X = AxisUpper(Axis, a);
  // A boundary belongs to the voxel above it, so an exact upper boundary needs at least one nudge
  // downwards before it looks up as voxel a.
  for (std::int32_t step = 0; step < kMaxSnapSteps && AxisIndexOf(Axis, X) > a; ++step) {
    if (X > 0.0f) X = static_cast<float>(static_cast<double>(X) * 0.99999994);
    else if (X < 0.0f) X = static_cast<float>(static_cast<double>(X) * 1.00000012);
    else X = static_cast<float>(static_cast<double>(_voxelSize) * static_cast<double>(-6e-8f));
  }
  LUM_ASSERT(AxisIndexOf(Axis, X) == a, kModule);
  return a;
}

void TVoxelizedSpace::SnapPointDown(TVector3f& P) const {
  for (std::int32_t a = 0; a < 3; ++a) SnapDown(a, P[a]);
}

void TVoxelizedSpace::SnapPointUp(TVector3f& P) const {
  for (std::int32_t a = 0; a < 3; ++a) SnapUp(a, P[a]);
}

void TVoxelizedSpace::SnapOutbox(TOutbox& Box) const {
  for (std::int32_t a = 0; a < 3; ++a) {
    SnapDown(a, Box.Lower[a]);
    SnapUp(a, Box.Upper[a]);
  }
}

TVector3i TVoxelizedSpace::IndexOfPoint(const TVector3f& P) const {
  return {AxisIndexOf(0, P[0]), AxisIndexOf(1, P[1]), AxisIndexOf(2, P[2])};
}

std::int32_t TVoxelizedSpace::LinearIndex(std::int32_t X, std::int32_t Y, std::int32_t Z) const {
  if (!Contains(X, Y, Z)) OutsideRaster();
  return (_size[1] * Z + Y) * _size[0] + X;
}

// L must lie in 0 <= L < GetVoxelCount; this is not tested here. For Size (4, 3, 2) and L = 17, q
// is 4 and z is 1, giving (1, 1, 1), and (3 * 1 + 1) * 4 + 1 is 17 again.
TVector3i TVoxelizedSpace::SplitLinearIndex(std::int32_t L) const {
  const std::int32_t q = L / _size[0];
  const std::int32_t z = q / _size[1];
  return {L - _size[0] * q, q - _size[1] * z, z};
}

// Steps in three indices and not in L, so leaving the space raises an error instead of wrapping
// into the next row. With Size.x = 4, stepping +1 along X from L = 3 gives x = 4, which
// LinearIndex refuses.
std::int32_t TVoxelizedSpace::NeighbourIndex(std::int32_t L, std::int32_t Axis, std::int32_t Delta) const {
  LUM_ASSERT(Axis >= 0 && Axis <= 2, kModule);
  TVector3i i = SplitLinearIndex(L);
  i[Axis] = CheckedSum(static_cast<std::int64_t>(i[Axis]) + Delta);
  return LinearIndex(i);
}

TVector3f TVoxelizedSpace::VoxelLower(std::int32_t X, std::int32_t Y, std::int32_t Z) const {
  return {AxisLower(0, X), AxisLower(1, Y), AxisLower(2, Z)};
}
TVector3f TVoxelizedSpace::VoxelCenter(std::int32_t X, std::int32_t Y, std::int32_t Z) const {
  return {AxisCenter(0, X), AxisCenter(1, Y), AxisCenter(2, Z)};
}
TVector3f TVoxelizedSpace::VoxelUpper(std::int32_t X, std::int32_t Y, std::int32_t Z) const {
  return {AxisUpper(0, X), AxisUpper(1, Y), AxisUpper(2, Z)};
}
TVector3f TVoxelizedSpace::VoxelLower(std::int32_t L) const {
  const TVector3i i = SplitLinearIndex(L);
  return VoxelLower(i[0], i[1], i[2]);
}
TVector3f TVoxelizedSpace::VoxelCenter(std::int32_t L) const {
  const TVector3i i = SplitLinearIndex(L);
  return VoxelCenter(i[0], i[1], i[2]);
}
TVector3f TVoxelizedSpace::VoxelUpper(std::int32_t L) const {
  const TVector3i i = SplitLinearIndex(L);
  return VoxelUpper(i[0], i[1], i[2]);
}

TVector3f TVoxelizedSpace::VoxelLowerCornerOf(const TVector3f& P) const {
  const TVector3i i = IndexOfPoint(P);
  TVector3f c = VoxelLower(i[0], i[1], i[2]);
  SnapPointDown(c);
  return c;
}

// The snap leaves the corner just under the boundary, so looking it up gives the voxel of P and
// not the one above.
TVector3f TVoxelizedSpace::VoxelUpperCornerOf(const TVector3f& P) const {
  const TVector3i i = IndexOfPoint(P);
  TVector3f c = VoxelUpper(i[0], i[1], i[2]);
  SnapPointUp(c);
  return c;
}

TVector3f TVoxelizedSpace::GridPoint(const TVector3i& G) const {
  return {static_cast<float>(G[0]) * _voxelSize, static_cast<float>(G[1]) * _voxelSize,
          static_cast<float>(G[2]) * _voxelSize};
}

// Rounds halves away from zero: with voxel size 1, 2.5 gives 3 and -2.5 gives -3.
std::int32_t TVoxelizedSpace::NearestGridIndex(float X) const {
  const double q = static_cast<double>(X / _voxelSize);
  return CheckedIndex(std::trunc(X >= 0.0f ? q + 0.5 : q - 0.5));
}

bool TVoxelizedSpace::Contains(std::int32_t X, std::int32_t Y, std::int32_t Z) const {
  return AxisContains(0, X) && AxisContains(1, Y) && AxisContains(2, Z);
}

bool TVoxelizedSpace::AxisContains(std::int32_t Axis, std::int32_t V) const { return V >= 0 && V < _size[Axis]; }

void TVoxelizedSpace::ShiftOrigin(std::int32_t Axis, std::int32_t Delta) {
  LUM_ASSERT(Axis >= 0 && Axis <= 2, kModule);
  _origin[Axis] = CheckedSum(static_cast<std::int64_t>(_origin[Axis]) + Delta);
}

void TVoxelizedSpace::ShiftOrigin(const TVector3i& Delta) {
  for (std::int32_t a = 0; a < 3; ++a) ShiftOrigin(a, Delta[a]);
}

void TVoxelizedSpace::Translate(const TVector3f& V) {
  TVector3i n;
  for (std::int32_t a = 0; a < 3; ++a) {
    n[a] = NearestGridIndex(V[a]);
    // The deviation is measured in voxels, not in length units: with voxel size 2, a shift of
    // 6.0005 gives n = 3 and a deviation of 0.00025, which passes.
    LUM_ASSERT(std::fabs(V[a] - static_cast<float>(n[a]) * _voxelSize) / _voxelSize < 4.8e-4f, kModule);
  }
  ShiftOrigin(n);
}

TVector3f TVoxelizedSpace::OriginCoordinate() const { return GridPoint(_origin); }

std::unique_ptr<TQGM_BasicMesh> TVoxelizedSpace::CreateRasterMesh(TQGM_PlacedMesh& PlacedMesh) const {
  std::unique_ptr<TQGM_BasicMesh> mesh = PlacedMesh.CreateTransformedMesh();
  const TVector3f o = OriginCoordinate();
  TOutbox b;
  PlacedMesh.GetOutbox(b);
  TVector3f lo = VoxelLowerCornerOf({b.Lower[0], b.Lower[1], b.Lower[2]});
  TVector3f hi = VoxelUpperCornerOf({b.Upper[0], b.Upper[1], b.Upper[2]});
  for (std::int32_t a = 0; a < 3; ++a) {
    lo[a] -= o[a];
    hi[a] -= o[a];
  }
  // Subtracting the origin rounds again, so the corners are snapped a second time. The snaps work
  // on shifted coordinates too, because the origin taken off in AxisIndexOf is added back in
  // AxisLower and AxisUpper.
  SnapPointDown(lo);
  SnapPointUp(hi);
  const std::int32_t count = mesh->GetNodeCount();
  for (std::int32_t i = 0; i < count; ++i) {
    TQGM_Node* n = mesh->GetNode(i);
    float* c[3] = {&n->x, &n->y, &n->z};
    for (std::int32_t a = 0; a < 3; ++a) {
      // The clamp stops rounding in the subtraction from pushing a node into a voxel outside the
      // box.
      float v = *c[a] - o[a];
      if (v < lo[a]) v = lo[a];
      if (v > hi[a]) v = hi[a];
      *c[a] = v;
    }
  }
  return mesh;
}

TOutbox TVoxelizedSpace::OuterVoxelBox(const TOutbox& Box) const {
  const TVector3f lo = VoxelLowerCornerOf({Box.Lower[0], Box.Lower[1], Box.Lower[2]});
  const TVector3f hi = VoxelUpperCornerOf({Box.Upper[0], Box.Upper[1], Box.Upper[2]});
  // Element 3 of each corner is carried over unchanged; the voxel grid concerns the first three.
  return TOutbox{{lo[0], lo[1], lo[2], Box.Lower[3]}, {hi[0], hi[1], hi[2], Box.Upper[3]}};
}

TOutbox TVoxelizedSpace::InnerVoxelBox(const TOutbox& Box) const {
  TOutbox r = OuterVoxelBox(Box);
  for (std::int32_t a = 0; a < 3; ++a) {
    if (r.Lower[a] < Box.Lower[a]) r.Lower[a] += _voxelSize;
    if (r.Upper[a] > Box.Upper[a]) r.Upper[a] -= _voxelSize;
  }
  SnapOutbox(r);
  return r;
}

TOutbox TVoxelizedSpace::OuterVoxelBox(const TOutbox& Box, float VoxelSize) {
  // The grid is global, so a temporary space over the box gives the same corners as any other
  // space of this voxel size, and its constructor checks the input.
  return TVoxelizedSpace(Box, VoxelSize, 0.0f).OuterVoxelBox(Box);
}

TOutbox TVoxelizedSpace::InnerVoxelBox(const TOutbox& Box, float VoxelSize) {
  return TVoxelizedSpace(Box, VoxelSize, 0.0f).InnerVoxelBox(Box);
}
