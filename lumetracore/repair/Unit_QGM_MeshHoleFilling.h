// TMeshHoleFilling: closes one hole of an advanced mesh with a patch of
// triangles over the hole's own boundary nodes.
//
// BuildPatch copies the loop into a separate patch mesh (node p = loop
// position p, rim edge p = hole edge p), triangulates it with TMeshHoleTria
// and builds the patch faces, each with the sides (a, b), (b, c), (c, a).
// A model whose box diagonal is below 1 is triangulated as if enlarged by the
// power of two that brings it to at least 1, so that the triangulator's fixed
// degeneracy threshold follows the model's size.
// ApplyPatch moves the patch faces into the target mesh, reusing the hole's
// nodes and border edges; no node is added. With an information handler on
// the target the faces are placed from the rim inwards (each with at least
// two sides on the old mesh or on faces placed before it) and every new face
// has its records initialised. A loop through one mesh node twice is still
// filled: the inner edges that would join that node to itself are dropped
// together with their faces.
//
// Calling order: SetMesh, SetHole, BuildPatch, ApplyPatch. Mesh and hole are
// borrowed; the patch is owned and freed by ApplyPatch, by SetMesh/SetHole
// and with the filler.
// Errors: "patching mesh is not sane" (building), "patching mesh is not
// sane!" (before anything reaches the target), "mesh sanity failed while
// applying patch" (faces added before it stay; unused patch edges are
// deleted); ECalculationTerminated from the triangulation. Missing mesh or
// hole are assertion failures.
// Cost: the triangulation's (see TMeshHoleTria) plus linear work in the loop
// size; the patch face order is linear in practice (quadratic at worst).
// Threads: none.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_FastIntegerList.h"
#include "Unit_QGM_MeshHoleTria.h"
#include "Unit_QGM_Mesh_Advanced.h"

class TMeshHoleFilling {
 public:
  void SetMesh(TQGM_Mesh_Advanced* Mesh);
  void SetHole(TMeshHole* Hole);
  void BuildPatch(TProgressHandler* Progress, const TCancelQuery& Cancel);
  // NewFaceIds (optional) receives the index of every new face.
  void ApplyPatch(TFastIntegerList* NewFaceIds);

  TQGM_Mesh_Advanced* GetPatch() const { return _patch.get(); }
  const TMeshHoleTria& GetTriangulator() const { return _triangulator; }

 private:
  TMeshHole* _hole = nullptr;
  TQGM_Mesh_Advanced* _mesh = nullptr;
  TMeshHoleTria _triangulator;
  std::unique_ptr<TQGM_Mesh_Advanced> _patch;
};
