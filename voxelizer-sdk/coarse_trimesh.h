// Edge-collapse decimation of a TriMesh in place.
//
// Every vertex carries an error quadric (area-weighted squared distances to
// the planes of its faces, plus planes through boundary edges and sharp
// folds); an edge collapses onto whichever end point costs less, the cost
// being the quadric error there plus a penalty that steers edge lengths
// towards a target. Collapses run cheapest first in passes over a min-heap
// until the mesh reaches its target triangle count, the cheapest edge is too
// costly, or a pass achieves too little; the run ends with a compacted mesh
// cleaned by edge flips.
//
// CoarseTriMesh holds the parameters, CoarseTriMeshEC the edge records,
// the per-vertex edge lists and the heap, CoarseTriMeshGarLandEdge the
// quadrics, vertex classes and costs; CoarseTriMeshVD (coarse_trimesh_vd.h)
// replaces the global target length by one per vertex.
//
// Input: a TriMesh that stays alive while the decimator exists and that
// only Run changes. Setup ignores a target length that is not a positive
// finite number and a bound or angle that is negative or not finite.
// Cost: about O(n log n) per pass for n edges; edge costs are evaluated in
// parallel (OpenMP, static schedule), everything else runs on the caller's
// thread. Results do not depend on the thread count.
// Thread safety: one thread per decimator and mesh.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "api_object.h"
#include "trimesh.h"

// Error quadric of a vertex: the sum of weighted squared plane distances.
struct Quadric {
  double xx = 0, yy = 0, zz = 0, dd = 0, xy = 0, xz = 0, yz = 0, xd = 0, yd = 0, zd = 0, area = 0;

  // Adds the plane n.p + d = 0 (unit n) with weight w.
  void AddPlane(const MPoint& n, double d, double w);
  Quadric& operator+=(const Quadric& o);
  double Evaluate(const MPoint& p) const;
};

// Heap item: key and edge index. The decimator's heap is a min-heap.
struct AscendingHeapIterm {
  double key = 0.0;
  int32_t index = 0;
};

// Indexed binary min-heap of edge costs with change-key and removal.
class EdgeHeap {
 public:
  void Reset(int edgeCount);
  bool Empty() const { return items_.empty(); }
  bool Contains(int edge) const {
    return edge >= 0 && static_cast<std::size_t>(edge) < positions_.size() && positions_[edge] >= 0;
  }
  void Push(int edge, double key);
  AscendingHeapIterm Pop();
  void Remove(int edge);
  void ChangeKey(int edge, double key);
  void Release();

 private:
  void Up(int slot);
  void Down(int slot);
  void Place(int slot, const AscendingHeapIterm& item);
  std::vector<AscendingHeapIterm> items_;
  std::vector<int32_t> positions_;
};

class CoarseTriMesh : public ApiObject {
 public:
  CoarseTriMesh(HandleKind kind, TriMesh* target) : ApiObject(kind), mesh(target) {}
  ~CoarseTriMesh() override = default;

  virtual void SetVertexValues(const double* /*values*/) {}
  virtual void GetVertexValues(double* /*out*/) {}
  virtual void ComputeSizing(double /*gradation*/) {}
  virtual void ClampValues(const double* /*values*/) {}
  virtual void Setup(int targetCount, double edgeLength, double bound, double angle) = 0;
  virtual void SetBound(double bound) = 0;
  virtual void Run() = 0;
  virtual void ReleaseSpare() {}

  // A target length must be positive and finite (it divides the length
  // weight); bound and angle finite and not negative.
  static bool ValidSetup(double edgeLength, double bound, double angle) {
    return std::isfinite(edgeLength) && edgeLength > 0.0 && std::isfinite(bound) && bound >= 0.0 &&
           std::isfinite(angle) && angle >= 0.0;
  }

  TriMesh* mesh;
  int32_t targetCount = 50000;
  double edgeLength = 1.0;
  double bound = 0.01;
  double angle = 30.0;
  double lengthWeight = 0.01;
};

class CoarseTriMeshEC : public CoarseTriMesh {
 public:
  struct EdgeRecord {
    int32_t lowVertex;
    int32_t highVertex;
    double t;      // 0: onto lowVertex, 1: onto highVertex
    double error;  // quadric error at the chosen end; -1 marks a deleted edge
    double cost;   // heap key
  };

  using CoarseTriMesh::CoarseTriMesh;

  void Setup(int targetCount, double edgeLength, double bound, double angle) override;
  void SetBound(double bound) override;
  void Run() override;
  void ReleaseSpare() override;

 protected:
  virtual void InitQuadrics() = 0;
  virtual void BuildHeap() = 0;
  virtual void MergeQuadrics(int edge) = 0;
  virtual void UpdateEdge(int edge) = 0;
  virtual void ApplyCollapse(int edge);
  virtual void CompactVertices(const std::vector<int32_t>& /*vertexMap*/) {}
  virtual void ClassifyEdges(const std::vector<std::pair<int32_t, int32_t>>& edgeList) = 0;
  virtual bool IsBoundaryEdge(int /*edge*/) const { return false; }

  // Edge records and per-vertex edge lists built from the mesh's edge list.
  void BuildEdges();
  // Calls f(edge) for every edge on v's list (following links).
  template <typename F>
  void ForEachEdge(int v, F f) const;
  // Filters v's list in place block by block; keep(edge) decides.
  template <typename Keep>
  void FilterEdges(int v, Keep keep);
  bool Deleted(int edge) const { return edges[edge].error < -0.5; }

  EdgeHeap heap;
  std::vector<int32_t> edgeStart;
  std::vector<int32_t> vertexEdges;
  std::vector<EdgeRecord> edges;
  double rejectCost = 0.0;
};

class CoarseTriMeshGarLandEdge : public CoarseTriMeshEC {
 public:
  explicit CoarseTriMeshGarLandEdge(TriMesh* target, HandleKind kind = HandleKind::EdgeDecimator)
      : CoarseTriMeshEC(kind, target) {}

  void ReleaseSpare() override;

 protected:
  void InitQuadrics() override;
  void BuildHeap() override;
  void MergeQuadrics(int edge) override;
  void UpdateEdge(int edge) override;
  void CompactVertices(const std::vector<int32_t>& vertexMap) override;
  void ClassifyEdges(const std::vector<std::pair<int32_t, int32_t>>& edgeList) override;
  bool IsBoundaryEdge(int edge) const override;
  // Penalty of a collapse whose longest resulting edge is x.
  virtual double LengthPenalty(int edge, double x) const;
  // Reference length of the penalty (the global target here).
  virtual double ReferenceLength(int /*edge*/) const { return edgeLength; }
  void EvaluateEdge(int edge, std::vector<int32_t>& scratch);

  std::vector<Quadric> quadrics;
  std::vector<uint8_t> vertexClass;

 private:
  std::vector<int32_t> scratch_;  // ring buffer of the serial edge updates
};

template <typename F>
void CoarseTriMeshEC::ForEachEdge(int v, F f) const {
  std::size_t pos = edgeStart[v];
  std::size_t guard = vertexEdges.size() + 1;
  while (pos < vertexEdges.size() && guard-- > 0) {
    const int32_t val = vertexEdges[pos];
    if (val >= 0x7FFFFFFE) return;
    if (val < 0) {
      pos = edgeStart[-val];
      continue;
    }
    f(val);
    ++pos;
  }
}
