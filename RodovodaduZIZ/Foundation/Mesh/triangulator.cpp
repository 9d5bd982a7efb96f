/*
 * Cuts a polygonal face into triangles while trying not to reuse edges that already exist
 * elsewhere. triangulate_face drops consecutive duplicate vertices, splits the loop where it
 * touches itself, triangulates the pieces and maps the results back to corner positions in the
 * face. add_triangle_edges then records the edges used, so that passing the same set to later
 * calls steers them away from those edges. The triangulator's buffers are shared scratch space
 * that each call overwrites.
 */
#include "triangulator.h"

#include "Programming/message.h"
#include "mesh_topology.h"

namespace Nomo {

namespace {

constexpr int INVALID_INDEX = -1;
constexpr double kMinAngleTolerance = 0.0001;
// An empty set switches the edge test off, which gives the unconstrained second attempt in
// triangulate_face.
const EdgeSet kNoEdges;

}  // namespace

template <bool EXTRA_INDIRECTION>
PolygonSplitter<EXTRA_INDIRECTION>::PolygonSplitter(int n, const int* ids, const std::vector<int>& face_indices)
    : _count(EXTRA_INDIRECTION ? static_cast<int>(face_indices.size()) : n), _ids(ids), _face_indices(face_indices) {
  // The direct form works on positions 0 to n - 1 and takes an empty list; the indirect form works
  // on the listed positions and needs at least one.
  Message::assert_condition(face_indices.empty() == !EXTRA_INDIRECTION, "face_indices.empty() == ! EXTRA_INDIRECTION", __FILE__, __LINE__);
}

template <bool EXTRA_INDIRECTION>
bool PolygonSplitter<EXTRA_INDIRECTION>::find_split(std::vector<int>& partners, int& first_index,
                                                    int& second_index) const {
  first_index = second_index = INVALID_INDEX;
  const int c = _count;
  if (c - 1 <= 0) return false;
  if (static_cast<int>(partners.size()) < c) partners.resize(static_cast<std::size_t>(c));
  auto prev = [c](int i) { return i == 0 ? c - 1 : i - 1; };
  auto next = [c](int i) { return i == c - 1 ? 0 : i + 1; };
  bool any = false;
  // The buffer only grows and is reused, so entries left from an earlier, larger polygon have to
  // be cleared.
  for (int i = 0; i < c; ++i) partners[i] = -1;
  for (int i = 0; i + 1 < c; ++i) {
    const int pi = prev(i), ni = next(i);
    for (int d = i + 1; d < c; ++d) {
      if (id(d) != id(i)) continue;
      const int pd = prev(d), nd = next(d);
      // A repeated vertex is a place to split only if its two occurrences have no neighbour in
      // common; otherwise the loop runs along the same edge twice there. The test also rules out
      // occurrences fewer than three steps apart either way round, so both pieces get at least
      // three positions.
      const bool disjoint = id(pi) != id(pd) && id(pi) != id(nd) && id(ni) != id(pd) && id(ni) != id(nd);
      if (!disjoint) continue;
      partners[i] = d;
      any = true;
      break;
    }
  }
  if (!any) return false;
  int f = -1, s = -1;
  // Keeps the latest pair opened until its second end is reached, so no other recorded pair starts
  // between the two. With partners[0] = 5 and partners[2] = 4, the scan picks (2, 4).
  for (int j = 0; j < c; ++j) {
    if (j == s) {
      first_index = f;
      second_index = s;
      break;
    }
    if (partners[j] >= 0) {
      f = j;
      s = partners[j];
    }
  }
  Message::assert_condition(first_index != INVALID_INDEX, "first_index != INVALID_INDEX", __FILE__, __LINE__);
  Message::assert_condition(second_index != INVALID_INDEX, "second_index != INVALID_INDEX", __FILE__, __LINE__);
  return first_index != INVALID_INDEX && second_index != INVALID_INDEX;
}

template <bool EXTRA_INDIRECTION>
bool PolygonSplitter<EXTRA_INDIRECTION>::split(std::vector<int>& partners,
                                               std::vector<std::vector<int>>& pieces) const {
  pieces.clear();
  int f, s;
  if (!find_split(partners, f, s)) return false;
  const int c = _count;
  auto position = [&](int i) { return EXTRA_INDIRECTION ? _face_indices[i] : i; };
  std::vector<int> a, b;
  // The repeated vertex starts both pieces, once from each occurrence. For c = 6, f = 1 and s = 4,
  // the pieces are 1, 2, 3 and 4, 5, 0.
  for (int i = f; i < s; ++i) a.push_back(position(i));
  for (int k = 0; k < c - s + f; ++k) b.push_back(position((s + k) % c));
  pieces.push_back(std::move(a));
  pieces.push_back(std::move(b));
  return true;
}

// The member definitions live in this source file, so both forms are instantiated here for use
// elsewhere.
template class PolygonSplitter<false>;
template class PolygonSplitter<true>;

bool split_at_repeated_vertices(int n, const int* ids, std::vector<int>& partners,
                                std::vector<std::vector<int>>& pieces) {
  pieces.clear();
  static const std::vector<int> kNoPiece;
  PolygonSplitter<false> direct(n, ids, kNoPiece);
  if (!direct.split(partners, pieces)) {
    pieces.clear();
    return false;
  }
  std::vector<std::vector<int>> parts;
  for (std::size_t i = 0; i < pieces.size();) {
    // A copy, because pieces[i] is overwritten below and push_back may move the storage.
    const std::vector<int> piece = pieces[i];
    PolygonSplitter<true> indirect(n, ids, piece);
    if (indirect.split(partners, parts)) {
      // i stays put after a split, so the first part is tested again and the appended one later.
      // Each split shortens the pieces, which ends the loop.
      pieces[i] = std::move(parts[0]);
      pieces.push_back(std::move(parts[1]));
    } else {
      ++i;
    }
  }
  return true;
}

bool triangulate_with_edge_constraints(int n, const int* ids, const GePoint3<float>* points,
                                       AllowedEdges& allowed_edges, const EdgeSet& edges,
                                       std::array<int, 3>* output) {
  if (static_cast<int>(allowed_edges.size()) < n) allowed_edges.resize(static_cast<std::size_t>(n));
  for (auto& row : allowed_edges)
    if (static_cast<int>(row.size()) < n) row.resize(static_cast<std::size_t>(n), false);
  // Only the n by n corner is rewritten; larger rows keep old values outside it.
  for (int i = 0; i < n; ++i) {
    allowed_edges[i][i] = false;
    for (int j = i + 1; j < n; ++j) {
      // Pairs of the same vertex are barred, and so are existing edges. Edges are keyed smaller
      // index first, so ids 9 and 4 are looked up as (4, 9).
      const bool ok = ids[i] != ids[j] &&
                      (edges.empty() || edges.count({std::min(ids[i], ids[j]), std::max(ids[i], ids[j])}) == 0);
      allowed_edges[i][j] = ok;
      allowed_edges[j][i] = ok;
    }
  }
  return optimal_polygon_triangulation(n, {}, points, allowed_edges, true, kMinAngleTolerance, output);
}

void Triangulator::reserve(int n) {
  // The size of _ids stands for all the buffers, which grow together and do not shrink.
  if (static_cast<int>(_ids.size()) >= n) return;
  const std::size_t s = static_cast<std::size_t>(n);
  _ids.resize(s);
  _corners.resize(s);
  _points.resize(s);
  _piece.resize(s);
  _allowed_edges.resize(s);
  for (auto& row : _allowed_edges) row.resize(s, false);
}

int Triangulator::triangulate_face(const MeshTopology& mesh, int face, const EdgeSet& edges,
                                   std::vector<std::array<int, 3>>& triangles) {
  const std::vector<int>& F = mesh.face(face);
  const int m = static_cast<int>(F.size());
  reserve(m);
  if (static_cast<int>(triangles.size()) < m - 2) triangles.resize(static_cast<std::size_t>(m - 2));
  int n = 0;
  for (int j = 0; j < m; ++j) {
    // Position 0 is compared with the last one, so duplicates across the wrap are dropped too. For
    // F = 5, 5, 8, 9, _ids becomes 5, 8, 9 and _corners 0, 2, 3.
    if (F[j] == F[j == 0 ? m - 1 : j - 1]) continue;
    _ids[n] = F[j];
    _corners[n] = j;
    ++n;
  }
  if (n < 3) return 0;
  // Each polygon position's point (the allowed-edge matrix is indexed by position).
  auto try_both = [&](int k, const int* ids, const GePoint3<float>* points, std::array<int, 3>* out) {
    // If avoiding the existing edges fails, the second attempt allows them but still bars joining
    // a vertex to itself.
    return triangulate_with_edge_constraints(k, ids, points, _allowed_edges, edges, out) ||
           triangulate_with_edge_constraints(k, ids, points, _allowed_edges, kNoEdges, out);
  };
  std::vector<std::vector<int>> pieces;
  int count = 0;
  if (!split_at_repeated_vertices(n, _ids.data(), _piece, pieces)) {
    for (int i = 0; i < n; ++i) _points[i] = mesh.vertex(_ids[i]);
    if (n == 3) {
      triangles[0] = {0, 1, 2};
      count = 1;
    } else if (try_both(n, _ids.data(), _points.data(), triangles.data())) {
      count = n - 2;
    }
  } else {
    std::vector<int> piece_ids;
    std::vector<std::array<int, 3>> local;
    for (const std::vector<int>& piece : pieces) {
      const int k = static_cast<int>(piece.size());
      if (k < 3) continue;
      if (k == 3) {
        triangles[count++] = {piece[0], piece[1], piece[2]};
        continue;
      }
      // Kept apart from _ids, which later pieces still need.
      piece_ids.resize(static_cast<std::size_t>(k));
      for (int i = 0; i < k; ++i) {
        piece_ids[i] = _ids[piece[i]];
        _points[i] = mesh.vertex(piece_ids[i]);
      }
      local.resize(static_cast<std::size_t>(k - 2));
      // A piece that can't be triangulated adds nothing, so count may fall short of the full
      // number.
      if (!try_both(k, piece_ids.data(), _points.data(), local.data())) continue;
      for (int t = 0; t < k - 2; ++t) triangles[count++] = {piece[local[t][0]], piece[local[t][1]], piece[local[t][2]]};
    }
  }
  // Maps positions in the cleaned loop back to corners of the face: with _corners 0, 2, 3,
  // triangle (0, 1, 2) becomes (0, 2, 3). Only the first `count` entries are meaningful, as the
  // vector may be longer.
  for (int t = 0; t < count; ++t)
    for (int& p : triangles[t]) p = _corners[p];
  return count;
}

void add_triangle_edges(const MeshTopology& mesh, int face, int count, const std::vector<std::array<int, 3>>& triangles,
                        EdgeSet& edges) {
  const std::vector<int>& F = mesh.face(face);
  for (int t = 0; t < count; ++t) {
    // Triangles hold corner positions, as triangulate_face returns them, so F turns them into mesh
    // vertices. The polygon's own sides are recorded along with the diagonals.
    const int a = F[triangles[t][0]], b = F[triangles[t][1]], c = F[triangles[t][2]];
    edges.insert({std::min(a, b), std::max(a, b)});
    edges.insert({std::min(b, c), std::max(b, c)});
    edges.insert({std::min(a, c), std::max(a, c)});
  }
}

}  // namespace Nomo
