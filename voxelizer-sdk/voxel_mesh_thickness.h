// Wall thickness of a voxelised solid, and the border points the outside
// fill records for it.
//
// VoxelMeshThicknessVM marches from every border voxel of the released rows
// along each of its planes' inward normals (rays of at most 200 samples) to
// the opposite wall and takes the distance between the two walls' planes as
// the thickness; two refinement passes then repair outliers from their
// neighbourhoods. Results go into a caller's array of one float per voxel of
// the mesher's grid (world units; 0 for voxels that are not filled or were
// never reached) together with the largest, smallest and mean thickness.
// Input: a mesher that has voxelised (a grid with border and deep states);
// plane lists come from the mesher (built here for triangle-list meshers);
// a mesher without plane lists gives 0 everywhere.
// Cost: O(border voxels x planes x 200) for the marches, linear passes
// otherwise. Thread safety: single-threaded; one object per mesher.
//
// VoxelMeshIBPoints runs in the mesher's outside fill with flag 0x40: it
// picks one representative plane per border voxel, moves border points onto
// filled neighbours and releases border voxels that those points make
// redundant.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mesh_grid.h"
#include "voxel_mesher.h"

class VoxelMeshThickness : public VoxelizerAttachment {
 public:
  using Plane = std::array<double, 4>;
  static constexpr float kUnknown = 1e38f;

  ~VoxelMeshThickness() override = default;

  // Runs the three passes and the result step.
  void ComputeThickness();

  virtual int32_t GetVoxelPlanes(int32_t voxel, std::vector<Plane>& scratch) const = 0;

  MeshGrid grid;
  int32_t slice = 0;
  int32_t voxelCount = 0;
  int32_t borderCount = 0;
  double referenceLength = 0.0;
  float* thickness = nullptr;
  float maxThickness = 0.0f;
  float minThickness = 0.0f;
  float meanThickness = 0.0f;
  uint8_t refining = 0;
  uint8_t secondPass = 0;
  double spacing = 0.0;
  int32_t maxPlanes = 4;

 protected:
  VoxelMeshThickness(const VoxelizerBase& mesher, float* values);

  struct Voxel {
    int32_t x, y, z, index;
  };

  float MarchFromVoxel(const Voxel& v, bool& found, bool useKnown);
  void RefineVoxel(const Voxel& v, double lo, double hi);
  double LocalMean(int32_t voxel, double hi, double lo) const;
  double NeighbourBorderMean(int32_t voxel, double limit) const;
  bool IsThinWall(const Voxel& v, const Plane& p, double distance) const;
  double StartVoxelDistance(const Voxel& v, const Plane& p, bool& found) const;
  double HitVoxelDistance(const Plane& p, const Voxel& hit, const std::array<int32_t, 3>& offset, bool& found);
  double CrossedWallDistance(const Plane& p, std::array<int32_t, 3> sample,
                             std::array<int32_t, 3> offset, int k, std::vector<int32_t>& visited, bool& found);

  bool Inside(int32_t x, int32_t y, int32_t z) const {
    return x >= 0 && y >= 0 && z >= 0 && x < grid.nx && y < grid.ny && z < grid.nz;
  }
  int32_t Index(int32_t x, int32_t y, int32_t z) const { return x + y * grid.nx + z * slice; }
  bool IsBorder(int32_t v) const { return (grid.data[v] & kVoxelBorder) != 0; }
  bool IsDeep(int32_t v) const { return (grid.data[v] & kVoxelFilledDeep) == kVoxelFilledDeep; }
  bool IsFree(int32_t v) const { return grid.data[v] < 2; }
  // Lowers the thickness of the deep voxels among visited[0, count) to d.
  void ShareDistance(const std::vector<int32_t>& visited, std::size_t count, double d);

  std::vector<Plane> startPlanes_;
  std::vector<Plane> hitPlanes_;
};

// Thickness over the per-voxel plane lists of a voxel mesher.
class VoxelMeshThicknessVM : public VoxelMeshThickness {
 public:
  VoxelMeshThicknessVM(VoxelMesher& mesher, float* values);
  int32_t GetVoxelPlanes(int32_t voxel, std::vector<Plane>& scratch) const override;

  const std::vector<Plane>* planes = nullptr;
  const std::vector<int32_t>* planeHeads = nullptr;
  const std::vector<std::pair<int32_t, int32_t>>* planeNodes = nullptr;
};

class VoxelMeshIBPoints : public VoxelizerAttachment {
 public:
  using Plane = std::array<double, 4>;
  struct PointRecord {
    int32_t voxel;
    Plane plane;
  };

  // Prepares the points on the mesher's grid and plane lists (see above).
  explicit VoxelMeshIBPoints(VoxelMesher& mesher);

  MeshGrid grid;
  int32_t voxelCount = 0;
  int32_t borderCount = 0;
  int32_t pointCount = 0;
  std::vector<PointRecord> pointRecords;
  std::vector<int32_t> pointIndex;
  int32_t maxPlanes = 0;

 private:
  int32_t Planes(int32_t voxel, std::vector<Plane>& out) const;
  bool RepresentativePlane(int32_t voxel, Plane& plane);
  void Record(int32_t voxel, const Plane& plane);

  const std::vector<Plane>* planes_ = nullptr;
  const std::vector<int32_t>* planeHeads_ = nullptr;
  const std::vector<std::pair<int32_t, int32_t>>* planeNodes_ = nullptr;
  std::vector<Plane> scratchA_;
};
