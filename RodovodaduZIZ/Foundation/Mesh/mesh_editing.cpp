// Editing of MeshTopology: replacing, resizing and deleting faces, adding
// triangles, splitting edges and triangles, removing a vertex and filling
// its hole, compaction and appended ellipsoids. Local edits re-order only
// the rings of the vertices they touch.
#include <algorithm>

#include "Math/numeric_utils.h"
#include "Programming/message.h"
#include "mesh_topology.h"
#include "mesh_utils.h"

namespace Nomo {

// One list of corner records per touched vertex, the vertices in the order
// they were first met. A local edit touches a handful of vertices, so lookups
// scan; the lists keep their capacity, so a warm edit allocates nothing.
struct MeshTopology::RingRecords {
  // Only the first vertices.size() entries of lists are current; those beyond are left over from
  // earlier edits and kept for their capacity.
  std::vector<int> vertices;
  std::vector<std::vector<NeighbourInfo>> lists;  // lists[k] holds the records of vertices[k]
  std::vector<int> scratch;                       // for order_ring
  std::vector<int> spare_faces;                   // deleted faces whose storage new faces take over

  // Forgets the vertices only. Each list is emptied when add() hands it out again, and spare_faces
  // is cleared by its user.
  void clear() { vertices.clear(); }
  int find(int v) const {
    const int count = static_cast<int>(vertices.size());
    for (int k = 0; k < count; ++k)
      if (vertices[k] == v) return k;
    return -1;
  }
  // An empty list for v, which must not be present yet.
  std::vector<NeighbourInfo>& add(int v) {
    const std::size_t k = vertices.size();
    vertices.push_back(v);
    // Growing lists can move its elements, so a reference from an earlier add() must not be used
    // after this point.
    if (lists.size() <= k) lists.emplace_back();
    lists[k].clear();
    return lists[k];
  }
  // Unlike add(), accepts a vertex that is already present and leaves its records as they are.
  std::vector<NeighbourInfo>& get(int v) {
    const int k = find(v);
    return k >= 0 ? lists[k] : add(v);
  }
  // Appends a triangle's corner records to the lists of its vertices.
  void add_triangle(const int tri[3], int face) {
    for (int i = 0; i < 3; ++i) {
      const int k = find(tri[i]);
      Message::assert_condition(k >= 0, "neighbour_vertex_info.find(triangle[i]) != neighbour_vertex_info.end()",
                                __FILE__, __LINE__);
      if (k < 0) continue;
      // Each corner stores the next vertex, the previous vertex and the face: triangle (5, 8, 2)
      // gives {8, 2} to 5, {2, 5} to 8 and {5, 8} to 2.
      lists[k].push_back({tri[(i + 1) % 3], tri[(i + 2) % 3], face});
    }
  }
};

// One set of records per thread, shared by the edits of all meshes on that thread. An edit must
// clear it before use and be done with it before another edit begins on the same thread.
MeshTopology::RingRecords& MeshTopology::edit_records() {
  thread_local RingRecords records;
  return records;
}

namespace {

// Keeps an attribute array empty until some face has a value of 0 or more, then gives the other
// faces -1: value 7 for face 2 of 4 turns an empty array into {-1, -1, 7, -1}. Once the array
// exists, negative values are stored as well.
void store_attribute(std::vector<int>& array, int face, int value, int num_faces) {
  if (!array.empty()) {
    if (static_cast<int>(array.size()) < num_faces) array.resize(static_cast<std::size_t>(num_faces), -1);
    array[face] = value;
  } else if (value >= 0) {
    array.assign(static_cast<std::size_t>(num_faces), -1);
    array[face] = value;
  }
}

// Shifts the kept entries down in place. New indices rise with f and do not exceed it, so the
// forward walk overwrites no entry still to be read: with face_map {0, -1, 1}, entry 2 moves to
// slot 1. Entries that stay put are skipped to avoid moving a vector onto itself.
template <typename T>
void move_down(std::vector<T>& v, const std::vector<int>& face_map, int kept) {
  if (v.empty()) return;
  for (std::size_t f = 0; f < face_map.size() && f < v.size(); ++f)
    if (face_map[f] >= 0 && face_map[f] != static_cast<int>(f)) v[face_map[f]] = std::move(v[f]);
  v.resize(static_cast<std::size_t>(kept));
}

}  // namespace

// Overwrites the corners, corner indices and attributes of an existing face slot. A face index out
// of range or a negative n changes nothing.
void MeshTopology::set_face(int f, int n, const int* vertices, const int* normal_indices, const int* uv_indices,
                            int smoothing_group, int group, int object) {
  const int face = f;
  NOMO_ASSERT(face < num_faces());
  if (f < 0 || f >= num_faces() || n < 0) return;
  const int nf = num_faces();
  _faces[f].assign(vertices, vertices + n);
  // Corner index lists are kept for the whole mesh or not at all. The first face to bring indices
  // creates them, leaving the other faces with empty lists; after that a face without indices gets
  // n entries of -1, so its list matches its corners.
  if (normal_indices != nullptr || !_normal_indices.empty()) {
    _normal_indices.resize(static_cast<std::size_t>(nf));
    if (normal_indices != nullptr)
      _normal_indices[f].assign(normal_indices, normal_indices + n);
    else
      _normal_indices[f].assign(static_cast<std::size_t>(n), -1);
  }
  if (uv_indices != nullptr || !_uv_indices.empty()) {
    _uv_indices.resize(static_cast<std::size_t>(nf));
    if (uv_indices != nullptr)
      _uv_indices[f].assign(uv_indices, uv_indices + n);
    else
      _uv_indices[f].assign(static_cast<std::size_t>(n), -1);
  }
  store_attribute(_face_smoothing_groups, f, smoothing_group, nf);
  store_attribute(_face_groups, f, group, nf);
  store_attribute(_face_objects, f, object, nf);
  if (!_face_neighbours.empty()) _face_neighbours.resize(static_cast<std::size_t>(nf));
  mark_faces_changed();
}

// Cuts or extends the face list, a negative count meaning 0. Added slots are empty faces with
// attributes of -1, and optional arrays not in use stay empty.
void MeshTopology::resize_faces(int count) {
  if (count < 0) count = 0;
  const std::size_t c = static_cast<std::size_t>(count);
  _faces.resize(c);
  if (!_normal_indices.empty()) _normal_indices.resize(c);
  if (!_uv_indices.empty()) _uv_indices.resize(c);
  // Per-face arrays follow the face list so that no later read or write runs past their end.
  if (!_face_smoothing_groups.empty()) _face_smoothing_groups.resize(c, -1);
  if (!_face_groups.empty()) _face_groups.resize(c, -1);
  if (!_face_objects.empty()) _face_objects.resize(c, -1);
  if (!_face_neighbours.empty()) _face_neighbours.resize(c);
}

// Empties a face but keeps its slot, so the other face indices stay valid until compact()
// renumbers them. The ring entries are reset first, because the corner list that leads to them is
// about to be cleared. Attributes stay in place, and split_edge() reads them afterwards.
void MeshTopology::delete_face(int f) {
  if (f < 0 || f >= num_faces()) return;
  const int face = f;
  for (int v : _faces[f]) {
    if (v < 0 || v >= num_vertices()) continue;
    for (VertexNeighbour& e : _vertices[v].neighbours)
      if (e.face == f) e.face = -1;
  }
  Message::assert_condition(!_faces[face].empty(), "! _faces[face].empty()", __FILE__, __LINE__);
  // A slot that is already empty must not be counted as deleted a second time.
  if (_faces[f].empty()) return;
  _faces[f].clear();
  ++_num_deleted_faces;
  mark_faces_changed();
}

// Packs the corners for add_face() and returns the new face index. The three normal indices must
// be all given or all negative, and likewise the uvs, since the first of each decides whether its
// array is passed on.
int MeshTopology::add_triangle(int v0, int v1, int v2, int n0, int n1, int n2, int uv0, int uv1, int uv2,
                               int smoothing_group, int group, int object) {
  NOMO_ASSERT((n0 >= 0) == (n1 >= 0) && (n1 >= 0) == (n2 >= 0) && (n2 >= 0) == (n0 >= 0));
  NOMO_ASSERT((uv0 >= 0) == (uv1 >= 0) && (uv1 >= 0) == (uv2 >= 0) && (uv2 >= 0) == (uv0 >= 0));
  // A missing corner index stays -1: index 0 would name a normal or uv the
  // corner never had (or one that does not exist).
  const int vertices[3] = {v0, v1, v2};
  const int normals[3] = {n0, n1, n2};
  const int uvs[3] = {uv0, uv1, uv2};
  return add_face(3, vertices, n0 >= 0 ? normals : nullptr, uv0 >= 0 ? uvs : nullptr, smoothing_group, group, object);
}

// Turns the ring of v back into the corner records that order_ring() takes, appending them to out.
// Entries with face -1, as delete_face() leaves them, are passed over, so running this after the
// deletions gathers the surviving faces alone.
void MeshTopology::records_from_ring(int v, std::vector<NeighbourInfo>& out) const {
  for (const VertexNeighbour& e : _vertices[v].neighbours) {
    if (e.face < 0) continue;
    const std::vector<int>& F = _faces[e.face];
    const int s = static_cast<int>(F.size());
    int pos = -1;
    // The corner followed by e.vertex is preferred, which picks the right one where a face passes
    // through v more than once; failing that, the first occurrence of v is taken.
    for (int i = 0; i < s && pos < 0; ++i)
      if (F[i] == v && F[NumericUtils::next_wrap(i, s)] == e.vertex) pos = i;
    for (int i = 0; i < s && pos < 0; ++i)
      if (F[i] == v) pos = i;
    if (pos < 0) {
      NOMO_ASSERT(false);
      continue;
    }
    // For v = 7 in F = {3, 7, 9, 4}, pos is 1 and the record reads next 9, previous 3.
    out.push_back({e.vertex, F[NumericUtils::prev_wrap(pos, s)], e.face});
  }
}

// Computes adjacency for the faces from first_new_face on, one entry per corner, and does nothing
// while the lists are unused. The edits call it last, after the rings have been put in order.
void MeshTopology::fill_face_neighbours(int first_new_face) {
  if (_face_neighbours.empty()) return;
  _face_neighbours.resize(_faces.size());
  for (int f = first_new_face; f < num_faces(); ++f) {
    const int s = face_size(f);
    _face_neighbours[f].resize(static_cast<std::size_t>(s));
    for (int i = 0; i < s; ++i) _face_neighbours[f][i] = get_adjacent_face(f, i);
  }
}

// Rebuilds the rings of the touched vertices from their records, leaving the other vertices alone.
// The records must therefore hold the surviving faces as well as the new ones.
void MeshTopology::reorder_rings(RingRecords& info) {
  // A few short rings: a parallel region would cost more than it saves.
  const int count = static_cast<int>(info.vertices.size());
  for (int k = 0; k < count; ++k) {
    const int v = info.vertices[k];
    const std::vector<NeighbourInfo>& records = info.lists[k];
    Vertex& vx = _vertices[v];
    order_ring(records.data(), static_cast<int>(records.size()), vx.neighbours, vx.num_open_fans, vx.num_closed_fans,
               info.scratch);
    // Hard edge neighbours are positions in the ring, so they go stale as soon as the ring is
    // re-ordered.
    rebuild_vertex_hard_edges(v);
  }
  // Holds only if info lists each vertex whose faces changed; a vertex left out would keep an
  // outdated ring that nothing rebuilds.
  _vertex_neighbours_up_to_date = true;
}

// Puts an existing vertex onto an edge and cuts the one or two faces at that edge into triangles
// around it. Nothing changes if an index is out of range or the edge is not in the ring of
// edge_v0. The new triangles inherit the attributes of their source face but get no normals or
// uvs.
void MeshTopology::split_edge(int new_vertex, int edge_v0, int edge_v1) {
  if (new_vertex < 0 || new_vertex >= num_vertices() || edge_v0 < 0 || edge_v0 >= num_vertices() || edge_v1 < 0 ||
      edge_v1 >= num_vertices())
    return;
  update_vertex_neighbours();
  const auto& ring0 = _vertices[edge_v0].neighbours;
  const int num_vertex_neighbours = static_cast<int>(ring0.size());
  int n = 0;
  while (n < num_vertex_neighbours && ring0[n].vertex != edge_v1) ++n;
  NOMO_ASSERT(n < num_vertex_neighbours);
  if (n >= num_vertex_neighbours) return;
  const int face_after = ring0[n].face;
  // The ring entry before the edge holds the face on its other side; a negative position means
  // there is none, as on a border.
  const int prev = ring_prev(edge_v0, n);
  int face_before = prev < 0 ? -1 : ring0[prev].face;
  // A ring with a single entry can name the same face on both sides; it must be split once, not
  // twice.
  if (face_before == face_after) face_before = -1;

  // Erasing shifts the ring that ring0 refers to, so both faces had to be read from it before
  // this.
  auto drop = [&](int v, int w) {
    auto& ring = _vertices[v].neighbours;
    ring.erase(std::remove_if(ring.begin(), ring.end(), [w](const VertexNeighbour& e) { return e.vertex == w; }),
               ring.end());
  };
  drop(edge_v0, edge_v1);
  drop(edge_v1, edge_v0);

  // Copies are needed: delete_face() clears these lists, and add_face() may move the face table
  // while the fans are being built.
  const std::vector<int> F = face_after >= 0 ? _faces[face_after] : std::vector<int>();
  const std::vector<int> G = face_before >= 0 ? _faces[face_before] : std::vector<int>();
  if (face_after >= 0) delete_face(face_after);
  if (face_before >= 0) delete_face(face_before);

  RingRecords& info = edit_records();
  info.clear();
  // Runs after the deletions so that the old faces leave no records. The end points of the edge
  // occur in both F and G, hence the test for duplicates.
  for (const std::vector<int>* list : {&F, &G})
    for (int v : *list)
      if (info.find(v) < 0) records_from_ring(v, info.add(v));
  info.get(new_vertex);

  const int first_new = num_faces();
  // Walks the polygon from the far end of the split edge and stops short of that edge, giving s -
  // 1 triangles. Splitting edge 10-11 of {10, 11, 12} with vertex 20 starts at 11 and makes (20,
  // 11, 12) and (20, 12, 10), which keeps the winding.
  auto fan = [&](const std::vector<int>& P, int start_vertex, int source_face) {
    const int s = static_cast<int>(P.size());
    const int i = static_cast<int>(std::find(P.begin(), P.end(), start_vertex) - P.begin());
    if (i >= s) return;
    for (int j = 0; j + 2 <= s; ++j) {
      const int tri[3] = {new_vertex, P[(i + j) % s], P[(i + j + 1) % s]};
      const int f = add_face(3, tri, nullptr, nullptr, face_smoothing_group(source_face), face_group(source_face),
                             face_object(source_face));
      info.add_triangle(tri, f);
    }
  };
  if (face_after >= 0) fan(F, edge_v1, face_after);
  if (face_before >= 0) fan(G, edge_v0, face_before);
  mark_faces_changed();

  const std::pair<int, int> edge(std::min(edge_v0, edge_v1), std::max(edge_v0, edge_v1));
  // A hard edge passes its hardness to both halves: 4-9 split by 12 becomes 4-12 and 9-12, stored
  // smaller index first.
  if (_hard_edges.erase(edge) != 0) {
    _hard_edges.insert({std::min(edge_v0, new_vertex), std::max(edge_v0, new_vertex)});
    _hard_edges.insert({std::min(new_vertex, edge_v1), std::max(new_vertex, edge_v1)});
  }

  // With upkeep off the rings are left as they are, for a later update_vertex_neighbours() to
  // bring up to date.
  if (_maintain_vertex_neighbours) reorder_rings(info);
  fill_face_neighbours(first_new);
}

// Replaces a triangle by three around an existing vertex, keeping winding and attributes but not
// normals or uvs: (1, 2, 3) with vertex 9 becomes (9, 1, 2), (9, 2, 3) and (9, 3, 1). Faces of
// another size are left unchanged.
void MeshTopology::split_triangle(int new_vertex, int face) {
  if (face < 0 || face >= num_faces() || new_vertex < 0 || new_vertex >= num_vertices()) return;
  NOMO_ASSERT(face_size(face) == 3);
  if (face_size(face) != 3) return;
  update_vertex_neighbours();
  // Copied before delete_face() empties the corner list.
  const int t[3] = {_faces[face][0], _faces[face][1], _faces[face][2]};
  const int sg = face_smoothing_group(face), group = face_group(face), object = face_object(face);
  delete_face(face);
  RingRecords& info = edit_records();
  info.clear();
  for (int v : t)
    if (info.find(v) < 0) records_from_ring(v, info.add(v));
  info.get(new_vertex);
  const int first_new = num_faces();
  for (int i = 0; i < 3; ++i) {
    const int tri[3] = {new_vertex, t[i], t[(i + 1) % 3]};
    const int f = add_face(3, tri, nullptr, nullptr, sg, group, object);
    info.add_triangle(tri, f);
  }
  mark_faces_changed();
  if (_maintain_vertex_neighbours) reorder_rings(info);
  fill_face_neighbours(first_new);
}

// Takes out a vertex with its faces and fills the hole with the given triangles, whose entries are
// mesh vertex indices. A ring of 6 neighbours needs 4 triangles; with 3 or more neighbours a wrong
// count returns before anything is changed, and with fewer the faces go and nothing is filled in.
// The vertex slot remains, marked inactive.
void MeshTopology::remove_vertex(int delete_vertex, const std::vector<std::array<int, 3>>& triangulation,
                                 const std::vector<std::array<int, 3>>& normal_indices,
                                 const std::vector<std::array<int, 3>>& uv_indices, const int* smoothing_groups,
                                 const int* groups, const int* objects) {
  if (delete_vertex < 0 || delete_vertex >= num_vertices()) return;
  update_vertex_neighbours();
  Vertex& dv = _vertices[delete_vertex];
  const int num_neighbours = static_cast<int>(dv.neighbours.size());
  Message::assert_condition(num_neighbours - 2 == int(triangulation.size()), "num_neighbours-2 == size(triangulation)",
                            __FILE__, __LINE__);
  if (num_neighbours >= 3 && num_neighbours - 2 != static_cast<int>(triangulation.size())) return;

  RingRecords& info = edit_records();
  info.clear();
  info.spare_faces.clear();
  // Registers the ring vertices with empty lists for now; their records can be gathered only once
  // the faces around the vertex are gone.
  for (const VertexNeighbour& e : dv.neighbours)
    if (info.find(e.vertex) < 0) info.add(e.vertex);
  for (const VertexNeighbour& e : dv.neighbours)
    if (e.face >= 0 && !_faces[e.face].empty()) {
      // The index is saved first because the deletion resets it in this very ring. The ring keeps
      // its length, so the loop over it stays valid.
      info.spare_faces.push_back(e.face);
      delete_face(e.face);  // sets e.face to -1
    }

  NOMO_ASSERT(_vertices[delete_vertex].active);
  _vertices[delete_vertex].active = false;

  const int num_touched = static_cast<int>(info.vertices.size());
  for (int k = 0; k < num_touched; ++k) {
    auto& ring = _vertices[info.vertices[k]].neighbours;
    ring.erase(std::remove_if(ring.begin(), ring.end(),
                              [delete_vertex](const VertexNeighbour& e) { return e.vertex == delete_vertex; }),
               ring.end());
    records_from_ring(info.vertices[k], info.lists[k]);
  }

  const int first_new = num_faces();
  const int count = num_neighbours < 3 ? 0 : static_cast<int>(triangulation.size());
  for (int t = 0; t < count; ++t) {
    const int* tri = triangulation[t].data();
    const int* normals = nullptr;
    const int* uvs = nullptr;
    if (!normal_indices.empty() && t < static_cast<int>(normal_indices.size())) {
      Message::assert_condition(normal_indices[t][0] < num_normals(), "normal_indices[t][0] < num_normals()", __FILE__, __LINE__);
      Message::assert_condition(normal_indices[t][1] < num_normals(), "normal_indices[t][1] < num_normals()", __FILE__, __LINE__);
      Message::assert_condition(normal_indices[t][2] < num_normals(), "normal_indices[t][2] < num_normals()", __FILE__, __LINE__);
      normals = normal_indices[t].data();
    }
    if (!uv_indices.empty() && t < static_cast<int>(uv_indices.size())) {
      Message::assert_condition(uv_indices[t][0] < num_uvs(), "uv_indices[t][0] < num_uvs()", __FILE__, __LINE__);
      Message::assert_condition(uv_indices[t][1] < num_uvs(), "uv_indices[t][1] < num_uvs()", __FILE__, __LINE__);
      Message::assert_condition(uv_indices[t][2] < num_uvs(), "uv_indices[t][2] < num_uvs()", __FILE__, __LINE__);
      uvs = uv_indices[t].data();
    }
    // Attributes are passed on only if the mesh already keeps that kind; otherwise -1 prevents the
    // fill from creating the array.
    const int sg = has_face_smoothing_groups() && smoothing_groups ? smoothing_groups[t] : -1;
    const int group = has_face_groups() && groups ? groups[t] : -1;
    const int object = has_face_objects() && objects ? objects[t] : -1;
    std::vector<int> storage;
    // Takes over the memory of a deleted face, whose cleared vector normally still has its
    // capacity. Removing 6 faces and adding 4 reuses four of them; the old slots stay behind as
    // empty faces.
    if (t < static_cast<int>(info.spare_faces.size())) storage = std::move(_faces[info.spare_faces[t]]);
    const int f = add_face_with_storage(std::move(storage), 3, tri, normals, uvs, sg, group, object);
    info.add_triangle(tri, f);
  }
  mark_faces_changed();

  // These are positions in the ring of the removed vertex, which is why that ring was left in
  // place until now.
  const std::vector<int>& hard = _vertices[delete_vertex].hard_edge_neighbours;
  int hard_partners[2] = {-1, -1};
  int num_hard_partners = 0;
  for (int p : hard) {
    if (p < 0 || p >= num_neighbours) continue;
    const int w = _vertices[delete_vertex].neighbours[p].vertex;
    _hard_edges.erase({std::min(delete_vertex, w), std::max(delete_vertex, w)});
    if (num_hard_partners < 2) hard_partners[num_hard_partners] = w;
    ++num_hard_partners;
  }
  // Exactly two hard edges mean a crease running through the vertex, so it is carried on between
  // the partners: removing 8 from 3-8 and 8-5 leaves 3-5. With any other number the hard edges
  // simply vanish.
  if (num_hard_partners == 2)
    _hard_edges.insert({std::min(hard_partners[0], hard_partners[1]), std::max(hard_partners[0], hard_partners[1])});

  if (_maintain_vertex_neighbours) reorder_rings(info);
  fill_face_neighbours(first_new);
}

// Drops empty faces and the vertices, normals and uvs that no live face uses, then renumbers what
// refers to them. Returns the number of faces and vertices dropped; if that is 0 the mesh stays as
// it is, even with unused normals or uvs. Otherwise indices held by callers may no longer fit.
int MeshTopology::compact() {
  const int nf = num_faces();
  const int nv = num_vertices();
  std::vector<int> face_map(static_cast<std::size_t>(nf), -1);
  int kept_faces = 0;
  for (int f = 0; f < nf; ++f)
    if (!_faces[f].empty()) face_map[f] = kept_faces++;

  std::vector<char> vertex_used(static_cast<std::size_t>(nv), 0);
  std::vector<char> normal_used(_normals.size(), 0), uv_used(_uvs.size(), 0);
  for (int f = 0; f < nf; ++f) {
    if (_faces[f].empty()) continue;
    for (int v : _faces[f])
      if (v >= 0 && v < nv) vertex_used[v] = 1;
    if (!_normal_indices.empty())
      for (int n : _normal_indices[f])
        if (n >= 0 && n < num_normals()) normal_used[n] = 1;
    if (!_uv_indices.empty())
      for (int u : _uv_indices[f])
        if (u >= 0 && u < num_uvs()) uv_used[u] = 1;
  }
  int unused_vertices = 0;
  for (char u : vertex_used) unused_vertices += u ? 0 : 1;
  const int result = (nf - kept_faces) + unused_vertices;
  if (result == 0) return 0;

  move_down(_faces, face_map, kept_faces);
  move_down(_normal_indices, face_map, kept_faces);
  move_down(_uv_indices, face_map, kept_faces);
  move_down(_face_smoothing_groups, face_map, kept_faces);
  move_down(_face_groups, face_map, kept_faces);
  move_down(_face_objects, face_map, kept_faces);
  mark_faces_changed();

  // Closes the gaps of a table in place and returns the map from old to new index: used {1, 0, 1}
  // moves entry 2 to slot 1 and returns {0, -1, 1}.
  auto renumber = [](std::vector<char>& used, auto& table) {
    std::vector<int> map(used.size(), -1);
    int kept = 0;
    for (std::size_t i = 0; i < used.size(); ++i)
      if (used[i]) {
        map[i] = kept;
        if (static_cast<int>(i) != kept) table[kept] = std::move(table[i]);
        ++kept;
      }
    table.resize(static_cast<std::size_t>(kept));
    return map;
  };
  const std::vector<int> vertex_map = renumber(vertex_used, _vertices);
  const std::vector<int> normal_map = renumber(normal_used, _normals);
  const std::vector<int> uv_map = renumber(uv_used, _uvs);

  auto remap = [](int i, const std::vector<int>& map) {
    return i >= 0 && i < static_cast<int>(map.size()) ? map[i] : -1;
  };
  for (auto& F : _faces)
    for (int& v : F) v = remap(v, vertex_map);
  for (auto& list : _normal_indices)
    for (int& n : list)
      if (n >= 0) n = remap(n, normal_map);
  for (auto& list : _uv_indices)
    for (int& u : list)
      if (u >= 0) u = remap(u, uv_map);
  for (Vertex& vx : _vertices)
    for (VertexNeighbour& e : vx.neighbours) {
      e.vertex = remap(e.vertex, vertex_map);
      if (e.face >= 0) e.face = remap(e.face, face_map);
    }
  // Adjacency still holds old face numbers, and an empty table means that none is kept.
  _face_neighbours.clear();
  // Header lines stay before the same live face.
  for (HeaderLine& h : _header_lines) {
    int kept_before = 0;
    // The new position is the number of live faces ahead of the line: with face_map {0, -1, 1}, a
    // line at face 2 moves to face 1. Positions past the end keep their distance from it.
    for (int f = 0; f < std::min(h.face, nf); ++f) kept_before += face_map[f] >= 0 ? 1 : 0;
    h.face = h.face > nf ? kept_faces + (h.face - nf) : kept_before;
  }

  // Set elements cannot be changed in place, so the pairs go into a new set; those that lost a
  // vertex are left out.
  std::set<std::pair<int, int>> hard;
  for (const auto& [a, b] : _hard_edges) {
    const int na = remap(a, vertex_map), nb = remap(b, vertex_map);
    if (na >= 0 && nb >= 0) hard.insert({std::min(na, nb), std::max(na, nb)});
  }
  _hard_edges = std::move(hard);

  // Comes after all renumbering, so that the rings are brought up to date from final indices.
  update_vertex_neighbours();
  _num_deleted_faces = 0;
  return result;
}

// Appends an ellipsoid as separate geometry that shares no vertex with the mesh. Its faces count
// their points from 0 and are shifted by the old vertex count: with 100 vertices present, point 3
// becomes 103.
void MeshTopology::add_sphere(const GePoint3<float>& centre, double radius_x, double radius_y, double radius_z,
                              int segments, bool triangles) {
  std::vector<GePoint3<float>> points;
  std::vector<std::vector<int>> faces;
  make_sphere(points, faces, centre, radius_x, radius_y, radius_z, segments, triangles);
  const int base = num_vertices();
  for (const auto& p : points) add_vertex(p);
  for (auto& f : faces) {
    for (int& v : f) v += base;
    add_face(static_cast<int>(f.size()), f.data(), nullptr, nullptr, -1, -1, -1);
  }
  update_vertex_neighbours();
}

}  // namespace Nomo
