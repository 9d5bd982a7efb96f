// TDegenerateFaceRemoval: removes the zero-area faces of a basic mesh on an
// integer grid whose cell is the minimum edge length.
//
// The constructor leaves the caller's mesh untouched (a failure never loses
// it): when an edge is MinEdgeLength x 0.95 x 32000 or longer it refines a
// copy until none is, and builds the integer mesh from the refined copy
// (otherwise from the mesh itself). Execute merges
// nodes on one grid point, removes the degenerate faces, separates multiple
// edges (search radius 5) and writes the result into a new basic mesh; when
// no node was added, every node gets its refined position back, otherwise
// all nodes keep their grid positions. ExtractResult hands the result over.
// Per-face information goes with the faces (interpolated where faces are
// split or flipped). MinEdgeLength below 0.0001 becomes 0.0001.
// Errors: those of the integer mesh ("invalid edge length", "invalid node
// position", "topology is not sane"); a missing mesh is an assertion failure.
// Cost: refinement plus O(n log n). Threads: none.
#pragma once

#include <memory>
#include <vector>

#include "Unit_QGB_IntegerMesh.h"
#include "Unit_QGM_Mesh_Basic.h"

class TDegenerateFaceRemoval {
 public:
  TDegenerateFaceRemoval(TQGM_BasicMesh* Mesh, float MinEdgeLength);

  void Execute();
  // The repaired mesh, owned by the caller from now on; nil before Execute.
  std::unique_ptr<TQGM_BasicMesh> ExtractResult() { return std::move(_result); }
  float MinEdgeLength() const { return _minEdgeLength; }
  // After Execute: true when the result has the nodes (at their positions),
  // the edges with faces and the faces of the mesh, in their order, so a
  // second removal of the result would give the same mesh again.
  bool KeptTheMesh() const { return _kept; }

 private:
  float _minEdgeLength;
  std::unique_ptr<TIntegerMesh> _integerMesh;
  std::unique_ptr<TQGM_BasicMesh> _result;
  std::vector<TVector3f> _refinedPositions;
  bool _refined = false;
  bool _kept = false;
};
