// decimate_mesh: vertex-removal decimation priced by the exact deviation
// from the source surface.
#include "decimate_mesh.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Geometry/geom_utils.h"
#include "Geometry/optimal_3d_polygon_triangulation.h"
#include "Programming/message.h"
#include "Programming/progress.h"
#include "task_team.h"

namespace Nomo {

namespace {

using TI = TriangleInterpolant;
using Operation = MeshDecimationMapping::Operation;

// Cost of a vertex that must stay. Blocked vertices are not taken out of the heap; they sort
// behind the others, and code tests for them with `>= kBlocked`.
constexpr double kBlocked = 1e30;
// Removals are taken in batches of vertices whose neighbourhoods do not
// touch, priced up to this fraction above the cheapest (prices are squared
// distances: 0.2 is about 10 % in distance); their neighbours are then
// re-priced together, spread over the team. 0 keeps the strict one-by-one
// order (ties aside).
constexpr double kBatchWindow = 0.2;
constexpr int kBatchLimit = 256;

double squared_distance(const GePoint3<float>& a, const GePoint3<float>& b) {
  const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y,
               dz = static_cast<double>(a.z) - b.z;
  return dx * dx + dy * dy + dz * dz;
}

void ring_of(const MeshTopology& mesh, int v, std::vector<int>& ring) {
  ring.clear();
  for (const auto& e : mesh.vertex_neighbours(v)) ring.push_back(e.vertex);
}

bool is_ring_neighbour(const MeshTopology& mesh, int a, int b) {
  for (const auto& e : mesh.vertex_neighbours(a))
    if (e.vertex == b) return true;
  return false;
}

// The sample store: points of the source surface and where they now lie
// on the working surface, kept per vertex, per edge and per face.
class MaxDeviation {
 public:
  // `point` stays as first stored, while `position` is rewritten when a removal or an insertion
  // changes the faces under it. The distance between the two is what deviation measures.
  struct Sample {
    GePoint3<float> point;
    TI position;
  };

  MaxDeviation(int num_vertices, int num_faces)
      : _vertex_removals(static_cast<std::size_t>(num_vertices)),
        _vertex_samples(static_cast<std::size_t>(num_vertices)),
        _face_samples(static_cast<std::size_t>(num_faces)) {}

  // The candidate removal of each vertex, kept compactly as its hole
  // triangulation (mesh vertex ids); the operation is rebuilt from it when
  // the vertex is removed, its ring being unchanged since.
  struct Candidate {
    bool initialized = false;
    // Empty although `initialized` is set when the ring has two vertices, since no triangle is
    // needed then.
    TriangleList triangulation;
  };

  // Files the sample under the vertex, edge or face it lies on, which is how visit_fan_samples
  // finds it later. The lists must already reach that index, or the sample is dropped, so callers
  // resize before they store.
  void store(const Sample& sample) {
    const TI& p = sample.position;
    switch (p.type()) {
      case TI::VERTEX:
        NOMO_ASSERT(p.vertex() < static_cast<int>(_vertex_samples.size()));
        if (p.vertex() < static_cast<int>(_vertex_samples.size())) _vertex_samples[p.vertex()].push_back(sample);
        return;
      case TI::EDGE:
        // Removals look edges up as (lower, higher) vertex, so edge_v0 has to be the lower one for
        // the sample to be found again.
        _edge_samples[{p.edge_v0(), p.edge_v1()}].push_back(sample);
        return;
      case TI::TRIANGLE:
        NOMO_ASSERT(p.face() < static_cast<int>(_face_samples.size()));
        if (p.face() < static_cast<int>(_face_samples.size())) _face_samples[p.face()].push_back(sample);
        return;
      default:
        NOMO_ASSERT(false);
        return;
    }
  }

  std::vector<Candidate> _vertex_removals;
  std::vector<std::vector<Sample>> _vertex_samples;
  std::vector<std::vector<Sample>> _face_samples;
  struct EdgeHash {
    std::size_t operator()(const std::pair<int, int>& e) const {
      // Packs the pair into 64 bits with the first vertex in the upper half, so direction counts:
      // (1, 2) becomes 2^32 + 2 and (2, 1) becomes 2^33 + 1.
      return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(static_cast<std::uint32_t>(e.first)) << 32) |
                                        static_cast<std::uint32_t>(e.second));
    }
  };
  // Never walked in order: a hash table.
  std::unordered_map<std::pair<int, int>, std::vector<Sample>, EdgeHash> _edge_samples;
};

// A binary min-heap of vertices keyed by (cost, vertex), the costs held by
// the caller; every vertex knows its slot, so a changed cost moves it in
// O(log V) without allocation.
class CostHeap {
 public:
  // Refers to the caller's vector itself, so that may grow by push_back, but it has to outlive the
  // heap. A cost changed without a following update(v) breaks the heap order.
  explicit CostHeap(const std::vector<double>& costs) : _costs(costs) {}

  bool empty() const { return _heap.empty(); }
  int top() const { return _heap.front(); }
  // Calls visit(v) on the vertices in queue order until it returns false.
  template <class Visit>
  void visit_in_order(Visit&& visit) const {
    if (_heap.empty()) return;
    thread_local std::vector<int> open;  // heap slots, a min-heap of its own
    // Walks the heap without altering it. `open` holds the unvisited slots whose parent was
    // visited; as no child sorts before its parent, the smallest of them is next in order.
    // Visiting k vertices costs O(k log k). `visit` must not change costs or start another walk on
    // this thread.
    open.assign(1, 0);
    auto later = [this](int a, int b) { return less(_heap[b], _heap[a]); };
    while (!open.empty()) {
      std::pop_heap(open.begin(), open.end(), later);
      const int i = open.back();
      open.pop_back();
      if (!visit(_heap[i])) return;
      for (int child = 2 * i + 1; child <= 2 * i + 2 && child < static_cast<int>(_heap.size()); ++child) {
        open.push_back(child);
        std::push_heap(open.begin(), open.end(), later);
      }
    }
  }
  void push(int v) {
    if (static_cast<std::size_t>(v) >= _slot.size()) _slot.resize(static_cast<std::size_t>(v) + 1, -1);
    _slot[v] = static_cast<int>(_heap.size());
    _heap.push_back(v);
    up(_slot[v]);
  }
  // After the cost of v (in the heap) changed.
  void update(int v) {
    const int i = _slot[v];
    // A changed cost calls for a move in one direction at most. up may have given v another slot,
    // hence down reads it again.
    up(i);
    down(_slot[v]);
  }

 private:
  // Comparing indices on equal costs makes the order total, so the sequence of removals does not
  // hang on how the heap was filled.
  bool less(int a, int b) const { return _costs[a] < _costs[b] || (_costs[a] == _costs[b] && a < b); }
  void place(int i, int v) {
    _heap[i] = v;
    _slot[v] = i;
  }
  void up(int i) {
    const int v = _heap[i];
    while (i > 0) {
      const int parent = (i - 1) / 2;
      if (!less(v, _heap[parent])) break;
      place(i, _heap[parent]);
      i = parent;
    }
    place(i, v);
  }
  void down(int i) {
    const int v = _heap[i];
    const int size = static_cast<int>(_heap.size());
    for (;;) {
      int child = 2 * i + 1;
      if (child >= size) break;
      if (child + 1 < size && less(_heap[child + 1], _heap[child])) ++child;
      if (!less(_heap[child], v)) break;
      place(i, _heap[child]);
      i = child;
    }
    place(i, v);
  }

  const std::vector<double>& _costs;
  std::vector<int> _heap;
  std::vector<int> _slot;
};

// Prices removals and carries them out in a fixed round: select_batch, prepare_removals,
// take_vertex and remove_prepared for the vertices in turn, then update_pending. Until that last
// call the prices around removed vertices are out of date, so no new batch may be chosen. The
// meshes and the mapping are held by reference.
class DecimationQueue {
 public:
  DecimationQueue(const MeshTopology& initial, MeshTopology& working, MeshDecimationMapping& mapping, int cost_mode,
                  double minimum_angle)
      : _num_candidates(initial.num_vertices()),
        _initial(initial),
        _working(working),
        _mapping(mapping),
        _deviation(working.num_vertices(), working.num_faces()),
        _cost_mode(cost_mode),
        _minimum_angle(minimum_angle),
        _costs(static_cast<std::size_t>(working.num_vertices()), kBlocked),
        _new_costs(static_cast<std::size_t>(working.num_vertices()), kBlocked),
        _marks(static_cast<std::size_t>(working.num_vertices()), -1),
        _claimed(static_cast<std::size_t>(working.num_vertices()), -1) {}

  void initial_costs() {
    const int nv = _working.num_vertices();
    // Runs in parallel: a task writes the cost and the candidate of its own v and reads the mesh,
    // which stays unchanged meanwhile. The heap is filled afterwards on the calling thread.
    _team.run(nv, [&](int v) { _costs[v] = safe_vertex_cost(v); });
    for (int v = 0; v < nv; ++v) _queue.push(v);
  }

  // The cheapest vertices, in queue order, whose removals do not touch
  // each other's prices: closed neighbourhoods pairwise disjoint, prices
  // within kBatchWindow of the cheapest, at most `limit` of them.
  void select_batch(int limit, std::vector<int>& batch);
  // Takes v (chosen by select_batch) out of the running; returns its cost.
  double take_vertex(int v) {
    // v stays in the heap as a blocked vertex. update_costs leaves blocked costs alone, so v is
    // not chosen again even if its removal then fails.
    const double cost = _costs[v];
    set_cost(v, kBlocked);
    return cost;
  }
  // Builds, for each vertex of the batch, its removal and where its samples
  // go (nothing changes yet); spread over the team.
  void prepare_removals(const std::vector<int>& batch);
  // Removes the i-th prepared vertex; its ring joins the pending cost update.
  bool remove_prepared(int i);
  // Prices the vertices around the removals made since the last call.
  void update_pending();
  // Inserts the target point p (the t-th) into the working mesh; false when
  // it was not inserted (see decimate_to_target).
  bool insert_target_vertex(const GePoint3<float>& p, int t);

 private:
  double safe_vertex_cost(int v) {
    try {
      return vertex_cost(v);
    } catch (...) {  // a throwing assertion must not leave the parallel loop
      _deviation._vertex_removals[v] = MaxDeviation::Candidate();
      return kBlocked;
    }
  }
  double vertex_cost(int v);
  double plane_cost(int v, const std::vector<int>& ring) const;
  bool build_candidate(int v, const std::vector<int>& ring);
  double deviation(int v, const Operation& removal) const;
  // Where a sample's position lands among the removal's local dst
  // triangles; false when the removal does not reach it (an assertion).
  bool carry_sample(const Operation& removal, const TI& position, TI& moved) const;
  // Calls visit on the sample lists of v's fan (v's own, each spoke's, each
  // fan face's) until it returns false; false then.
  template <class Visit>
  bool visit_fan_samples(int v, const Operation& removal, Visit&& visit) const;
  bool hole_triangulation(int v, const std::vector<int>& ring, TriangleList& triangulation) const;
  bool diagonal_kinds(int v, const std::vector<int>& ring, std::vector<std::vector<int>>& kind) const;
  bool candidate_still_valid(int x) const;
  GePoint3<float> source_point(const Operation& removal, const TI& q) const;
  void points_of(const Operation& op, std::vector<GePoint3<float>>& points) const;
  // A removal worked out ahead, before the batch changes the mesh.
  struct PreparedRemoval {
    int vertex = -1;
    std::vector<int> ring;
    Operation operation;  // uninitialised when the removal fails
    // Every sample of the fan, then every flattened point, with its local
    // dst position.
    std::vector<std::pair<GePoint3<float>, TI>> samples;
  };
  void prepare_removal(int v, PreparedRemoval& prepared);
  void update_costs(const std::vector<int>& first_list);
  void set_cost(int v, double cost) {
    _costs[v] = cost;
    _queue.update(v);
  }

  TaskTeam _team{omp_get_max_threads()};
  std::vector<PreparedRemoval> _prepared;
  // Vertices with this index or a higher one were inserted as targets; vertex_cost blocks them.
  const int _num_candidates;
  const MeshTopology& _initial;
  MeshTopology& _working;
  MeshDecimationMapping& _mapping;
  MaxDeviation _deviation;
  const int _cost_mode;
  const double _minimum_angle;
  std::vector<double> _costs;
  std::vector<double> _new_costs;
  std::vector<int> _marks;
  int _stamp = 0;
  std::vector<int> _claimed;  // batch stamp of vertices in a chosen neighbourhood
  int _batch_stamp = 0;
  std::vector<int> _pending;  // rings of removals not yet re-priced
  // Ordered by (cost, vertex): the cheapest first, ties by lower index.
  CostHeap _queue{_costs};
};

// Mode 0 triangulates the hole and measures how far the surface would move; mode 2 measures v
// against a plane fitted to its ring. Other modes fail the assertion and block the vertex. Mode 0
// leaves its triangulation in _vertex_removals for prepare_removal.
double DecimationQueue::vertex_cost(int v) {
  if (v >= _num_candidates) return kBlocked;
  thread_local std::vector<int> ring;
  ring_of(_working, v, ring);
  if (!_mapping.can_remove_vertex(_working, v, ring)) return kBlocked;
  if (_cost_mode == 2) {
    // Without a stored candidate prepare_removal triangulates the hole itself, and update_costs
    // prices the vertex anew, since candidate_still_valid is false.
    _deviation._vertex_removals[v] = MaxDeviation::Candidate();
    return plane_cost(v, ring);
  }
  if (_cost_mode == 0) {
    if (!build_candidate(v, ring)) return kBlocked;
    const Operation removal =
        Operation::create_deletion_operation(_working, v, _deviation._vertex_removals[v].triangulation);
    if (!removal.is_initialized()) {
      _deviation._vertex_removals[v] = MaxDeviation::Candidate();
      return kBlocked;
    }
    return deviation(v, removal);
  }
  NOMO_ASSERT(false);
  return kBlocked;
}

// Fits a plane to the ring and returns how far v lies from the farther end of the ring's range of
// heights over it. Unlike the result of deviation this is not squared, so kBatchWindow is 20 % of
// the height difference here.
double DecimationQueue::plane_cost(int v, const std::vector<int>& ring) const {
  std::vector<GePoint3<float>> points;
  for (int w : ring) points.push_back(_working.vertex(w));
  for (std::size_t i = 0; i < points.size(); ++i)
    for (std::size_t j = i + 1; j < points.size(); ++j)
      if (points[i] == points[j]) return kBlocked;
  GeVector3<float> normal;
  double offset = 0.0, rms = 0.0;
  if (!GeomUtils::fit_plane(static_cast<int>(points.size()), points.data(), normal, offset, rms)) return kBlocked;
  auto level = [&](const GePoint3<float>& p) {
    return static_cast<double>(normal.x) * p.x + static_cast<double>(normal.y) * p.y +
           static_cast<double>(normal.z) * p.z + offset;
  };
  double lo = 1e30, hi = -1e30;
  for (const auto& p : points) {
    lo = std::min(lo, level(p));
    hi = std::max(hi, level(p));
  }
  const double lv = level(_working.vertex(v));
  // For ring heights from -1 to 2, v at 0 gives max(2, 1) = 2 and v at 3 gives max(-1, 4) = 4.
  return std::max(hi - lv, lv - lo);
}

bool DecimationQueue::build_candidate(int v, const std::vector<int>& ring) {
  MaxDeviation::Candidate& candidate = _deviation._vertex_removals[v];
  candidate = MaxDeviation::Candidate();
  if (!hole_triangulation(v, ring, candidate.triangulation)) {
    candidate.triangulation.clear();
    return false;
  }
  candidate.initialized = true;
  return true;
}

// Sorts the chords of the hole left by v into kind[j][k], with ring positions j < k: 0 forbidden,
// 1 allowed, 2 required. Ring sides are no chords and keep 0. The result is false when a required
// chord is forbidden, and v then cannot be removed.
bool DecimationQueue::diagonal_kinds(int v, const std::vector<int>& ring, std::vector<std::vector<int>>& kind) const {
  const int n = static_cast<int>(ring.size());
  kind.clear();
  if (n <= 2) {
    NOMO_ASSERT(n == 2);
    return true;
  }
  kind.assign(static_cast<std::size_t>(n - 1), std::vector<int>(static_cast<std::size_t>(n), 0));
  // Leaves out the ring sides, including the closing one (0, n - 1). With n = 5 the chords are (0,
  // 2), (0, 3), (1, 3), (1, 4) and (2, 4).
  for (int j = 0; j + 1 < n; ++j)
    for (int k = j + 2; k < (j == 0 ? n - 1 : n); ++k) {
      // An edge between the two exists already, and the chord would double it.
      if (is_ring_neighbour(_working, ring[j], ring[k])) {
        kind[j][k] = 0;
      } else if (k == j + 2 && static_cast<int>(_working.vertex_neighbours(ring[j + 1]).size()) == 3 &&
                 _working.num_open_fans(ring[j + 1]) == 0) {
        // The chord would cut off ring[j + 1], whose three neighbours are ring[j], ring[j + 2] and
        // v. With v gone this inner vertex would be left with two.
        kind[j][k] = 0;
      } else {
        kind[j][k] = 1;
      }
    }
  const bool interior = _working.num_open_fans(v) == 0;
  int p = -1, q = -1;
  if (_mapping.find_feature_edges(v, ring, p, q)) {
    if (interior) {
      // A feature line through an inner v has to go on between its two ring ends, so that chord is
      // required. With q = p + 1 the ring side carries it already.
      if (q > p + 1) {
        if (kind[p][q] == 0) return false;
        kind[p][q] = 2;
      }
    } else if (p != 0 || q != n - 1) {
      // On an open fan the two feature edges must be the first and the last spoke, that is, the
      // ends of the ring.
      return false;
    }
  }
  if (_mapping.preserve_smoothing_group_boundaries() && interior) {
    const auto& entries = _working.vertex_neighbours(v);
    std::vector<int> transitions;
    for (int j = 0; j < n; ++j) {
      // entries[j].face lies after spoke j, so the face before it belongs to entry j - 1, or n - 1
      // for j = 0. A spoke is a transition when its two faces differ in smoothing group.
      const int face_0 = entries[(j + n - 1) % n].face, face_1 = entries[j].face;
      NOMO_ASSERT(face_0 >= 0);
      NOMO_ASSERT(face_1 >= 0);
      if (_working.face_smoothing_group(face_0) != _working.face_smoothing_group(face_1)) transitions.push_back(j);
    }
    const int num_transitions = static_cast<int>(transitions.size());
    NOMO_ASSERT((num_transitions % 2) == 0);
    // Successive transitions are joined by a required chord, so the group boundary passes on
    // across the hole. With n = 6 and transitions at 1 and 4 the chord (1, 4) is set, in both
    // passes.
    for (int i = 0; i < num_transitions; ++i) {
      const int t = transitions[i], t2 = transitions[(i + 1) % num_transitions];
      if ((t2 - t + n) % n < 2) continue;
      const int a = std::min(t, t2), b = std::max(t, t2);
      if (kind[a][b] == 0) return false;
      kind[a][b] = 2;
    }
  }
  if (_mapping.preserve_hard_edges()) {
    const std::vector<int>& hard = _working.vertex_hard_edge_neighbours(v);
    const int size = static_cast<int>(hard.size());
    for (int i = 0; i < size; ++i) {
      const int a = std::min(hard[i], hard[(i + 1) % size]), b = std::max(hard[i], hard[(i + 1) % size]);
      Message::assert_condition(a != b, "edge_vertices[SECOND_VERTEX] != edge_vertices[FIRST_VERTEX]", __FILE__,
                                __LINE__);
      if (a == b || a < 0 || b >= n) continue;
      if (kind[a][b] == 0) return false;
      kind[a][b] = 2;
    }
  }
  return true;
}

bool DecimationQueue::hole_triangulation(int v, const std::vector<int>& ring, TriangleList& triangulation) const {
  const int n = static_cast<int>(ring.size());
  triangulation.clear();
  if (n <= 2) {
    NOMO_ASSERT(n == 2);
    return n == 2;
  }
  // Per-thread scratch: pricing runs once per candidate update.
  thread_local std::vector<std::vector<int>> kind;
  thread_local std::vector<GePoint3<float>> points;
  if (!diagonal_kinds(v, ring, kind)) return false;
  // Spreads the bans to wider chords: (j, j + s) is dropped when the two chords one step shorter
  // inside it are forbidden. For n = 6, (1, 4) goes when (1, 3) and (2, 4) are 0. s has to rise,
  // because span 4 reads what span 3 has settled.
  for (int s = 3; s < n - 1; ++s)
    for (int j = 0; j + 1 < n && j + s < n; ++j) {
      if (j == 0 && j + s >= n - 1) continue;
      if (kind[j][j + s - 1] == 0 && kind[j + 1][j + s] == 0) kind[j][j + s] = 0;
    }
  points.clear();
  for (int w : ring) points.push_back(_working.vertex(w));
  const bool closed = _working.num_open_fans(v) == 0;
  return triangulate_vertex_hole(ring, points, _working.vertex(v), closed, kind, _minimum_angle, triangulation);
}

// The ring comes first and v last. get_dst_point is handed this list with local positions, so the
// order has to match the operation's own numbering.
void DecimationQueue::points_of(const Operation& op, std::vector<GePoint3<float>>& points) const {
  points.clear();
  for (int w : op.neighbours) points.push_back(_working.vertex(w));
  points.push_back(_working.vertex(op.vertex));
}

// The source-surface point of a local src position of a removal not yet applied.
GePoint3<float> DecimationQueue::source_point(const Operation& removal, const TI& q) const {
  int verts[3] = {-1, -1, -1};
  const TI pos = removal.convert_from_renumbered_src_pos(q, verts);
  if (!pos.is_valid()) return _working.vertex(removal.vertex);
  // A source vertex stays itself through every removal: no history walk.
  if (pos.is_vertex() && pos.vertex() < _initial.num_vertices()) return _initial.vertex(pos.vertex());
  const TI original = _mapping.carry_to_original(pos, verts, _mapping.num_operations());
  if (!original.is_valid()) {
    NOMO_ASSERT(false);
    return _working.vertex(removal.vertex);
  }
  return original.get_position(_initial);
}

bool DecimationQueue::carry_sample(const Operation& removal, const TI& position, TI& moved) const {
  int fv[3] = {-1, -1, -1};
  if (position.is_triangle())
    for (int i = 0; i < 3; ++i) fv[i] = _working.face_vertex_index(position.face(), i);
  TI local;
  const bool ok = removal.convert_to_renumbered_src_pos(position, fv, local);
  Message::assert_condition(
      ok, "vertex_removal.convert_to_renumbered_src_pos(dst_pos, face_vertices_for_pos, sample_renumbered)", __FILE__,
      __LINE__);
  if (!ok) return false;
  // The result stays in the local dst numbering. remove_prepared turns it into mesh faces once the
  // index of the first new face is known.
  moved = removal.remapping.convert_to_dst(local);
  return true;
}

// Samples on ring vertices and ring sides are not visited, because the removal leaves those places
// as they are.
template <class Visit>
bool DecimationQueue::visit_fan_samples(int v, const Operation& removal, Visit&& visit) const {
  if (!visit(_deviation._vertex_samples[v])) return false;
  for (int w : removal.neighbours) {
    const auto it = _deviation._edge_samples.find({std::min(v, w), std::max(v, w)});
    if (it != _deviation._edge_samples.end() && !visit(it->second)) return false;
  }
  for (const auto& e : _working.vertex_neighbours(v))
    if (e.face >= 0 && e.face < static_cast<int>(_deviation._face_samples.size()) &&
        !visit(_deviation._face_samples[e.face]))
      return false;
  return true;
}

// Returns the largest squared distance between a sample and its place after the removal; distances
// of 0.1 and 0.3 give 0.09. An invalid landing place blocks the vertex, while a sample the removal
// does not reach is passed over.
double DecimationQueue::deviation(int v, const Operation& removal) const {
  thread_local std::vector<GePoint3<float>> points;
  points_of(removal, points);
  double d = 0.0;
  const bool measured = visit_fan_samples(v, removal, [&](const std::vector<MaxDeviation::Sample>& samples) {
    for (const auto& sample : samples) {
      TI moved;
      if (!carry_sample(removal, sample.position, moved)) continue;
      if (!moved.is_valid()) return false;
      d = std::max(d, squared_distance(sample.point, removal.remapping.get_dst_point(moved, points)));
    }
    return true;
  });
  if (!measured) return kBlocked;
  // The positions the remapping lists itself are measured as well, against their source points.
  // prepare_removal stores the same ones as samples, so the price covers what the removal adds to
  // the store.
  for (const TI& q : removal.remapping.get_src_positions()) {
    const TI moved = removal.remapping.convert_to_dst(q);
    if (!moved.is_valid()) return kBlocked;
    const GePoint3<float> y = removal.remapping.get_dst_point(moved, points);
    d = std::max(d, squared_distance(y, source_point(removal, q)));
  }
  return d;
}

// Decides whether x, one step outside a changed ring, can keep its price. Its own faces and
// samples are untouched, but the change may have joined two of its ring vertices by an edge, which
// a stored chord would double. So the chord kinds are worked out again and held against the stored
// triangles.
bool DecimationQueue::candidate_still_valid(int x) const {
  const MaxDeviation::Candidate& candidate = _deviation._vertex_removals[x];
  if (!candidate.initialized) return false;
  thread_local std::vector<int> ring;
  ring_of(_working, x, ring);
  const int n = static_cast<int>(ring.size());
  if (n == 2) return true;
  if (candidate.triangulation.empty()) {
    NOMO_ASSERT(n == 2);
    return false;
  }
  // A hole with n corners takes n - 2 triangles, so a ring of 6 must have 4.
  if (static_cast<int>(candidate.triangulation.size()) + 2 != n) return false;
  thread_local std::vector<std::vector<int>> kind;
  if (!diagonal_kinds(x, ring, kind)) return false;
  auto position = [&](int w) {
    for (int i = 0; i < n; ++i)
      if (ring[i] == w) return i;
    return -1;
  };
  thread_local std::vector<std::vector<char>> used;
  used.assign(static_cast<std::size_t>(n), std::vector<char>(static_cast<std::size_t>(n), 0));
  for (const auto& tri : candidate.triangulation)
    for (int e = 0; e < 3; ++e) {
      const int pa = position(tri[e]), pb = position(tri[(e + 1) % 3]);
      if (pa < 0 || pb < 0) return false;
      const int a = std::min(pa, pb), b = std::max(pa, pb);
      used[a][b] = 1;
      if (b - a == 1 || (a == 0 && b == n - 1)) continue;
      if (kind[a][b] == 0) return false;
    }
  // A required chord that the stored triangles lack would let a feature line break off, so the
  // hole has to be triangulated again.
  for (int a = 0; a + 1 < n; ++a)
    for (int b = a + 1; b < n; ++b)
      if (kind[a][b] == 2 && !used[a][b]) return false;
  return true;
}

void DecimationQueue::prepare_removals(const std::vector<int>& batch) {
  // Resized before the tasks start, as they hold references into it. It does not shrink, so
  // entries past the batch are left over from earlier rounds and must not be used.
  if (_prepared.size() < batch.size()) _prepared.resize(batch.size());
  _team.run(static_cast<int>(batch.size()), [&](int i) { prepare_removal(batch[i], _prepared[i]); });
}

// Reads only v's closed neighbourhood and the mapping, so the vertices of
// one batch are prepared side by side.
void DecimationQueue::prepare_removal(int v, PreparedRemoval& prepared) {
  prepared.vertex = v;
  // Cleared first: with an early return below it stays uninitialised, and remove_prepared takes
  // that as a failed removal.
  prepared.operation.reset();
  prepared.samples.clear();
  ring_of(_working, v, prepared.ring);
  MaxDeviation::Candidate& candidate = _deviation._vertex_removals[v];
  if (!candidate.initialized && !build_candidate(v, prepared.ring)) return;
  prepared.operation = Operation::create_deletion_operation(_working, v, candidate.triangulation);
  const Operation& removal = prepared.operation;
  NOMO_ASSERT(removal.is_initialized());
  if (!removal.is_initialized()) return;
  NOMO_ASSERT(removal.remapping.operation_is_remove());
  if (!removal.remapping.operation_is_remove()) {
    prepared.operation.reset();
    return;
  }
  visit_fan_samples(v, removal, [&](const std::vector<MaxDeviation::Sample>& samples) {
    for (const auto& sample : samples) {
      TI moved;
      if (carry_sample(removal, sample.position, moved)) prepared.samples.emplace_back(sample.point, moved);
    }
    return true;
  });
  for (const TI& q : removal.remapping.get_src_positions())
    prepared.samples.emplace_back(source_point(removal, q), removal.remapping.convert_to_dst(q));
}

bool DecimationQueue::remove_prepared(int i) {
  PreparedRemoval& prepared = _prepared[i];
  const int v = prepared.vertex;
  const Operation& removal = prepared.operation;
  if (!removal.is_initialized()) return false;
  _deviation._vertex_removals[v] = MaxDeviation::Candidate();
  // Samples leave v's fan and land on the new faces, numbered from F.
  const int F = _working.num_faces();
  // Makes room for the new faces first, as store drops a sample beyond the list. F is read here
  // and not in prepare_removal, because earlier removals of the batch add faces too: with F = 100,
  // 4 new triangles get 100 to 103.
  _deviation._face_samples.resize(_deviation._face_samples.size() +
                                  static_cast<std::size_t>(removal.remapping.num_dst_triangles()));
  // Swapping with an empty vector gives the memory back, which clear would not. The samples
  // themselves are not lost, as prepared.samples holds copies.
  std::vector<MaxDeviation::Sample>().swap(_deviation._vertex_samples[v]);
  for (int w : removal.neighbours) {
    const auto it = _deviation._edge_samples.find({std::min(v, w), std::max(v, w)});
    if (it != _deviation._edge_samples.end()) _deviation._edge_samples.erase(it);
  }
  for (const auto& e : _working.vertex_neighbours(v)) {
    if (e.face < 0) continue;
    NOMO_ASSERT(e.face < static_cast<int>(_deviation._face_samples.size()));
    if (e.face < static_cast<int>(_deviation._face_samples.size()))
      std::vector<MaxDeviation::Sample>().swap(_deviation._face_samples[e.face]);
  }
  for (const auto& [point, local] : prepared.samples) {
    int verts[3];
    _deviation.store({point, removal.convert_from_renumbered_dst_pos(local, F, verts)});
  }
  _mapping.apply_operation(_working, std::move(prepared.operation));  // not used again
  _pending.insert(_pending.end(), prepared.ring.begin(), prepared.ring.end());
  return true;
}

// A vertex position at p on the working surface, or an edge / triangle
// position where p is to be inserted.
TI insertion_position(const MeshTopology& mesh, const GePoint3<float>& p) {
  constexpr double kSnap = 1e-4;
  TI pos = TI::snap_to_surface(mesh, p, kSnap);
  if (pos.is_edge()) {
    // Alpha runs from 0 at edge_v0 to 1 at edge_v1: 0.00005 becomes the first end, 0.99995 the
    // second. Splitting this close to an end would make a sliver.
    if (pos.edge_alpha() <= kSnap) return TI::vertex_position(pos.edge_v0());
    if (pos.edge_alpha() >= 1.0 - kSnap) return TI::vertex_position(pos.edge_v1());
  } else if (pos.is_triangle()) {
    const int corners[3] = {mesh.face_vertex_index(pos.face(), 0), mesh.face_vertex_index(pos.face(), 1),
                            mesh.face_vertex_index(pos.face(), 2)};
    pos = TI::from_barycentric(pos.face(), corners, pos.face_u(), pos.face_v(), kSnap);
  }
  return pos;
}

bool DecimationQueue::insert_target_vertex(const GePoint3<float>& p, int t) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
    Message::print_error("Target vertex %d has non-finite coordinates; skipped\n", t);
    return false;
  }
  const TI pos = insertion_position(_working, p);
  if (!pos.is_valid()) {
    Message::print_error("Target vertex %d: no surface to insert it on; skipped\n", t);
    return false;
  }
  if (pos.is_vertex()) {
    // An existing vertex already sits there: keep it instead of adding a
    // degenerate one, so the point still ends up as a vertex.
    const int w = pos.vertex();
    Message::print_info("Target vertex %d lies on vertex %d; that vertex is kept instead\n", t, w);
    // The block lasts, since update_costs does not price a blocked vertex again.
    if (_costs[w] < kBlocked) set_cost(w, kBlocked);
    return false;
  }
  if (pos.is_edge()) {
    int right = -1, left = -1;
    if (!_working.get_edge_neighbours(pos.edge_v0(), pos.edge_v1(), right, left)) {
      Message::print_error("Target vertex %d lies on a boundary edge; skipped\n", t);
      return false;
    }
  }
  const Operation op = Operation::create_addition_operation(_working, pos, p);
  if (!op.is_initialized()) {
    Message::print_error("Target vertex %d could not be inserted; skipped\n", t);
    return false;
  }
  NOMO_ASSERT(op.remapping.operation_is_add());
  if (!op.remapping.operation_is_add()) return false;

  const int F = _working.num_faces();
  const int num_dst = op.remapping.num_dst_triangles();
  // The new vertex gets a sample of its own further down, so one already lying at the same
  // position is dropped rather than carried onto it.
  auto drop_first_at_insertion = [&](std::vector<MaxDeviation::Sample>& list) {
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->position == pos) {
        list.erase(it);
        return;
      }
  };
  std::vector<MaxDeviation::Sample> carried;
  auto take = [&](std::vector<MaxDeviation::Sample>& list) {
    carried.insert(carried.end(), list.begin(), list.end());
    std::vector<MaxDeviation::Sample>().swap(list);
  };
  if (pos.is_edge()) {
    // The split edge ceases to exist, so its samples are taken and its entry erased. The faces
    // beside it are emptied in the loop below.
    const auto it = _deviation._edge_samples.find({pos.edge_v0(), pos.edge_v1()});
    if (it != _deviation._edge_samples.end()) {
      drop_first_at_insertion(it->second);
      take(it->second);
      _deviation._edge_samples.erase(it);
    }
  } else if (pos.face() < static_cast<int>(_deviation._face_samples.size())) {
    drop_first_at_insertion(_deviation._face_samples[pos.face()]);
  }
  for (int r = 0; r < op.remapping.num_src_triangles(); ++r) {
    const auto tri = op.remapping.get_src_triangle(r);
    const int face = _working.find_face(op.global_index(tri[0]), op.global_index(tri[1]), op.global_index(tri[2]));
    NOMO_ASSERT(face >= 0);
    if (face >= 0 && face < static_cast<int>(_deviation._face_samples.size())) take(_deviation._face_samples[face]);
  }
  // Carried samples in dst-triangle numbering (face F + t); re-attached to
  // the split's faces below, whose order the split itself decides.
  for (auto& sample : carried) {
    int fv[3] = {-1, -1, -1};
    if (sample.position.is_triangle())
      for (int i = 0; i < 3; ++i) fv[i] = _working.face_vertex_index(sample.position.face(), i);
    TI local;
    const bool ok = op.convert_to_renumbered_src_pos(sample.position, fv, local);
    Message::assert_condition(
        ok, "vertex_removal.convert_to_renumbered_src_pos(dst_pos, face_vertices_for_pos, sample_renumbered)", __FILE__,
        __LINE__);
    int verts[3];
    // A sample that cannot be carried gets an invalid position and is passed over when the samples
    // are stored.
    sample.position = ok ? op.convert_from_renumbered_dst_pos(op.remapping.convert_to_dst(local), F, verts) : TI();
  }

  const int nv = op.vertex;
  _mapping.apply_operation(_working, op);
  // The operation was built with nv as this vertex's number, so nothing else may add a vertex
  // between its creation and this call.
  const int added = _working.add_vertex(p);
  NOMO_ASSERT(added == nv);
  if (pos.is_edge())
    _working.split_edge(added, pos.edge_v0(), pos.edge_v1());
  else
    _working.split_triangle(added, pos.face());

  _deviation._face_samples.resize(static_cast<std::size_t>(_working.num_faces()));
  _deviation._vertex_samples.emplace_back();
  _deviation._vertex_removals.emplace_back();
  // The arrays indexed by vertex grow together, and before push, which compares _costs[nv]. The
  // new vertex starts blocked and stays so, as its index is beyond the candidates.
  _costs.push_back(kBlocked);
  _new_costs.push_back(kBlocked);
  _marks.push_back(-1);
  _claimed.push_back(-1);
  _queue.push(nv);

  // Mesh face of each dst triangle.
  std::vector<int> face_of(static_cast<std::size_t>(num_dst), -1);
  for (int d = 0; d < num_dst; ++d) {
    const auto tri = op.remapping.get_dst_triangle(d);
    face_of[d] = _working.find_face(op.global_index(tri[0]), op.global_index(tri[1]), op.global_index(tri[2]));
    NOMO_ASSERT(face_of[d] >= 0);
  }
  for (auto& sample : carried) {
    if (!sample.position.is_valid()) continue;
    if (sample.position.is_triangle()) {
      // Undoes the F + t numbering: face 52 with F = 50 is dst triangle 2, and face_of gives the
      // mesh face the split made of it.
      const int d = sample.position.face() - F;
      if (d < 0 || d >= num_dst || face_of[d] < 0) continue;
      const auto tri = op.remapping.get_dst_triangle(d);
      const int f = face_of[d];
      double u = 0.0, v = 0.0;
      // The mesh face may start at another corner than the dst triangle, so the weights are put
      // into its order, or the sample would land elsewhere in the face.
      reorder_barycentric(op.global_index(tri[0]), op.global_index(tri[1]), op.global_index(tri[2]),
                          sample.position.face_u(), sample.position.face_v(), _working.face_vertex_index(f, 0),
                          _working.face_vertex_index(f, 1), _working.face_vertex_index(f, 2), u, v);
      sample.position = TI(f, u, v);
    }
    _deviation.store(sample);
  }
  _deviation.store({p, TI::vertex_position(nv)});

  update_costs(op.neighbours);
  return true;
}

void DecimationQueue::select_batch(int limit, std::vector<int>& batch) {
  batch.clear();
  if (_queue.empty() || _costs[_queue.top()] >= kBlocked) return;
  const int stamp = _batch_stamp++;
  // A cheapest price of 0.05 gives a ceiling of 0.06; with 0 only further vertices of price 0 can
  // join.
  const double ceiling = _costs[_queue.top()] * (1.0 + kBatchWindow);
  int visited = 0;
  _queue.visit_in_order([&](int v) {
    if (_costs[v] > ceiling || _costs[v] >= kBlocked || static_cast<int>(batch.size()) >= limit) return false;
    if (++visited > 8 * limit) return false;
    // Two closed neighbourhoods are disjoint when neither v nor a neighbour of v is claimed.
    // Removals in one batch then share no face and no ring vertex, so they cannot make the same
    // edge twice, and those prepared stay valid as the mesh changes.
    if (_claimed[v] == stamp) return true;
    for (const auto& e : _working.vertex_neighbours(v))
      if (_claimed[e.vertex] == stamp) return true;
    _claimed[v] = stamp;
    for (const auto& e : _working.vertex_neighbours(v)) _claimed[e.vertex] = stamp;
    batch.push_back(v);
    return true;
  });
}

void DecimationQueue::update_pending() {
  if (_pending.empty()) return;
  update_costs(_pending);
  _pending.clear();
}

// Prices a set in two parts. The vertices of `first_list` have new faces, so those not blocked are
// priced from scratch; their neighbours follow in `all` from num_first on and keep their price
// while candidate_still_valid holds.
void DecimationQueue::update_costs(const std::vector<int>& first_list) {
  const int s = _stamp++;
  std::vector<int> all;
  for (int w : first_list)
    if (_marks[w] != s) {
      _marks[w] = s;
      all.push_back(w);
    }
  const std::size_t num_first = all.size();
  for (std::size_t i = 0; i < num_first; ++i)
    for (const auto& e : _working.vertex_neighbours(all[i])) {
      const int x = e.vertex;
      if (_marks[x] == s) continue;
      _marks[x] = s;
      all.push_back(x);
    }
  std::vector<int> ring;
  for (std::size_t i = num_first; i < all.size(); ++i) {
    const int x = all[i];
    if (_costs[x] >= kBlocked) continue;
    ring_of(_working, x, ring);
    // candidate_still_valid looks at chords and does not ask the mapping whether x may go, so the
    // outer vertices are tested here.
    if (!_mapping.can_remove_vertex(_working, x, ring)) set_cost(x, kBlocked);
  }
  const int count = static_cast<int>(all.size());
  // Tasks read _costs and write _new_costs and the candidate of their own x. No x occurs twice
  // thanks to _marks, so they do not collide.
  _team.run(count, [&](int i) {
    const int x = all[i];
    // A blocked vertex remains blocked, even if the change around it would now permit its removal.
    if (x >= _num_candidates || _costs[x] >= kBlocked)
      _new_costs[x] = kBlocked;
    else if (i >= static_cast<int>(num_first) && candidate_still_valid(x))
      _new_costs[x] = _costs[x];
    else
      _new_costs[x] = safe_vertex_cost(x);
  });
  for (int x : all)
    if (_new_costs[x] != _costs[x]) set_cost(x, _new_costs[x]);
}

// Keeps the calling thread's OpenMP team size at one while it lives: a
// ring rebuild inside a single removal's mesh edit stays on this thread.
class SingleThreadScope {
 public:
  SingleThreadScope() : _saved(omp_get_max_threads()) { omp_set_num_threads(1); }
  ~SingleThreadScope() { omp_set_num_threads(_saved); }
  SingleThreadScope(const SingleThreadScope&) = delete;
  SingleThreadScope& operator=(const SingleThreadScope&) = delete;

 private:
  int _saved;
};

// Removed vertices keep their index until compact, so num_vertices counts them too.
int live_vertices(const MeshTopology& mesh) {
  int count = 0;
  for (int v = 0; v < mesh.num_vertices(); ++v) count += mesh.vertex_active(v) ? 1 : 0;
  return count;
}

}  // namespace

// Prices the vertices, inserts the targets as vertices that stay, then removes batches until the
// live faces or vertices are down to `target`, no removal is left, or the caller interrupts.
// working_mesh is changed in place and compacted at the end.
void decimate_to_target(const MeshTopology& initial_mesh, MeshTopology& working_mesh, bool count_faces, int target,
                        int cost_mode, const MeshTopology* target_vertices, double minimum_angle,
                        Interrupter& interrupter, MeshDecimationMapping& mapping) {
  const int V0 = initial_mesh.num_vertices(), F0 = initial_mesh.num_faces();
  if (cost_mode == 3) NOMO_ASSERT(initial_mesh.has_bvh());
  working_mesh.update_vertex_neighbours();

  double reported_deviation = 0.0;
  {
    DecimationQueue queue(initial_mesh, working_mesh, mapping, cost_mode, minimum_angle);
    queue.initial_costs();
    if (target_vertices != nullptr && target_vertices->num_vertices() > 0) {
      const int count = target_vertices->num_vertices();
      Progress adding("Adding target vertices to decimation", count, 79);
      for (int t = 0; t < count; ++t) {
        queue.insert_target_vertex(target_vertices->vertex(t), t);
        adding.update(t + 1);
        if ((t + 1) % 100 == 0 && interrupter.interrupt_requested()) break;
      }
    }
    const int T = std::max(0, (count_faces ? F0 : V0) - target);
    Progress progress("Decimating", T, 79);
    // Counted after the insertions, so inserted targets count towards the number to be reached.
    int live_vertex_count = live_vertices(working_mesh);
    auto live = [&]() {
      return count_faces ? working_mesh.num_faces() - working_mesh.num_deleted_faces() : live_vertex_count;
    };
    int steps = 0;
    int shown = 0;
    // Must come after the queue, whose team takes its size from omp_get_max_threads when built;
    // the other way round it would get one thread.
    SingleThreadScope one_thread_for_edits;
    std::vector<int> batch;
    bool stop = false;
    while (!stop && live() > target) {
      queue.select_batch(kBatchLimit, batch);
      if (batch.empty()) break;
      queue.prepare_removals(batch);
      for (std::size_t i = 0; i < batch.size(); ++i) {
        // The rest of the batch is dropped once the target is reached. An inner vertex with n
        // faces leaves n - 2, so a face target can be passed by one: 201 faces with target 200 end
        // at 199.
        if (live() <= target) break;
        // Comes before the removal, so a vertex that fails is blocked and the loop cannot pick it
        // for ever.
        const double cost = queue.take_vertex(batch[i]);
        const bool removed = queue.remove_prepared(static_cast<int>(i));
        ++steps;
        if (!removed) continue;
        --live_vertex_count;
        reported_deviation = cost;
        const int A = count_faces ? F0 - (working_mesh.num_faces() - working_mesh.num_deleted_faces())
                                  : V0 - live_vertex_count;
        if (T > 0) {
          const int p = std::clamp(A, 1, T);
          if (p > shown) {
            progress.update(p);
            shown = p;
          }
        }
        if (steps % 100 == 0) {
          if (interrupter.interrupt_requested()) {
            stop = true;
            break;
          }
        } else if (T > 0) {
          // Inserted targets can leave A below 0 at first.
          const double fraction = std::clamp(static_cast<double>(A) / T, 0.0, 1.0);
          // Reports the square of the fraction. From 1000 faces to a target of 200, T is 800; with
          // 600 left A is 400, the fraction 0.5 and the progress 0.25.
          interrupter.set_progress(fraction * fraction);
        }
      }
      // The next select_batch needs valid prices; after an interrupt none follows.
      if (!stop) queue.update_pending();
    }
    // Every remaining vertex blocked: say how far the reduction got.
    if (!stop && live() > target)
      Message::print_info("Decimation reached %d %s, not the %d wanted: no further vertex can be removed\n", live(),
                          count_faces ? "faces" : "vertices", target);
    Message::print_info("Max deviation : %.8f\n", reported_deviation);
    mapping.finish();
    working_mesh.compact();
    interrupter.set_progress(1.0);
  }
}

}  // namespace Nomo
