// The voxel grid view and its boundary and peeling passes.
#include "mesh_grid.h"

#include <cmath>

// Keeps a voxel view's derived numbers in step with its dimensions, converts between points and
// voxel indexes, and edits the state bytes near the filled region's border. Setup computes the
// sizes and neighbour steps that the other methods rely on; a view made by this constructor has
// zero spacing, so PointToIndex returns -1 for it. BoundInitializer holds its own copy of the
// view, but the copy shares the byte array, so its passes change the caller's voxels. Peeling and
// border marking add neighbour steps without a range check and therefore skip the first and last
// slices.
MeshGrid::MeshGrid(uint8_t* d, int x, int y, int z) {
  Setup(d, x, y, z, 0.0, nullptr);
}

bool MeshGrid::Assign(const MeshGrid& other) {
  // The plain assignment below overwrites densityMode too, so it is saved first and put back
  // afterwards.
  const uint8_t mode = densityMode;
  *this = other;
  densityMode = mode;
  return true;
}

void MeshGrid::Setup(uint8_t* d, int x, int y, int z, double s, const double* o) {
  data = d;
  nx = x;
  ny = y;
  nz = z;
  spacing = s;
  for (int a = 0; a < 3; ++a) origin[a] = o != nullptr ? o[a] : 0.0;
  // The products are int32, so dimensions should pass GridSizeAcceptable first. slice must be set
  // before UpdateOffsets, which reads it together with nx.
  slice = nx * ny;
  count = slice * nz;
  UpdateOffsets();
  largestDim = nx > ny ? nx : ny;
  if (nz > largestDim) largestDim = nz;
  const int n[3] = {nx, ny, nz};
  // This is the far face of the last voxel, one spacing beyond the corner IndexToPoint gives for
  // it.
  for (int a = 0; a < 3; ++a) upper[a] = origin[a] + n[a] * spacing;
  cellArea = spacing * spacing;
  cellVolume = spacing * spacing * spacing;
}

void MeshGrid::UpdateOffsets() {
  const int32_t s = slice, x = nx;
  // The order is relied on: the peeling and border passes loop over entries 0 to 5, and
  // CountCornerVoxels starts at 27. With nx = 10 and ny = 5, slice is 50 and entry 17 is 60.
  const int32_t table[35] = {1,
                             x,
                             s,
                             -s,
                             -x,
                             -1,
                             -s - x,
                             -s - 1,
                             -x - 1,
                             1 - s,
                             x - s,
                             1 - x,
                             x - 1,
                             x + 1,
                             s - x,
                             s - 1,
                             s + 1,
                             s + x,
                             -s - x - 1,
                             1 - s - x,
                             x - s - 1,
                             x - s + 1,
                             s - x - 1,
                             s - x + 1,
                             s + x - 1,
                             s + x + 1,
                             0,
                             0,
                             1,
                             x,
                             x + 1,
                             s,
                             s + 1,
                             s + x,
                             s + x + 1};
  for (int i = 0; i < 35; ++i) offsets[i] = table[i];
}

int32_t MeshGrid::PointToIndex(double x, double y, double z) const {
  // The comparisons are negated as a whole so that a NaN coordinate is rejected too.
  if (!(x >= origin[0] && y >= origin[1] && z >= origin[2] && x <= upper[0] && y <= upper[1] && z <= upper[2]))
    return -1;
  // An empty view has origin and upper both at zero, so the point (0, 0, 0) passes the test above;
  // this stops the division by a zero spacing.
  if (!(spacing > 0.0) || count <= 0) return -1;
  auto axis = [&](double v, int a, int n) {
    int i = static_cast<int>((v - origin[a]) / spacing);
    return i >= n ? n - 1 : i;  // the upper face belongs to the last voxel
  };
  return axis(z, 2, nz) * slice + axis(y, 1, ny) * nx + axis(x, 0, nx);
}

void MeshGrid::IndexToPoint(int32_t index, double out[3]) const {
  if (index < 0 || index >= count) {
    for (int a = 0; a < 3; ++a) out[a] = origin[a] - spacing;
    return;
  }
  // With nx = 10 and slice = 50, index 73 splits into i = 3, j = 23 / 10 = 2 and k = 1.
  const int i = index % nx, j = (index % slice) / nx, k = index / slice;
  out[0] = origin[0] + i * spacing;
  out[1] = origin[1] + j * spacing;
  out[2] = origin[2] + k * spacing;
}

int32_t MeshGrid::CountCornerVoxels(int32_t index, uint8_t mask) const {
  // Subtracting the corner steps visits the eight voxels that meet at this voxel's minimum corner,
  // so i, j and k must be at least 1. All bits of mask have to be set: 0xC0 does not count for a
  // mask of 0x88.
  int32_t n = 0;
  for (int m = 0; m < 8; ++m)
    if ((data[index - offsets[27 + m]] & mask) == mask) ++n;
  return n;
}

void MeshGrid::ReleaseVoxel(int32_t index) {
  // Clear and already released voxels are left alone. Otherwise the six face neighbours are
  // touched, so the voxel must not lie on the grid's outer layer.
  if (data[index] < 2) return;
  data[index] = kVoxelReleased;
  for (int e = 0; e < 6; ++e) {
    uint8_t& s = data[index + offsets[e]];
    if ((s & kVoxelFilledDeep) == kVoxelFilledDeep) s = kVoxelFilledBorder;
  }
}

bool GridSizeAcceptable(int64_t nx, int64_t ny, int64_t nz, int minimum) {
  if (nx < minimum || ny < minimum || nz < minimum) return false;
  if (nx > kMaxGridVoxels || ny > kMaxGridVoxels || nz > kMaxGridVoxels) return false;
  // Each factor is at most 2^30 here, so the product fits in 64 bits; xy is then limited again
  // before it is multiplied by nz. 2048 x 2048 x 256 is exactly 2^30 and passes.
  const int64_t xy = nx * ny;
  if (xy > kMaxGridVoxels) return false;
  return xy * nz <= kMaxGridVoxels;
}

void BoundInitializer::InitBounds(uint8_t f0, uint8_t f1, uint8_t f2, uint8_t f3, uint8_t f4, uint8_t f5) {
  MeshGrid& g = grid_;
  if (g.data == nullptr || g.nx < 2 || g.ny < 2 || g.nz < 2) return;
  // A face value of 1, released, puts border voxels behind it; any other value puts deep ones
  // there.
  auto inner = [](uint8_t f) -> uint8_t { return f == 1 ? kVoxelFilledBorder : kVoxelFilledDeep; };
  uint8_t* d = g.data;
  const int nx = g.nx, ny = g.ny, nz = g.nz, slice = g.slice;
  const int64_t top = int64_t{nz - 1} * slice, second = slice, belowTop = int64_t{nz - 2} * slice;
  for (int t = 0; t < slice; ++t) {
    const int i = t % nx, j = (t % slice) / nx;
    d[t] = f4;
    d[top + t] = f5;
    uint8_t low, high;
    if (i == 0) low = high = f0;
    else if (i == nx - 1) low = high = f1;
    else if (j == 0) low = high = f2;
    else if (j == ny - 1) low = high = f3;
    else {
      low = inner(f4);
      high = inner(f5);
    }
    d[second + t] = low;
    d[belowTop + t] = high;
  }
  // The two lowest and two highest slices are already written, so this loop is empty for nz of 4
  // or less.
  for (int k = 2; k <= nz - 3; ++k) {
    uint8_t* layer = d + int64_t{k} * slice;
    for (int i = 0; i < nx; ++i) {
      layer[i] = f2;
      const uint8_t edge = i == 0 ? f0 : i == nx - 1 ? f1 : 0;
      layer[nx + i] = (i == 0 || i == nx - 1) ? edge : inner(f2);
      layer[int64_t{ny - 2} * nx + i] = (i == 0 || i == nx - 1) ? edge : inner(f3);
      layer[int64_t{ny - 1} * nx + i] = f3;
    }
    for (int j = 2; j <= ny - 3; ++j) {
      uint8_t* row = layer + int64_t{j} * nx;
      row[0] = f0;
      row[1] = inner(f0);
      row[nx - 2] = inner(f1);
      row[nx - 1] = f1;
    }
  }
}

void BoundInitializer::PeelSurface() {
  MeshGrid& g = grid_;
  if (g.data == nullptr || g.nz < 3) return;
  uint8_t* d = g.data;
  const int32_t lo = g.slice, hi = g.count - g.slice;
  auto deep = [&](int32_t v) { return d[v] != kVoxelReleaseMark && (d[v] & kVoxelFilledDeep) == kVoxelFilledDeep; };
  auto freeVoxel = [&](int32_t v) { return d[v] < 2; };
  // Voxels are only marked here. Releasing at once would turn deep neighbours into border and
  // change the tests for voxels visited later.
  for (int32_t v = lo; v < hi; ++v) {
    if (!(d[v] & kVoxelBorder)) continue;
    // A border voxel goes when deep voxels enclose it along one axis, or when it lacks either a
    // free or a deep face neighbour.
    bool mark = (deep(v - 1) && deep(v + 1)) || (deep(v - g.nx) && deep(v + g.nx)) ||
                (deep(v - g.slice) && deep(v + g.slice));
    if (!mark) {
      bool anyFree = false, anyDeep = false;
      for (int e = 0; e < 6; ++e) {
        anyFree = anyFree || freeVoxel(v + g.offsets[e]);
        anyDeep = anyDeep || deep(v + g.offsets[e]);
      }
      mark = !anyFree || !anyDeep;
    }
    if (mark) d[v] = kVoxelReleaseMark;
  }
  for (int32_t v = lo; v < hi; ++v)
    if (d[v] == kVoxelReleaseMark) g.ReleaseVoxel(v);
}

void BoundInitializer::MarkFilledBorder() {
  MeshGrid& g = grid_;
  if (g.data == nullptr) return;
  uint8_t* d = g.data;
  for (int32_t v = g.slice; v < g.count - g.slice; ++v) {
    if ((d[v] & kVoxelFilledDeep) != kVoxelFilledDeep) continue;
    for (int e = 0; e < 6; ++e)
      if (d[v + g.offsets[e]] < 2) {
        // The new code is neither free nor deep, so changing voxels in place does not affect the
        // result for the ones that follow.
        d[v] = kVoxelFilledBorder;
        break;
      }
  }
}
