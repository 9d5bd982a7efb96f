// TQGM_MeshNodeSparsification: moves the nodes used by faces so that they
// keep MinDistance from one another.
//
// Nodes are placed in index order. A node closer than MinDistance to one
// placed before it, or whose position would make a face with all corners
// placed degenerate on the Tolerance grid (zero cross product, coincident
// corners included), moves to the nearest acceptable point of a lattice of
// MinDistance / 4 around it, searched shell by shell (at most 10 shells).
// Nodes used by no face are neither tested nor moved. The mesh is changed in
// place (borrowed); node tags must hold node indices.
// Errors: "invalid position" when a node finds no place (or a coordinate is
// not finite); a missing mesh or MinDistance or Tolerance not positive is
// an assertion failure.
// Cost: 27 cell look-ups per test, up to 21^3 candidates for a moved node.
// Threads: none.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Unit_IntegerGeometry.h"
#include "Unit_QGM_Mesh.h"

class TQGM_MeshNodeSparsification {
 public:
  TQGM_MeshNodeSparsification(TQGM_VirtualMesh* Mesh, float MinDistance, float Tolerance);

  void Execute();

 private:
  void PlaceNode(TQGM_Node* Node);
  bool IsFarFromPlaced(const TVector3f& Position) const;
  bool KeepsFacesValid(const TQGM_Node* Node, const TVector3f& Position) const;
  TInt32Vector CellKey(const TVector3f& Position) const;

  TQGM_VirtualMesh* _mesh;
  float _minDistance, _step, _tolerance;
  // Placed nodes by cell: the last placed node's index, then the chain.
  std::unordered_map<TInt32Vector, std::int32_t, TInt32VectorHash> _cellHead;
  std::vector<std::int32_t> _nextInCell;
  // 0 unused, 1 to be placed, 2 placed; per node index.
  std::vector<std::uint8_t> _state;
  // Faces of node i: _faces[_faceStart[i] .. _faceStart[i + 1]), last face first.
  std::vector<std::int32_t> _faceStart;
  std::vector<const TQGM_Face*> _faces;
};
