// Voxel meshers that record, while sampling, what crosses each border
// voxel: VoxelMesherPl keeps per voxel the distinct triangle planes,
// VoxelMesherTriEId the triangle indices (and can turn them into plane
// lists afterwards).
//
// Plane record: (nx, ny, nz, w), the triangle's unit normal pointing into
// the solid for an outward-facing mesh and w its offset in voxel units, so
// that n . p + w is the signed distance in voxels of a point p in grid
// index coordinates, positive inside. Lists are singly linked through
// int32 node indices (node 0 unused, next 0 ends a list) in flat arrays
// sized from the surface area.
// Cost: amortised constant per marked sample; BuildPlaneLists linear.
// Thread safety: single-threaded.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "voxel_mesher.h"

class VoxelMesherPl : public VoxelMesher {
 public:
  VoxelMesherPl(int triangleCount, const int32_t* triangles, int vertexCount, const double* vertices);

  void ComputeGrid(int voxelsPerFeature) override;
  int MaxPlanesPerVoxel() const override { return maxPlanesPerVoxel; }
  void ConfigureGrid(const int32_t dimensions[3], const double origin[3], double spacing) override;
  void RecordTrianglePlane() override;
  int32_t MarkPoint(const MPoint& point) override;
  void AppendPlaneNode();

  int32_t planeCount = 0;
  int32_t nodeCount = 0;
  uint8_t planeUsable = 0;
  int32_t maxPlanesPerVoxel = 3;

 private:
  void InitPlaneLists();
};

class VoxelMesherTriEId : public VoxelMesher {
 public:
  VoxelMesherTriEId(int triangleCount, const int32_t* triangles, int vertexCount, const double* vertices);

  void VoxelizeShell() override;
  void ComputeGrid(int voxelsPerFeature) override;
  void Reset() override;
  void ConfigureGrid(const int32_t dimensions[3], const double origin[3], double spacing) override;
  void BuildPlaneLists() override;
  int32_t MarkPoint(const MPoint& point) override;

  void InitTriangleLists();
  void AddTriangleToVoxel(int32_t index, int32_t triangle);
  void AppendTriangleNode();
  void TrianglePlane(int32_t triangle, std::array<double, 4>& plane) const;
  // Direction code of the first listed triangle labelled key whose dominant
  // normal axis has a free face neighbour (0x40/0x20 x, 0x80/0x60 y,
  // 0xC0/0xA0 z for the + and - side); 0 when none, when the index is
  // outside the grid or no labels are set.
  int32_t OutsideDirection(int32_t index, int32_t key) const;

  std::vector<int32_t> triangleHeads;
  std::vector<std::pair<int32_t, int32_t>> triangleNodes;
  int32_t nodeCount = 0;
  const int32_t* triangleKeys = nullptr;

 protected:
  VoxelMesherTriEId(HandleKind kind, int triangleCount, const int32_t* triangles, int vertexCount,
                    const double* vertices);
};
