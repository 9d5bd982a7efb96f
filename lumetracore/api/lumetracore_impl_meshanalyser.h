// TLumetraCoreMeshAnalyser: measures mesh instances without changing them.
// - CenterOfGravity: the area-weighted mean of the face centroids; (0, 0, 0)
//   for a mesh without faces.
// - AspectRatio: outbox height over the footprint diagonal (the diagonal in
//   single precision, the ratio in double); a diagonal that is 0 or NaN
//   fails with 13 and nothing is written.
// - TrappedPowder: true at once when the mesh holds an inverted closed
//   shell; otherwise true when the outer offset of a copy by W/2 (cell
//   max(0.25, W/4), the 0.25 shrunk with models of diagonal below 100 as
//   the shell calculation's lengths are) still encloses one. W not finite or
//   not above 0 gives 6.
// TLumetraCoreMeshManipulator: its triangle reduction always answers 2 and
// leaves the mesh untouched.
// Thread safety: no state between calls; one call at a time per instance.
#pragma once

#include "Unit_GeometryFunctions.h"
#include "lumetracore_impl_base.h"
#include "lumetracore_impl_mesh.h"

class TLumetraCoreMeshAnalyser : public TLumetraCoreBase, public ILumetraCoreMeshAnalyser {
 public:
  using TLumetraCoreBase::TLumetraCoreBase;

  TVector3f CenterOfGravity(TLumetraCoreMesh& mesh);
  double AspectRatio(TLumetraCoreMesh& mesh);
  bool TrappedPowder(TLumetraCoreMesh& mesh, double parameter);
};

class TLumetraCoreMeshManipulator : public TLumetraCoreBase, public ILumetraCoreMeshManipulator {
 public:
  using TLumetraCoreBase::TLumetraCoreBase;
};
