/*
 * Measures meshes for the C interface: the centre of gravity, the box height over the footprint
 * diagonal, and whether an inverted closed shell exists or appears once the surface is grown. The
 * exported measuring rows go through AnalyserCall, which checks the out pointer, the mesh and the
 * analyser before the measurement runs. Results are stored only after the measurement has
 * returned, so a failing one leaves the caller's value as it was. The triangle reduction row at
 * the end only checks its handles and then answers with an error code.
 */
#include "lumetracore_impl_meshanalyser.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_MeshFaceSelector.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_ShellCalculation.h"

TVector3f TLumetraCoreMeshAnalyser::CenterOfGravity(TLumetraCoreMesh& mesh) {
  TVector3f center{0.0f, 0.0f, 0.0f};
  if (mesh.Mesh().GetFaceCount() != 0) mesh.Mesh().CalcCenterOfGravity(center, nullptr);
  return center;
}

// A box of 3 by 4 by 10 has the footprint diagonal 5 and gives 10 / 5 = 2. A flat mesh lying in
// the XY plane gives 0, while one without any extent in X and Y is refused.
double TLumetraCoreMeshAnalyser::AspectRatio(TLumetraCoreMesh& mesh) {
  float lo[3], hi[3];
  mesh.Outbox(lo, hi);
  const float dx = hi[0] - lo[0];
  const float dy = hi[1] - lo[1];
  const float diagonal = std::sqrt(dx * dx + dy * dy);
  // Also false for NaN.
  if (!(static_cast<double>(diagonal) > 0.0)) RaiseCode(LUMETRACORE_ERROR_NUMERICAL);
  return (static_cast<double>(hi[2]) - static_cast<double>(lo[2])) / static_cast<double>(diagonal);
}

bool TLumetraCoreMeshAnalyser::TrappedPowder(TLumetraCoreMesh& mesh, double parameter) {
  TQGM_Mesh_Advanced& own = mesh.Mesh();
  std::vector<bool> flags(static_cast<std::size_t>(own.GetFaceCount()));
  // The mesh's own cavities are looked for before the width is checked, so a mesh that already has
  // one answers true even with a width of 0 or NaN.
  if (TMeshFaceSelector(&own, &flags).SelectInvertedShells()) return true;
  if (!std::isfinite(parameter) || !(parameter > 0.0))
    throw EGeneralException("trapped powder: the width must be finite and above 0");
  // The offset splits non-manifold nodes: it works on a copy, never on the
  // instance's own mesh.
  std::unique_ptr<TQGM_BasicMesh> copy = TQGM_BasicMesh::CreateFromMesh(own.GetBasicMesh());
  // Half the width is enough because facing walls both grow: with a width of 2 each moves by 1,
  // and a gap of up to 2 between them closes.
  TShellCalculation shell(static_cast<float>(parameter * 0.5), 2, false);
  shell.PrepareRawOffset(copy.get(), nullptr, nullptr, TCancelQuery());
  // The least cell (0.25) is a length of models of diagonal 100 and more: it
  // shrinks with the enlargement the shell calculation gives smaller ones.
  const float cell = std::max(0.25f / shell.Enlargement(), static_cast<float>(parameter * 0.25));
  // With an enlargement of 1, a width of 2 gives the cell max(0.25, 0.5) = 0.5 and a width of 0.4
  // gives 0.25. The advanced mesh takes over the released result.
  std::unique_ptr<TQGM_Mesh_Advanced> grown =
      TQGM_Mesh_Advanced::CreateFromBasicMesh(shell.Calculate(cell, false, 4, nullptr, TCancelQuery()).release(), true);
  // The grown mesh has its own face count, so the flags are sized anew before the selector indexes
  // them.
  flags.assign(static_cast<std::size_t>(grown->GetFaceCount()), false);
  return TMeshFaceSelector(grown.get(), &flags).SelectInvertedShells();
}

// ---------------------------------------------------------------------------
// Exports

namespace {

// Out null 3, mesh not a mesh 4 (null included), analyser null 3 / another kind 4.
template <class T, class Body>
LumetraCoreResult AnalyserCall(void* analyser, T* out, void* mesh, Body&& body) noexcept {
  return InstanceCall(analyser, [&] {
    CheckPointer(out);
    TLumetraCoreMesh& m = RequireHandle<TLumetraCoreMesh>(mesh);
    // The analyser is resolved last, so a wrong mesh is reported before an analyser of another
    // kind.
    body(RequireInstance<TLumetraCoreMeshAnalyser>(analyser), m);
  });
}

}  // namespace

LumetraCoreResult lumetracore_meshanalyser_calccenterofgravity(LumetraCore_MeshAnalyser pMeshAnalyser,
                                                               float* pCenter, LumetraCore_Mesh pMesh) {
  return AnalyserCall(pMeshAnalyser, pCenter, pMesh, [&](TLumetraCoreMeshAnalyser& a, TLumetraCoreMesh& m) {
    const TVector3f center = a.CenterOfGravity(m);
    for (int i = 0; i < 3; ++i) pCenter[i] = center[i];
  });
}

LumetraCoreResult lumetracore_meshanalyser_trappedpowderanalysis(LumetraCore_MeshAnalyser pMeshAnalyser,
                                                                 uint8_t* pTrapsPowder, LumetraCore_Mesh pMesh,
                                                                 double dParameter) {
  return AnalyserCall(pMeshAnalyser, pTrapsPowder, pMesh, [&](TLumetraCoreMeshAnalyser& a, TLumetraCoreMesh& m) {
    *pTrapsPowder = a.TrappedPowder(m, dParameter) ? 1 : 0;
  });
}

LumetraCoreResult lumetracore_meshanalyser_calcaspectratio(LumetraCore_MeshAnalyser pMeshAnalyser,
                                                           double* pAspectRatio, LumetraCore_Mesh pMesh) {
  return AnalyserCall(pMeshAnalyser, pAspectRatio, pMesh, [&](TLumetraCoreMeshAnalyser& a, TLumetraCoreMesh& m) {
    *pAspectRatio = a.AspectRatio(m);
  });
}

LumetraCoreResult lumetracore_meshmanipulator_reducetriangles(LumetraCore_MeshManipulator pMeshManipulator,
                                                              LumetraCore_Mesh pMesh, float) {
  // The unnamed number is ignored. Both handles are still checked first, so a bad one gets its own
  // error code instead of the not-implemented one.
  return InstanceCall(pMeshManipulator, [&] {
    RequireHandle<TLumetraCoreMesh>(pMesh);
    RequireInstance<TLumetraCoreMeshManipulator>(pMeshManipulator);
    RaiseCode(LUMETRACORE_ERROR_NOTIMPLEMENTED);
  });
}
