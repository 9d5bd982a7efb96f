// TQGM_TopBoolean: the entry into the exact boolean engine. Snaps a triangle
// mesh (all operands appended into one) to an integer grid, finds the
// crossing triangle pairs, re-triangulates every plane, classifies the faces
// by winding numbers and writes the boundary of a winding level into an
// empty target mesh, moved back into the caller's coordinates.
// Input: edges no longer than 32000 grid units (refine first), else
// ETBException 2. The source mesh is only read. Both triangulation paths run
// the consistency check (ETBException 22). A failed worker task ends a
// multi-core step with an EGeneralException holding the task messages;
// a cancel raises ECalculationTerminated after the workers stopped.
// Cost: dominated by the crossing search and the exact triangulation.
// Memory: each step's data goes after its last reader; the free heap goes
// back to the system after the multi-core triangulation and with the engine.
// Thread safety: one thread drives an instance; multi-core steps wait.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_Matrix.h"
#include "Unit_NU_Universe64.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_TB_Interface_Implementation.h"
#include "Unit_TB_Intersection.h"
#include "Unit_TB_SceneBucketTree.h"
#include "Unit_TB_Triangulation.h"

class TQGM_TopBoolean {
 public:
  // Diagonal / 100000, clamped to [0.000001, 1].
  static float GridUnitForOutbox(const TOutbox& Box);

  TQGM_TopBoolean(float GridUnit, TQGM_VirtualMesh* Mesh, bool CarryInformation, bool MoveToOrigin);
  ~TQGM_TopBoolean();
  TQGM_TopBoolean(const TQGM_TopBoolean&) = delete;
  TQGM_TopBoolean& operator=(const TQGM_TopBoolean&) = delete;

  // Triangles of source faces FirstFace.. weigh Group in the winding number.
  void SetSceneGroup(std::int32_t FirstFace, std::int32_t Group);
  // The extractions below leave out the nodes no written face uses (else
  // every node of the triangulation is written).
  void SetUsedNodesOnly(bool UsedNodesOnly) { _usedNodesOnly = UsedNodesOnly; }
  void CalculateIntersections(TProgressHandler* Progress, const TCancelQuery& Cancel);
  void CalculateIntersectionsMultiCore(TProgressHandler* Progress, const TCancelQuery& Cancel);
  // The crossing pairs go once the planes are triangulated (the
  // triangulation's GetIntersections() is not read after that).
  void Triangulate(TProgressHandler* Progress, const TCancelQuery& Cancel);
  void TriangulateMultiCore(TProgressHandler* Progress, const TCancelQuery& Cancel);
  // Boundary of winding number >= 1 / >= Level into the empty Target.
  void ExtractByWindingNumbers(TQGM_VirtualMesh* Target, TProgressHandler* Progress, const TCancelQuery& Cancel);
  void ExtractByWindingLevel(TQGM_VirtualMesh* Target, std::int32_t Level, TProgressHandler* Progress,
                             const TCancelQuery& Cancel);

  // The outer wrap surface into the empty Target.
  void Wrap(TQGM_VirtualMesh* Target, TProgressHandler* Progress, const TCancelQuery& Cancel);

  TTB_Scene* GetScene() const { return _scene.get(); }
  TTB_Triangulation* GetTriangulation() const { return _triangulation.get(); }
  // Built again on demand after an extraction freed it.
  TTB_SceneBucketTree* GetBucketTree() const;
  TNumberUniverse64* GetUniverse() const { return _universe.get(); }

 private:
  void BuildScene(TQGM_VirtualMesh* Mesh, bool CarryInformation);
  void Extract(TQGM_VirtualMesh* Target, std::int32_t Level, TProgressHandler* Progress, const TCancelQuery& Cancel);

  float _gridUnit;
  std::unique_ptr<TNumberUniverse64> _universe;
  std::unique_ptr<TTB_Scene> _scene;
  std::unique_ptr<TTB_Interface_Implementation> _predicates;
  std::unique_ptr<TTB_IntersectionContainer> _intersections;
  mutable std::unique_ptr<TTB_SceneBucketTree> _tree;
  std::unique_ptr<TTB_Triangulation> _triangulation;
  TMMatrix _forward;
  TMMatrix _inverse;
  bool _moved = false;
  bool _usedNodesOnly = false;
};
