// mesh_topology: the toolkit's polygon mesh.
//
// Vertices with float positions, faces as lists of vertex indices with
// optional per-corner normal and uv indices, three optional per-face
// attributes (smoothing group, group, object; -1 none), a set of hard edges
// (smaller vertex first), and for every vertex an ordered ring of its
// neighbours with the face between each pair of consecutive neighbours.
// Indices are 32-bit ints, -1 meaning none. Deleting never shifts indices:
// a deleted face is an empty vertex list and a removed vertex is inactive
// until compact() renumbers everything.
//
// Rings: open fans first, then closed fans; inside a fan consecutive
// entries share a face and run counter-clockwise for counter-clockwise
// faces. Any face change marks the rings out of date and frees the face
// tree; update_vertex_neighbours() rebuilds them when upkeep is on: the
// faces are cut into one range per thread (at most 16), each range counts
// and then writes its corner records per vertex in face order (prefix sums,
// no atomics), and the rings are ordered in a loop over vertices; O(corners
// log ring size), extra memory 12 bytes per corner and 4 per vertex and
// range, the same rings at any thread count.
//
// Source modules: mesh_topology.cpp (data, rings, hard edges),
// mesh_queries.cpp (closest points, adjacency, measurements),
// mesh_editing.cpp (face edits, vertex removal, compaction),
// mesh_derived.cpp (all-triangle copy, subdivision, sub-mesh),
// mesh_obj.cpp (OBJ reading and writing through obj_reader/obj_writer).
//
// Face tree: build_bvh builds it once; set_vertex may then have moved
// faces out of their boxes, so set_vertex marks the tree stale (an atomic
// flag: set_vertex may run on several threads at once for different
// vertices) without freeing it. A stale tree is rebuilt by the next
// build_bvh, and closest-point queries on it search every face instead.
//
// Thread safety: no locks. A mesh may be read by several threads while
// nobody modifies it; modifications need exclusive access, except that
// set_vertex of distinct vertices may run concurrently.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Geometry/bvh.h"
#include "Math/ge_point.h"
#include "obj_reader.h"

namespace Nomo {

class MeshTopology {
 public:
  enum NeighbourKind : std::uint8_t { FAN_CONTINUES = 1, FAN_OPEN_END = 2, FAN_LOOP_END = 3 };

  struct VertexNeighbour {
    int vertex = -1;
    int face = -1;  // face between this entry and the next entry of its fan
    NeighbourKind kind = FAN_CONTINUES;
  };

  struct Vertex {
    bool active = true;
    GePoint3<float> position;
    int num_open_fans = 0;
    int num_closed_fans = 0;
    std::vector<VertexNeighbour> neighbours;
    std::vector<int> hard_edge_neighbours;  // ring positions, in ring order
  };

  // One face corner seen from its vertex: the vertices after and before it.
  struct NeighbourInfo {
    int next = -1;
    int prev = -1;
    int face = -1;
  };

  struct HeaderLine {
    std::string text;
    int face = 0;  // faces that stood before the line
  };

  // Per-face triangulations for closest-point queries: per face a list of
  // corner-position triples; empty means fan triangulation.
  using FaceTriangulations = std::vector<std::vector<std::array<int, 3>>>;

  struct ClosestPointState {
    double best = 0.0;
    int face = -1;
    int sub_index = -1;
    GePoint3<float> point;
    GeVector3<float> normal;
  };

  MeshTopology() = default;
  MeshTopology(const MeshTopology& other);
  MeshTopology& operator=(const MeshTopology& other);
  MeshTopology(MeshTopology&&) noexcept = default;
  MeshTopology& operator=(MeshTopology&&) noexcept = default;
  ~MeshTopology() = default;

  void clear();

  // ---- sizes and access
  int num_vertices() const { return static_cast<int>(_vertices.size()); }
  int num_faces() const { return static_cast<int>(_faces.size()); }
  int num_normals() const { return static_cast<int>(_normals.size()); }
  int num_uvs() const { return static_cast<int>(_uvs.size()); }
  int num_deleted_faces() const { return _num_deleted_faces; }
  int face_size(int f) const { return static_cast<int>(_faces[f].size()); }
  int face_vertex_index(int f, int i) const { return _faces[f][i]; }
  const GePoint3<float>& vertex(int i) const { return _vertices[i].position; }
  void set_vertex(int i, const GePoint3<float>& p) {
    _vertices[i].position = p;
    _bvh_stale.value.store(true, std::memory_order_relaxed);
  }
  bool vertex_active(int i) const { return _vertices[i].active; }
  bool has_bvh() const { return _bvh != nullptr; }
  // Whether a vertex moved since the face tree was built (see the top).
  bool bvh_stale() const { return _bvh_stale.value.load(std::memory_order_relaxed); }
  const BVH* bvh() const { return _bvh.get(); }

  const std::vector<Vertex>& vertices() const { return _vertices; }
  const std::vector<std::vector<int>>& faces() const { return _faces; }
  const std::vector<int>& face(int f) const { return _faces[f]; }
  const std::vector<GeVector3<float>>& normals() const { return _normals; }
  const std::vector<GePoint2<float>>& uvs() const { return _uvs; }
  const std::vector<std::vector<int>>& normal_indices() const { return _normal_indices; }
  const std::vector<std::vector<int>>& uv_indices() const { return _uv_indices; }
  const std::vector<HeaderLine>& header_lines() const { return _header_lines; }
  const std::vector<std::string>& group_names() const { return _group_names; }
  const std::vector<std::string>& object_names() const { return _object_names; }
  const std::vector<std::vector<int>>& face_neighbours() const { return _face_neighbours; }
  const std::vector<VertexNeighbour>& vertex_neighbours(int v) const { return _vertices[v].neighbours; }
  int num_open_fans(int v) const { return _vertices[v].num_open_fans; }
  int num_closed_fans(int v) const { return _vertices[v].num_closed_fans; }
  bool vertex_neighbours_up_to_date() const { return _vertex_neighbours_up_to_date; }
  bool maintain_vertex_neighbours() const { return _maintain_vertex_neighbours; }
  // Corner normal / uv index, -1 when the mesh or face keeps none.
  int face_normal_index(int f, int i) const;
  int face_uv_index(int f, int i) const;

  // ---- building
  int add_vertex(const GePoint3<float>& point);
  int add_normal(const GeVector3<float>& normal);
  int add_uv(const GePoint2<float>& uv);
  int add_group_name(const char* text);
  int add_object_name(std::string name);
  void add_header_line(const std::string& text, int face);
  int add_face(int n, const int* vertices, const int* normal_indices = nullptr, const int* uv_indices = nullptr,
               int smoothing_group = -1, int group = -1, int object = -1);

  // ---- rings (mesh_topology.cpp)
  void set_maintain_vertex_neighbours(bool on);
  void update_vertex_neighbours();
  int find_face(int v, int a, int b) const;
  bool get_edge_neighbours(int edge_v0, int edge_v1, int& vertex_right, int& vertex_left) const;
  const std::vector<int>& vertex_hard_edge_neighbours(int v) const;
  // Ring navigation: the entry after / before entry k of v's ring (-1: none).
  int ring_next(int v, int k) const;
  int ring_prev(int v, int k) const;

  // Builds the neighbour list of every face, all of them again when a face
  // has none or one of another size (faces added by add_face: their
  // neighbours across the old border lack them too).
  void update_face_neighbours();

  // ---- hard edges
  std::set<std::pair<int, int>>& hard_edges() { return _hard_edges; }
  const std::set<std::pair<int, int>>& hard_edges() const { return _hard_edges; }
  void add_hard_edge(const std::pair<int, int>& edge) { _hard_edges.insert(edge); }
  void clear_hard_edges();
  void update_hard_edges();

  // ---- queries (mesh_queries.cpp)
  double find_closest_point(const GePoint3<float>& p, double maximum_distance, int& face, int& sub_index,
                            GePoint3<float>& closest_point, GeVector3<float>& normal, float uv[2],
                            const FaceTriangulations& triangulations = FaceTriangulations()) const;
  int find_closest_vertex(const GePoint3<float>& p) const;
  void closest_point_in_face(const GePoint3<float>& p, int face, const std::vector<std::array<int, 3>>& triangulation,
                             ClosestPointState& state) const;
  void closest_vertex_in_face(const GePoint3<float>& p, int face, double& best, int& vertex) const;
  int build_bvh(int leaf_size);
  int get_adjacent_face(int f, int i) const;
  std::set<std::pair<int, int>> get_edges() const;
  int get_vertex_face(int v, int& corner) const;
  int find_face_corner(int face, int vertex) const;
  int get_face_vertices(int face, std::vector<int>& list) const;
  int face_edge_index(int f, int a, int b) const;
  // Faces next to the edge (v, w) from v's ring: the first `capacity` are
  // written to `out`; returns the full count.
  int get_edge_faces(int v, int w, int* out, int capacity) const;
  int face_smoothing_group(int f) const { return _face_smoothing_groups.empty() ? -1 : _face_smoothing_groups[f]; }
  int face_group(int f) const { return _face_groups.empty() ? -1 : _face_groups[f]; }
  int face_object(int f) const { return _face_objects.empty() ? -1 : _face_objects[f]; }
  bool has_face_smoothing_groups() const { return !_face_smoothing_groups.empty(); }
  bool has_face_groups() const { return !_face_groups.empty(); }
  bool has_face_objects() const { return !_face_objects.empty(); }
  double average_edge_length() const;
  double total_area() const;
  void get_bounding_box(GePoint3<float>& minimum, GePoint3<float>& maximum) const;
  void compute_vertex_normals();

  // ---- editing (mesh_editing.cpp)
  void set_face(int f, int n, const int* vertices, const int* normal_indices, const int* uv_indices,
                int smoothing_group, int group, int object);
  void resize_faces(int count);
  void delete_face(int f);
  int add_triangle(int v0, int v1, int v2, int n0, int n1, int n2, int uv0, int uv1, int uv2, int smoothing_group,
                   int group, int object);
  void split_edge(int new_vertex, int edge_v0, int edge_v1);
  void split_triangle(int new_vertex, int face);
  void remove_vertex(int delete_vertex, const std::vector<std::array<int, 3>>& triangulation,
                     const std::vector<std::array<int, 3>>& normal_indices,
                     const std::vector<std::array<int, 3>>& uv_indices, const int* smoothing_groups, const int* groups,
                     const int* objects);
  int compact();
  void add_sphere(const GePoint3<float>& centre, double radius_x, double radius_y, double radius_z, int segments,
                  bool triangles);

  // ---- derived meshes (mesh_derived.cpp); `out` is replaced whole
  MeshTopology& get_triangulated(MeshTopology& out) const;
  MeshTopology& get_subdivided(MeshTopology& out, int num_segments) const;
  MeshTopology& extract_faces(MeshTopology& out, int count, const int* faces, std::vector<int>* vertex_map) const;

  // ---- OBJ files (mesh_obj.cpp)
  bool read(const std::string& file_name);
  bool write(const std::string& file_name, bool write_normals, int decimals) const;

  // Orders the corner records of one vertex into its ring; returns false
  // when the ring size check fails. `scratch` is reused between calls.
  static bool order_ring(const NeighbourInfo* records, int n, std::vector<VertexNeighbour>& ring, int& open_fans,
                         int& closed_fans, std::vector<int>& scratch);

 private:
  void mark_faces_changed();
  void rebuild_vertex_hard_edges(int vertex);
  // Records of v's ring entries whose face is not negative.
  void records_from_ring(int v, std::vector<NeighbourInfo>& out) const;
  // Appends a run of read faces, as add_face would one by one (mesh_obj.cpp).
  void append_faces(const ObjReader::FaceRun& run);
  void extend_face_attributes(int old_count, const std::vector<int>& source_faces);
  void fill_face_neighbours(int first_new_face);
  // One neighbour entry per face, each as long as its face.
  bool face_neighbours_complete() const;
  // add_face writing the vertex list into `storage`, whose capacity it
  // reuses (the storage of a deleted face, which stays empty).
  int add_face_with_storage(std::vector<int>&& storage, int n, const int* vertices, const int* normal_indices,
                            const int* uv_indices, int smoothing_group, int group, int object);
  // Corner records of the few vertices a local edit touches (mesh_editing.cpp).
  struct RingRecords;
  // The calling thread's records, reused from edit to edit.
  static RingRecords& edit_records();
  // Rebuilds the rings (and hard-edge lists) of the vertices in `info` from
  // their corner records; marks the rings up to date.
  void reorder_rings(RingRecords& info);

  std::vector<Vertex> _vertices;
  bool _maintain_vertex_neighbours = true;
  bool _vertex_neighbours_up_to_date = true;
  std::vector<GeVector3<float>> _normals;
  std::vector<GePoint2<float>> _uvs;
  std::vector<HeaderLine> _header_lines;
  std::vector<std::string> _group_names;
  std::vector<std::string> _object_names;
  std::vector<std::vector<int>> _faces;
  std::vector<std::vector<int>> _normal_indices;
  std::vector<std::vector<int>> _uv_indices;
  std::vector<int> _face_smoothing_groups;
  std::vector<int> _face_groups;
  std::vector<int> _face_objects;
  std::vector<std::vector<int>> _face_neighbours;
  std::set<std::pair<int, int>> _hard_edges;
  int _num_deleted_faces = 0;
  std::unique_ptr<BVH> _bvh;
  // std::atomic neither copies nor moves; this flag copies its value.
  struct StaleFlag {
    std::atomic<bool> value{false};
    StaleFlag() = default;
    StaleFlag(const StaleFlag& other) noexcept : value(other.value.load(std::memory_order_relaxed)) {}
    StaleFlag& operator=(const StaleFlag& other) noexcept {
      value.store(other.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
  };
  StaleFlag _bvh_stale;
};

}  // namespace Nomo
