// mesh_decimation_mapping: the reversible record of one decimation.
//
// The decimation edits its working mesh only through single-vertex
// operations (a vertex removed and its hole triangulated, or a vertex added
// on an edge or inside a triangle). Each operation keeps its ring in
// original numbering and a TriangulationRemap in the operation's local
// numbering (ring positions 0 .. n-1, the operation's vertex n). With the
// record, surface positions travel between the source mesh and the
// decimated mesh in both directions (mesh_decimation_mapping_queries.cpp).
//
// Numberings: original (source vertices 0 .. V-1, added vertices V, V+1,
// ...), decimated (after finish(): decimated vertex d is original vertex
// _dst_vertex_index_to_original_index[d]) and the local one of an operation.
//
// The mapping also decides whether a vertex may be removed (one fan,
// enough neighbours, no duplicate face, and the preserve flags) and
// performs the mesh edit of a removal, so record and mesh always agree.
//
// Stored form (write / read): magic 0xBAD0DAD0, version 5, the
// renumbering, the per-vertex operation lists, then the operations with
// their remap records; little-endian, int32 counts. read() bounds every
// count by the bytes left in the file and checks every index; a record that
// does not fit the bound source mesh is refused.
//
// Requirements: the bound source mesh and the meshes passed in are triangle
// meshes with up-to-date rings; the source mesh outlives the mapping.
// Thread safety: queries on a finished, unchanging mapping may run on
// several threads; edits need exclusive access. No locks.
#pragma once

#include <array>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "Math/ge_point.h"
#include "Mesh/mesh_topology.h"
#include "Mesh/triangle_interpolant.h"
#include "triangulation_remap.h"

namespace Nomo {

class MeshDecimationMapping {
 public:
  struct Operation {
    int vertex = -1;              // removed vertex, or the index an added vertex receives
    std::vector<int> neighbours;  // ring in original numbering (local 0 .. n-1)
    TriangulationRemap remapping;

    bool is_initialized() const { return vertex >= 0; }
    void reset() {
      vertex = -1;
      neighbours.clear();
    }

    // A removal of v whose hole is closed by `triangulation` (n - 2
    // triangles of mesh vertex ids); an uninitialised operation on failure.
    static Operation create_deletion_operation(const MeshTopology& mesh, int v, const TriangleList& triangulation);
    // An addition of `point` at an edge or triangle position of `mesh`.
    static Operation create_addition_operation(const MeshTopology& mesh, const TriangleInterpolant& new_vertex_position,
                                               const GePoint3<float>& point);

    int local_index(int w) const;
    int global_index(int i) const { return i < static_cast<int>(neighbours.size()) ? neighbours[i] : vertex; }

    // Position before the operation (mesh numbering; `face_vertices` the
    // first three vertices of a triangle position's face) -> local src
    // position. False when the operation does not touch the position.
    bool convert_to_renumbered_src_pos(const TriangleInterpolant& dst_pos, const int face_vertices[3],
                                       TriangleInterpolant& local) const;
    // Position after the operation, described by its vertex triple -> local dst position.
    bool convert_to_renumbered_dst_pos(const TriangleInterpolant& pos, const int vertices[3],
                                       TriangleInterpolant& local) const;
    // Local dst position -> mesh position (triangle index face_offset + t)
    // and its vertex triple.
    TriangleInterpolant convert_from_renumbered_dst_pos(const TriangleInterpolant& local, int face_offset,
                                                        int vertices[3]) const;
    // Local src position -> mesh position (the triangle keeps its local
    // index; only the triple is meaningful) and its vertex triple.
    TriangleInterpolant convert_from_renumbered_src_pos(const TriangleInterpolant& local, int vertices[3]) const;
  };

  MeshDecimationMapping() = default;

  // ---- setup and flags
  void init(const MeshTopology& mesh);
  const MeshTopology* mesh() const { return _mesh; }
  void set_preserve_hard_edges(bool on) { _preserve_hard_edges = on; }
  bool preserve_hard_edges() const { return _preserve_hard_edges; }
  bool preserve_smoothing_group_boundaries() const { return _preserve_smoothing_group_boundaries; }
  bool preserve_feature_edges() const { return _preserve_feature_edges; }

  // ---- used by the decimation
  bool can_remove_vertex(const MeshTopology& mesh, int v, const std::vector<int>& ring) const;
  void apply_operation(MeshTopology& mesh, Operation operation);
  // Ring positions p < q of the first two feature edges of v; false unless two are found.
  bool find_feature_edges(int v, const std::vector<int>& ring, int& p, int& q) const;
  void finish();

  // ---- record access
  int num_operations() const { return static_cast<int>(_operations.size()); }
  const Operation& operation(int i) const { return _operations[i]; }
  const std::vector<std::vector<int>>& vertex_operations() const { return _vertex_operations; }
  const std::vector<int>& dst_vertex_index_to_original_index() const { return _dst_vertex_index_to_original_index; }

  // ---- stored form
  bool write(std::FILE* file) const;
  bool read(std::FILE* file);

  // ---- queries (mesh_decimation_mapping_queries.cpp); final state only
  TriangleInterpolant map_to_decimated(const MeshTopology& decimated_mesh, const TriangleInterpolant& src_pos) const;
  void map_points_to_decimated(const MeshTopology& decimated_mesh, int count, const TriangleInterpolant* positions,
                               std::vector<TriangleInterpolant>& output) const;
  TriangleInterpolant map_to_original(const MeshTopology& decimated_mesh, const TriangleInterpolant& mesh_pos) const;
  GePoint3<float> map_point(const MeshTopology& decimated_mesh, const GePoint3<float>& point) const;
  std::vector<std::array<float, 2>> transfer_face_values(const MeshTopology& decimated_mesh,
                                                         const std::vector<std::array<float, 2>>& values) const;

  // Carries a position given in original numbering by its vertex triple
  // (count 1, 2 or 3 vertices) back through the operations before
  // `first_operation` onto the source mesh; used by the decimation while
  // the renumbering is still the identity.
  TriangleInterpolant carry_to_original(TriangleInterpolant pos, int vertices[3], int first_operation) const;

 private:
  // For every vertex pair and triple, the operations whose result holds it
  // as an edge or a triangle, newest first, and for every added vertex the
  // operation adding it. These are exactly the operations a position on
  // that edge, triangle or vertex converts through, so carry_to_original
  // jumps from one to the next instead of visiting every operation of its
  // vertices. Not stored; rebuilt by read(). Unusable (the walk visits
  // every operation) when an operation repeats a vertex.
  class ResultIndex {
   public:
    // A step is operation * 4 + flags. The flags of an edge tell that the
    // operation keeps it (a side of its ring): the conversion returns the
    // position as it is, or, with kKeptReversed, its fraction as 1 - (1 - x)
    // (the local ends run the other way).
    static constexpr int kKept = 1;
    static constexpr int kKeptReversed = 3;

    void clear();
    void add(const Operation& op, int m, int num_vertices);
    bool usable() const { return _usable; }
    // The newest step before operation `before` whose result holds the edge
    // (a, b, c = -1) or the triangle (a, b, c), given sorted; -1 if none.
    int latest_before(int a, int b, int c, int before) const;
    // The addition of vertex w when it comes before operation `before`, else -1.
    int addition_before(int w, int before) const {
      const int m = w >= 0 && w < static_cast<int>(_added_by.size()) ? _added_by[w] : -1;
      return m < before ? m : -1;
    }

   private:
    // The newest step sits in the slot: most look-ups read one cache line.
    struct alignas(16) Slot {
      int a = -1, b = -1, c = -1;
      int newest = -1;
    };
    struct Node {
      int step;
      int older;
    };
    std::size_t find_slot(int a, int b, int c) const;
    void insert(int a, int b, int c, int step);
    void grow();

    std::vector<Slot> _slots;
    std::vector<int> _older;  // per slot, the node of the next older step, -1 if none
    std::vector<Node> _nodes;
    std::vector<int> _added_by;  // per vertex, the operation adding it, -1 for none
    std::size_t _count = 0;
    bool _usable = true;
  };

  void build_feature_edges();
  void build_original_to_dst();
  // The step of carry_to_original that visits every operation of the vertices.
  int previous_operation_of_vertices(const TriangleInterpolant& pos, const int vertices[3], int before) const;
  // The newest operation before `before` that converts pos; `kept` gets
  // the index flags when it keeps pos's edge, else 0.
  int previous_operation(const TriangleInterpolant& pos, const int vertices[3], int before, int& kept) const;

  const MeshTopology* _mesh = nullptr;
  bool _preserve_feature_edges = false;
  bool _preserve_smoothing_group_boundaries = false;
  bool _preserve_hard_edges = false;
  std::map<std::pair<int, int>, bool> _feature_edges;
  std::vector<Operation> _operations;
  std::vector<std::vector<int>> _vertex_operations;
  std::vector<int> _dst_vertex_index_to_original_index;
  // Inverse of the final renumbering (original -> decimated, -1 removed); not stored.
  std::vector<int> _original_to_dst;
  ResultIndex _result_index;
};

}  // namespace Nomo
