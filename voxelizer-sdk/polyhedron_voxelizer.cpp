// The voxelizer handle and the handle-free fills.
#include "polyhedron_voxelizer.h"

#include "voxel_identifier.h"
#include "voxel_mesher_lists.h"

// A mode outside 1 to 5 is stored as 0, not as passed: 7 reads back as 0 and builds the same
// VoxelMesher as mode 1. Each branch sets `mesher`, which is why the other functions use it
// without a null test.
PolyhedronVoxelizer::PolyhedronVoxelizer(int m, int triangleCount, const int32_t* triangles, int vertexCount,
                                         const double* vertices)
    : ApiObject(HandleKind::Voxelizer) {
  if (m == 1) mode = 1;
  else if (m == 2 || m == 3 || m == 4 || m == 5) mode = m;
  else
    mode = 0;
  if (mode == 2 || mode == 3) mesher = std::make_unique<VoxelMesherPl>(triangleCount, triangles, vertexCount, vertices);
  else if (mode == 4 || mode == 5)
    mesher = std::make_unique<VoxelMesherTriEId>(triangleCount, triangles, vertexCount, vertices);
  else
    mesher = std::make_unique<VoxelMesher>(triangleCount, triangles, vertexCount, vertices);
}

PolyhedronVoxelizer::~PolyhedronVoxelizer() = default;

int32_t PolyhedronVoxelizer::CountFilled() const {
  const MeshGrid& g = mesher->grid;
  if (g.data == nullptr) return 0;
  // Each thread sums into its own copy of n and OpenMP adds the copies up, so the loop needs no
  // lock.
  int64_t n = 0;
#pragma omp parallel for schedule(static) reduction(+ : n)
  for (int32_t v = 0; v < g.count; ++v) n += (g.data[v] & kVoxelFilled) ? 1 : 0;
  return static_cast<int32_t>(n);
}

bool FloodFillOutsideArray(uint8_t* states, int32_t nx, int32_t ny, int32_t nz, uint8_t value, int32_t flags) {
  if (states == nullptr || value == 0 || !GridSizeAcceptable(nx, ny, nz, 3)) return false;
  MeshGrid grid(states, nx, ny, nz);
  // A byte of 0x80 becomes 0 here, while 0xC0 keeps both bits because it carries 0x40.
  if (flags & 0x02)
    for (int32_t v = 0; v < grid.count; ++v)
      if (!(states[v] & kVoxelBorder)) states[v] = 0;
  OutsideVoxelIdentifier(grid, value).Identify(false);
  if ((flags & 0x08) && value == kVoxelFilledDeep) BoundInitializer(grid).InitBounds(1, 1, 1, 1, 1, 1);
  return true;
}

bool FloodFillInsideGrid(PolyhedronVoxelizer& voxelizer, uint8_t value, bool markBorder) {
  MeshGrid& grid = voxelizer.mesher->grid;
  if (grid.data == nullptr || value == 0) return false;
  InsideVoxelIdentifier(grid, value).Identify();
  // Marking has to follow the fill, since it looks for voxels that are already filled.
  if (markBorder) BoundInitializer(grid).MarkFilledBorder();
  return true;
}
