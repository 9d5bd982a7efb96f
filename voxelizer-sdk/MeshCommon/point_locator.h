// PointLocator: the reference-counted point store behind every mesh.
//
// A uniform grid of cells over a box; each cell lists the numbers of the
// stored points filed in it, and all coordinates sit in one flat array
// (point k at entries 3k..3k+2), which meshes hand out as their vertex
// array. InsertPoint returns the number of a stored point within
// matchTolerance (1e-6) on every axis, else stores the point under the next
// number; this is how triangle soups get merged vertices.
// Input: any finite coordinates; points outside the grid (or not finite) are
// stored but filed in no cell, so they are never matched.
// Cost: expected constant per insertion or lookup (at most eight cells when
// a point lies within 2e-6 of a cell wall).
// Thread safety: none; one thread per locator. Holders share it through
// AddReference / Release.
#pragma once

#include <cstdint>
#include <vector>

#include "emmpoint.h"

class PointLocator {
 public:
  // Box is (minimum x, maximum x, minimum y, maximum y, minimum z, maximum z).
  void Create(int nx, int ny, int nz, const double box[6], int expectedPoints);
  PointLocator() = default;
  PointLocator(int nx, int ny, int nz, const double box[6], int expectedPoints) {
    Create(nx, ny, nz, box, expectedPoints);
  }
  // Deep copy with its own reference count of 1.
  PointLocator(const PointLocator& other);
  PointLocator& operator=(const PointLocator&) = delete;
  virtual ~PointLocator() = default;

  // The distinct cells holding the corners of the cube of half-width 2e-6
  // around the point, own cell first; returns how many (1..8). Cells outside
  // the grid are reported as -1.
  int CandidateCells(double x, double y, double z, int32_t cells[8]) const;
  int InsertPoint(double x, double y, double z);
  // A stored point in the point's own cell within matchTolerance, else -1.
  int FindPoint(const MPoint& point) const;
  // p := scale * p + translation for every stored point and the grid.
  void Transform(const MPoint& translation, double scale);
  // Files every stored point again in the cell of its current position
  // (after compaction moved points down the array).
  void Refile();

  int PointCount() const { return static_cast<int>(points.size() / 3); }
  double* Points() { return points.empty() ? nullptr : points.data(); }
  const double* Points() const { return points.empty() ? nullptr : points.data(); }

  void AddReference() { ++referenceCount; }
  // Drops one reference and deletes the locator when none is left.
  static void Release(PointLocator* locator);

  int nx = 0, ny = 0, nz = 0;
  int nxy = 0;
  int bucketGrowth = 20;
  int cellCount = 0;
  double cellSize[3] = {0.0, 0.0, 0.0};
  double origin[3] = {0.0, 0.0, 0.0};
  std::vector<std::vector<int32_t>> buckets;
  std::vector<double> points;
  double matchTolerance = 1e-6;
  int referenceCount = 1;

 private:
  // Cell index along one axis, or -1 when the coordinate lies outside.
  int AxisCell(double v, int axis) const;
  int OwnCell(double x, double y, double z) const;
};
