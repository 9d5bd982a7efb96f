// BoundSurfaces: the common base of the surface handles (wrapping, skin,
// point-cloud wrap, level set).
//
// It voxelises an input triangle mesh (a mode-5 PolyhedronVoxelizer that
// keeps the triangles crossing each border voxel), computes a narrow band of
// signed distances around it (voxel units, positive on the side the fill
// reached, clamped to +-band, with the nearest triangle of every band node),
// reshapes that field (side classification, narrow-gap removal) and extracts
// an iso-surface into the embedded output TriMesh.
// Input: the triangle and vertex arrays are borrowed, not copied: the caller
// keeps them alive and unchanged while the handle uses them. Indices must lie
// in [0, vertexCount) and coordinates be finite (the mesher checks and
// raises MMeshException otherwise).
// Cost: voxelisation linear in the area; the band proportional to the band
// nodes times the few triangles each tests; the extraction linear in the
// grid (OpenMP, 32 fixed slabs merged in slab order, so the output never
// depends on the thread count).
// Thread safety: one thread per handle; the parallel loops end before a call
// returns.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "api_object.h"
#include "emmpoint.h"
#include "mesh_grid.h"
#include "trimesh.h"

class PolyhedronVoxelizer;
class VoxelMesherTriEId;

// True when the triangles close up consistently: every edge is met as often
// in one direction as in the other (so the winding number is a whole number
// off the surface: what a signed band needs of its input), and with
// manifold, exactly once each way (what an extracted surface must be).
// Vertices at equal coordinates count as one; a corner out of range or a
// degenerate triangle fails; triangles whose first two corners are equal
// count as deleted and are skipped. Cost: sorting the vertices and edges.
bool ClosedAndConsistentlyOriented(int32_t triangleCount, const int32_t* triangles, int32_t vertexCount,
                                   const double* vertices, bool manifold);

// Label of a node that no triangle reached.
constexpr int32_t kNoTriangleLabel = static_cast<int32_t>(0x80000001u);

// Plane record of an input triangle: unit normal, offset -(n . a), half area.
struct TrianglePlaneRecord {
  MPoint normal;
  double offset = 0.0;
  double halfArea = 0.0;
};

class BoundSurfaces : public ApiObject {
 public:
  BoundSurfaces(const BoundSurfaces&) = delete;
  BoundSurfaces& operator=(const BoundSurfaces&) = delete;
  ~BoundSurfaces() override;

  // ---- virtual operations, in slot order ---------------------------------
  virtual void Release() { delete this; }
  virtual bool Voxelize(int voxelsPerFeature, int resolution);
  virtual bool Build(int voxelsPerFeature, int resolution);
  virtual int32_t EstimateResolution(double /*fraction*/) { return 256; }
  virtual int32_t NearestElement(const double* /*point*/) { return 0; }
  virtual bool SamplePoints(int32_t /*count*/, const double* /*points*/, double* /*values*/) { return false; }
  virtual void SetRefineOption(int32_t /*option*/) {}
  virtual int32_t QueryRegion(int32_t /*count*/, const double* /*points*/, int32_t* /*densities*/) { return 1; }
  virtual const double* GetPoints(int32_t* count) {
    if (count != nullptr) *count = 0;
    return nullptr;
  }
  virtual void SetTetraOption(int32_t /*option*/) {}
  // Moves p onto the plane of the nearest input triangle when the output
  // vertex v may move there; returns that triangle.
  virtual int32_t ProjectVertex(int32_t v, MPoint& p);
  // Nearest triangle of the node (a complement folded back); -1 when none
  // or the node lies outside the grid.
  virtual int32_t CellLabel(int32_t node) const;
  virtual void ComputeThicknessGrid() {}
  virtual void ComputeDistances();
  virtual void RefineCandidates(std::vector<int32_t>& list);
  virtual int32_t ResolveSide(int32_t /*node*/) { return 0; }
  virtual void ResolveUndecided(std::vector<int32_t>& list);
  virtual void PrepareOutputLocator();
  virtual int32_t RemoveNarrowGaps(double level, bool reverse);

  // ---- set-up --------------------------------------------------------------
  void UpdateBand();
  void SetGrid(const MeshGrid& other);
  void SetupGrid(int nx, int ny, int nz, double spacing, const double origin[3]);
  void PrepareOutput();
  void FinishOutput();
  // Re-voxelises a new input on the existing grid and recomputes the band;
  // false, with nothing changed, for an input that is not closed and
  // consistently oriented (a signed band of it would not be sound).
  bool SetMesh(int triangleCount, const int32_t* triangles, int vertexCount, const double* vertices,
               bool densityMode);

  // ---- distance band -------------------------------------------------------
  void SeedSides();
  // The seeding, exact distances and waves of ComputeDistances.
  void ComputeBand();
  void SeedFromVoxel(int32_t voxel, std::vector<uint8_t>& marks);
  bool PropagateFrom(int32_t node, std::vector<uint8_t>& marks);
  void TrianglePlane(int32_t triangle, MPoint corners[3], TrianglePlaneRecord& plane) const;
  static double TriangleDistance(const MPoint& p, const TrianglePlaneRecord& plane, const MPoint& a,
                                 const MPoint& b, const MPoint& c, bool& inside);
  // Distance in voxels from the node to the triangle, with its inside flag.
  double NodeDistance(int32_t node, int32_t triangle, bool& inside) const;

  // ---- sides and gaps --------------------------------------------------------
  void ClassifySides();
  void FloodSides(std::vector<int32_t>& front, double threshold);

  // ---- extraction -------------------------------------------------------------
  void BuildISOSurface(double level);
  // Rewrites the state bytes as densities at level 0 when the grid is in
  // density mode; nothing otherwise or without a field.
  void UpdateGridDensities();

  // ---- feature-edge restoration (feature_edge_restoration.cpp) -----------------
  // Puts the input's sharp and open edges back onto the built output: output
  // vertices near such an edge move onto it, crowding ones merge along it,
  // the mesh is repaired around them. Afterwards the output's vertex values
  // hold the edge each vertex was snapped to (-1 for none). Needs a built
  // surface with its triangle lists; nothing happens otherwise.
  void RestoreFeatureEdges(double tolerance);
  void SnapVertexToEdge(int32_t vertex, std::vector<double>& snap);
  bool AcceptSnap(int32_t vertex, int32_t edge);
  void MergeAlongEdge(int32_t vertex, int32_t partner, const MPoint& point, int32_t edge,
                      std::vector<int32_t>& candidates, std::vector<double>& snap);
  bool EdgeClearance(int32_t edge, const MPoint& point) const;
  bool EdgesTouch(int32_t e, int32_t f) const;
  void ReleaseFeatureData();

  // ---- fields ------------------------------------------------------------------
  MeshGrid grid;
  int32_t nodeCount = 0;
  int32_t rowLength = 0;
  int32_t sliceLength = 0;
  int32_t triangleCount = 0;
  int32_t vertexCount = 0;
  const int32_t* triangles = nullptr;
  const double* vertices = nullptr;
  const int32_t* voxelTriangleHeads = nullptr;
  const std::pair<int32_t, int32_t>* voxelTriangleNodes = nullptr;
  std::unique_ptr<PolyhedronVoxelizer> voxelizer;
  VoxelMesherTriEId* mesher = nullptr;
  double invSpacing = 0.0;
  double gapSize = 1.0;
  double band = 2.0;
  double offset = 0.0;
  int32_t modeFlags = 1;
  double offsetA = -1.5;
  double offsetB = 0.0;
  std::vector<uint8_t> sides;
  std::vector<double> distances;
  std::vector<int32_t> labels;
  std::vector<float> thicknessCells;
  std::vector<std::pair<int32_t, double>> pendingUpdates;
  TriMesh output;
  std::vector<int32_t> edgeCells;
  std::vector<std::pair<int32_t, int32_t>> featureEdges;
  std::unique_ptr<TriMesh> inputMesh;
  std::vector<int32_t> edgeUse;
  double snapDistance = 0.0;
  uint8_t seedMode = 0;

 protected:
  explicit BoundSurfaces(HandleKind kind);

  // Re-reads the voxeliser's triangle lists (their storage may move).
  void RefreshTriangleLists();
  // Fixes the grid copies and resets labels (shared by SetGrid and SetupGrid).
  void ResetNodeFields();
  // Applies the sign rule of the node's side to a distance.
  double Signed(int32_t node, double d) const;
  // Corners and plane of every input triangle while the band is computed.
  struct CachedTriangle {
    MPoint corners[3];
    TrianglePlaneRecord plane;
  };
  std::vector<CachedTriangle> triangleCache_;
  // Feature edge of an edge-cell code; -1 for none.
  int32_t DecodeEdgeCell(int32_t code) const;
  // Unit directions of two touching feature edges away from their shared end.
  double EdgeDirectionDot(int32_t e, int32_t f) const;
  // Calls f(triangle) for every triangle of the voxel's list.
  template <typename F>
  void ForEachVoxelTriangle(int32_t voxel, F f) const;
};

// True for a live handle of one of the four surface kinds.
BoundSurfaces* AsSurface(const void* handle);
