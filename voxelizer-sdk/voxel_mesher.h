// Voxel meshers: turn a triangle mesh (or, without triangles, a point set)
// into a voxel state grid.
//
// VoxelizerBase keeps a copy of the mesh and its measures, sizes a grid
// around it from the estimated feature length and the resolution limits,
// and runs the fills; VoxelMesher marks the surface by sampling every
// triangle densely (no two neighbouring samples further apart than
// spacing / samplesPerVoxel) and sweeping fronts across it. Subclasses with
// per-voxel plane or triangle lists are in voxel_mesher_lists.h.
// Input: triangle indices in [0, vertexCount), finite coordinates (SetMesh
// checks and raises MMeshException otherwise). ComputeGrid needs a mesh
// with a box of positive diagonal; the grid is bounded to kMaxGridVoxels.
// Output: the state bytes of MeshGrid (0xC0 surface, 0x88 deep inside,
// 1 outside after Voxelize); the array is owned by the mesher.
// Cost: sampling O(area * density^2), fills linear in the voxel count.
// Thread safety: single-threaded; one thread per mesher.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "api_object.h"
#include "emmpoint.h"
#include "mesh_grid.h"

class TriMesh;

// Something a mesher carries for the thickness measurement.
class VoxelizerAttachment {
 public:
  virtual ~VoxelizerAttachment() = default;
};

class VoxelizerBase : public ApiObject {
 public:
  VoxelizerBase();
  ~VoxelizerBase() override;

  virtual void Run(int voxelsPerFeature, int32_t dimensions[3], double origin[3], double* spacingOut,
                   uint8_t** voxelsOut);
  virtual void SetGrid(int nx, int ny, int nz, double spacing, const double origin[3]);
  virtual void VoxelizeShell() = 0;
  virtual void SetMeshFromTriMesh(const TriMesh& mesh);
  virtual void SetMesh(int triangleCount, const int32_t* triangles, int vertexCount, const double* vertices);
  virtual void Clear() = 0;
  virtual void ComputeGrid(int voxelsPerFeature);
  virtual void Reset();
  virtual int MaxPlanesPerVoxel() const { return 0; }
  virtual bool RasterizeSurface(double samplesPerVoxel) = 0;
  virtual void ConfigureGrid(const int32_t dimensions[3], const double origin[3], double spacing);
  virtual void RasterizeTriangle(const MPoint& /*a*/, const MPoint& /*b*/, const MPoint& /*c*/) {}
  virtual void Voxelize();

  void ComputeMeasures();
  void VoxelizeOnGrid(const MeshGrid& other);
  bool FillOutside(uint8_t value, int flags);
  bool HasExtent() const;

  int voxelsPerFeature = 0;
  uint8_t orientation = 1;
  uint8_t fillBorder = 1;
  int triangleCount = 0;
  std::vector<int32_t> triangles;
  int vertexCount = 0;
  std::vector<double> vertices;
  int maxResolution = 1024;
  int minResolution = 96;
  double featureLength = 0.0;
  MPoint boxMin;
  MPoint boxMax;
  double area = 0.0;
  double volume = 0.0;
  MeshGrid grid;
  double spacing = 1.0;
  double featureVoxels = 0.0;
  std::vector<uint8_t> voxels;
  std::unique_ptr<VoxelizerAttachment> thicknessPoints;
  double margin = 2.8;

 protected:
  explicit VoxelizerBase(HandleKind kind);
  // The border pass of Voxelize and the shell passes of VoxelizeShell.
  void FillEnclosedBorder();
  void ShellPasses(int maxPasses);
};

class VoxelMesher : public VoxelizerBase {
 public:
  VoxelMesher();
  VoxelMesher(int triangleCount, const int32_t* triangles, int vertexCount, const double* vertices);
  ~VoxelMesher() override;

  void VoxelizeShell() override;
  void Clear() override { Reset(); }
  void Reset() override;
  bool RasterizeSurface(double samplesPerVoxel) override;
  void ConfigureGrid(const int32_t dimensions[3], const double origin[3], double spacing) override;
  void RasterizeTriangle(const MPoint& a, const MPoint& b, const MPoint& c) override;
  virtual void BuildPlaneLists() {}
  virtual void RecordTrianglePlane() {}
  // Marks the voxel of the point 0xC0; its index, or -1 outside the grid.
  virtual int32_t MarkPoint(const MPoint& point);

  int32_t sampleCounts[4] = {};
  double edgeLengths[4] = {};
  double stepLengths[4] = {};
  MPoint corners[4];
  MPoint edgeSteps[4];
  double density = 0.0;
  int32_t currentTriangle = 0;
  std::vector<std::array<double, 4>> planes;
  std::vector<int32_t> planeHeads;
  std::vector<std::pair<int32_t, int32_t>> planeNodes;

 protected:
  explicit VoxelMesher(HandleKind kind);
  int shellPasses_ = 5;

 private:
  void SetEdge(int k, const MPoint& e);
  void SampleEdge(int k);
  void SweepTriangle(int u, int total);
  void AdvanceFront(int a);
};
