// triangulator: splits the faces of a MeshTopology into triangles.
//
// Per face: repeated consecutive corners are dropped; a face passing
// through one vertex twice is cut there into simple loops; each loop gets
// the least-area triangulation (smallest-angle tie-break) that avoids
// diagonals already present in `edges` (the mesh's edges plus those of the
// triangles emitted so far), falling back to any diagonal between distinct
// vertices. Results are triples of face corner indices in the face's
// cyclic order (orientation kept). Faces yielding no triangle give 0.
//
// Cost: O(k^3) per loop of k corners; triangles take a direct path. The
// scratch arrays are reused across faces. One Triangulator per thread.
#pragma once

#include <array>
#include <set>
#include <utility>
#include <vector>

#include "Geometry/optimal_3d_polygon_triangulation.h"
#include "Math/ge_point.h"

namespace Nomo {

class MeshTopology;

using EdgeSet = std::set<std::pair<int, int>>;

class Triangulator {
 public:
  Triangulator() = default;

  void reserve(int n);
  int triangulate_face(const MeshTopology& mesh, int face, const EdgeSet& edges,
                       std::vector<std::array<int, 3>>& triangles);

 private:
  std::vector<int> _ids;      // polygon vertex ids
  std::vector<int> _corners;  // face corner of each polygon position
  std::vector<GePoint3<float>> _points;
  AllowedEdges _allowed_edges;
  std::vector<int> _piece;  // split partners, then the ids of the piece
};

// Adds the edges (smaller, larger) of the first `count` corner triples of `face`.
void add_triangle_edges(const MeshTopology& mesh, int face, int count, const std::vector<std::array<int, 3>>& triangles,
                        EdgeSet& edges);

// Cuts a polygon at repeated vertices into loops of polygon positions;
// false (and `pieces` empty) when there is nothing to cut.
bool split_at_repeated_vertices(int n, const int* ids, std::vector<int>& partners,
                                std::vector<std::vector<int>>& pieces);

// Least-area triangulation of n positions avoiding diagonals in `edges`
// (none when empty) and diagonals between equal ids; writes n - 2 triples of
// positions.
bool triangulate_with_edge_constraints(int n, const int* ids, const GePoint3<float>* points,
                                       AllowedEdges& allowed_edges, const EdgeSet& edges,
                                       std::array<int, 3>* output);

// Finds and applies one cut of a polygon at a repeated vertex. The direct
// form works on (n, ids); the indirect form on ids[face_indices[i]].
template <bool EXTRA_INDIRECTION>
class PolygonSplitter {
 public:
  PolygonSplitter(int n, const int* ids, const std::vector<int>& face_indices);
  bool find_split(std::vector<int>& partners, int& first_index, int& second_index) const;
  bool split(std::vector<int>& partners, std::vector<std::vector<int>>& pieces) const;

 private:
  int id(int i) const { return EXTRA_INDIRECTION ? _ids[_face_indices[i]] : _ids[i]; }
  int _count;
  const int* _ids;
  const std::vector<int>& _face_indices;
};

}  // namespace Nomo
