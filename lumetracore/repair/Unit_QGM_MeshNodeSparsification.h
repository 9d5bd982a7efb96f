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

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "Unit_GridPointMap.h"
#include "Unit_IntegerGeometry.h"
#include "Unit_QGM_Mesh.h"

class TQGM_MeshNodeSparsification {
 public:
  TQGM_MeshNodeSparsification(TQGM_VirtualMesh* Mesh, float MinDistance, float Tolerance);

  void Execute();

 private:
  void PlaceNode(TQGM_Node* Node);
  bool IsFarFromPlaced(const TVector3f& Position) const;
  bool KeepsFacesValid(std::size_t Node, const TVector3f& Position) const;
  TInt32Vector CellKey(const TVector3f& Position) const;
  std::array<std::int64_t, 3> SnapToTolerance(const TVector3f& Position) const;
  // The word and bit of a cell in _occupied.
  std::pair<std::size_t, std::uint64_t> OccupiedBit(const TInt32Vector& Cell) const;

  TQGM_VirtualMesh* _mesh;
  float _minDistance, _step, _tolerance;
  // Placed nodes by cell: the last placed node's index, then the chain.
  TGridPointMap<std::int32_t> _cellHead;
  std::vector<std::int32_t> _nextInCell;
  // One bit per cell in blocks of 4 x 4 x 4 cells (hashed, so shared by
  // several blocks): clear when no node was placed in the cell. Most
  // look-ups end here instead of in the far larger cell table.
  std::vector<std::uint64_t> _occupied;
  std::size_t _occupiedMask = 0;
  // 0 unused, 1 to be placed, 2 placed; per node index.
  std::vector<std::uint8_t> _state;
  // Node positions by node index, kept up to date as nodes move.
  std::vector<TVector3f> _position;
  // Placed nodes' positions on the Tolerance grid, by node index.
  std::vector<std::array<std::int64_t, 3>> _snapped;
  // Faces of node i by their corners' node indices (in face order):
  // _faces[_faceStart[i] .. _faceStart[i + 1]), last face first.
  std::vector<std::int32_t> _faceStart;
  std::vector<std::array<std::int32_t, 3>> _faces;
};
