// TMeshRasterizer: the voxels that the surface of a placed mesh passes
// through, as a sorted list without repeats. Voxels inside a closed mesh are
// not marked. The mesh is first adjusted (TMeshAdjuster: a move far below a
// voxel), then laid into a voxelised space over its outbox grown by Margin,
// clamped into the voxel box of that outbox and rasterised face by face in
// x slabs, y rows and z columns, all in single precision.
// Input: triangles; VoxelSize finite and positive; the placed outbox finite
// (EGeneralException otherwise). PlacedMesh is borrowed and left translated
// by the adjustment. The returned list owns its space; the caller owns the
// list. RasterizePart rasterises a build-platform part and moves the part's
// matrix by the same adjustment.
// Cost: linear in the faces plus the voxel entries written, then one sort.
// Threads: the caller's; a rasteriser is used once.
#pragma once

#include <memory>

#include "Unit_MeshAdjuster.h"
#include "Unit_VoxelList.h"

class TQGM_Part;

class TMeshRasterizer : public TMeshAdjuster {
 public:
  TMeshRasterizer(TQGM_PlacedMesh* PlacedMesh, float VoxelSize, float Margin);
  ~TMeshRasterizer() override = default;

  std::unique_ptr<TVoxelList> Execute();

  static std::unique_ptr<TVoxelList> RasterizePlacedMesh(TQGM_PlacedMesh* PlacedMesh, float VoxelSize, float Margin);
  static std::unique_ptr<TVoxelList> RasterizePart(TQGM_Part* Part, float VoxelSize, float Margin);

 private:
  void RasterizeMesh();
  void RasterizeFace(const TQGM_Face* Face);
  void RasterizeTriangle(const TVector3f& P0, const TVector3f& P1, const TVector3f& P2);
  void RasterizeSlab(std::int32_t S, const TVector3f* Q, std::int32_t N);
  void FillColumn(std::int32_t S, std::int32_t R, const float* Zs, std::int32_t N);

  std::unique_ptr<TVoxelList> _voxelList;
  TVoxelizedSpace* _space = nullptr;
};
