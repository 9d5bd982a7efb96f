// vertex_shortest_path: shortest chains of mesh vertices between two
// vertices, kept inside a narrow corridor around the straight line through
// them.
//
// find_path(a, b) searches from b over the neighbour rings, accepting only
// vertices whose distance from the line a-b is at most 0.001 times the
// mesh's average edge length, and stops expanding once nothing can improve
// the best distance found to a. It is meant for meshes that subdivided
// another mesh: the vertices that subdivision placed on a source edge lie on
// that edge's line, so the chain found is the subdivided edge.
//
// Input: a MeshTopology with up-to-date neighbour rings, bound with
// set_mesh; not owned, it must outlive the object and stay unchanged while
// bound. Per-vertex state is reset lazily by generation stamps, so a query
// costs only what it touches; the stamps are cleared only when a generation
// counter runs out of values.
// Cost: about the number of vertices reached inside the corridor (for a
// subdivided edge, its chain and the ring entries of its vertices).
// Not thread-safe: a query changes the per-vertex state; one object per
// thread.
#pragma once

#include <vector>

#include "Mesh/mesh_topology.h"

namespace Nomo {

class VertexShortestPath {
 public:
  VertexShortestPath() = default;

  // Binds the search to `mesh` (rings up to date) and measures its corridor.
  void set_mesh(const MeshTopology& mesh);

  // The vertices from a to b, both included. find_path(a, a) is [a]. Empty
  // when no chain joins them inside the corridor (also when two distinct
  // vertices lie at the same point, which leaves the line undefined), when
  // no mesh is bound, or when a or b is not a vertex of the mesh (reported).
  std::vector<int> find_path(int a, int b);

  // Squared corridor half-width in mesh units.
  double corridor_squared() const { return _corridor_sq; }

  // The two generation counters (1 after construction). Setting them (values
  // below 1 read as 1) clears every stamp and lets a caller start the
  // counters near their end, as after a very long life.
  int entry_generation() const { return _entry_generation; }
  int in_list_generation() const { return _in_list_generation; }
  void set_generations(int entry_generation, int in_list_generation);

 private:
  struct DistanceEntry {
    float distance = 1.0e30f;
    int predecessor = -1;
  };
  struct StampedEntry {
    DistanceEntry entry;
    int stamp = 0;
  };
  struct InListFlag {
    bool in_list = false;
    int stamp = 0;
  };

  DistanceEntry entry(int v) const;
  void set_entry(int v, const DistanceEntry& e);
  bool in_list(int v) const;
  void set_in_list(int v, bool on);
  void next_generations();

  const MeshTopology* _mesh = nullptr;
  double _corridor_sq = 0.0;
  DistanceEntry _default_entry;
  std::vector<StampedEntry> _entries;
  int _entry_generation = 1;
  bool _default_in_list = false;
  std::vector<InListFlag> _in_list;
  int _in_list_generation = 1;
  std::vector<int> _work_list;  // reused between queries
};

}  // namespace Nomo
