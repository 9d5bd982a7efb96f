// Flood fills that classify the clear voxels of a state grid.
#include "voxel_identifier.h"

#include <cstring>

namespace {

inline uint8_t OtherLabel(uint8_t value) { return value == kVoxelFilledDeep ? kVoxelReleased : kVoxelFilledDeep; }

// First index in [from, limit) whose byte is not 0, or limit; eight bytes
// at a time.
int32_t ClearRunEnd(const uint8_t* p, int32_t from, int32_t limit) {
  int32_t x = from;
  while (x + 8 <= limit) {
    uint64_t word;
    std::memcpy(&word, p + x, sizeof word);
    if (word != 0) break;
    x += 8;
  }
  while (x < limit && p[x] == 0) ++x;
  return x;
}

// Labels the first z layer and, above it, each clear voxel of the second,
// which are queued as the fill's seeds.
void LabelFirstSlice(uint8_t* d, int32_t slice, int32_t count, uint8_t label, std::vector<int32_t>& queue) {
  for (int32_t t = 0; t < slice; ++t) {
    d[t] = label;
    if (t + slice < count && d[t + slice] == 0) {
      d[t + slice] = label;
      queue.push_back(t + slice);
    }
  }
}

}  // namespace

void FloodFillFaces(MeshGrid& grid, std::vector<int32_t>& queue, uint8_t label) {
  if (label == 0 || grid.data == nullptr) return;  // a clear label would never end
  // Scan-line form of the breadth-first face fill: the labelled set is the
  // same (every clear voxel face-connected to a seed, where voxels of the
  // first and last z layer are labelled but never expanded, and no step
  // crosses the x or y faces of the grid), with sequential row access.
  uint8_t* d = grid.data;
  const int32_t nx = grid.nx, ny = grid.ny, nz = grid.nz, slice = grid.slice;
  struct Span {
    int32_t row;  // index of voxel (0, j, k)
    int32_t j, k;
    int32_t x0, x1;  // inclusive
  };
  std::vector<Span> stack;
  // Labels the clear run through x in the row and pushes it.
  auto grow = [&](int32_t row, int32_t j, int32_t k, int32_t x) {
    int32_t a = x;
    while (a > 0 && d[row + a - 1] == 0) d[row + --a] = label;
    const int32_t end = ClearRunEnd(d + row, x + 1, nx);  // first voxel after the run
    if (end > x + 1) std::memset(d + row + x + 1, label, static_cast<std::size_t>(end - x - 1));
    stack.push_back({row, j, k, a, end - 1});
    return end - 1;
  };
  for (int32_t v : queue) {
    if (v < slice || v >= grid.count - slice) continue;
    const int32_t k = v / slice, j = (v - k * slice) / nx;
    const int32_t row = k * slice + j * nx;
    grow(row, j, k, v - row);
  }
  auto visitRow = [&](int32_t j, int32_t k, int32_t x0, int32_t x1) {
    const int32_t row = k * slice + j * nx;
    if (k == 0 || k == nz - 1) {
      for (int32_t x = x0; x <= x1; ++x)
        if (d[row + x] == 0) d[row + x] = label;
      return;
    }
    for (int32_t x = x0; x <= x1; ++x) {
      // Jump to the next clear voxel of the segment.
      const void* hit = std::memchr(d + row + x, 0, static_cast<std::size_t>(x1 - x + 1));
      if (hit == nullptr) return;
      x = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - (d + row));
      d[row + x] = label;
      x = grow(row, j, k, x);
    }
  };
  while (!stack.empty()) {
    const Span s = stack.back();
    stack.pop_back();
    if (s.j > 0) visitRow(s.j - 1, s.k, s.x0, s.x1);
    if (s.j + 1 < ny) visitRow(s.j + 1, s.k, s.x0, s.x1);
    visitRow(s.j, s.k - 1, s.x0, s.x1);
    visitRow(s.j, s.k + 1, s.x0, s.x1);
  }
}

InsideVoxelIdentifier::InsideVoxelIdentifier(const MeshGrid& grid, uint8_t value)
    : grid_(grid), value_(value), rowLength_(grid.nx), sliceLength_(grid.nx * grid.ny) {}

void InsideVoxelIdentifier::Identify() { Identify({}); }

void InsideVoxelIdentifier::Identify(const std::function<bool(int32_t)>& enclosedInside) {
  if (grid_.data == nullptr || grid_.count <= 0) return;
  uint8_t* d = grid_.data;
  const uint8_t outer = OtherLabel(value_);
  const int32_t slice = grid_.slice, count = grid_.count;
  std::vector<int32_t> queue;
  queue.reserve(static_cast<std::size_t>(slice));
  LabelFirstSlice(d, slice, count, outer, queue);
  FloodFillFaces(grid_, queue, outer);
  for (int32_t v = slice; v < count; ++v) {
    const void* hit = std::memchr(d + v, 0, static_cast<std::size_t>(count - v));
    if (hit == nullptr) break;
    v = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - d);
    const uint8_t c = enclosedInside ? (enclosedInside(v) ? value_ : outer) : Classify(v);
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
  queue.reserve(static_cast<std::size_t>(slice));
  if (seedAtCorner) {
    if (grid_.nx < 3 || grid_.ny < 3 || grid_.nz < 3) return;
    if (value_ == kVoxelFilledDeep) BoundInitializer(grid_).InitBounds(1, 1, 1, 1, 1, 1);
    const int32_t seed = 2 * slice + 2 * rowLength_ + 2;
    d[seed] = value_;
    queue.push_back(seed);
  } else {
    LabelFirstSlice(d, slice, count, value_, queue);
  }
  FloodFillFaces(grid_, queue, value_);
  const uint8_t other = OtherLabel(value_);
  for (int32_t v = 0; v < count; ++v)
    if (d[v] == 0) d[v] = other;
}
