// Flood fills that classify the clear voxels of a state grid.
#include "voxel_identifier.h"

namespace {

inline uint8_t OtherLabel(uint8_t value) { return value == kVoxelFilledDeep ? kVoxelReleased : kVoxelFilledDeep; }

}  // namespace

void FloodFillFaces(MeshGrid& grid, std::vector<int32_t>& queue, uint8_t label) {
  if (label == 0 || grid.data == nullptr) return;  // a clear label would never end
  uint8_t* d = grid.data;
  const int32_t nx = grid.nx, ny = grid.ny, slice = grid.slice;
  const int32_t lo = slice, hi = grid.count - slice;
  for (std::size_t p = 0; p < queue.size(); ++p) {
    const int32_t v = queue[p];
    if (v < lo || v >= hi) continue;
    const int32_t i = v % nx, j = (v % slice) / nx;
    // Face neighbours in offset order (+x, +y, +z, -z, -y, -x), skipping
    // those across the x and y faces of the grid.
    auto visit = [&](int32_t w) {
      if (d[w] == 0) {
        d[w] = label;
        queue.push_back(w);
      }
    };
    if (i + 1 < nx) visit(v + 1);
    if (j + 1 < ny) visit(v + nx);
    visit(v + slice);
    visit(v - slice);
    if (j > 0) visit(v - nx);
    if (i > 0) visit(v - 1);
  }
}

InsideVoxelIdentifier::InsideVoxelIdentifier(const MeshGrid& grid, uint8_t value)
    : grid_(grid), value_(value), rowLength_(grid.nx), sliceLength_(grid.nx * grid.ny) {}

void InsideVoxelIdentifier::Identify() {
  if (grid_.data == nullptr || grid_.count <= 0) return;
  uint8_t* d = grid_.data;
  const uint8_t outer = OtherLabel(value_);
  const int32_t slice = grid_.slice, count = grid_.count;
  std::vector<int32_t> queue;
  queue.reserve(static_cast<std::size_t>(count));
  for (int32_t t = 0; t < slice; ++t) {
    d[t] = outer;
    if (t + slice < count && d[t + slice] == 0) {
      d[t + slice] = outer;
      queue.push_back(t + slice);
    }
  }
  FloodFillFaces(grid_, queue, outer);
  for (int32_t v = slice; v < count; ++v) {
    if (d[v] != 0) continue;
    const uint8_t c = Classify(v);
    d[v] = c;
    queue.clear();
    queue.push_back(v);
    FloodFillFaces(grid_, queue, c);
  }
}

uint8_t InsideVoxelIdentifier::Classify(int32_t v) const {
  const uint8_t* d = grid_.data;
  const int32_t nx = grid_.nx, ny = grid_.ny, nz = grid_.nz, slice = sliceLength_;
  const int32_t i = v % nx, j = (v % slice) / rowLength_, k = v / slice;
  int deep = 0;
  for (int32_t kk = k - 2; kk <= k + 2; ++kk) {
    if (kk < 0 || kk >= nz) continue;
    for (int32_t jj = j - 2; jj <= j + 2; ++jj) {
      if (jj < 0 || jj >= ny) continue;
      for (int32_t ii = i - 2; ii <= i + 2; ++ii) {
        if (ii < 0 || ii >= nx) continue;
        const uint8_t s = d[ii + jj * nx + kk * slice];
        if (s == kVoxelReleased) return kVoxelFilledDeep;
        if (s == kVoxelFilledDeep) ++deep;
      }
    }
  }
  return deep > 0 ? kVoxelReleased : kVoxelFilledDeep;
}

OutsideVoxelIdentifier::OutsideVoxelIdentifier(const MeshGrid& grid, uint8_t value)
    : grid_(grid),
      value_(value),
      rowLength_(grid.nx),
      sliceLength_(grid.nx * grid.ny),
      voxelCount_(grid.nx * grid.ny * grid.nz) {}

void OutsideVoxelIdentifier::Identify(bool seedAtCorner) {
  if (grid_.data == nullptr || voxelCount_ <= 0) return;
  uint8_t* d = grid_.data;
  const int32_t slice = sliceLength_, count = voxelCount_;
  std::vector<int32_t> queue;
  queue.reserve(static_cast<std::size_t>(count));
  if (seedAtCorner) {
    if (grid_.nx < 3 || grid_.ny < 3 || grid_.nz < 3) return;
    if (value_ == kVoxelFilledDeep) BoundInitializer(grid_).InitBounds(1, 1, 1, 1, 1, 1);
    const int32_t seed = 2 * slice + 2 * rowLength_ + 2;
    d[seed] = value_;
    queue.push_back(seed);
  } else {
    for (int32_t t = 0; t < slice; ++t) {
      d[t] = value_;
      if (t + slice < count && d[t + slice] == 0) {
        d[t + slice] = value_;
        queue.push_back(t + slice);
      }
    }
  }
  FloodFillFaces(grid_, queue, value_);
  const uint8_t other = OtherLabel(value_);
  for (int32_t v = 0; v < count; ++v)
    if (d[v] == 0) d[v] = other;
}
