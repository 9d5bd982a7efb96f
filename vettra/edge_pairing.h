// PlanEdgeRepair: how to make the repeated directed edges of a polygon list
// unique without opening the surface, before the topology analysis splits
// whatever is left.
//
// Three steps, each on the list the previous one left:
//   1. Repeated faces: of faces on the same corners in the same cyclic
//      order (either direction) one stays, the one whose directed edges
//      agree best with the other faces (the first on ties); the rest are
//      dropped.
//   2. Flipped faces: across edges of exactly two faces, a face whose
//      direction along the edge agrees with its neighbour's is flipped, so
//      that every orientable component takes the orientation of the larger
//      part of its faces (the part of its first face on ties). Components
//      that cannot be oriented are left alone.
//   3. Edges of more than two faces: the faces running one way along the
//      edge are paired with faces running the other way, preferring faces
//      that are joined through the rest of the surface (two solids that
//      touch along an edge); then each fan around an end of such an edge,
//      walked through the pairs, gets a vertex of its own.
// Nothing is planned when no directed edge repeats.
//
// Input: corner lists (an empty list for a face that is absent) of faces
// with at least three distinct corners in [0, numVertices). Output: faces to
// drop and to flip, and corners moved onto new vertices numbered from
// numVertices, vertex numVertices + k copying vertex newOrigins[k]. Purely combinatorial;
// cost about linear in the list. Thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <vector>

struct EdgeRepairPlan {
  std::vector<int> dropped;
  std::vector<int> flipped;
  struct Rewrite {
    int face, from, to;  // in the face, vertex `from` becomes vertex `to`
  };
  std::vector<Rewrite> rewrites;
  std::vector<int> newOrigins;  // vertex numVertices + k copies newOrigins[k]
  bool Empty() const { return dropped.empty() && flipped.empty() && rewrites.empty(); }
};

EdgeRepairPlan PlanEdgeRepair(const std::vector<std::vector<int>>& faces, int numVertices);

// Border loops of a polygon list: the groups of edges with exactly one face
// that meet at vertices (a closed surface has none). Lists with a corner
// outside [0, numVertices) are left out. Linear in the list.
std::int64_t CountBorderLoops(const std::vector<std::vector<int>>& faces, int numVertices);
