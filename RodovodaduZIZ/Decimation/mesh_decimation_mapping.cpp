// mesh_decimation_mapping: operations, removability, applying a removal,
// the final renumbering and the stored form.
#include "mesh_decimation_mapping.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "Mesh/mesh_utils.h"
#include "Programming/message.h"

namespace Nomo {

using TI = TriangleInterpolant;

namespace {

// write() puts this number and the version first, and read() rejects a record where either
// differs. A change to the stored layout therefore needs a new version, or older records would be
// parsed with the wrong layout.
constexpr std::uint32_t kMappingMagic = 0xBAD0DAD0u;
constexpr std::int32_t kMappingVersion = 5;

// Ignores the corner order, so callers that also carry face coordinates must compare the corners
// themselves and reorder the weights.
bool holds(const std::array<int, 3>& t, int v) { return t[0] == v || t[1] == v || t[2] == v; }

bool ring_vertices_unique(const std::vector<int>& ring) {
  // Sorting brings equal entries side by side for adjacent_find. It works on a copy because the
  // order of the ring carries meaning for the callers.
  std::vector<int> sorted(ring);
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// The corner index of `vertex` in `face`, -1 when absent.
int corner_of(const MeshTopology& mesh, int face, int vertex) {
  const auto& f = mesh.face(face);
  for (int i = 0; i < static_cast<int>(f.size()); ++i)
    if (f[i] == vertex) return i;
  return -1;
}

// The result is -1 when the vertex is not a corner of the face. The face itself must exist, which
// can_remove_vertex tests before calling.
int uv_at(const MeshTopology& mesh, int face, int vertex) {
  const int corner = corner_of(mesh, face, vertex);
  return corner < 0 ? -1 : mesh.face_uv_index(face, corner);
}

// Attribute of a new hole triangle from the old ring faces it covers.
template <typename Getter>
int new_face_attribute(const MeshTopology& mesh, int v, bool interior, int n, const std::array<int, 3>& tri,
                       Getter attribute) {
  const auto& ring = mesh.vertex_neighbours(v);
  // Around a boundary vertex all hole triangles take the attribute of the first ring face.
  // can_remove_vertex refuses mixed smoothing groups there when that flag is set, but it does not
  // compare face groups or objects.
  if (!interior) {
    const int face = ring.empty() ? -1 : ring[0].face;
    NOMO_ASSERT(face >= 0);
    return face >= 0 ? attribute(face) : -1;
  }
  int value = -1;
  int disagreement_face = -1;
  for (int e = 0; e < 3; ++e) {
    const int a = tri[e], b = tri[(e + 1) % 3];
    const int span = ((n - a + b) % n + n) % n;
    if (span <= 1) return value;
    bool agree = true;
    value = attribute(ring[a].face);
    for (int k = 0; k + 1 < span; ++k) {
      const int f0 = ring[(a + k) % n].face, f1 = ring[(a + k + 1) % n].face;
      value = attribute(f0);
      if (attribute(f1) != value) {
        agree = false;
        disagreement_face = f0;
        break;
      }
    }
    if (agree) return value;
  }
  return disagreement_face >= 0 ? attribute(disagreement_face) : value;
}

// ---- stored form helpers

bool put(std::FILE* f, const void* data, std::size_t size) { return std::fwrite(data, 1, size, f) == size; }
// Numbers are stored as their four raw bytes in the byte order of the machine, and
// BoundedReader::i32 reads them back the same way.
bool put_i32(std::FILE* f, std::int32_t v) { return put(f, &v, 4); }

// The count comes first, then the raw elements. An empty list ends after its count, which also
// keeps a possibly null data pointer away from fwrite.
bool put_list(std::FILE* f, const std::vector<int>& list) {
  if (!put_i32(f, static_cast<std::int32_t>(list.size()))) return false;
  return list.empty() || put(f, list.data(), list.size() * sizeof(int));
}

// Reads with every count bounded by the bytes left in the file.
class BoundedReader {
 public:
  // Finds the end of the file by seeking there and back, so reading continues from where the
  // caller stood. Every failure on the way falls through to the unseekable case below.
  explicit BoundedReader(std::FILE* f) : _file(f) {
    const long start = std::ftell(f);
    if (start >= 0 && std::fseek(f, 0, SEEK_END) == 0) {
      const long end = std::ftell(f);
      if (end >= start && std::fseek(f, start, SEEK_SET) == 0) {
        _end = end;
        return;
      }
    }
    _end = -1;  // not seekable: counts are bounded by a fixed cap
  }
  bool i32(std::int32_t& v) { return std::fread(&v, 1, 4, _file) == 4; }
  // A count of int32 elements that fits in the rest of the file.
  bool count(std::int32_t& c, long element_size) {
    // The count is checked before a caller allocates for it, so a damaged file cannot ask for a
    // huge buffer. With 40 bytes left and 4-byte elements, a count of 10 passes and 11 fails.
    if (!i32(c) || c < 0) return false;
    if (_end < 0) return c <= (1 << 26);
    const long here = std::ftell(_file);
    return here >= 0 && static_cast<long>(c) * element_size <= _end - here;
  }
  bool list(std::vector<int>& out) {
    std::int32_t c;
    if (!count(c, 4)) return false;
    // The list is resized before its elements arrive, so after a short read it holds partial data
    // and must be dropped, as read() does by returning false.
    out.resize(static_cast<std::size_t>(c));
    return c == 0 || std::fread(out.data(), 4, static_cast<std::size_t>(c), _file) == static_cast<std::size_t>(c);
  }

 private:
  std::FILE* _file;
  long _end = -1;
};

}  // namespace

// ------------------------------------------------------------------ Operation

int MeshDecimationMapping::Operation::local_index(int w) const {
  const int n = static_cast<int>(neighbours.size());
  // Neighbours take the local indices 0 to n-1 in ring order and the operation's own vertex takes
  // n. The create functions append its point last for the same reason, so points and indices must
  // stay in step.
  if (w == vertex) return n;
  for (int i = 0; i < n; ++i)
    if (neighbours[i] == w) return i;
  return -1;
}

// Builds the record of removing v from its ring and the triangles that fill the hole, both
// translated to local indices. The mesh must still contain v with its ring. On failure the
// operation comes back empty or reset, so the caller has to check it before applying.
MeshDecimationMapping::Operation MeshDecimationMapping::Operation::create_deletion_operation(
    const MeshTopology& mesh, int v, const TriangleList& triangulation) {
  Operation operation;
  const auto& ring = mesh.vertex_neighbours(v);
  const int num_neighbours = static_cast<int>(ring.size());
  NOMO_ASSERT(static_cast<int>(triangulation.size()) + 2 == num_neighbours);
  // A hole with n ring vertices is filled by n-2 triangles: a ring of 6 needs 4, and a boundary
  // vertex with 2 neighbours needs none.
  if (static_cast<int>(triangulation.size()) + 2 != num_neighbours) return operation;
  operation.neighbours.reserve(ring.size());
  // Per-thread scratch: an operation is built for every pricing.
  thread_local std::vector<GePoint3<float>> neighbour_points;
  thread_local TriangleList triangulation_renumbered;
  // The scratch vector keeps its contents from the previous call on this thread. Without the
  // clear, old points would shift the local indices.
  neighbour_points.clear();
  for (const auto& e : ring) {
    operation.neighbours.push_back(e.vertex);
    neighbour_points.push_back(mesh.vertex(e.vertex));
  }
  neighbour_points.push_back(mesh.vertex(v));
  operation.vertex = v;
  triangulation_renumbered.resize(triangulation.size());
  for (std::size_t t = 0; t < triangulation.size(); ++t)
    for (int i = 0; i < 3; ++i) {
      triangulation_renumbered[t][i] = operation.local_index(triangulation[t][i]);
      NOMO_ASSERT(triangulation_renumbered[t][i] >= 0);
      // A corner that is neither v nor in its ring has no local index, so the half-built operation
      // is reset instead of being handed on.
      if (triangulation_renumbered[t][i] < 0) {
        operation.reset();
        return operation;
      }
    }
  const bool is_boundary_vertex = mesh.num_open_fans(v) > 0;
  const bool built = operation.remapping.create_deletion(neighbour_points, triangulation_renumbered, is_boundary_vertex);
  Message::assert_condition(built, "operation.remapping.create_deletion(neighbour_points, triangulation_renumbered, is_boundary_vertex)", __FILE__, __LINE__);
  if (!built) operation.reset();
  return operation;
}

// Builds the record of inserting a point inside a face or on an edge, the two cases that change
// the triangulation. A position on an existing vertex is not accepted and yields an empty
// operation.
MeshDecimationMapping::Operation MeshDecimationMapping::Operation::create_addition_operation(
    const MeshTopology& mesh, const TriangleInterpolant& new_vertex_position, const GePoint3<float>& point) {
  Operation operation;
  NOMO_ASSERT(!new_vertex_position.is_vertex());
  TI renumbered_position;
  if (new_vertex_position.is_triangle()) {
    const int f = new_vertex_position.face();
    if (f < 0 || f >= mesh.num_faces() || mesh.face_size(f) < 3) return operation;
    for (int i = 0; i < 3; ++i) operation.neighbours.push_back(mesh.face_vertex_index(f, i));
    // The neighbours are copied in the corner order of the face, so u and v stay valid unchanged
    // and the face becomes local triangle 0.
    renumbered_position = TI(0, new_vertex_position.face_u(), new_vertex_position.face_v());
  } else if (new_vertex_position.is_edge()) {
    const int edge_v0 = new_vertex_position.edge_v0(), edge_v1 = new_vertex_position.edge_v1();
    int vertex_right = -1, vertex_left = -1;
    const bool found = mesh.get_edge_neighbours(edge_v0, edge_v1, vertex_right, vertex_left);
    Message::assert_condition(found, "current_mesh.get_edge_neighbours(edge_v0, edge_v1, vertex_right, vertex_left)", __FILE__, __LINE__);
    if (!found) return operation;
    // The order goes round the two triangles that share the edge, which puts the edge ends at
    // local 0 and 2. The position below relies on this, and edge_alpha keeps its direction from
    // edge_v0 to edge_v1.
    operation.neighbours = {edge_v0, vertex_right, edge_v1, vertex_left};
    renumbered_position = TI::make_edge(0, 2, new_vertex_position.edge_alpha());
  } else {
    return operation;
  }
  std::vector<GePoint3<float>> neighbour_points;
  for (int w : operation.neighbours) neighbour_points.push_back(mesh.vertex(w));
  neighbour_points.push_back(point);
  // The new vertex gets the next free index, so the operation must be built before the point is
  // appended to the mesh.
  operation.vertex = mesh.num_vertices();
  const bool built = operation.remapping.create_addition(neighbour_points, renumbered_position);
  Message::assert_condition(built, "operation.remapping.create_addition(neighbour_points, renumbered_position)", __FILE__, __LINE__);
  if (!built) operation.reset();
  return operation;
}

// Translates a position given in mesh indices to the local numbering of the triangles before the
// operation. False means that the position does not lie on the patch this operation covers.
// face_vertices is read only for a position inside a triangle and must then hold the corners its u
// and v refer to.
bool MeshDecimationMapping::Operation::convert_to_renumbered_src_pos(const TI& dst_pos, const int face_vertices[3],
                                                                     TI& local) const {
  const int n = static_cast<int>(neighbours.size());
  const bool removal = remapping.operation_is_remove();
  switch (dst_pos.type()) {
    case TI::VERTEX: {
      const int l = local_index(dst_pos.vertex());
      // An added vertex, local index n, does not exist before its operation, while a removed one
      // does. The counterpart for the triangles afterwards has the opposite test.
      if (l < 0 || (l == n && !removal)) return false;
      local = TI::vertex_position(l);
      return true;
    }
    case TI::EDGE: {
      const int a = local_index(dst_pos.edge_v0()), b = local_index(dst_pos.edge_v1());
      if (a < 0 || b < 0) return false;
      if (!removal && (a == n || b == n)) return false;
      const int count = remapping.num_src_triangles();
      // Knowing both ends is not enough: two ring vertices may be joined by an edge elsewhere in
      // the mesh. The edge counts only if one local triangle has both as corners.
      for (int t = 0; t < count; ++t) {
        const auto tri = remapping.get_src_triangle(t);
        if (holds(tri, a) && holds(tri, b)) {
          local = TI::make_edge(a, b, dst_pos.edge_alpha());
          return true;
        }
      }
      return false;
    }
    case TI::TRIANGLE: {
      int c[3];
      for (int i = 0; i < 3; ++i) {
        c[i] = local_index(face_vertices[i]);
        if (c[i] < 0) return false;
        if (!removal && c[i] == n) return false;
      }
      // Before a removal the patch is the fan around the vertex, so a triangle made only of ring
      // vertices lies outside it.
      if (removal && c[0] != n && c[1] != n && c[2] != n) return false;
      const int t = remapping.get_src_face(c[0], c[1], c[2]);
      if (t < 0 || t >= remapping.num_src_triangles()) return false;
      const auto tri = remapping.get_src_triangle(t);
      if (!holds(tri, c[0]) || !holds(tri, c[1]) || !holds(tri, c[2])) return false;
      double u = dst_pos.face_u(), v = dst_pos.face_v();
      // When both triangles wind the same way, an equal first corner means that the other corners
      // line up too, and u and v can be kept as they are.
      if (tri[0] != c[0]) {
        reorder_barycentric(c[0], c[1], c[2], u, v, tri[0], tri[1], tri[2], u, v);
        const double tol = 1e-5;
        NOMO_ASSERT(u >= -tol);
        NOMO_ASSERT(v >= -tol);
        NOMO_ASSERT(u + v <= 1.0 + tol);
        // Reordering computes new weights in floating point, so a point on a side may end up
        // slightly outside, such as u = -1e-7. The clamp brings it back into the unit triangle.
        clamp_to_unit_triangle(u, v);
      }
      local = TI(t, u, v);
      return true;
    }
    default:
      NOMO_ASSERT(false);
      return false;
  }
}

// The same translation for the triangles after the operation. Here the added vertex is a valid end
// or corner, and a removed vertex is refused.
bool MeshDecimationMapping::Operation::convert_to_renumbered_dst_pos(const TI& pos, const int vertices[3],
                                                                     TI& local) const {
  const int n = static_cast<int>(neighbours.size());
  const bool removal = remapping.operation_is_remove();
  switch (pos.type()) {
    case TI::VERTEX: {
      const int l = local_index(pos.vertex());
      if (l < 0 || (l == n && removal)) return false;
      local = TI::vertex_position(l);
      return true;
    }
    case TI::EDGE: {
      const int a = local_index(pos.edge_v0()), b = local_index(pos.edge_v1());
      if (a < 0 || b < 0) return false;
      const int count = remapping.num_dst_triangles();
      for (int t = 0; t < count; ++t) {
        const auto tri = remapping.get_dst_triangle(t);
        if (holds(tri, a) && holds(tri, b)) {
          local = TI::make_edge(a, b, pos.edge_alpha());
          return true;
        }
      }
      return false;
    }
    case TI::TRIANGLE: {
      int c[3];
      for (int i = 0; i < 3; ++i) {
        c[i] = local_index(vertices[i]);
        if (c[i] < 0) return false;
      }
      const int count = remapping.num_dst_triangles();
      for (int t = 0; t < count; ++t) {
        const auto tri = remapping.get_dst_triangle(t);
        // The match is by vertex set, since the caller's triangle may start at another corner than
        // the local one.
        if (holds(tri, c[0]) && holds(tri, c[1]) && holds(tri, c[2])) {
          double u = pos.face_u(), v = pos.face_v();
          // If two corners agree, the third must as well, so comparing two is enough to tell
          // whether u and v need reordering.
          if (tri[0] != c[0] || tri[1] != c[1]) reorder_barycentric(c[0], c[1], c[2], u, v, tri[0], tri[1], tri[2], u, v);
          local = TI(t, u, v);
          return true;
        }
      }
      return false;
    }
    default:
      NOMO_ASSERT(false);
      return false;
  }
}

// Turns a local position after the operation back into mesh indices. It fills one entry of
// vertices for a vertex, two for an edge and three for a triangle, and leaves the others
// untouched.
TI MeshDecimationMapping::Operation::convert_from_renumbered_dst_pos(const TI& local, int face_offset,
                                                                     int vertices[3]) const {
  const int n = static_cast<int>(neighbours.size());
  switch (local.type()) {
    case TI::VERTEX:
      if (local.vertex() > n) break;
      vertices[0] = global_index(local.vertex());
      return TI::vertex_position(vertices[0]);
    case TI::EDGE: {
      Message::assert_condition(local.edge_v0() <= n, "pos.edge_vertex_0() <= size(neighbours)", __FILE__, __LINE__);
      Message::assert_condition(local.edge_v1() <= n, "pos.edge_vertex_1() <= size(neighbours)", __FILE__, __LINE__);
      if (local.edge_v0() > n || local.edge_v1() > n) return TI::invalid();
      const TI result = TI::make_edge(global_index(local.edge_v0()), global_index(local.edge_v1()), local.edge_alpha());
      // The ends are read back from the result, not from the local position, so they match
      // whatever end order make_edge has stored.
      vertices[0] = result.edge_v0();
      vertices[1] = result.edge_v1();
      return result;
    }
    case TI::TRIANGLE: {
      const int t = local.face();
      if (t >= remapping.num_dst_triangles()) break;
      const auto tri = remapping.get_dst_triangle(t);
      for (int i = 0; i < 3; ++i) vertices[i] = global_index(tri[i]);
      // The caller says where the operation's triangles begin in its own numbering: with
      // face_offset 100, local triangle 2 becomes face 102.
      return TI(face_offset + t, local.face_u(), local.face_v());
    }
    default:
      break;
  }
  NOMO_ASSERT(false);
  return TI::invalid();
}

TI MeshDecimationMapping::Operation::convert_from_renumbered_src_pos(const TI& local, int vertices[3]) const {
  const int num_neighbours = static_cast<int>(neighbours.size());
  switch (local.type()) {
    case TI::VERTEX:
      NOMO_ASSERT(local.vertex() <= num_neighbours);
      if (local.vertex() > num_neighbours) break;
      vertices[0] = global_index(local.vertex());
      return TI::vertex_position(vertices[0]);
    case TI::EDGE: {
      NOMO_ASSERT(local.edge_v0() <= num_neighbours);
      NOMO_ASSERT(local.edge_v1() <= num_neighbours);
      if (local.edge_v0() > num_neighbours || local.edge_v1() > num_neighbours) break;
      const TI result = TI::make_edge(global_index(local.edge_v0()), global_index(local.edge_v1()), local.edge_alpha());
      vertices[0] = result.edge_v0();
      vertices[1] = result.edge_v1();
      return result;
    }
    case TI::TRIANGLE: {
      const int t = local.face();
      if (t >= remapping.num_src_triangles()) break;
      const auto tri = remapping.get_src_triangle(t);
      for (int i = 0; i < 3; ++i) vertices[i] = global_index(tri[i]);
      // The face number stays the local triangle number, as there is no offset here. To find the
      // mesh face, the caller has to go by the three global indices in vertices.
      return TI(t, local.face_u(), local.face_v());
    }
    default:
      break;
  }
  NOMO_ASSERT(false);
  return TI::invalid();
}

// ------------------------------------------------------------------ result index

namespace {

// The hash depends on the argument order, so callers must pass sorted vertices. The casts to 32
// bits give the -1 of an edge key a well-defined value, and the final mixing moves high bits down
// because find_slot uses only the low ones.
std::size_t key_hash(int a, int b, int c) {
  std::uint64_t h = static_cast<std::uint32_t>(a) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<std::uint32_t>(b) * 0xC2B2AE3D27D4EB4Full;
  h ^= static_cast<std::uint32_t>(c) * 0x165667B19E3779F9ull;
  h ^= h >> 31;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return static_cast<std::size_t>(h);
}

}  // namespace

void MeshDecimationMapping::ResultIndex::clear() {
  _slots.clear();
  _older.clear();
  _nodes.clear();
  _added_by.clear();
  _count = 0;
  // Clearing also lifts the disabled state, so add() has to clear first and set _usable to false
  // afterwards.
  _usable = true;
}

// Linear probing that returns either the slot of the key or the free slot where it belongs; a
// negative a marks a free slot. The table must be non-empty with a power-of-two size, so that the
// mask works, and must keep a free slot, or the search for an absent key would not end.
std::size_t MeshDecimationMapping::ResultIndex::find_slot(int a, int b, int c) const {
  const std::size_t mask = _slots.size() - 1;
  std::size_t i = key_hash(a, b, c) & mask;
  while (_slots[i].a >= 0 && !(_slots[i].a == a && _slots[i].b == b && _slots[i].c == c)) i = (i + 1) & mask;
  return i;
}

void MeshDecimationMapping::ResultIndex::grow() {
  // The size starts at 1024 and doubles, which keeps it a power of two for the mask in find_slot.
  const std::size_t size = std::max<std::size_t>(1024, 2 * _slots.size());
  std::vector<Slot> old(size);
  std::vector<int> old_older(size, -1);
  old.swap(_slots);
  old_older.swap(_older);
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (old[i].a < 0) continue;
    const std::size_t j = find_slot(old[i].a, old[i].b, old[i].c);
    _slots[j] = old[i];
    // The link to older steps moves along with its slot. _nodes needs no change, because its links
    // are positions in _nodes and not slot numbers.
    _older[j] = old_older[i];
  }
}

void MeshDecimationMapping::ResultIndex::insert(int a, int b, int c, int step) {
  // Keeps the table at most three quarters full. With 1024 slots, 768 keys fit; the next insert
  // computes 4 * 769 = 3076 > 3072 and grows first.
  if (4 * (_count + 1) > 3 * _slots.size()) grow();
  const std::size_t i = find_slot(a, b, c);
  Slot& s = _slots[i];
  if (s.a < 0) {
    s = {a, b, c, step};
    ++_count;
    return;
  }
  if (s.newest >> 2 == step >> 2) return;  // an edge of two result triangles
  // The previous newest step moves into a node that links to the steps before it, so each key has
  // a chain from newest to oldest. This order holds because operations are added with rising m.
  _nodes.push_back({s.newest, _older[i]});
  s.newest = step;
  _older[i] = static_cast<int>(_nodes.size()) - 1;
}

// Records under which vertex sets operation m leaves a triangle or an edge, so that latest_before
// can find the operation by a lookup instead of trying the operations one after another.
// Operations must be added in order, and num_vertices must already include a vertex that this one
// adds.
void MeshDecimationMapping::ResultIndex::add(const Operation& op, int m, int num_vertices) {
  if (!_usable) return;
  const TriangulationRemap& remap = op.remapping;
  const int n = static_cast<int>(op.neighbours.size());
  auto fits = [num_vertices](int w) { return w >= 0 && w < num_vertices; };
  // Each vertex once, all listed: then a vertex set of the result is found
  // by its global indices exactly when the conversion finds it locally.
  bool ok = m < (1 << 29) && (remap.operation_is_add() || remap.operation_is_remove()) && remap.num_neighbours() == n &&
            fits(op.vertex);
  for (int i = 0; ok && i < n; ++i) {
    ok = fits(op.neighbours[i]) && op.neighbours[i] != op.vertex;
    for (int j = 0; ok && j < i; ++j) ok = op.neighbours[j] != op.neighbours[i];
  }
  // Whether convert_to_src returns the local edge (p < q) unchanged: a side
  // of the ring (of the hole, or of the split triangles).
  const bool removal = remap.operation_is_remove();
  // The remap is queried only after the checks above have passed; otherwise the counts stay 0 and
  // the loops below do nothing.
  const int num_src = ok ? remap.num_src_triangles() : 0;
  auto next = [n](int i) { return i + 1 == n ? 0 : i + 1; };
  auto kept = [&](int p, int q) {
    if (!removal) return p < n && q < n;
    // Ring side i to i+1 belongs to source triangle i, so it counts only if that triangle exists.
    // With n = 5, side (1, 2) needs at least 2 source triangles, and the closing side (0, 4) needs
    // all 5.
    return (q < num_src && p == next(q)) || (p < num_src && q == next(p));
  };
  if (ok && remap.operation_is_add()) {
    if (_added_by.size() <= static_cast<std::size_t>(op.vertex)) _added_by.resize(static_cast<std::size_t>(op.vertex) + 1, -1);
    // A vertex index may be added only once. A second addition of the same index makes the
    // operation unfit and disables the index.
    ok = _added_by[op.vertex] < 0;
    if (ok) _added_by[op.vertex] = m;
  }
  const int num_dst = ok ? remap.num_dst_triangles() : 0;
  for (int t = 0; ok && t < num_dst; ++t) {
    const auto tri = remap.get_dst_triangle(t);
    int g[3];
    for (int i = 0; i < 3; ++i) {
      ok = ok && tri[i] >= 0 && tri[i] <= n;
      g[i] = ok ? op.global_index(tri[i]) : -1;
    }
    ok = ok && g[0] != g[1] && g[1] != g[2] && g[0] != g[2];
    if (!ok) break;
    int sorted[3] = {g[0], g[1], g[2]};
    std::sort(sorted, sorted + 3);
    // Corners are sorted so that a triangle is found whatever corner it starts from. The step sits
    // above two flag bits: the largest allowed m, 2^29 - 1, gives at most 2^31 - 1 with both bits
    // set and still fits an int.
    insert(sorted[0], sorted[1], sorted[2], m << 2);
    for (int i = 0; i < 3; ++i) {
      const int j = (i + 1) % 3;
      // The edge's local ends in the order of its global ends.
      const int p = g[i] < g[j] ? tri[i] : tri[j], q = g[i] < g[j] ? tri[j] : tri[i];
      const int flags = kept(std::min(p, q), std::max(p, q)) ? (p > q ? kKeptReversed : kKept) : 0;
      // The -1 in third place keeps edge keys apart from triangle keys, whose third vertex is not
      // negative. Two triangles sharing the edge compute the same flags, because p and q follow
      // the global order, so it does not matter which of them is inserted first.
      insert(std::min(g[i], g[j]), std::max(g[i], g[j]), -1, m << 2 | flags);
    }
  }
  // One unfit operation gives up the whole index, since a partial one could miss the latest step
  // of a key. Later calls to add() return at once until clear() is called.
  if (!ok) {
    clear();
    _usable = false;
  }
}

// Returns the packed step, operation number times 4 plus flags, of the last operation before
// `before` that left this key, or -1. For a key with steps 3, 7 and 12, before = 12 finds 7 and
// before = 3 finds nothing. The vertices must be sorted as in add(), with c = -1 for an edge.
int MeshDecimationMapping::ResultIndex::latest_before(int a, int b, int c, int before) const {
  if (a < 0 || _slots.empty()) return -1;
  const std::size_t i = find_slot(a, b, c);
  const Slot& s = _slots[i];
  if (s.a < 0) return -1;
  if (s.newest >> 2 < before) return s.newest;
  for (int k = _older[i]; k >= 0; k = _nodes[k].older)
    if (_nodes[k].step >> 2 < before) return _nodes[k].step;
  return -1;
}

// ------------------------------------------------------------------ mapping

void MeshDecimationMapping::init(const MeshTopology& mesh) {
  // Only the pointer is kept, so the mesh must outlive the mapping. read() and finish() take their
  // vertex count from it.
  _mesh = &mesh;
  _operations.clear();
  const int V = mesh.num_vertices();
  _vertex_operations.assign(static_cast<std::size_t>(V), {});
  _dst_vertex_index_to_original_index.resize(static_cast<std::size_t>(V));
  // Until finish() runs, vertices keep their original numbers, so the table starts as the
  // identity.
  for (int i = 0; i < V; ++i) _dst_vertex_index_to_original_index[i] = i;
  _original_to_dst.clear();
  _result_index.clear();
  // The seam table is built here and not on demand, so the preserve flag has to be set before
  // init().
  if (_preserve_feature_edges) build_feature_edges();
}

void MeshDecimationMapping::build_feature_edges() {
  _feature_edges.clear();
  if (_mesh) find_uv_seam_edges(*_mesh, _feature_edges);
}

// Gives the ring positions of the first two feature edges at v. With one such edge p is set, yet
// the result is false, so p and q may be used as a pair only on true.
bool MeshDecimationMapping::find_feature_edges(int v, const std::vector<int>& ring, int& p, int& q) const {
  p = q = -1;
  if (!_preserve_feature_edges) return false;
  int found = 0;
  for (int j = 0; j < static_cast<int>(ring.size()); ++j) {
    if (_feature_edges.count({std::min(v, ring[j]), std::max(v, ring[j])}) == 0) continue;
    if (found == 0) {
      p = j;
    } else if (found == 1) {
      q = j;
    } else {
      NOMO_ASSERT(false);
    }
    ++found;
  }
  return found >= 2;
}

// Decides whether v can go without breaking the surface or a preserved line. The ring must list
// the neighbours in the same order as mesh.vertex_neighbours(v), because positions in one are used
// to index the other.
bool MeshDecimationMapping::can_remove_vertex(const MeshTopology& mesh, int v, const std::vector<int>& ring) const {
  if (v < 0 || v >= mesh.num_vertices() || !mesh.vertex_active(v)) return false;
  const int open = mesh.num_open_fans(v), closed = mesh.num_closed_fans(v);
  // One closed fan is an interior vertex and one open fan a boundary vertex. Everything else, such
  // as two fans meeting in v, has no single ring to fill.
  const bool interior = closed == 1 && open == 0;
  if (!interior && !(open == 1 && closed == 0)) return false;
  const int n = static_cast<int>(ring.size());
  if (n < (interior ? 3 : 2)) return false;
  // The hole of a three-vertex ring is filled by that one triangle. If the face already exists, as
  // in a tetrahedron, the removal would create it twice.
  if (n == 3 && mesh.find_face(ring[0], ring[1], ring[2]) >= 0) return false;
  if (!ring_vertices_unique(ring)) return false;
  const auto& entries = mesh.vertex_neighbours(v);

  if (_preserve_feature_edges) {
    std::vector<int> positions;
    for (int j = 0; j < n; ++j) {
      if (_feature_edges.count({std::min(v, ring[j]), std::max(v, ring[j])}) == 0) continue;
      if (!interior && j != 0 && j != n - 1) return false;
      positions.push_back(j);
    }
    if (!positions.empty()) {
      // A line through v has exactly two feature edges there. With one edge the line ends at v,
      // with three or more it branches, and removing v would lose that point.
      if (positions.size() != 2) return false;
      for (int j : positions) {
        const int w = ring[j];
        const int before = ring[(j + n - 1) % n], after = ring[(j + 1) % n];
        const int face_right = mesh.find_face(w, v, before);
        const int face_left = mesh.find_face(w, after, v);
        NOMO_ASSERT(face_right >= 0);
        NOMO_ASSERT(face_left >= 0);
        const int uv_right = face_right >= 0 ? uv_at(mesh, face_right, w) : -1;
        const int uv_left = face_left >= 0 ? uv_at(mesh, face_left, w) : -1;
        if (uv_right == uv_left) return false;
      }
    }
  }

  if (_preserve_smoothing_group_boundaries) {
    auto g = [&](int f) { return f >= 0 ? mesh.face_smoothing_group(f) : INT_MIN; };
    if (!interior) {
      // INT_MIN stands for no group seen yet. A boundary vertex passes only if all its faces share
      // one smoothing group.
      int first = INT_MIN;
      for (const auto& e : entries) {
        if (e.face < 0) continue;
        if (first == INT_MIN) first = g(e.face);
        if (g(e.face) != first) return false;
      }
    } else {
      // Counts the group changes on the way round the ring. Groups 1,1,2,2 change twice and pass;
      // 1,1,2,2,3,3 change three times and fail; 1,1,1,2 fails earlier because group 2 has a
      // single face.
      int transitions = 0;
      for (int j = 0; j < n; ++j) {
        const int before = g(entries[(j + n - 1) % n].face), after = g(entries[j].face);
        if (before == after) continue;
        ++transitions;
        if (g(entries[(j + 1) % n].face) != after) return false;  // a single face between two transitions
      }
      if (transitions != 0 && transitions != 2) return false;
    }
  }

  if (_preserve_hard_edges) {
    const std::vector<int>& hard = mesh.vertex_hard_edge_neighbours(v);
    if (!hard.empty()) {
      if (!interior || hard.size() != 2) return false;
      const int d = hard[1] - hard[0];
      // The entries are used as ring positions in ascending order. Each side between the two hard
      // edges needs at least 2 steps: with n = 5, positions 0 and 2 leave 2 and 3 and pass, while
      // 1 and 2 leave 1 and fail.
      if (d < 2 || n - d < 2) return false;
    }
  }
  return true;
}

// Stores the operation, lists it under each vertex it touches and, for a removal, changes the
// mesh. For an addition the mesh is left as it is and the caller has to insert the vertex.
void MeshDecimationMapping::apply_operation(MeshTopology& mesh, Operation operation) {
  _operations.push_back(std::move(operation));
  const int m = static_cast<int>(_operations.size()) - 1;
  const Operation& op = _operations.back();
  const bool removal = op.remapping.operation_is_remove();
  if (op.remapping.operation_is_add()) {
    // Both per-vertex tables must grow before the recording below, which skips indices beyond the
    // end of _vertex_operations and would otherwise lose the entry of the new vertex.
    _dst_vertex_index_to_original_index.push_back(static_cast<int>(_dst_vertex_index_to_original_index.size()));
    _vertex_operations.emplace_back();
  }
  auto record = [&](int w) {
    if (w < 0 || w >= static_cast<int>(_vertex_operations.size())) return;
    auto& list = _vertex_operations[w];
    // Lists stay in ascending order without repeats, since m is the highest number so far. read()
    // rebuilds them by the same rule and compares.
    if (list.empty() || list.back() != m) list.push_back(m);
  };
  for (int w : op.neighbours) record(w);
  record(op.vertex);
  _result_index.add(op, m, static_cast<int>(_vertex_operations.size()));
  if (!removal) return;

  const int v = op.vertex;
  const int n = static_cast<int>(op.neighbours.size());
  const bool interior = op.remapping.removal_is_interior();
  bool on_seam = false;
  int p = -1, q = -1;
  if (!interior && _preserve_feature_edges && find_feature_edges(v, op.neighbours, p, q)) {
    on_seam = true;
    const int a = op.neighbours[p], b = op.neighbours[q];
    _feature_edges[{std::min(a, b), std::max(a, b)}] = true;
  }

  const int num_dst = op.remapping.num_dst_triangles();
  TriangleList triangles(static_cast<std::size_t>(num_dst));
  for (int t = 0; t < num_dst; ++t) {
    const auto local = op.remapping.get_dst_triangle(t);
    for (int i = 0; i < 3; ++i) triangles[t][i] = op.global_index(local[i]);
  }

  // Everything the new triangles inherit is collected before remove_vertex, because it is looked
  // up in the old faces around v. -1 stays where no source corner is found.
  std::vector<std::array<int, 3>> normal_indices, uv_indices;
  if (mesh.num_uvs() > 0 || mesh.num_normals() > 0) {
    normal_indices.assign(static_cast<std::size_t>(num_dst), {-1, -1, -1});
    uv_indices.assign(static_cast<std::size_t>(num_dst), {-1, -1, -1});
    for (int t = 0; t < num_dst; ++t) {
      int src_triangles[3], src_corners[3];
      op.remapping.find_src_corners(t, on_seam, p, q, src_triangles, src_corners);
      for (int i = 0; i < 3; ++i) {
        if (src_triangles[i] < 0 || src_triangles[i] >= op.remapping.num_src_triangles()) continue;
        const auto src = op.remapping.get_src_triangle(src_triangles[i]);
        int mv[3];
        for (int k = 0; k < 3; ++k) mv[k] = op.global_index(src[k]);
        // A source triangle carries local numbers, so its mesh face is found by its global
        // vertices. That face may start at another corner, hence the separate corner search.
        const int face = mesh.find_face(mv[0], mv[1], mv[2]);
        NOMO_ASSERT(face >= 0);
        if (face < 0 || src_corners[i] < 0 || src_corners[i] > 2) continue;
        const int corner = corner_of(mesh, face, mv[src_corners[i]]);
        if (corner < 0) {
          Message::assert_condition(false, "false", "mesh_topology", __LINE__);
          continue;
        }
        normal_indices[t][i] = mesh.face_normal_index(face, corner);
        uv_indices[t][i] = mesh.face_uv_index(face, corner);
      }
    }
  }

  std::vector<int> smoothing, groups, objects;
  auto attributes = [&](std::vector<int>& out, auto getter) {
    out.resize(static_cast<std::size_t>(num_dst));
    for (int t = 0; t < num_dst; ++t)
      out[t] = new_face_attribute(mesh, v, interior, n, op.remapping.get_dst_triangle(t), getter);
  };
  if (mesh.has_face_smoothing_groups())
    attributes(smoothing, [&](int f) { return mesh.face_smoothing_group(f); });
  if (mesh.has_face_groups()) attributes(groups, [&](int f) { return mesh.face_group(f); });
  if (mesh.has_face_objects()) attributes(objects, [&](int f) { return mesh.face_object(f); });

  // An attribute list is empty when the mesh lacks that attribute or no triangle is added, and is
  // then passed as null.
  mesh.remove_vertex(v, triangles, normal_indices, uv_indices, smoothing.empty() ? nullptr : smoothing.data(),
                     groups.empty() ? nullptr : groups.data(), objects.empty() ? nullptr : objects.data());
}

// Renumbers the vertices once all operations are applied: surviving source vertices move up in
// their old order and added ones follow. With 5 source vertices, 1 and 3 removed and one added,
// the table becomes 0, 2, 4, 5.
void MeshDecimationMapping::finish() {
  const int V = _mesh ? _mesh->num_vertices() : 0;
  _dst_vertex_index_to_original_index.assign(static_cast<std::size_t>(V), 0);
  int num_vertices_removed = 0, num_added = 0;
  for (const Operation& op : _operations) {
    if (op.remapping.operation_is_remove()) {
      if (op.vertex < 0 || op.vertex >= V) continue;
      NOMO_ASSERT(_dst_vertex_index_to_original_index[op.vertex] == 0);
      if (_dst_vertex_index_to_original_index[op.vertex] == 0) ++num_vertices_removed;
      _dst_vertex_index_to_original_index[op.vertex] = -1;
    } else if (op.remapping.operation_is_add()) {
      ++num_added;
    }
  }
  int new_index = 0;
  for (int k = 0; k < V; ++k)
    if (_dst_vertex_index_to_original_index[k] == 0) _dst_vertex_index_to_original_index[new_index++] = k;
  const int original_num_vertices = V;
  NOMO_ASSERT(new_index == original_num_vertices - num_vertices_removed);
  _dst_vertex_index_to_original_index.resize(static_cast<std::size_t>(new_index + num_added));
  for (int a = 0; a < num_added; ++a) _dst_vertex_index_to_original_index[new_index + a] = V + a;
  build_original_to_dst();
}

// Inverts the table for lookups by original index; removed vertices keep -1. For the example in
// finish() it gives 0, -1, 1, -1, 2, 3.
void MeshDecimationMapping::build_original_to_dst() {
  _original_to_dst.assign(_vertex_operations.size(), -1);
  for (int d = 0; d < static_cast<int>(_dst_vertex_index_to_original_index.size()); ++d) {
    const int o = _dst_vertex_index_to_original_index[d];
    if (o >= 0 && o < static_cast<int>(_original_to_dst.size())) _original_to_dst[o] = d;
  }
}

// ------------------------------------------------------------------ stored form

bool MeshDecimationMapping::write(std::FILE* file) const {
  static_assert(sizeof(int) == 4, "stored form needs 32-bit ints");
  const std::uint32_t magic = kMappingMagic;
  if (!put(file, &magic, 4) || !put_i32(file, kMappingVersion)) return false;
  if (!put_list(file, _dst_vertex_index_to_original_index)) return false;
  if (!put_i32(file, static_cast<std::int32_t>(_vertex_operations.size()))) return false;
  for (const auto& list : _vertex_operations)
    if (!put_list(file, list)) return false;
  if (!put_i32(file, static_cast<std::int32_t>(_operations.size()))) return false;
  for (const Operation& op : _operations) {
    if (!put_i32(file, op.vertex) || !put_list(file, op.neighbours)) return false;
    if (!op.remapping.write(file)) return false;
  }
  return true;
}

bool MeshDecimationMapping::read(std::FILE* file) {
  // init() must have run with the source mesh, because the record is checked against its vertex
  // count. Everything is read into locals, so a false result leaves the mapping unchanged, though
  // the file position has moved.
  if (_mesh == nullptr || file == nullptr) return false;
  BoundedReader in(file);
  std::int32_t magic_bits = 0, version = 0;
  if (!in.i32(magic_bits) || !in.i32(version)) return false;
  if (static_cast<std::uint32_t>(magic_bits) != kMappingMagic || version != kMappingVersion) return false;

  std::vector<int> renumbering;
  if (!in.list(renumbering)) return false;
  std::int32_t num_lists = 0;
  // Each list takes at least the 4 bytes of its own count, which bounds the number of lists by the
  // rest of the file.
  if (!in.count(num_lists, 4)) return false;
  const int V = _mesh->num_vertices();
  if (num_lists < V) return false;
  std::vector<std::vector<int>> lists(static_cast<std::size_t>(num_lists));
  for (auto& list : lists)
    if (!in.list(list)) return false;
  std::int32_t num_operations = 0;
  // An operation takes at least 4 (vertex) + 4 (count) + 25 (empty remap) bytes.
  if (!in.count(num_operations, 33)) return false;
  std::vector<Operation> operations(static_cast<std::size_t>(num_operations));
  for (Operation& op : operations) {
    std::int32_t vertex;
    if (!in.i32(vertex) || !in.list(op.neighbours) || !op.remapping.read(file)) return false;
    op.vertex = vertex;
  }

  // Every index must fit and the record must be the one finish() leaves.
  int num_added = 0;
  std::vector<std::vector<int>> expected(static_cast<std::size_t>(num_lists));
  std::vector<char> removed(static_cast<std::size_t>(V), 0);
  for (int m = 0; m < num_operations; ++m) {
    const Operation& op = operations[m];
    const bool removal = op.remapping.operation_is_remove();
    if (!removal && !op.remapping.operation_is_add()) return false;
    if (static_cast<int>(op.neighbours.size()) != op.remapping.num_neighbours()) return false;
    if (removal) {
      // Only source vertices can be removed, and each of them once.
      if (op.vertex < 0 || op.vertex >= V || removed[op.vertex]) return false;
      removed[op.vertex] = 1;
    } else {
      // Added vertices must be numbered V, V+1 and so on in the order of their operations, since
      // finish() assigns their final places by that count.
      if (op.vertex != V + num_added) return false;
      ++num_added;
    }
    for (int w : op.neighbours) {
      if (w < 0 || w >= num_lists || w == op.vertex) return false;
      if (expected[w].empty() || expected[w].back() != m) expected[w].push_back(m);
    }
    if (op.vertex >= num_lists) return false;
    // No check for a repeat is needed here: the loop above has refused the vertex as its own
    // neighbour, so m cannot be in its list yet.
    expected[op.vertex].push_back(m);
  }
  // The lists and the renumbering follow entirely from the operations, so a record where they
  // disagree is damaged and is refused.
  if (num_lists != V + num_added || expected != lists) return false;
  std::vector<int> expected_renumbering;
  for (int k = 0; k < V; ++k)
    if (!removed[k]) expected_renumbering.push_back(k);
  for (int a = 0; a < num_added; ++a) expected_renumbering.push_back(V + a);
  if (expected_renumbering != renumbering) return false;

  // All checks have passed, and from here on nothing fails, so the members are replaced together.
  _operations = std::move(operations);
  _vertex_operations = std::move(lists);
  _dst_vertex_index_to_original_index = std::move(renumbering);
  build_original_to_dst();
  _result_index.clear();
  // The operations go in by rising number, which the chains of the index rely on.
  for (int m = 0; m < num_operations; ++m) _result_index.add(_operations[m], m, num_lists);
  return true;
}

}  // namespace Nomo
