// MeshGrid: a view of a regular voxel grid of one state byte per voxel, and
// BoundInitializer, the pass object that writes the grid's outer layers, marks and
// peels border voxels.
//
// Voxel (i, j, k) has index i + j*nx + k*nx*ny; the grid is cubic (one
// spacing). The view never owns its bytes: copies share the array. offsets
// holds the index steps to the 26 neighbours (0..25; 0..5 the face
// neighbours with 5-m opposite m), the voxel itself (26) and the eight
// cube-cell corners (27..34).
// State bytes: 0 clear, 1 released, bit 0x80 filled, 0x40 border, 0x08 deep.
// Cost: PointToIndex / IndexToPoint constant; the passes linear in voxels.
// Thread safety: a view may be read from many threads; passes run on one.
#pragma once

#include <cstdint>

// Voxel state codes.
constexpr uint8_t kVoxelClear = 0x00;
constexpr uint8_t kVoxelReleased = 0x01;
constexpr uint8_t kVoxelFilled = 0x80;
constexpr uint8_t kVoxelBorder = 0x40;
constexpr uint8_t kVoxelDeep = 0x08;
constexpr uint8_t kVoxelFilledDeep = 0x88;
constexpr uint8_t kVoxelFilledBorder = 0xC0;
constexpr uint8_t kVoxelReleaseMark = 0x60;

class MeshGrid {
 public:
  MeshGrid() { Setup(nullptr, 0, 0, 0, 0.0, nullptr); }
  MeshGrid(uint8_t* data, int nx, int ny, int nz);
  MeshGrid(const MeshGrid& other) = default;
  MeshGrid& operator=(const MeshGrid& other) = default;
  virtual ~MeshGrid() = default;

  // Copies the view (not densityMode); returns true.
  virtual bool Assign(const MeshGrid& other);
  virtual MeshGrid* GetGrid() { return this; }
  void CopyFrom(const MeshGrid& other) { Assign(other); }

  // origin may be null for (0, 0, 0); densityMode is left alone.
  void Setup(uint8_t* data, int nx, int ny, int nz, double spacing, const double* origin);
  void UpdateOffsets();
  // Index of the voxel containing the point; points on the upper faces
  // belong to the last voxel; -1 outside (or not finite).
  int32_t PointToIndex(double x, double y, double z) const;
  // Minimum corner of the voxel; origin - spacing on every axis for an
  // index outside the grid.
  void IndexToPoint(int32_t index, double out[3]) const;
  int32_t CountCornerVoxels(int32_t index, uint8_t mask) const;
  void ReleaseVoxel(int32_t index);

  uint8_t* data = nullptr;
  int32_t count = 0;
  int32_t nx = 0, ny = 0, nz = 0;
  int32_t slice = 0;
  int32_t largestDim = 0;
  double spacing = 0.0;
  double origin[3] = {0.0, 0.0, 0.0};
  double upper[3] = {0.0, 0.0, 0.0};
  double cellArea = 0.0;
  double cellVolume = 0.0;
  int32_t offsets[35] = {};
  uint8_t densityMode = 0;
};

// Largest voxel count a grid may have (its indices are int32).
constexpr int64_t kMaxGridVoxels = int64_t{1} << 30;

// True when the dimensions are each at least minimum and their product,
// computed in 64 bits, stays within kMaxGridVoxels.
bool GridSizeAcceptable(int64_t nx, int64_t ny, int64_t nz, int minimum);

class BoundInitializer {
 public:
  explicit BoundInitializer(const MeshGrid& grid) : grid_(grid) {}
  virtual ~BoundInitializer() = default;

  // Writes the two outermost layers; f0..f5 for the faces i=0, i=nx-1,
  // j=0, j=ny-1, k=0, k=nz-1. Requires every dimension of at least 2.
  void InitBounds(uint8_t f0, uint8_t f1, uint8_t f2, uint8_t f3, uint8_t f4, uint8_t f5);
  // One pass releasing border voxels that are not needed to keep the
  // filled region closed.
  void PeelSurface();
  // Marks as border (kVoxelFilledBorder) every deep filled voxel with a
  // clear or released face neighbour; the outermost slices are left alone.
  void MarkFilledBorder();

 private:
  MeshGrid grid_;
};
