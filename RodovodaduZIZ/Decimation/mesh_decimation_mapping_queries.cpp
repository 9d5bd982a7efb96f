// mesh_decimation_mapping_queries: carrying surface positions, points and
// per-face values between the source mesh and the decimated mesh through a
// finished MeshDecimationMapping.
//
// A position visits only the operations listed for its current vertices,
// in increasing order forwards and decreasing order backwards; a position
// is carried together with its vertex triple (1, 2 or 3 vertices), which is
// what identifies a triangle while the meshes between operations do not
// exist. transfer_face_values runs an OpenMP loop over decimated faces.
#include <algorithm>
#include <climits>
#include <cmath>

#include "Geometry/geom_utils.h"
#include "Programming/message.h"
#include "mesh_decimation_mapping.h"

namespace Nomo {

using TI = TriangleInterpolant;

namespace {

// The number of entries of a vertex triple that are in use for a position. Zero for any other
// kind, so the loops over a position's vertices simply do nothing for an invalid one.
int vertex_count_of(const TI& pos) {
  switch (pos.type()) {
    case TI::TRIANGLE:
      return 3;
    case TI::EDGE:
      return 2;
    case TI::VERTEX:
      return 1;
    default:
      return 0;
  }
}

// Vertex, edge or triangle position of `mesh` as its vertices; false when
// an index does not fit the mesh.
bool vertices_of(const MeshTopology& mesh, const TI& pos, int out[3]) {
  const int nv = mesh.num_vertices();
  switch (pos.type()) {
    case TI::TRIANGLE:
      // Face corners are known only to the mesh, so the face index is checked before its corners
      // are read. For a face with more than three corners the triple holds the first three.
      if (pos.face() >= mesh.num_faces() || mesh.face_size(pos.face()) < 3) return false;
      for (int i = 0; i < 3; ++i) out[i] = mesh.face_vertex_index(pos.face(), i);
      return true;
    case TI::EDGE:
      out[0] = pos.edge_v0();
      out[1] = pos.edge_v1();
      // Testing the second end alone covers both when the ends are stored in increasing order.
      return out[1] < nv;
    case TI::VERTEX:
      out[0] = pos.vertex();
      return out[0] < nv;
    default:
      return false;
  }
}

// A triangle position described by (c0, c1, c2) as a position on the face
// of `mesh` holding those vertices, in the face's own corner order.
TI locate_triangle(const MeshTopology& mesh, const TI& pos, const int c[3]) {
  // The face index inside `pos` is ignored: after passing through operations it is only a local
  // triangle number. The vertex triple alone finds the face.
  const int face = mesh.find_face(c[0], c[1], c[2]);
  NOMO_ASSERT(face >= 0);
  if (face < 0) return TI::invalid();
  const int d0 = mesh.face_vertex_index(face, 0), d1 = mesh.face_vertex_index(face, 1),
            d2 = mesh.face_vertex_index(face, 2);
  double u = pos.face_u(), v = pos.face_v();
  // u is the weight of the second corner and v that of the third, so they change when the face
  // lists its corners in another order. With c = (5, 7, 9), u = 0.2, v = 0.3 the weights are 0.5,
  // 0.2, 0.3; on a face stored as (7, 9, 5) this becomes u = 0.3, v = 0.5.
  if (d0 != c[0] || d1 != c[1] || d2 != c[2]) reorder_barycentric(c[0], c[1], c[2], u, v, d0, d1, d2, u, v);
  return TI(face, u, v);
}

}  // namespace

// Replays the operations forwards on one position, then renumbers the result. Without a bound
// mesh, or for a position that does not fit it, the input comes back unchanged; a failed
// conversion or lookup gives an invalid position.
TI MeshDecimationMapping::map_to_decimated(const MeshTopology& decimated_mesh, const TI& src_pos) const {
  NOMO_ASSERT(src_pos.is_valid());
  if (!src_pos.is_valid() || _mesh == nullptr) return src_pos;
  int verts[3] = {-1, -1, -1};
  if (!vertices_of(*_mesh, src_pos, verts)) {
    NOMO_ASSERT(false);
    return src_pos;
  }
  TI pos = src_pos;
  const int num_lists = static_cast<int>(_vertex_operations.size());
  const int num_ops = num_operations();
  int current_operation_index = -1;
  for (;;) {
    // INT_MAX cannot be an operation index: nothing left to visit.
    int next_index = INT_MAX;
    const int count = vertex_count_of(pos);
    for (int i = 0; i < count; ++i) {
      if (verts[i] < 0 || verts[i] >= num_lists) continue;
      const auto& list = _vertex_operations[verts[i]];
      // The lists must be in increasing order. upper_bound skips the operation just visited: with
      // list 2, 5, 9 and current 5 the next is 9.
      const auto it = std::upper_bound(list.begin(), list.end(), current_operation_index);
      // The smallest index over all vertices comes first, because a later operation's ring refers
      // to the surface the earlier ones left behind.
      if (it != list.end()) next_index = std::min(next_index, *it);
    }
    NOMO_ASSERT(next_index > current_operation_index);
    if (next_index >= num_ops) break;
    const Operation& op = _operations[next_index];
    TI current_pos_renumbered;
    if (op.convert_to_renumbered_src_pos(pos, verts, current_pos_renumbered)) {
      NOMO_ASSERT(current_pos_renumbered.is_valid());
      const TI remapped = op.remapping.convert_to_dst(current_pos_renumbered);
      NOMO_ASSERT(remapped.is_valid());
      if (!remapped.is_valid()) return TI::invalid();
      // Rewrites `verts` along with `pos`, so the next round searches the lists of the new
      // vertices. The face offset is 0 because no mesh exists between operations; the triangle
      // index means nothing until locate_triangle.
      pos = op.convert_from_renumbered_dst_pos(remapped, 0, verts);
      if (!pos.is_valid()) return pos;
    }
    // Advances even when the operation did not touch the position; otherwise the same operation
    // would be found again without end.
    current_operation_index = next_index;
  }

  const int count = vertex_count_of(pos);
  int d[3] = {-1, -1, -1};
  for (int i = 0; i < count; ++i) {
    int dst_vertex_index = -1;
    // The inverse table is used only when it has an entry for every vertex list; otherwise the
    // renumbering is searched linearly, with the same result but more slowly.
    if (_original_to_dst.size() == _vertex_operations.size()) {
      if (verts[i] >= 0 && verts[i] < static_cast<int>(_original_to_dst.size())) dst_vertex_index = _original_to_dst[verts[i]];
    } else {
      const auto& table = _dst_vertex_index_to_original_index;
      const auto it = std::find(table.begin(), table.end(), verts[i]);
      if (it != table.end()) dst_vertex_index = static_cast<int>(it - table.begin());
    }
    NOMO_ASSERT(dst_vertex_index >= 0);
    // A position still resting on a vertex that has no decimated index cannot be expressed in the
    // decimated mesh.
    if (dst_vertex_index < 0) return TI::invalid();
    d[i] = dst_vertex_index;
  }
  switch (pos.type()) {
    case TI::VERTEX:
      return TI::vertex_position(d[0]);
    case TI::EDGE:
      return TI::make_edge(d[0], d[1], pos.edge_alpha());
    case TI::TRIANGLE:
      return locate_triangle(decimated_mesh, pos, d);
    default:
      NOMO_ASSERT(false);
      return pos;
  }
}

// Each position is mapped independently and output[i] belongs to positions[i]. `positions` must
// not point into `output`, since the resize may move its storage. A negative count gives an empty
// output.
void MeshDecimationMapping::map_points_to_decimated(const MeshTopology& decimated_mesh, int count,
                                                    const TI* positions, std::vector<TI>& output) const {
  output.resize(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) output[i] = map_to_decimated(decimated_mesh, positions[i]);
}

int MeshDecimationMapping::previous_operation_of_vertices(const TI& pos, const int verts[3], int before) const {
  const int num_lists = static_cast<int>(_vertex_operations.size());
  int previous = -1;
  const int count = vertex_count_of(pos);
  for (int i = 0; i < count; ++i) {
    if (verts[i] < 0 || verts[i] >= num_lists) continue;
    const auto& list = _vertex_operations[verts[i]];
    // lower_bound makes `before` exclusive: with list 2, 5, 9 and before = 9 the entry in front is
    // 5, and with before = 2 there is none. The maximum over the vertices is taken because
    // operations are undone newest first.
    const auto it = std::lower_bound(list.begin(), list.end(), before);
    if (it != list.begin()) previous = std::max(previous, *(it - 1));
  }
  return previous;
}

// The one the visit of every operation of its vertices would convert
// through next.
int MeshDecimationMapping::previous_operation(const TI& pos, const int verts[3], int before, int& kept) const {
  kept = 0;
  if (_result_index.usable()) {
    switch (pos.type()) {
      case TI::TRIANGLE: {
        int v[3] = {verts[0], verts[1], verts[2]};
        // Three compare-and-swaps sort the triple, as the index is keyed by sorted vertices: (9,
        // 4, 7) becomes (4, 9, 7), then (4, 7, 9).
        if (v[0] > v[1]) std::swap(v[0], v[1]);
        if (v[1] > v[2]) std::swap(v[1], v[2]);
        if (v[0] > v[1]) std::swap(v[0], v[1]);
        // The shift drops the two flag bits and leaves -1 as -1. A triple with a repeated vertex
        // is not looked up here but falls through to the per-vertex lists.
        if (v[0] != v[1] && v[1] != v[2]) return _result_index.latest_before(v[0], v[1], v[2], before) >> 2;
        break;
      }
      case TI::EDGE:
        // The kept flags speak about the fraction along the edge from its lower to its higher
        // vertex, so the shortcut needs `verts` to match the ends of `pos` in that order.
        if (verts[0] == pos.edge_v0() && verts[1] == pos.edge_v1() && verts[0] < verts[1]) {
          const int step = _result_index.latest_before(verts[0], verts[1], -1, before);
          if (step < 0) return -1;
          // For example, step 23 is operation 5 with flags 3, which is kKeptReversed.
          kept = step & 3;
          return step >> 2;
        }
        break;
      case TI::VERTEX: {
        // Every operation but the addition of the vertex leaves it as it is.
        if (verts[0] != pos.vertex()) break;
        return _result_index.addition_before(verts[0], before);
      }
      default:
        break;
    }
  }
  return previous_operation_of_vertices(pos, verts, before);
}

// Undoes operations from first_operation - 1 downwards; `verts` is working storage and is
// overwritten. Each round strictly lowers the operation index, which is what ends the loop.
TI MeshDecimationMapping::carry_to_original(TI pos, int verts[3], int first_operation) const {
  int current_operation_index = std::min(first_operation, num_operations());
  for (;;) {
    // Should the walk end here, locate_triangle reads this ring of the source.
    if (pos.is_triangle() && verts[0] >= 0 && verts[0] < _mesh->num_vertices())
      __builtin_prefetch(&_mesh->vertex_neighbours(verts[0]));
    int kept = 0;
    const int next_index = previous_operation(pos, verts, current_operation_index, kept);
    NOMO_ASSERT(next_index < current_operation_index);
    if (next_index < 0) break;
    // The reversed form is computed as 1 - (1 - x) rather than x because rounding can make them
    // differ: x = 1e-17 gives 0. This keeps the shortcut's result equal to that of the full
    // conversion.
    if (kept != 0 && pos.is_valid()) {
      // The conversion would rebuild the edge position with the same ends:
      // done here without reading the operation.
      const double alpha = kept == ResultIndex::kKeptReversed ? 1.0 - (1.0 - pos.edge_alpha()) : pos.edge_alpha();
      pos = TI::from_fields(pos.edge_v0(), pos.edge_v1(), alpha, -1.0);
      current_operation_index = next_index;
      continue;
    }
    const Operation& op = _operations[next_index];
    __builtin_prefetch(op.neighbours.data());
    op.remapping.prefetch();
    TI current_pos_renumbered;
    // A walk over the per-vertex lists can meet operations that do not touch the position; these
    // leave it as it is and only lower the index.
    if (op.convert_to_renumbered_dst_pos(pos, verts, current_pos_renumbered)) {
      NOMO_ASSERT(current_pos_renumbered.is_valid());
      const TI remapped = op.remapping.convert_to_src(current_pos_renumbered);
      NOMO_ASSERT(remapped.is_valid());
      if (!remapped.is_valid()) return TI::invalid();
      pos = op.convert_from_renumbered_src_pos(remapped, verts);
      if (!pos.is_valid()) return pos;
    }
    current_operation_index = next_index;
  }
  // With the operations undone, edge and vertex positions are already in source numbering. A
  // triangle still carries a local index and needs its real source face.
  if (pos.is_triangle()) return locate_triangle(*_mesh, pos, verts);
  return pos;
}

// Translates a decimated position to original numbering and undoes every operation. Unlike
// map_to_decimated, it returns an invalid position, not the input, when it cannot start.
TI MeshDecimationMapping::map_to_original(const MeshTopology& decimated_mesh, const TI& mesh_pos) const {
  NOMO_ASSERT(mesh_pos.is_valid());
  if (!mesh_pos.is_valid() || _mesh == nullptr) return TI::invalid();
  int verts[3] = {-1, -1, -1};
  if (!vertices_of(decimated_mesh, mesh_pos, verts)) {
    NOMO_ASSERT(false);
    return TI::invalid();
  }
  const int count = vertex_count_of(mesh_pos);
  const auto& table = _dst_vertex_index_to_original_index;
  for (int i = 0; i < count; ++i) {
    if (verts[i] < 0 || verts[i] >= static_cast<int>(table.size())) {
      NOMO_ASSERT(false);
      return TI::invalid();
    }
    verts[i] = table[verts[i]];
  }
  TI pos;
  switch (mesh_pos.type()) {
    case TI::VERTEX:
      pos = TI::vertex_position(verts[0]);
      break;
    case TI::EDGE:
      pos = TI::make_edge(verts[0], verts[1], mesh_pos.edge_alpha());
      // make_edge may store the ends in another order than given, as renumbering need not keep 3 <
      // 8 in order. Reading them back keeps `verts` in step with `pos`, which previous_operation
      // checks before using the index.
      verts[0] = pos.edge_v0();
      verts[1] = pos.edge_v1();
      break;
    default:
      // The face index is still the decimated one here; only u, v and the renumbered triple matter
      // from now on.
      pos = mesh_pos;
      break;
  }
  return carry_to_original(pos, verts, num_operations());
}

// Snaps the point to the decimated surface, carries that position back and evaluates it on the
// source mesh. Either step failing yields the origin.
GePoint3<float> MeshDecimationMapping::map_point(const MeshTopology& decimated_mesh, const GePoint3<float>& point) const {
  const TI pos = TI::snap_to_surface(decimated_mesh, point, 1e-4);
  if (!pos.is_valid()) {
    NOMO_ASSERT(false);
    return GePoint3<float>(0.0f, 0.0f, 0.0f);
  }
  const TI original = map_to_original(decimated_mesh, pos);
  if (!original.is_valid()) {
    NOMO_ASSERT(false);
    return GePoint3<float>(0.0f, 0.0f, 0.0f);
  }
  return original.get_position(*_mesh);
}

// Averages the source values under each decimated face by sampling it in rows parallel to the edge
// v0-v2 and carrying every sample to the source. `values` is indexed by source face, the result by
// decimated face; a face without a usable sample keeps (1, 1).
std::vector<std::array<float, 2>> MeshDecimationMapping::transfer_face_values(
    const MeshTopology& M, const std::vector<std::array<float, 2>>& values) const {
  const int num_faces = M.num_faces();
  std::vector<std::array<float, 2>> result(static_cast<std::size_t>(std::max(num_faces, 0)), {1.0f, 1.0f});
  if (_mesh == nullptr || num_faces <= 0) return result;
  const double s = 0.2 * M.average_edge_length();
  const int num_values = static_cast<int>(values.size());
  const MeshTopology& source = *_mesh;

  // The source face a mapped sample lies on; -1 when none.
  auto source_face = [&](const TI& pos) -> int {
    switch (pos.type()) {
      case TI::TRIANGLE:
        return pos.face();
      case TI::EDGE: {
        const int a = pos.edge_v0(), b = pos.edge_v1();
        if (a < 0 || a >= source.num_vertices()) return -1;
        const auto& ring = source.vertex_neighbours(a);
        for (int k = 0; k < static_cast<int>(ring.size()); ++k) {
          if (ring[k].vertex != b) continue;
          // A ring entry holds the face on one side of the edge. On a border that side may be
          // empty, and the previous entry then gives the face on the other side. For an inner edge
          // just one of its two faces is used.
          if (ring[k].face >= 0) return ring[k].face;
          const int before = source.ring_prev(a, k);
          return before >= 0 ? ring[before].face : -1;
        }
        return -1;
      }
      case TI::VERTEX: {
        if (pos.vertex() >= source.num_vertices()) return -1;
        for (const auto& e : source.vertex_neighbours(pos.vertex()))
          if (e.face >= 0) return e.face;
        return -1;
      }
      default:
        NOMO_ASSERT(false);
        return -1;
    }
  };

#pragma omp parallel for schedule(static)
  // An iteration writes only result[F] and otherwise reads shared data, so the loop needs no
  // locking as long as the mapping and both meshes stay unchanged.
  for (int F = 0; F < num_faces; ++F) {
    if (M.face_size(F) < 3) continue;
    const int v0 = M.face_vertex_index(F, 0), v1 = M.face_vertex_index(F, 1), v2 = M.face_vertex_index(F, 2);
    const GePoint3<float>& P0 = M.vertex(v0);
    const GePoint3<float>& P1 = M.vertex(v1);
    const GePoint3<float>& P2 = M.vertex(v2);
    const double b = (P2 - P0).length();
    GeVector3<float> direction = P2 - P0;
    direction.normalize();
    // The height of the triangle over its base v0-v2, whose length is b; it sets the number of
    // rows.
    const double h = GeomUtils::point_line_distance(P1, P0, direction);
    // With s = 0.2, h = 0.6 and b = 1 there are R = 3 steps, and the rows have N_i = 5, 3, 2 and
    // 0, so 6 + 4 + 3 + 1 = 14 samples. At least one step is kept, so i / R is defined even for a
    // flat face or s = 0.
    const int R = std::max(1, static_cast<int>(std::lround(s > 0.0 ? h / s : 0.0)));
    double sum0 = 0.0, sum1 = 0.0;
    int c = 0;
    for (int i = 0; i <= R; ++i) {
      const double u_i = static_cast<double>(i) / R;
      const int N_i = i == R ? 0 : std::max(1, static_cast<int>(std::lround(s > 0.0 ? (1.0 - u_i) * b / s : 0.0)));
      for (int k = 0; k <= N_i; ++k) {
        TI sample;
        // Samples on the outline are built as vertex or edge positions, not as triangle positions
        // with a zero weight, so they travel through the operations as what they are. Taking the
        // last row first also avoids dividing by its N_i of 0.
        if (i == R) {
          sample = TI::vertex_position(v1);
        } else if (i == 0) {
          if (k == 0)
            sample = TI::vertex_position(v0);
          else if (k == N_i)
            sample = TI::vertex_position(v2);
          else
            sample = TI::make_edge(v0, v2, static_cast<double>(k) / N_i);
        } else if (k == 0) {
          sample = TI::make_edge(v0, v1, u_i);
        } else if (k == N_i) {
          // The fraction runs from v1 to v2, so a row at height u_i, where v1 weighs u_i, meets
          // this edge at 1 - u_i.
          sample = TI::make_edge(v1, v2, 1.0 - u_i);
        } else {
          sample = TI(F, u_i, k * (1.0 - u_i) / N_i);
        }
        const int f = source_face(map_to_original(M, sample));
        // Samples without a source face, or whose face has no value, are left out of both the sums
        // and the count, so they do not pull the average down.
        if (f < 0 || f >= num_values) continue;
        sum0 += values[f][0];
        sum1 += values[f][1];
        ++c;
      }
    }
    // Every sample counts equally, so a source face hit more often weighs more: three samples of 1
    // and one of 0 give 0.75.
    if (c > 0) result[F] = {static_cast<float>(sum0 / c), static_cast<float>(sum1 / c)};
  }
  return result;
}

}  // namespace Nomo
