// Flattening-based expansion of a mesh mapping: free source vertices move
// towards the least-squares position of their weighted ring equations,
// measured in a flattened patch of the destination around their face.
#include "map_mesh.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>

#include "Programming/message.h"
#include "Programming/progress.h"
#include "flatten_mesh.h"

namespace Nomo {

// Working data of one expansion run: a patch for each destination face, ring weights for each
// source vertex, and the next positions. The patches depend on where the vertices are now, so
// expand_flatteners must run after positions change and before the next iteration reads them.
struct ExpansionState {
  std::vector<MeshFlattener> flatteners;
  std::vector<RingWeights> weights;
  std::vector<TriangleInterpolant> buffer;
};

namespace {

using Point2 = MeshFlattener::Point2;

// Marks a ring weight that was not found; normalised weights lie between 0 and 1 and cannot equal
// it.
constexpr double INVALID = 1.0e30;
// Smaller loops run on the calling thread: starting a team costs more.
constexpr int kExpansionParallelMinimum = 256;

// Ring index of face `face` in F, -1 when the face is not in the patch.
int ring_of_face(const MeshFlattener& F, int face) {
  // The patch lists its faces ring by ring, and the ring starts say where each ring begins. With
  // starts 0, 1, 13, place 0 is in ring 0, place 5 in ring 1 and place 13 in ring 2.
  const std::vector<int>& faces = F.faces();
  const auto it = std::find(faces.begin(), faces.end(), face);
  if (it == faces.end()) return -1;
  const int place = static_cast<int>(it - faces.begin());
  const std::vector<int>& starts = F.ring_starts();
  if (starts.size() < 2) return 0;
  return static_cast<int>(std::upper_bound(starts.begin() + 1, starts.end(), place) - (starts.begin() + 1));
}

// Farthest ring that the two-ring neighbourhoods of the bucket's vertices
// need; `missing` tells whether some needed face is outside the patch (the
// scan stops there when `stop_at_missing`).
int scan_needed_rings(const MeshFlattener& F, const std::vector<int>& bucket, const MeshTopology& src,
                      const std::vector<TriangleInterpolant>& positions, bool stop_at_missing, bool& missing) {
  int c = 0;
  missing = false;
  // Returns false only to end the scan. The ring found so far is then partial, so a caller that
  // stops early must look at missing first.
  auto check = [&](int vertex) {
    if (vertex < 0) return true;
    const int ring = ring_of_face(F, positions[vertex].face());
    if (ring < 0) {
      missing = true;
      return !stop_at_missing;
    }
    c = std::max(c, ring);
    return true;
  };
  // Two rings are needed because the step of a vertex uses its own ring equation and those of its
  // neighbours, whose rings reach one vertex further.
  for (int v : bucket)
    for (const auto& n : src.vertex_neighbours(v)) {
      if (!check(n.vertex)) return c;
      if (n.vertex < 0) continue;
      for (const auto& m : src.vertex_neighbours(n.vertex))
        if (!check(m.vertex)) return c;
    }
  return c;
}

int expand_flattener(MeshFlattener& flattener, const std::vector<int>& bucket, const MeshTopology& src,
                     const MeshTopology& dst_topo, const std::vector<TriangleInterpolant>& positions) {
  // No vertex lies on this face, so no step reads the patch and it can stay as it is.
  if (bucket.empty()) return flattener.num_rings();
  std::vector<int> poly_remap;
  bool grew = false;
  int c = 0;
  for (;;) {
    bool missing = false;
    // Grows by one ring and scans again until every needed face is inside, so the patch gets no
    // larger than the vertices require.
    c = scan_needed_rings(flattener, bucket, src, positions, true, missing);
    if (!missing) break;
    const bool can_grow = flattener.can_increase_neighbourhood(dst_topo);
    Message::assert_condition(can_grow, "flattener.can_increase_neighbourhood(dst_topo)", __FILE__, __LINE__);
    // A needed face that no ring reaches (another component) is left out.
    if (!can_grow || flattener.increase_neighbourhood(dst_topo, 1, poly_remap) == 0) {
      // Growth has ended with a face still missing, so a full scan finds the farthest ring among
      // the faces that the patch does hold.
      c = scan_needed_rings(flattener, bucket, src, positions, false, missing);
      break;
    }
    grew = true;
  }
  // Trims a patch that is larger than needed but leaves some slack, so small moves do not cause
  // constant rebuilding. With c = 1, a patch of 5 rings is rebuilt with 3, while one of 3 is kept.
  // Otherwise only a patch that grew is flattened again.
  if (c + 2 < flattener.num_rings()) {
    flattener.build(dst_topo, flattener.faces().front(), c + 2, -1);
  } else if (grew) {
    flattener.flatten(dst_topo, -1);
  }
  return flattener.num_rings();
}

// 2-D points of the ring's mapped positions; false when one lies outside F.
bool neighbour_positions_2d(const MeshFlattener& flattened, const MeshTopology& dst_topo,
                            const std::vector<TriangleInterpolant>& positions, const std::vector<int>& ring,
                            std::vector<Point2>& points) {
  points.resize(ring.size());
  for (std::size_t i = 0; i < ring.size(); ++i) {
    // A negative id in the ring, or a neighbour outside the patch, makes the whole equation
    // unusable; the caller then leaves its vertex where it is.
    if (ring[i] < 0) return false;
    const TriangleInterpolant& neigh_mapping = positions[ring[i]];
    Point2 pos_2d;
    const bool located = flattened.get_triangle_position_2d(dst_topo, neigh_mapping.face(), neigh_mapping.face_u(),
                                                            neigh_mapping.face_v(), pos_2d);
    Message::assert_condition(located,
                              "flattened.get_triangle_position_2d(dst_topo, neigh_mapping.face(), "
                              "neigh_mapping.face_u(), neigh_mapping.face_v(), pos_2d)",
                              __FILE__, __LINE__);
    if (!located) return false;
    points[i] = pos_2d;
  }
  return true;
}

// Term of a's ring equation with only `key` free: adds to G and W.
void laplacian_term_2d(int a, const Point2& p_a, const RingWeights& w_a, const std::vector<Point2>& ring_points,
                       int key, Point2& G, double& W) {
  // The equation says that a lies at the weighted mean of its ring. S gathers the part of that
  // mean that does not depend on key.
  Point2 S(0.0, 0.0);
  double target_vertex_weight = INVALID;
  for (std::size_t i = 0; i < w_a.ring.size(); ++i) {
    if (w_a.ring[i] == key)
      target_vertex_weight = w_a.weights[i];
    else
      S = S + ring_points[i] * w_a.weights[i];
  }
  // Here the residual is X - S, so its square adds 1 to W and -S to G. The ring of a must not
  // contain a itself.
  if (a == key) {
    Message::assert_condition(target_vertex_weight == INVALID, "target_vertex_weight == INVALID", __FILE__, __LINE__);
    G = G - S;
    W += 1.0;
    return;
  }
  if (target_vertex_weight == INVALID) {
    Message::assert_condition(false, "false", __FILE__, __LINE__);
    return;
  }
  // Here the residual is p_a - S - c X. Its square has c^2 |X|^2 and 2 c (S - p_a).X, which gives
  // the two sums below.
  const double c = target_vertex_weight;
  G = G + (S - p_a) * c;
  W += c * c;
}

// New position of free vertex b and its 2-D displacement.
std::pair<TriangleInterpolant, double> expansion_vertex_step(const ExpansionState& state, const MeshTopology& dst_topo,
                                                            const std::vector<TriangleInterpolant>& src_positions,
                                                            int vertex, double relaxation) {
  const TriangleInterpolant& vertex_map = src_positions[vertex];
  Message::assert_condition(!std::isnan(vertex_map.face_u()), "!isnan(vertex_map.face_u())", __FILE__, __LINE__);
  // The patch is chosen by the vertex's present face, so that face must be valid;
  // project_src_vertices checks this before the expansion starts.
  const MeshFlattener& F = state.flatteners[vertex_map.face()];
  if (!F.valid()) return {vertex_map, 0.0};

  const RingWeights& wb = state.weights[vertex];
  std::vector<Point2> ring_points, neighbour_points;
  if (!neighbour_positions_2d(F, dst_topo, src_positions, wb.ring, ring_points)) return {vertex_map, 0.0};
  Point2 G(0.0, 0.0);
  double W = 0.0;
  // The own position is not read when the vertex is also the key, so an empty point is passed for
  // it.
  laplacian_term_2d(vertex, Point2(), wb, ring_points, vertex, G, W);
  for (std::size_t i = 0; i < wb.ring.size(); ++i) {
    const int n = wb.ring[i];
    const RingWeights& wn = state.weights[n];
    // The neighbour's equation contains this vertex only if the rings list each other; otherwise
    // it has nothing to add.
    const bool found = std::find(wn.ring.begin(), wn.ring.end(), vertex) != wn.ring.end();
    Message::assert_condition(found, "found", __FILE__, __LINE__);
    if (!found) continue;
    if (!neighbour_positions_2d(F, dst_topo, src_positions, wn.ring, neighbour_points)) return {vertex_map, 0.0};
    laplacian_term_2d(n, ring_points[i], wn, neighbour_points, vertex, G, W);
  }
  Point2 current_position;
  const bool located = F.get_triangle_position_2d(dst_topo, vertex_map.face(), vertex_map.face_u(),
                                                  vertex_map.face_v(), current_position);
  Message::assert_condition(located,
                            "flattened.get_triangle_position_2d(dst_topo, src_positions[vertex].face(), "
                            "src_positions[vertex].face_u(), src_positions[vertex].face_v(), current_position)",
                            __FILE__, __LINE__);
  // Written as a negated test so that a NaN weight sum also leaves the vertex in place.
  if (!located || !(W > 0.0)) return {vertex_map, 0.0};
  // The sum W |X|^2 + 2 G.X is lowest at -G / W. An own mean of (2, 0) gives G = (-2, 0) and W =
  // 1; a neighbour at (2, 0) with S = (1, 0) and c = 0.5 adds (-0.5, 0) and 0.25. The target is
  // then 2.5 / 1.25 = 2 along x.
  const Point2 target = G * (-1.0 / W);
  const Point2 moved = current_position * (1.0 - relaxation) + target * relaxation;
  const double displacement = std::sqrt((moved - current_position).length_squared());
  int face = -1;
  double u = 0.0, v = 0.0;
  // Follows the segment through the flattened patch to find the face and coordinates of the new
  // point. If that fails the vertex stays, but the wanted displacement is still reported, so the
  // iteration does not look converged.
  if (F.find_position_along_segment(dst_topo, current_position, moved, face, u, v))
    return {TriangleInterpolant(face, u, v), displacement};
  return {vertex_map, displacement};
}

}  // namespace

RingWeights compute_ring_weights(const MeshTopology& src, int vertex) {
  RingWeights result;
  for (const auto& record : src.vertex_neighbours(vertex)) result.ring.push_back(record.vertex);
  const int k = static_cast<int>(result.ring.size());
  result.weights.assign(static_cast<std::size_t>(k), 0.0);
  if (k == 0) return result;
  const GePoint3<float>& p = src.vertex(vertex);
  double total = 0.0;
  for (int i = 0; i < k; ++i) {
    // Pairs each neighbour with the next one and closes the ring; a pair with a negative id is
    // skipped.
    const int j = (i + 1) % k;
    if (result.ring[i] < 0 || result.ring[j] < 0) continue;
    const GeVector3<float> ri = src.vertex(result.ring[i]) - p, rj = src.vertex(result.ring[j]) - p;
    const float h = ri.length(), m = rj.length();
    // The cross product is h m sin(angle), so dividing by one edge length leaves the other times
    // the sine. For perpendicular edges of length 2 and 3, A is 6 and the shares are 3 and 2: the
    // nearer neighbour gets more.
    const float A = rj.cross(ri).length();
    double add_i = 1.0, add_j = 1.0;
    // An edge of zero length has no angle, so both neighbours get an equal share instead of a
    // division by zero.
    if (h != 0.0f && m != 0.0f) {
      add_i = static_cast<double>(A / h);
      add_j = static_cast<double>(A / m);
    }
    result.weights[i] += add_i;
    result.weights[j] += add_j;
    total += add_i + add_j;
  }
  // Makes the weights sum to 1. If no pair contributed, or all edges are collinear, they stay at
  // zero.
  if (total > 0.0)
    for (double& w : result.weights) w /= total;
  return result;
}

int face_ring_distance(const MeshTopology& mesh, int f, int g) {
  if (f == g) return 1;
  const int face_size = mesh.face_size(f);
  Message::assert_condition(face_size == 3, "face_size == 3", __FILE__, __LINE__);
  // Breadth-first search over vertices: reached is the queue, and the part between begin and end
  // is the current ring. The corners of f start it, so a face that shares a vertex with f is found
  // in the first round and gives 2.
  std::vector<int> reached(mesh.face(f).begin(), mesh.face(f).end());
  std::unordered_set<int> seen(reached.begin(), reached.end());
  std::unordered_set<int> marked;
  std::size_t begin = 0;
  int e = 1;
  while (begin < reached.size()) {
    const std::size_t end = reached.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (const auto& record : mesh.vertex_neighbours(reached[i])) {
        if (record.vertex >= 0 && seen.insert(record.vertex).second) reached.push_back(record.vertex);
        const int neighbour_poly = record.face;
        // Tested before the marked check, so g is recognised the first time any reached vertex
        // touches it.
        if (neighbour_poly == g) return e + 1;
        if (neighbour_poly < 0 || !marked.insert(neighbour_poly).second) continue;
        Message::assert_condition(mesh.face_size(neighbour_poly) == 3, "mesh.face_size(neighbour_poly) == 3",
                                  __FILE__, __LINE__);
        for (int w : mesh.face(neighbour_poly))
          if (seen.insert(w).second) reached.push_back(w);
      }
    }
    ++e;
    begin = end;
  }
  // g lies in another component: one more than the last ring reached.
  return e + 1;
}

void MeshMapper::run_expansion(int iterations) {
  ExpansionState state;
  const int num_dst_faces = _dst_topo.num_faces();
  state.flatteners.resize(static_cast<std::size_t>(num_dst_faces));
  {
    std::unique_ptr<Progress> progress;
    if (num_dst_faces > 0) progress = std::make_unique<Progress>("Flattening Dst Mesh", num_dst_faces, 79);
    int done = 0;
#pragma omp parallel for schedule(static) if (num_dst_faces > kExpansionParallelMinimum)
    for (int f = 0; f < num_dst_faces; ++f) {
      // Each thread writes only its own entry, and the destination mesh is only read.
      state.flatteners[f].build(_dst_topo, f, 2, -1);
#pragma omp critical(nomo_expansion_progress)
      progress->update(++done);
    }
  }
  if (interrupted()) return;
  // The starting patches may not cover the two-ring neighbourhoods of the projected vertices, so
  // they are grown before the first iteration.
  const int r0 = expand_flatteners(state, "Initial Expansion");
  Message::print_debug("Initial max neighbourhood : %d\n", r0);
  if (interrupted()) return;
  const int nv = _src_topo.num_vertices();
  state.weights.resize(static_cast<std::size_t>(nv));
#pragma omp parallel for schedule(static) if (nv > kExpansionParallelMinimum)
  // Computed once from the source shape, which does not change, so each iteration aims at the same
  // ring proportions.
  for (int v = 0; v < nv; ++v) state.weights[v] = compute_ring_weights(_src_topo, v);
  state.buffer = _src_positions;
  if (interrupted()) return;
  for (int j = 0; j < iterations; ++j) {
    const double d = expansion_iteration(state, 0.5);
    const bool stop = d < 1e-20 || j + 1 == iterations;
    // Vertices may have moved to other faces, so the patches are fitted again before the next
    // iteration reads them.
    const int r = expand_flatteners(state, "");
    // The separation search visits every source edge and may cross much of the destination, so it
    // runs only for iterations that are reported.
    if (stop || (j + 1) % 10 == 0) {
      const auto [s, v, w] = largest_poly_separation();
      Message::print_info("Iter %6d/%d : %20.15f    : poly sep = %d (%d,%d) : max neighbourhood = %d\n", j + 1,
                          iterations, d, s, v, w, r);
    }
    if (stop) break;
    if (j % 10 == 0 && interrupted()) break;
  }
}

int MeshMapper::expand_flatteners(ExpansionState& state, const char* text) {
  const int num_src_vertices = _src_topo.num_vertices();
  const int num_dst_faces = _dst_topo.num_faces();
  Message::assert_condition(num_src_vertices == static_cast<int>(_src_positions.size()),
                            "num_src_vertices == size(src_positions)", __FILE__, __LINE__);
  Message::assert_condition(num_dst_faces == static_cast<int>(state.flatteners.size()),
                            "num_dst_faces == size(flatteners)", __FILE__, __LINE__);
  // Groups the source vertices by destination face, so each patch sees just the vertices that will
  // use it.
  std::vector<std::vector<int>> buckets(static_cast<std::size_t>(num_dst_faces));
  for (int v = 0; v < num_src_vertices; ++v) {
    const int f = _src_positions[v].face();
    if (f >= 0 && f < num_dst_faces) buckets[f].push_back(v);
  }
  std::unique_ptr<Progress> progress;
  // Null or empty text runs without a progress display, which is why the pointer is tested again
  // in the loop.
  if (text != nullptr && text[0] != '\0' && num_dst_faces > 0)
    progress = std::make_unique<Progress>(text, num_dst_faces, 79);
  int result = 0;
  int done = 0;
#pragma omp parallel for schedule(static) if (num_dst_faces > kExpansionParallelMinimum)
  for (int f = 0; f < num_dst_faces; ++f) {
    const int k = expand_flattener(state.flatteners[f], buckets[f], _src_topo, _dst_topo, _src_positions);
#pragma omp critical(nomo_expansion_progress)
    {
      if (progress) progress->update(++done);
      // The maximum is shared between threads, so it is updated under the same lock as the
      // progress.
      result = std::max(result, k);
    }
  }
  return result;
}

double MeshMapper::expansion_iteration(ExpansionState& state, double relaxation) {
  const int nv = _src_topo.num_vertices();
  double largest = 0.0;
#pragma omp parallel for schedule(static) reduction(max : largest) if (nv > kExpansionParallelMinimum)
  for (int v = 0; v < nv; ++v) {
    if (_src_is_constrained[v]) {
      state.buffer[v] = _src_positions[v];
      continue;
    }
    const auto [position, displacement] = expansion_vertex_step(state, _dst_topo, _src_positions, v, relaxation);
    // Goes to the buffer because other threads still read _src_positions; the loop below commits
    // once all steps are done.
    state.buffer[v] = position;
    largest = std::max(largest, displacement);
  }
  for (int v = 0; v < nv; ++v)
    if (!_src_is_constrained[v]) _src_positions[v] = state.buffer[v];
  return largest;
}

std::tuple<int, int, int> MeshMapper::largest_poly_separation() const {
  int best = 0, best_v = -1, best_w = -1;
  for (int i = 0; i < _src_topo.num_vertices(); ++i)
    for (const auto& record : _src_topo.vertex_neighbours(i)) {
      if (record.vertex < 0) continue;
      const int s = face_ring_distance(_dst_topo, _src_positions[i].face(), _src_positions[record.vertex].face());
      // The strict comparison keeps the first edge found with the largest distance; with no edges
      // the result is 0 with both vertices at -1.
      if (s > best) {
        best = s;
        best_v = i;
        best_w = record.vertex;
      }
    }
  return {best, best_v, best_w};
}

}  // namespace Nomo
