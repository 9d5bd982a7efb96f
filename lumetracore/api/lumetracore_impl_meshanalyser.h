// TLumetraCoreMeshAnalyser: measures mesh instances without changing them.
// - CenterOfGravity: the area-weighted mean of the face centroids; (0, 0, 0)
//   for a mesh without faces.
// - AspectRatio: outbox height over the footprint diagonal (the diagonal in
//   single precision, the ratio in double); a diagonal that is 0 or NaN
//   fails with 13 and nothing is written.
// - TrappedPowder: needs the shell calculation and face selector of the
//   repair code, not available yet (2 after the argument checks).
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
