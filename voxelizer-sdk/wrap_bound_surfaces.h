// WrapBoundSurfaces: the wrapping surface. It voxelises a triangle mesh,
// computes the signed distance band and the sides, and extracts closed
// surfaces around the input: the wrap at level offset (voxels, positive
// outside), a second surface at offsetA (a shell), and on request the input
// triangles themselves (mode flag 8).
//
// Input: the surface keeps its own copy of the caller's triangle and vertex
// arrays, taken at construction; the caller's arrays (or mesh) are never
// read again nor written. The build may re-orient triangles of that copy.
// Offset: read from the environment variable WRAPPING_OFFSET at every
// construction (a decimal number in the "C" locale; 1.0 when unset, 0.0
// when it holds no finite number).
// Cost: that of the base (voxelisation, band, extraction), plus one more
// build when the volume check retries (at most once per surface).
// Thread safety: one thread per handle.
#pragma once

#include <cstdint>
#include <vector>

#include "bound_surfaces.h"

class WrapBoundSurfaces : public BoundSurfaces {
 public:
  // Throws MMeshException on arrays TriMesh::ValidArrays rejects.
  WrapBoundSurfaces(int32_t triangleCount, const int32_t* triangles, int32_t vertexCount, const double* vertices);

  // False, with an empty output, for a resolution below 1; false when the
  // surfaces came out empty (an offset deeper than the part is thick).
  bool Build(int voxelsPerFeature, int resolution) override;
  // Nearest input triangle within 100 voxels; -1 when none, before a build,
  // or for a point outside the grid or in its outermost layer of nodes.
  int32_t NearestElement(const double* point) override;
  // values[i] := max(values[i], wall thickness at point i); points outside
  // the grid leave their value. Always true.
  bool SamplePoints(int32_t count, const double* points, double* values) override;
  int32_t ProjectVertex(int32_t v, MPoint& p) override;
  void ComputeThicknessGrid() override;
  int32_t ResolveSide(int32_t node) override;

  // Swaps the first two corners of every input triangle whose own normal
  // points against the summed normals of the output faces tagged with it.
  void OrientInputFromOutput();
  // Adds every input triangle to the output, tagged with its index.
  void AppendInputTriangles();
  // Two in-place averaging passes over the distances near level.
  void SmoothField(double level);

  uint8_t retried = 0;

 protected:
  WrapBoundSurfaces(HandleKind kind, int32_t triangleCount, const int32_t* triangles, int32_t vertexCount,
                    const double* vertices);
  // Replaces the input copy (and the base's input fields) by new arrays.
  void TakeInput(int32_t triangleCount, const int32_t* triangles, int32_t vertexCount, const double* vertices);
  // The build with its volume check and retry.
  bool BuildChecked(int voxelsPerFeature, int resolution);
  // Steps of the build before the volume check.
  void BuildSurfaces(int voxelsPerFeature, int resolution);
  // Position of node v (its minimum corner) in model units.
  MPoint NodePoint(int32_t v) const;
  // True when node v and all 26 neighbours lie inside the grid.
  bool Interior(int32_t v) const;
  template <typename F>
  void ForEachListed(int32_t voxel, F f) const {
    if (voxelTriangleHeads == nullptr || voxelTriangleNodes == nullptr || voxel < 0 || voxel >= grid.count) return;
    for (int32_t node = voxelTriangleHeads[voxel]; node > 0; node = voxelTriangleNodes[node].second)
      f(voxelTriangleNodes[node].first);
  }

  std::vector<int32_t> inputTriangles_;
  std::vector<double> inputVertices_;
};

// The offset a new wrap, skin or point-cloud surface starts with: the value
// of WRAPPING_OFFSET read as a decimal number in the "C" locale (leading
// blanks skipped, reading stops at the first character that cannot continue
// the number; no number or a non-finite one gives 0.0), or 1.0 when unset.
double WrappingOffsetFromEnvironment();
