// The point store with its uniform cell grid.
#include "point_locator.h"

#include <cmath>

// Stores points in insertion order and files their numbers in a uniform grid, so that inserting a
// position within the tolerance of a filed point returns the existing number. InsertPoint searches
// the cells listed by CandidateCells and files a new point under OwnCell, while FindPoint searches
// the own cell alone. Points outside the grid are stored but filed nowhere, so they never match.
// Create must set up the grid first, and renumbering or moving single points calls for Refile.
void PointLocator::Create(int cx, int cy, int cz, const double box[6], int expectedPoints) {
  nx = cx < 1 ? 1 : cx;
  ny = cy < 1 ? 1 : cy;
  nz = cz < 1 ? 1 : cz;
  nxy = nx * ny;
  cellCount = nxy * nz;
  bucketGrowth = 20;
  matchTolerance = 1e-6;
  referenceCount = 1;
  const int n[3] = {nx, ny, nz};
  for (int a = 0; a < 3; ++a) {
    double lo = box[2 * a], hi = box[2 * a + 1];
    origin[a] = lo - 1.5e-7;
    // The padded box spans n - 1 cells and the last cell is margin above it: 0 to 10 with 11 cells
    // gives a size of about 1, and points up to nearly 11 are still filed.
    cellSize[a] = n[a] > 1 ? (hi - lo + 3e-7) / (n[a] - 1) : (hi - lo + 3e-7);
    if (!(cellSize[a] > 0.0) || !std::isfinite(cellSize[a])) cellSize[a] = 1.0;
    if (!std::isfinite(origin[a])) origin[a] = 0.0;
  }
  buckets.assign(static_cast<std::size_t>(cellCount), {});
  points.clear();
  if (expectedPoints > 0) points.reserve(3 * static_cast<std::size_t>(expectedPoints));
}

// Copies grid and points but starts with its own single reference, whoever shares the source.
PointLocator::PointLocator(const PointLocator& other)
    : nx(other.nx),
      ny(other.ny),
      nz(other.nz),
      nxy(other.nxy),
      bucketGrowth(other.bucketGrowth),
      cellCount(other.cellCount),
      buckets(other.buckets),
      points(other.points),
      matchTolerance(other.matchTolerance),
      referenceCount(1) {
  for (int a = 0; a < 3; ++a) {
    cellSize[a] = other.cellSize[a];
    origin[a] = other.origin[a];
  }
}

int PointLocator::AxisCell(double v, int axis) const {
  const int n[3] = {nx, ny, nz};
  double q = (v - origin[axis]) / cellSize[axis];
  // Truncation toward zero: (-1, 0) lands in cell 0. NaN fails both tests.
  if (!(q > -1.0 && q < static_cast<double>(n[axis]))) return -1;
  return static_cast<int>(q);
}

// x runs fastest: with nx = 10 and nxy = 100, cell (2, 1, 3) is 312. Leaving the grid on one axis
// is enough for -1.
int PointLocator::OwnCell(double x, double y, double z) const {
  int i = AxisCell(x, 0), j = AxisCell(y, 1), k = AxisCell(z, 2);
  if (i < 0 || j < 0 || k < 0) return -1;
  return i + j * nx + k * nxy;
}

int PointLocator::CandidateCells(double x, double y, double z, int32_t cells[8]) const {
  // Wider than the match tolerance of 1e-6, so a matching point just across a cell wall is still
  // in a listed cell.
  const double e = 2e-6;
  int ux = AxisCell(x + e, 0), uy = AxisCell(y + e, 1), uz = AxisCell(z + e, 2);
  int lx = AxisCell(x - e, 0), ly = AxisCell(y - e, 1), lz = AxisCell(z - e, 2);
  auto cell = [&](int i, int j, int k) -> int32_t {
    if (i < 0 || j < 0 || k < 0) return -1;
    return i + j * nx + k * nxy;
  };
  int count = 0;
  cells[count++] = cell(ux, uy, uz);
  const bool dx = lx != ux, dy = ly != uy, dz = lz != uz;
  // Order of the corner combinations with at least one lower index.
  const bool useX[7] = {false, false, false, true, true, true, true};
  const bool useY[7] = {false, true, true, false, false, true, true};
  const bool useZ[7] = {true, true, false, false, true, true, false};
  for (int c = 0; c < 7; ++c) {
    // Skips combinations that would repeat a cell. Near an x wall alone just c = 3 remains, making
    // 2 cells; near a corner all 8 are listed. Entries can be -1, which callers must skip.
    if ((useX[c] && !dx) || (useY[c] && !dy) || (useZ[c] && !dz)) continue;
    cells[count++] = cell(useX[c] ? lx : ux, useY[c] ? ly : uy, useZ[c] ? lz : uz);
  }
  if (count > 1) {
    // The first match wins in InsertPoint, so the own cell goes to the front to be searched before
    // its neighbours.
    int32_t own = OwnCell(x, y, z);
    if (cells[0] != own) {
      for (int c = 1; c < count; ++c) {
        if (cells[c] == own) {
          cells[c] = cells[0];
          cells[0] = own;
          break;
        }
      }
    }
  }
  return count;
}

int PointLocator::InsertPoint(double x, double y, double z) {
  int32_t cells[8];
  int count = CandidateCells(x, y, z, cells);
  const int stored = PointCount();
  for (int c = 0; c < count; ++c) {
    if (cells[c] < 0 || cells[c] >= cellCount) continue;
    for (int32_t k : buckets[cells[c]]) {
      if (k < 0 || k >= stored) continue;
      const double* p = &points[3 * static_cast<std::size_t>(k)];
      // Compares axis by axis, so the match region is a cube, and returns the first point inside
      // it, not the nearest.
      if (std::fabs(x - p[0]) < matchTolerance && std::fabs(y - p[1]) < matchTolerance &&
          std::fabs(z - p[2]) < matchTolerance)
        return k;
    }
  }
  // Grows by a tenth instead of the vector's own larger step: 3000 doubles become room for 3303.
  // Growth moves the array, so pointers into it go stale.
  if (points.capacity() - points.size() < 3) points.reserve(points.size() + points.size() / 10 + 3);
  points.push_back(x);
  points.push_back(y);
  points.push_back(z);
  int number = PointCount() - 1;
  // The own cell is computed again: the candidate list starts with it only
  // when the point is near no wall or the own cell was found among them.
  int own = OwnCell(x, y, z);
  if (own >= 0 && own < cellCount) {
    auto& bucket = buckets[own];
    if (bucket.size() == bucket.capacity()) bucket.reserve(bucket.size() + bucketGrowth);
    bucket.push_back(number);
  }
  return number;
}

// Looks in one cell, so a point within tolerance but across a cell wall is not found, though
// InsertPoint would merge with it.
int PointLocator::FindPoint(const MPoint& point) const {
  int own = OwnCell(point.x, point.y, point.z);
  if (own < 0 || own >= cellCount) return -1;
  const int stored = PointCount();
  for (int32_t k : buckets[own]) {
    if (k < 0 || k >= stored) continue;
    const double* p = &points[3 * static_cast<std::size_t>(k)];
    if (std::fabs(point.x - p[0]) < matchTolerance && std::fabs(point.y - p[1]) < matchTolerance &&
        std::fabs(point.z - p[2]) < matchTolerance)
      return k;
  }
  return -1;
}

// Scales first, then translates: 2 with scale 3 and shift 1 becomes 7. The grid moves along, so
// for a nonzero scale the buckets stay valid without Refile. The match tolerance is not scaled.
void PointLocator::Transform(const MPoint& translation, double scale) {
  const double t[3] = {translation.x, translation.y, translation.z};
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = scale * points[i] + t[i % 3];
  for (int a = 0; a < 3; ++a) {
    origin[a] = scale * origin[a] + t[a];
    cellSize[a] = scale * cellSize[a];
  }
}

// Files in ascending order, so within a bucket the lowest number matches first.
void PointLocator::Refile() {
  for (auto& bucket : buckets) bucket.clear();
  const int stored = PointCount();
  for (int k = 0; k < stored; ++k) {
    const double* p = &points[3 * static_cast<std::size_t>(k)];
    int own = OwnCell(p[0], p[1], p[2]);
    if (own >= 0 && own < cellCount) buckets[own].push_back(k);
  }
}

// Callers must drop their pointer afterwards, as they cannot tell whether this was the last
// reference.
void PointLocator::Release(PointLocator* locator) {
  if (locator == nullptr) return;
  if (--locator->referenceCount < 1) delete locator;
}
