// WrapPointClouds: wraps an unorganised point cloud (normals optional) into
// a closed triangle surface.
//
// The build sizes a grid of its own from the point box (about 10*r^2 nodes
// at most for resolution r), chains the points per node, drops points of
// isolated nodes, fills the outside from the bottom layer, computes for every
// node the distance (voxels) to its nearest cloud point by seeding plus at
// most 15 propagation sweeps, classifies the sides and extracts the surface
// at level offset (and at offsetA when mode bit 2 or 4 is set). Output faces
// are tagged with their node's nearest cloud point.
// Input: the point (and normal) arrays are copied; coordinates must be finite
// (the constructor throws MMeshException otherwise). A cloud without extent
// (fewer than two distinct points) cannot be built: Build returns false and
// leaves the output empty. Build also returns false when the extraction
// gave no surface (points so sparse that binning drops them all).
// Offset: WRAPPING_OFFSET read in the "C" locale; 1.0 when unset or empty.
// Cost: binning linear in the points; the field linear in the grid per sweep.
// The sweeps read their sources from the previous sweep only and take the
// smaller point index on ties, so the output never depends on the thread
// count.
// Thread safety: one thread per handle.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bound_surfaces.h"

class WrapPointClouds : public BoundSurfaces {
 public:
  // Throws MMeshException on a negative count, a null array for a positive
  // count, or a non-finite coordinate.
  WrapPointClouds(int32_t count, const double* points, const double* normals);

  bool Build(int voxelsPerFeature, int resolution) override;
  int32_t NearestElement(const double* point) override;
  // A resolution for Build from the spacing of the points (56 when no
  // threshold applies, also for a cloud without extent).
  int32_t EstimateResolution(double fraction) override;
  // densities[i] := the longest chain among the 27 nodes around query point
  // i (0 outside the grid); returns the longest chain of the last build.
  int32_t QueryRegion(int32_t count, const double* points, int32_t* densities) override;
  // Recomputes extraPoints (x, y, z per point): with complete normals one
  // point per chained cloud point, pushed half a spacing (or half the gap to
  // its nearest chain neighbour) along its normal; otherwise points beside
  // dense nodes. Null (count 0) when there are none or before a build.
  const double* GetPoints(int32_t* count) override;
  void SetRefineOption(int32_t option) override { refine = option != 0 ? 1 : 0; }
  void SetTetraOption(int32_t option) override {
    tetraStep = 1;
    tetraVariant = option != 0 ? 1 : 0;
  }
  // nearestPoint of the node; -1 outside the grid or before a build.
  int32_t CellLabel(int32_t node) const override;
  void ComputeDistances() override;
  void RefineCandidates(std::vector<int32_t>& /*list*/) override {}
  int32_t ResolveSide(int32_t node) override;

  struct CloudPoint {
    double x = 0.0, y = 0.0, z = 0.0;
    int32_t next = -1;
  };

  std::vector<int32_t> nodeHead;
  std::vector<CloudPoint> points;
  std::vector<double> normals;
  std::vector<uint8_t> cloudStates;
  double boxMin[3] = {1.7976931348623157e308, 1.7976931348623157e308, 1.7976931348623157e308};
  double boxMax[3] = {-1.7976931348623157e308, -1.7976931348623157e308, -1.7976931348623157e308};
  double cellSize = 0.0;
  double margin = 0.0;
  uint8_t refine = 0;
  std::vector<double> extraPoints;
  std::vector<int32_t> nearestPoint;
  uint8_t tetraStep = 0;
  uint8_t tetraVariant = 0;

  // ---- tetrahedral step (point_cloud_tetra_surface.cpp) --------------------
  // Tetrahedralises the decimated wrap with the cloud (and extra points) and
  // replaces the output by faces of the tetrahedra chosen by tetraVariant.
  // A failed first attempt retries on the surface alone; a failed second
  // attempt keeps the decimated surface. Never throws for a TetGen failure.
  void TetraSurface();

  // Tetrahedralisation used by TetraSurface: (switches, in, out, addin or
  // null). Replaceable so that tests can make it fail; the default parses
  // the switches and runs TetGen, raising std::runtime_error when the
  // switches are refused.
  using Tetrahedralizer = std::function<void(const char*, void*, void*, void*)>;
  static Tetrahedralizer& TetrahedralizerHook();

  bool NormalsComplete() const { return !points.empty() && normals.size() == 3 * points.size(); }

 private:
  // False when the cloud spans no extent.
  bool SetupCloudGrid(int resolution);
  void BinPoints();
  double PointDistance(int32_t node, int32_t point) const;
  // Decimates the built surface to the spacing, smooths it and moves each
  // vertex onto the cloud point nearest its normal segment (blend > 0.99)
  // or along its normal by blend spacings.
  void Refine(double blend);
  // Extra points beside a dense node v, a sub-cells per axis.
  void DenseNodePoints(int32_t v, int a);
};

// The offset a new point-cloud wrap starts with: 1.0 when WRAPPING_OFFSET is
// unset or empty, otherwise its value as WrappingOffsetFromEnvironment reads it.
double PointCloudOffsetFromEnvironment();
