/*
 * Finds the shortest vertex chain between two vertices among those close to the straight line
 * through them. set_mesh must come first, as it sizes the per-vertex arrays and fixes the corridor
 * width. find_path spreads distances outward from b through a work list, then follows predecessors
 * from a. Generation stamps make old per-vertex data read as defaults, so a search need not clear
 * the arrays.
 */
#include "vertex_shortest_path.h"

#include <algorithm>
#include <climits>

#include "Programming/message.h"

namespace Nomo {

namespace {

constexpr double kCorridorFraction = 0.001;

// The next value of a generation counter; 0 once the positive range is used up.
int advance(int generation) { return generation >= INT_MAX || generation < 0 ? 0 : generation + 1; }

}  // namespace

void VertexShortestPath::set_mesh(const MeshTopology& mesh) {
  _mesh = &mesh;
  _default_entry = DistanceEntry();
  _entries.resize(mesh.num_vertices());
  _default_in_list = false;
  _in_list.resize(mesh.num_vertices());
  // An average edge of 2 gives a corridor of 0.002 to each side. It is not recomputed if vertices
  // move later.
  const double corridor = kCorridorFraction * mesh.average_edge_length();
  _corridor_sq = corridor * corridor;
}

void VertexShortestPath::set_generations(int entry_generation, int in_list_generation) {
  // Old stamps could match a lower counter again: clear them all.
  for (StampedEntry& e : _entries) e.stamp = 0;
  for (InListFlag& f : _in_list) f.stamp = 0;
  // Stamp 0 means cleared, so a live generation must be at least 1.
  _entry_generation = std::max(1, entry_generation);
  _in_list_generation = std::max(1, in_list_generation);
}

VertexShortestPath::DistanceEntry VertexShortestPath::entry(int v) const {
  const StampedEntry& e = _entries[v];
  return e.stamp == _entry_generation ? e.entry : _default_entry;
}

void VertexShortestPath::set_entry(int v, const DistanceEntry& e) { _entries[v] = {e, _entry_generation}; }

bool VertexShortestPath::in_list(int v) const {
  const InListFlag& f = _in_list[v];
  return f.stamp == _in_list_generation ? f.in_list : _default_in_list;
}

void VertexShortestPath::set_in_list(int v, bool on) { _in_list[v] = {on, _in_list_generation}; }

void VertexShortestPath::next_generations() {
  _entry_generation = advance(_entry_generation);
  // After INT_MAX the counter restarts at 1, and the stamps must be wiped or entries from long ago
  // would look current.
  if (_entry_generation == 0) {
    for (StampedEntry& e : _entries) e.stamp = 0;
    _entry_generation = 1;
  }
  _in_list_generation = advance(_in_list_generation);
  if (_in_list_generation == 0) {
    for (InListFlag& f : _in_list) f.stamp = 0;
    _in_list_generation = 1;
  }
}

std::vector<int> VertexShortestPath::find_path(int a, int b) {
  if (!_mesh) {
    Message::print_error("vertex_shortest_path: no mesh is bound\n");
    return {};
  }
  const MeshTopology& mesh = *_mesh;
  const int n = mesh.num_vertices();
  if (a < 0 || a >= n || b < 0 || b >= n || static_cast<int>(_entries.size()) != n) {
    Message::print_error("vertex_shortest_path: vertex %d or %d is not a vertex of the mesh\n", a, b);
    return {};
  }
  if (a == b) return {a};

  // Corridor line through a and b. Two distinct vertices at one point leave
  // it undefined: no chain can be told apart from any other.
  const GePoint3<float>& A = mesh.vertex(a);
  const GeVector3<float> D = mesh.vertex(b) - A;
  const double g = static_cast<double>(D.length_squared());
  if (!(g > 0.0)) return {};
  const GeVector3<double> Dd(D);
  // Measures distance to the infinite line, as q is not clamped. For D = (2,0,0) and an offset of
  // (1,0.1,0), q is 0.5 and the squared distance 0.01.
  auto in_corridor = [&](const GePoint3<float>& p) {
    const GeVector3<double> w(p - A);
    const double q = w.dot(Dd) / g;
    return (w - Dd * q).length_squared() <= _corridor_sq;
  };

  next_generations();
  // Starting at b makes each predecessor the next vertex towards b, so the final walk yields the
  // path from a to b without reversing.
  set_entry(b, {0.0f, -1});
  _work_list.clear();
  _work_list.push_back(b);
  set_in_list(b, true);

  float best = 1.0e30f;
  // Indexed rather than iterated, because the list grows inside the loop and may reallocate.
  for (std::size_t cursor = 0; cursor < _work_list.size(); ++cursor) {
    const int v = _work_list[cursor];
    // Cleared on removal, so a vertex whose distance drops later can be queued again.
    set_in_list(v, false);
    const float dv = entry(v).distance;
    // Edge lengths are not negative, so a vertex at least as far from b as the best route to a
    // cannot improve it.
    if (!(dv < best)) continue;
    const GePoint3<float>& Pv = mesh.vertex(v);
    for (const MeshTopology::VertexNeighbour& ring_entry : mesh.vertex_neighbours(v)) {
      const int G = ring_entry.vertex;
      if (G < 0 || G >= n) continue;
      const float dG = entry(G).distance;
      if (!(dv < dG)) continue;
      const float cand = dv + (mesh.vertex(G) - Pv).length();
      if (!(cand < dG) || !in_corridor(mesh.vertex(G))) continue;
      set_entry(G, {cand, v});
      // The target is not expanded: a route that passes through a cannot shorten the way to a.
      if (G == a) {
        best = std::min(best, cand);
      } else if (!in_list(G)) {
        _work_list.push_back(G);
        set_in_list(G, true);
      }
    }
  }

  // Back from a along the predecessors; a that was never reached has none.
  std::vector<int> path;
  int x = a;
  while (x != b) {
    // The length bound ends the walk even if the predecessors formed a loop.
    if (x < 0 || static_cast<int>(path.size()) >= n) return {};
    path.push_back(x);
    x = entry(x).predecessor;
  }
  path.push_back(b);
  return path;
}

}  // namespace Nomo
