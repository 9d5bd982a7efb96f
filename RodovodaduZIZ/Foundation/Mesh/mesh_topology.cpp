/*
 * Stores a polygon mesh and derives from its faces the adjacency that the ring walks and edge
 * queries read. Changing faces only marks the rings as out of date; update_vertex_neighbours then
 * gathers one record per face corner, and order_ring chains the records of a vertex into fans,
 * open ones at a border and closed ones around an interior vertex. Hard edges live in one
 * mesh-wide set and are mirrored at the vertices as positions in these rings, so they are
 * refreshed after the rings. Face neighbours are read off the rings as well, which is why their
 * update brings the rings up to date first.
 */
#include "mesh_topology.h"

#include <omp.h>

#include <algorithm>
#include <numeric>

#include "Math/numeric_utils.h"
#include "page_prefault.h"
#include "Programming/message.h"
#include "Programming/progress.h"

namespace Nomo {

namespace {

constexpr int kProgressVertexCount = 500000;
// Rings of smaller meshes are gathered on one thread; larger ones in at most
// this many face ranges.
constexpr int kParallelFaces = 4096;
// A range needs a counter for every vertex, so this also caps the counters at 16 * 4 = 64 bytes
// per vertex.
constexpr int kMaxRingParts = 16;

}  // namespace

// Written out because the tree is held by a unique_ptr and has to be cloned. A member added to the
// class must be added here too, or copies will silently get its default value.
MeshTopology::MeshTopology(const MeshTopology& other)
    : _vertices(other._vertices),
      _maintain_vertex_neighbours(other._maintain_vertex_neighbours),
      _vertex_neighbours_up_to_date(other._vertex_neighbours_up_to_date),
      _normals(other._normals),
      _uvs(other._uvs),
      _header_lines(other._header_lines),
      _group_names(other._group_names),
      _object_names(other._object_names),
      _faces(other._faces),
      _normal_indices(other._normal_indices),
      _uv_indices(other._uv_indices),
      _face_smoothing_groups(other._face_smoothing_groups),
      _face_groups(other._face_groups),
      _face_objects(other._face_objects),
      _face_neighbours(other._face_neighbours),
      _hard_edges(other._hard_edges),
      _num_deleted_faces(other._num_deleted_faces),
      _bvh(other._bvh ? std::make_unique<BVH>(*other._bvh) : nullptr),
      _bvh_stale(other._bvh_stale) {}

// The copy is completed before anything is moved in, so if an allocation fails while copying, the
// target keeps its old contents.
MeshTopology& MeshTopology::operator=(const MeshTopology& other) {
  if (this != &other) {
    MeshTopology copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void MeshTopology::clear() {
  _bvh.reset();
  _vertices.clear();
  _normals.clear();
  _uvs.clear();
  _header_lines.clear();
  _faces.clear();
  _normal_indices.clear();
  _uv_indices.clear();
  _face_neighbours.clear();
  _hard_edges.clear();
  _num_deleted_faces = 0;
  // With no faces there are no rings to build, so the adjacency counts as current.
  _vertex_neighbours_up_to_date = true;
}

// Gives -1 both when the mesh has no normal indices at all and when just this face has none, the
// empty entry that add_face_with_storage leaves for such faces.
int MeshTopology::face_normal_index(int f, int i) const {
  if (_normal_indices.empty() || _normal_indices[f].empty()) return -1;
  return _normal_indices[f][i];
}

int MeshTopology::face_uv_index(int f, int i) const {
  if (_uv_indices.empty() || _uv_indices[f].empty()) return -1;
  return _uv_indices[f][i];
}

// The rings stay valid, since a vertex that no face uses yet has an empty ring.
int MeshTopology::add_vertex(const GePoint3<float>& point) {
  Vertex v;
  v.position = point;
  _vertices.push_back(std::move(v));
  return num_vertices() - 1;
}

int MeshTopology::add_normal(const GeVector3<float>& normal) {
  _normals.push_back(normal);
  return num_normals() - 1;
}

int MeshTopology::add_uv(const GePoint2<float>& uv) {
  _uvs.push_back(uv);
  return num_uvs() - 1;
}

// A null text is stored as an empty name, so the returned index is valid in that case too. Equal
// names are not merged.
int MeshTopology::add_group_name(const char* text) {
  _group_names.emplace_back(text != nullptr ? text : "");
  return static_cast<int>(_group_names.size()) - 1;
}

int MeshTopology::add_object_name(std::string name) {
  _object_names.push_back(std::move(name));
  return static_cast<int>(_object_names.size()) - 1;
}

void MeshTopology::add_header_line(const std::string& text, int face) { _header_lines.push_back({text, face}); }

int MeshTopology::add_face(int n, const int* vertices, const int* normal_indices, const int* uv_indices,
                           int smoothing_group, int group, int object) {
  return add_face_with_storage({}, n, vertices, normal_indices, uv_indices, smoothing_group, group, object);
}

// Takes over the caller's vector so that its memory can be reused: clearing drops the elements but
// not the capacity.
int MeshTopology::add_face_with_storage(std::vector<int>&& storage, int n, const int* vertices,
                                        const int* normal_indices, const int* uv_indices, int smoothing_group,
                                        int group, int object) {
  storage.clear();
  _faces.push_back(std::move(storage));
  const std::size_t count = _faces.size();
  // A per-face array is either empty or as long as the face list. If the third face is the first
  // with normals, the array grows from 0 to 3 and the two earlier faces get empty entries.
  if (normal_indices != nullptr || !_normal_indices.empty()) _normal_indices.resize(count);
  if (uv_indices != nullptr || !_uv_indices.empty()) _uv_indices.resize(count);
  // Here -1 stands for a face without a value, and it is in place before set_face runs for the new
  // face.
  if (!_face_smoothing_groups.empty()) _face_smoothing_groups.resize(count, -1);
  if (!_face_groups.empty()) _face_groups.resize(count, -1);
  if (!_face_objects.empty()) _face_objects.resize(count, -1);
  if (!_face_neighbours.empty()) _face_neighbours.resize(count);
  const int f = static_cast<int>(count) - 1;
  set_face(f, n, vertices, normal_indices, uv_indices, smoothing_group, group, object);
  return f;
}

// Nothing is recomputed here: the tree is dropped and the rings wait for the next
// update_vertex_neighbours.
void MeshTopology::mark_faces_changed() {
  _bvh.reset();
  _vertex_neighbours_up_to_date = false;
}

// ---------------------------------------------------------------- rings

bool MeshTopology::order_ring(const NeighbourInfo* R, int n, std::vector<VertexNeighbour>& ring, int& open_fans,
                              int& closed_fans, std::vector<int>& scratch) {
  // Chains the n corner records of one vertex into fans. Records {next 1, prev 2} of face 0 and
  // {next 2, prev 3} of face 1 share vertex 2, so face 1 follows face 0 and the ring reads 1, 2,
  // 3, where the last entry closes the open fan and has face -1.
  ring.clear();
  open_fans = closed_fans = 0;
  if (n <= 0) return true;
  // Five arrays of n ints share one buffer, which the caller passes again for the next vertex to
  // avoid fresh allocations.
  scratch.resize(static_cast<std::size_t>(n) * 5);
  int* by_next = scratch.data();
  int* by_prev = by_next + n;
  int* succ = by_prev + n;  // record that follows a record in its fan
  int* has_pred = succ + n;
  int* emitted = has_pred + n;
  for (int i = 0; i < n; ++i) {
    by_next[i] = by_prev[i] = i;
    succ[i] = -1;
    has_pred[i] = 0;
    emitted[i] = 0;
  }
  // Ties broken by record index, so that the result is reproducible.
  std::sort(by_next, by_next + n, [R](int a, int b) { return R[a].next < R[b].next || (R[a].next == R[b].next && a < b); });
  std::sort(by_prev, by_prev + n, [R](int a, int b) { return R[a].prev < R[b].prev || (R[a].prev == R[b].prev && a < b); });

  // Pairing: record b whose prev equals a's next is followed by a.
  int cursor = 0;
  // Both orders ascend, so one forward pass of the cursor finds the matches. The cursor moves past
  // a record once it is used, so a record gets at most one successor and one predecessor, even
  // where more than two faces meet at an edge.
  for (int ia = 0; ia < n; ++ia) {
    const int a = by_next[ia];
    while (cursor < n) {
      const int b = by_prev[cursor];
      if (R[b].prev > R[a].next) break;
      ++cursor;
      // A record whose prev and next are the same vertex would match itself; excluding that keeps
      // it from forming a loop of one.
      if (R[b].prev == R[a].next && b != a) {
        succ[b] = a;
        has_pred[a] = 1;
        break;
      }
    }
  }

  ring.reserve(static_cast<std::size_t>(n) + 2);
  // Open fans: chains from records without a predecessor.
  for (int r = 0; r < n; ++r) {
    if (has_pred[r]) continue;
    ++open_fans;
    int last = r;
    for (int k = r; k >= 0 && !emitted[k]; k = succ[k]) {
      emitted[k] = 1;
      ring.push_back({R[k].next, R[k].face, FAN_CONTINUES});
      last = k;
    }
    // The last face contributes its far vertex as an extra entry without a face, because the fan
    // does not come back to its first vertex.
    ring.push_back({R[last].prev, -1, FAN_OPEN_END});
  }
  // Closed fans: the remaining records form loops.
  for (int r = 0; r < n; ++r) {
    // What is left has a predecessor throughout, so following succ returns to the start, where the
    // emitted flag ends the walk. This holds only after the open fans have been taken out.
    if (emitted[r]) continue;
    ++closed_fans;
    for (int k = r; k >= 0 && !emitted[k]; k = succ[k]) {
      emitted[k] = 1;
      ring.push_back({R[k].next, R[k].face, FAN_CONTINUES});
    }
    ring.back().kind = FAN_LOOP_END;
  }
  const int output_index = static_cast<int>(ring.size());
  // One entry per record plus the closing entry of each open fan; closed fans add none. The two
  // faces in the example above give 2 + 1 = 3.
  const int expected = n + open_fans;
  const bool ok = output_index == expected;
  Message::assert_condition(ok, "output_index == size(neighbours)", __FILE__, __LINE__);
  return ok;
}

// Switching on builds rings that are out of date; switching off leaves the existing ones in place
// but stops further updates.
void MeshTopology::set_maintain_vertex_neighbours(bool on) {
  const bool was = _maintain_vertex_neighbours;
  _maintain_vertex_neighbours = on;
  if (on && !was) update_vertex_neighbours();
}

void MeshTopology::update_vertex_neighbours() {
  if (_vertex_neighbours_up_to_date || !_maintain_vertex_neighbours) return;
  const int nv = num_vertices();

  // 1. Corner records grouped per vertex, in face and corner order. The
  // faces are cut into `parts` ranges; each part counts its corners per
  // vertex, prefix sums give every (part, vertex) pair its slots, and each
  // part fills its slots in face order. No atomics and no sorting, and the
  // same records at any thread count.
  struct Record {
    int next, prev, face;
  };
  const int nf = num_faces();
  // The per-range counters (4 bytes per vertex and range) stay within 32
  // bytes per face, also when most vertices are in no face.
  const long long counter_bound = nv > 0 ? 8LL * nf / nv : 1;
  // With 100000 faces and 50000 vertices the bound is 16, so 8 threads get 8 ranges. With 1000000
  // vertices it is 0, which the clamp raises to 1.
  const int parts = nf >= kParallelFaces
                        ? static_cast<int>(std::clamp<long long>(
                              std::min<long long>(omp_get_max_threads(), counter_bound), 1, kMaxRingParts))
                        : 1;
  // Multiplying in 64 bits avoids overflow for large meshes, and the ranges join without gaps:
  // 5000 faces in 3 parts are cut at 0, 1666, 3333 and 5000.
  auto part_faces = [nf, parts](int k) {
    return static_cast<int>(static_cast<long long>(nf) * k / parts);
  };
  // Runs twice, first to count and then to store. Both passes must visit exactly the same corners,
  // so the filters belong in here and not in the callbacks.
  auto for_each_corner = [&](auto&& emit) {
#pragma omp parallel for schedule(static, 1) if (parts > 1)
    for (int k = 0; k < parts; ++k) {
      const int last = part_faces(k + 1);
      for (int f = part_faces(k); f < last; ++f) {
        const std::vector<int>& F = _faces[f];
        const int size = static_cast<int>(F.size());
        for (int i = 0; i < size; ++i) {
          const int vertex = F[i];
          const int prev = F[NumericUtils::prev_wrap(i, size)];
          const int next = F[NumericUtils::next_wrap(i, size)];
          // A corner next to a repeat of its own vertex has no real edge on that side and could
          // not be chained, so it yields no record.
          if (vertex == prev || vertex == next) continue;
          if (vertex < 0 || vertex >= nv) continue;  // out-of-range corners cannot join a ring
          emit(k, vertex, Record{next, prev, f});
        }
      }
    }
  };
  // slots[k * nv + v]: first the count of part k's corners at v, then the
  // next free slot of part k at v.
  const std::size_t num_slots = static_cast<std::size_t>(parts) * static_cast<std::size_t>(nv);
  std::unique_ptr<int[]> slots = std::make_unique_for_overwrite<int[]>(num_slots);
  advise_huge_pages(slots.get(), num_slots * sizeof(int));
#pragma omp parallel for schedule(static) if (parts > 1)
  for (std::size_t i = 0; i < num_slots; ++i) slots[i] = 0;
  for_each_corner([&](int k, int v, const Record&) { ++slots[static_cast<std::size_t>(k) * nv + v]; });
  std::vector<int> offsets(static_cast<std::size_t>(nv) + 1, 0);
#pragma omp parallel for schedule(static) if (parts > 1)
  for (int v = 0; v < nv; ++v) {
    int total = 0;
    for (int k = 0; k < parts; ++k) total += slots[static_cast<std::size_t>(k) * nv + v];
    offsets[v + 1] = total;
  }
  int longest = 0;
  // The maximum has to be taken before the running sum overwrites the count. Counts 3, 0, 2 become
  // offsets 0, 3, 3, 5.
  for (int v = 0; v < nv; ++v) {
    longest = std::max(longest, offsets[v + 1]);
    offsets[v + 1] += offsets[v];
  }
#pragma omp parallel for schedule(static) if (parts > 1)
  // Turns the counts into write positions, lower parts first, which preserves face order. With
  // offset 10 and counts 2, 0, 3 the parts start at 10, 12 and 12.
  for (int v = 0; v < nv; ++v) {
    int slot = offsets[v];
    for (int k = 0; k < parts; ++k) {
      int& s = slots[static_cast<std::size_t>(k) * nv + v];
      const int count = s;
      s = slot;
      slot += count;
    }
  }
  // Left uninitialised: every record is written below, its pages coming in
  // on the threads that write them.
  const std::size_t num_records = static_cast<std::size_t>(offsets[nv]);
  std::unique_ptr<Record[]> records = std::make_unique_for_overwrite<Record[]>(num_records);
  advise_huge_pages(records.get(), num_records * sizeof(Record));
  // A part advances only its own slots, and the slot ranges do not overlap, so the threads never
  // write the same record.
  for_each_corner([&](int k, int v, const Record& r) { records[slots[static_cast<std::size_t>(k) * nv + v]++] = r; });
  // The counters can be large, so they are released before the rings are allocated.
  slots.reset();

  // 2. Progress bar for large meshes.
  std::unique_ptr<Progress> progress;
  if (nv > kProgressVertexCount)
    progress = std::make_unique<Progress>(format_string("Sorting %d Vertex Neighbours [max=%d]", nv, longest).c_str(), nv, 79);

  // 3. Order every vertex's records into its ring.
  // Finished vertices are counted per thread and added to the shared count
  // in batches, so that the bar's critical section is not entered per vertex.
  int finished = 0;
  constexpr int kProgressBatch = 4096;
#pragma omp parallel
  {
    // Declared inside the parallel region, so a thread has its own buffers and reuses their
    // capacity from vertex to vertex.
    std::vector<int> scratch;
    std::vector<NeighbourInfo> ordered;
    int pending = 0;
#pragma omp for schedule(static)
    for (int v = 0; v < nv; ++v) {
      Vertex& vx = _vertices[v];
      ordered.clear();
      for (int i = offsets[v]; i < offsets[v + 1]; ++i) ordered.push_back({records[i].next, records[i].prev, records[i].face});
      order_ring(ordered.data(), static_cast<int>(ordered.size()), vx.neighbours, vx.num_open_fans,
                 vx.num_closed_fans, scratch);
      if (progress && ++pending == kProgressBatch) {
#pragma omp critical(nomo_ring_progress)
        {
          finished += pending;
          progress->update(finished);
        }
        pending = 0;
      }
    }
    // Adds what did not fill a batch; without it the bar would stop short of nv.
    if (progress && pending > 0) {
#pragma omp critical(nomo_ring_progress)
      {
        finished += pending;
        progress->update(finished);
      }
    }
  }

  // 4. Hard-edge lists.
  update_hard_edges();
  progress.reset();
  // Set last, so that an exception on the way leaves the rings marked as out of date.
  _vertex_neighbours_up_to_date = true;
}

// At a loop end this goes back to the first entry of the same fan. From an open end it would step
// into the next fan, so callers rule that entry out first. The end of the ring gives -1.
int MeshTopology::ring_next(int v, int k) const {
  const auto& ring = _vertices[v].neighbours;
  if (ring[k].kind == FAN_LOOP_END) {
    int first = k;
    while (first > 0 && ring[first - 1].kind == FAN_CONTINUES) --first;
    return first;
  }
  return k + 1 < static_cast<int>(ring.size()) ? k + 1 : -1;
}

// For an open fan of entries 0 to 2 followed by a closed one of 3 to 5, the entry before 4 is 3,
// the one before 3 is 5, and 0 has none and gives -1.
int MeshTopology::ring_prev(int v, int k) const {
  const auto& ring = _vertices[v].neighbours;
  const bool first_of_fan = k == 0 || ring[k - 1].kind != FAN_CONTINUES;
  if (!first_of_fan) return k - 1;
  // First entry of a fan: open fans have nothing before; closed fans wrap to their loop end.
  int last = k;
  const int size = static_cast<int>(ring.size());
  while (last < size && ring[last].kind == FAN_CONTINUES) ++last;
  if (last < size && ring[last].kind == FAN_LOOP_END) return last;
  return -1;
}

// Finds the face at v whose corners on either side of v are a and b, in any order. In a face with
// more than three corners, other corner pairs do not match.
int MeshTopology::find_face(int v, int a, int b) const {
  NOMO_ASSERT(_vertex_neighbours_up_to_date);
  if (v < 0 || v >= num_vertices()) return -1;
  const auto& ring = _vertices[v].neighbours;
  for (int i = 0; i < static_cast<int>(ring.size()); ++i) {
    if (ring[i].kind == FAN_OPEN_END) continue;
    const int j = ring_next(v, i);
    if (j < 0) continue;
    const int x = ring[i].vertex, y = ring[j].vertex;
    if (((x == a && y == b) || (x == b && y == a)) && ring[i].face >= 0) return ring[i].face;
  }
  return -1;
}

// Gives the ring vertices on both sides of edge_v1 as seen from edge_v0: in a closed ring 1, 2, 3,
// 4 the edge to 2 has 1 on the right and 3 on the left. A border edge returns false and leaves
// both outputs unchanged.
bool MeshTopology::get_edge_neighbours(int edge_v0, int edge_v1, int& vertex_right, int& vertex_left) const {
  const auto& ring = _vertices[edge_v0].neighbours;
  const int num_vertex_neighbours = static_cast<int>(ring.size());
  int n = 0;
  while (n < num_vertex_neighbours && ring[n].vertex != edge_v1) ++n;
  NOMO_ASSERT(n < num_vertex_neighbours);
  if (n >= num_vertex_neighbours) return false;
  const int before = ring_prev(edge_v0, n);
  if (before < 0 || ring[n].face < 0 || ring[before].face < 0) return false;
  const int after = ring_next(edge_v0, n);
  if (after < 0) return false;
  vertex_right = ring[before].vertex;
  vertex_left = ring[after].vertex;
  return true;
}

// The result holds positions in the vertex's ring, not vertex numbers; a position p stands for
// neighbours[p].vertex. A bad index gets a static empty list, so the reference stays valid.
const std::vector<int>& MeshTopology::vertex_hard_edge_neighbours(int v) const {
  NOMO_ASSERT(_vertex_neighbours_up_to_date);
  Message::assert_condition((v >= 0) && (v < int(_vertices.size())), "(v >= 0) && (v < (size(_vertices)))", __FILE__, __LINE__);
  static const std::vector<int> kNone;
  if (v < 0 || v >= num_vertices()) return kNone;
  return _vertices[v].hard_edge_neighbours;
}

bool MeshTopology::face_neighbours_complete() const {
  if (_face_neighbours.size() != _faces.size()) return false;
  for (std::size_t f = 0; f < _faces.size(); ++f)
    if (_face_neighbours[f].size() != _faces[f].size()) return false;
  return true;
}

void MeshTopology::update_face_neighbours() {
  update_vertex_neighbours();
  if (face_neighbours_complete()) return;
  const int nf = num_faces();
  _face_neighbours.assign(static_cast<std::size_t>(nf), {});
#pragma omp parallel for schedule(static)
  // Entry i is the face across the edge from corner i to the next, or -1 at a border. A face only
  // reads rings and fills its own list, so the loop can run in parallel.
  for (int f = 0; f < nf; ++f) {
    const int s = face_size(f);
    std::vector<int>& list = _face_neighbours[f];
    list.resize(static_cast<std::size_t>(s));
    for (int i = 0; i < s; ++i) list[i] = get_adjacent_face(f, i);
  }
}

// ---------------------------------------------------------------- hard edges

void MeshTopology::clear_hard_edges() {
  _hard_edges.clear();
  for (Vertex& v : _vertices) v.hard_edge_neighbours.clear();
}

// Translates the edge set into ring positions at both ends and drops from the set the edges that
// no ring contains. With hard edge (0, 2) and ring 1, 2, 3 at vertex 0, that vertex gets position
// 1. The rings must be finished first.
void MeshTopology::update_hard_edges() {
  const int nv = num_vertices();
  for (Vertex& v : _vertices) v.hard_edge_neighbours.clear();
  if (_hard_edges.empty()) return;
  // Partners per vertex (CSR).
  std::vector<int> offsets(static_cast<std::size_t>(nv) + 1, 0);
  // Only pairs in (smaller, larger) order: the others leave the set below, and
  // must not leave ring positions behind.
  for (const auto& [a, b] : _hard_edges)
    if (a >= 0 && a < b && b < nv) {
      ++offsets[a + 1];
      ++offsets[b + 1];
    }
  for (int v = 0; v < nv; ++v) offsets[v + 1] += offsets[v];
  std::vector<int> partners(static_cast<std::size_t>(offsets[nv]));
  {
    std::vector<int> fill(offsets.begin(), offsets.end() - 1);
    for (const auto& [a, b] : _hard_edges)
      if (a >= 0 && a < b && b < nv) {
        partners[fill[a]++] = b;
        partners[fill[b]++] = a;
      }
  }
  // Starts with all hard edges and loses those found at either end, so what remains at the bottom
  // has no counterpart in the mesh.
  std::set<std::pair<int, int>> left = _hard_edges;
  for (int v = 0; v < nv; ++v) {
    const int begin = offsets[v];
    int end = offsets[v + 1];
    if (begin == end) continue;
    const int n_hard_edges_vertex = end - begin;
    Vertex& vx = _vertices[v];
    const int ring_size = static_cast<int>(vx.neighbours.size());
    for (int p = 0; p < ring_size && end > begin; ++p) {
      const int w = vx.neighbours[p].vertex;
      // Taking the partner out of the range makes it match once only, so a vertex that appears
      // twice in a ring, as it can with several fans, gets a single position. The loop stops when
      // no partners are left.
      auto last = std::remove(partners.begin() + begin, partners.begin() + end, w);
      const int new_end = static_cast<int>(last - partners.begin());
      if (new_end == end) continue;
      end = new_end;
      vx.hard_edge_neighbours.push_back(p);
      left.erase({std::min(v, w), std::max(v, w)});
    }
    const int n_hard_edge_neighbours = static_cast<int>(vx.hard_edge_neighbours.size());
    NOMO_ASSERT(n_hard_edge_neighbours <= n_hard_edges_vertex);
  }
  for (const auto& e : left) _hard_edges.erase(e);
}

// Redoes the list of one vertex from its present ring without touching the set or other vertices.
// Positions shift when a ring changes, so the old list cannot be kept.
void MeshTopology::rebuild_vertex_hard_edges(int vertex) {
  Message::assert_condition((vertex >= 0) && (vertex < int(_vertices.size())), "(vertex >= 0) && (vertex < (size(_vertices)))", __FILE__, __LINE__);
  if (vertex < 0 || vertex >= num_vertices()) return;
  Vertex& vx = _vertices[vertex];
  vx.hard_edge_neighbours.clear();
  if (_hard_edges.empty()) return;
  for (int p = 0; p < static_cast<int>(vx.neighbours.size()); ++p) {
    const int w = vx.neighbours[p].vertex;
    // The set holds pairs smaller index first, so the key has to be put in that order or the
    // lookup misses.
    if (_hard_edges.count({std::min(vertex, w), std::max(vertex, w)}) != 0) vx.hard_edge_neighbours.push_back(p);
  }
}

}  // namespace Nomo
