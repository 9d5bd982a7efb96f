/*
 * Carries a mesh through the exact boolean steps on one integer scene. The constructor snaps the
 * faces and builds the scene and its bucket tree; an intersection step then fills _intersections,
 * a triangulation step turns them into _triangulation and drops them, and Extract or Wrap
 * classifies that triangulation and writes the target. Calls must follow this order, as
 * triangulation and extraction assert that their input is there. Starting an earlier step again
 * discards the later results built on it. Single-core and multi-core versions of a step fill the
 * same members, so either can follow either.
 */
#include "Unit_QGM_TopBoolean.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_Exceptions.h"
#include "Unit_MultiCoreCalculation_Offline.h"
#include "Unit_MultiCoreCalculation_TBIntersections.h"
#include "Unit_MultiCoreCalculation_TopBoolean.h"
#include "Unit_ParallelBlocks.h"
#include "Unit_System.h"
#include "Unit_TB_Exception.h"
#include "Unit_TB_IntersectionBuilder.h"
#include "Unit_TB_SceneBuilder_Implementation.h"
#include "Unit_TB_Triangulation_Implementation.h"
#include "Unit_TB_WindingNumbers.h"
#include "Unit_TB_Wrap.h"

namespace {

constexpr const char* kUnit = "Unit_QGM_TopBoolean";

std::int32_t ThreadCount() { return TMultiCoreThreadLimit(TSystemInformation::NumberOfProcessors()); }

// Gives the free heap of every thread's arena back to the system: after the
// multi-core triangulation, whose working sets were made on worker threads
// (the following steps allocate on the calling thread and could not reuse
// that memory, so the peak would hold both), and when the engine goes (its
// caller's clean-up needs a fraction of what the engine held). Memory freed
// on the calling thread between the steps is reused there: trimming it would
// only make the next steps fault fresh pages in again.
void ReturnFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// A failed worker task must not leave a result built from partial work.
void RunOffline(TMultiCoreCalculation* Calculation, TProgressHandler* Progress, const TCancelQuery& Cancel) {
  TMultiCoreOfflineCalculation run(Calculation, ThreadCount());
  // The tasks take milliseconds: poll at 1 ms so that a finished task's
  // thread is replaced at once; the give-up time stays 25 s.
  run.SleepInterval = 1;
  run.SetWaitInterval(1);
  run.SetMaxWait(25000);
  const bool ok = run.Run(Progress, Cancel);
  // Cancel is asked before the result is looked at, so a run stopped by a cancel is reported as
  // ECalculationTerminated and not as a failed task.
  if (Cancel && Cancel()) throw ECalculationTerminated();
  if (!ok) {
    std::string text = "boolean task failed";
    for (const std::string& e : run.GetErrors()) text += ": " + e;
    if (!run.GetErrors().empty()) text = run.GetErrors().front();
    throw EGeneralException(text);
  }
}

}  // namespace

// A diagonal of 250 gives 0.0025; one of 0.05 would give 0.0000005 and is raised to 0.000001. An
// edge along the whole diagonal spans about 100000 units when no clamp applies, more than the
// engine's 32000, so such a mesh has to be refined first.
float TQGM_TopBoolean::GridUnitForOutbox(const TOutbox& Box) {
  const float dx = Box.Upper[0] - Box.Lower[0], dy = Box.Upper[1] - Box.Lower[1], dz = Box.Upper[2] - Box.Lower[2];
  float g = std::sqrt(dx * dx + dy * dy + dz * dz) / 100000.0f;
  // The negated comparison also catches NaN, which a plain g < 0.000001f would let through.
  if (!(g >= 0.000001f)) g = 0.000001f;
  if (g > 1.0f) g = 1.0f;
  return g;
}

TQGM_TopBoolean::TQGM_TopBoolean(float GridUnit, TQGM_VirtualMesh* Mesh, bool CarryInformation, bool MoveToOrigin)
    : _gridUnit(GridUnit) {
  LUM_ASSERT(GridUnit > 0 && Mesh != nullptr, kUnit);
  _universe = std::make_unique<TNumberUniverse64>();
  // Moving the lower box corner to zero keeps the snapped numbers small for a mesh far from the
  // origin: with a lower x of 500, _forward subtracts 500 before snapping and _inverse adds it
  // again after extraction. A mesh without faces stays unmoved.
  if (MoveToOrigin && Mesh->GetFaceCount() > 0) {
    TOutbox box;
    Mesh->GetOutbox(box, nullptr);
    _forward = TMMatrix::CreateTranslation(-box.Lower[0], -box.Lower[1], -box.Lower[2]);
    _inverse = TMMatrix::CreateTranslation(box.Lower[0], box.Lower[1], box.Lower[2]);
    _moved = true;
  }
  _predicates = std::make_unique<TTB_Interface_Implementation>(_universe.get());
  BuildScene(Mesh, CarryInformation);
  _tree = std::make_unique<TTB_SceneBucketTree>(_scene.get());
}

TQGM_TopBoolean::~TQGM_TopBoolean() {
  // Users go before what they were built on: the triangulation was given the scene, the
  // intersections and the predicates, the tree was given the scene, and the predicates the
  // universe.
  _triangulation.reset();
  _intersections.reset();
  _tree.reset();
  _scene.reset();
  _predicates.reset();
  _universe.reset();
}

void TQGM_TopBoolean::BuildScene(TQGM_VirtualMesh* Mesh, bool CarryInformation) {
  const TMMatrix* matrix = _moved ? &_forward : nullptr;
  auto* collection = new TTB_TriangleCollection();
  TTB_SceneBuilder_Implementation builder(collection, true);
  auto snap = [&](const TQGM_Node* n, TInt32Vector& r) {
    float p[3] = {n->x, n->y, n->z};
    if (matrix) matrix->TransformPoint(p[0], p[1], p[2]);
    for (int k = 0; k < 3; ++k) {
      // Rounds to the nearest grid point: 1.237 on a grid of 0.01 becomes 124.
      const float q = std::nearbyint(p[k] / _gridUnit);
      // Has to precede the cast, because converting NaN, infinity or a value beyond the int32
      // range is undefined; 2.0e9 stays below the limit of 2147483647.
      if (!std::isfinite(q) || std::fabs(q) > 2.0e9f) return false;
      r[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(q);
    }
    return true;
  };
  // The corners are snapped and the triangles checked side by side; the
  // triangles then go into the collection in face order (a corner off the
  // grid's range or an edge too long raises there).
  struct TSnapped {
    TTB_Triangle Triangle;
    TQGM_Face* Face;
    char State;  // 0 no valid face or degenerate, 1 to add, 2 off the range
  };
  const std::int32_t count = Mesh->GetFaceCount();
  std::vector<TSnapped> snapped(static_cast<std::size_t>(std::max(count, 0)));
  // Each block writes only the entries of its own faces, so no lock is needed. Problems are noted
  // in State instead of being thrown inside a block.
  ForBlocks(count, 4096, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t i = Begin; i < End; ++i) {
      TSnapped& s = snapped[static_cast<std::size_t>(i)];
      s.State = 0;
      TQGM_Face* face = Mesh->GetFace(i);
      if (!QGM_IsFaceValid(face)) continue;
      const TQGM_FaceNodes n = QGM_GetFaceNodes(face);
      std::array<TInt32Vector, 3> corners;
      if (!snap(n[0], corners[0]) || !snap(n[1], corners[1]) || !snap(n[2], corners[2])) {
        s.State = 2;
        continue;
      }
      TTB_SetTriangle(s.Triangle, corners[0], corners[1], corners[2], n[0]->tag, n[1]->tag, n[2]->tag);
      s.Face = face;
      // Range is tested before degeneracy, so a triangle that is both too long and degenerate
      // raises the error instead of being dropped silently.
      if (!TTB_TriangleInRange(&s.Triangle))
        s.State = 2;
      else
        s.State = TTB_TriangleIsNonDegenerate(&s.Triangle) ? 1 : 0;
    }
  });
  for (std::int32_t i = 0; i < count; ++i) {
    const TSnapped& s = snapped[static_cast<std::size_t>(i)];
    if (s.State == 0) continue;
    if (s.State == 2) throw ETBException(2);
    // The face index goes along because skipped faces leave gaps: of three faces with a degenerate
    // face 1, two triangles are added, with source indices 0 and 2.
    collection->AddCheckedTriangle(s.Triangle, s.Face, i);
  }
  // Assigning a new vector frees the storage before the scene is built; clear() would keep the
  // capacity allocated.
  snapped = std::vector<TSnapped>();
  builder.Build(Mesh, matrix);
  _scene.reset(builder.ExtractScene());
  TQGM_MeshInformationHandler* source = Mesh->GetInformationHandler();
  if (CarryInformation && source) {
    TQGM_MeshInformationHandler* target = _scene->GetInformationHandler();
    target->AppendFrom(source, _scene->GetTriangleCount());
    for (std::int32_t t = 0; t < _scene->GetTriangleCount(); ++t) {
      const TTB_SceneTriangle* triangle = _scene->GetTriangle(t);
      LUM_ASSERT(triangle->SourceFace != nullptr, kUnit);
      // Looks the face up by SourceFaceIndex, since a scene triangle's number need not equal its
      // face's number once faces were skipped.
      target->CopyFace(t, source, triangle->SourceFaceIndex);
    }
  }
}

// _tree is mutable so that this const getter can fill it; two threads must therefore not call it
// at once while the tree is gone.
TTB_SceneBucketTree* TQGM_TopBoolean::GetBucketTree() const {
  if (_tree == nullptr) _tree = std::make_unique<TTB_SceneBucketTree>(_scene.get());
  return _tree.get();
}

// Compares source face numbers, not triangle numbers. With an operand of 100 faces followed by a
// second one, FirstFace 100 puts exactly the second operand's triangles into Group; the others
// keep theirs.
void TQGM_TopBoolean::SetSceneGroup(std::int32_t FirstFace, std::int32_t Group) {
  for (std::int32_t t = 0; t < _scene->GetTriangleCount(); ++t) {
    const TTB_SceneTriangle* triangle = _scene->GetTriangle(t);
    LUM_ASSERT(triangle->SourceFace != nullptr, kUnit);
    if (triangle->SourceFaceIndex >= FirstFace) _scene->SetGroup(t, Group);
  }
}

void TQGM_TopBoolean::CalculateIntersections(TProgressHandler* Progress, const TCancelQuery& Cancel) {
  // The old triangulation was built with a pointer to the old intersections, so it goes first. If
  // the step throws, both stay empty and Triangulate asserts.
  _triangulation.reset();
  _intersections.reset();
  TTB_IntersectionBuilderImplementation builder(_scene.get(), false, GetBucketTree(), false);
  builder.Execute(Progress, Cancel);
  _intersections.reset(builder.ExtractContainer());
}

void TQGM_TopBoolean::CalculateIntersectionsMultiCore(TProgressHandler* Progress, const TCancelQuery& Cancel) {
  _triangulation.reset();
  _intersections.reset();
  TMultiCoreCalculation_TBIntersection calculation(_scene.get(), GetBucketTree(), 1000, ThreadCount());
  RunOffline(&calculation, Progress, Cancel);
  // Reached only when every task succeeded, since RunOffline throws otherwise.
  _intersections.reset(calculation.CollectIntersections());
}

void TQGM_TopBoolean::Triangulate(TProgressHandler* Progress, const TCancelQuery& Cancel) {
  LUM_ASSERT(_intersections != nullptr, kUnit);
  _triangulation.reset();
  _triangulation =
      std::make_unique<TTB_Triangulation>(_scene.get(), false, _intersections.get(), false, _predicates.get());
  {
    TTB_Triangulator_Implementation triangulator(_triangulation.get(), _universe.get());
    const std::int32_t planes = _scene->GetPlaneCount();
    for (std::int32_t p = 0; p < planes; ++p) {
      triangulator.TriangulatePlane(p);
      if (p % 100 == 0) {
        // The product is formed in 64 bits because p * 100 would overflow int32 from plane
        // 21474837 on. Plane 300 of 1200 reports 25.
        if (Progress) Progress->SetProgress(static_cast<std::int32_t>(std::int64_t{p} * 100 / planes), "");
        if (Cancel && Cancel()) throw ECalculationTerminated();
      }
    }
  }
  if (!_triangulation->IsConsistent()) throw ETBException(22);
  _triangulation->ReleaseEdgeLookup();
  // Another triangulation now needs a new intersection step first.
  _intersections.reset();
}

void TQGM_TopBoolean::TriangulateMultiCore(TProgressHandler* Progress, const TCancelQuery& Cancel) {
  LUM_ASSERT(_intersections != nullptr, kUnit);
  _triangulation.reset();
  _triangulation =
      std::make_unique<TTB_Triangulation>(_scene.get(), false, _intersections.get(), false, _predicates.get());
  {
    TMultiCoreCalculation_TopBoolean calculation(_scene.get(), _intersections.get(), _triangulation.get(), 5000,
                                                 ThreadCount());
    RunOffline(&calculation, Progress, Cancel);
    // The merge runs on the calling thread after the workers are done; a failed or cancelled run
    // throws before it.
    calculation.MergeInto(_triangulation.get());
  }
  if (!_triangulation->IsConsistent()) throw ETBException(22);
  _triangulation->ReleaseEdgeLookup();
  _intersections.reset();
  // Comes after the inner scope has destroyed the calculation, so that the memory it held is
  // already free and can be given back.
  ReturnFreeMemory();
}

void TQGM_TopBoolean::Extract(TQGM_VirtualMesh* Target, std::int32_t Level, TProgressHandler* Progress,
                              const TCancelQuery& Cancel) {
  LUM_ASSERT(_triangulation != nullptr && Target != nullptr, kUnit);
  TTB_SeedFinderNU seeds(_scene.get(), GetBucketTree(), _universe.get(), _triangulation.get());
  TTB_WindingNumbers_Implementation numbers(_triangulation.get(), &seeds);
  // The seed finder holds the tree's raw pointer, so no seed search may follow once the tree is
  // reset below.
  numbers.Compute(Progress, Cancel);
  // Only the seed search reads the bucket tree: it goes before the export
  // builds the target mesh.
  _tree.reset();
  // For two overlapping solids that each add 1 to the winding number, level 1 gives their union
  // and level 2 only the overlap.
  if (Level <= 1)
    numbers.ExportUnion(Target, _gridUnit, _usedNodesOnly);
  else
    numbers.ExportLevel(Target, static_cast<std::uint32_t>(Level), _gridUnit, _usedNodesOnly);
  // Transforms the whole target, so faces that were in it before the export would be shifted too;
  // this is why it must be empty.
  if (_moved) Target->Transform(&_inverse);
}

void TQGM_TopBoolean::ExtractByWindingNumbers(TQGM_VirtualMesh* Target, TProgressHandler* Progress,
                                              const TCancelQuery& Cancel) {
  Extract(Target, 1, Progress, Cancel);
}

void TQGM_TopBoolean::ExtractByWindingLevel(TQGM_VirtualMesh* Target, std::int32_t Level,
                                            TProgressHandler* Progress, const TCancelQuery& Cancel) {
  // Without this check a level of 0 or less would quietly take the union branch in Extract.
  LUM_ASSERT(Level >= 1, kUnit);
  Extract(Target, Level, Progress, Cancel);
}

// Works from the same triangulation as Extract but keeps the bucket tree, and SetUsedNodesOnly has
// no influence here. Inner components must be removed between the calculation and the export to
// stay out of the target.
void TQGM_TopBoolean::Wrap(TQGM_VirtualMesh* Target, TProgressHandler* Progress, const TCancelQuery& Cancel) {
  LUM_ASSERT(_triangulation != nullptr && Target != nullptr, kUnit);
  TTB_SeedFinderNU seeds(_scene.get(), GetBucketTree(), _universe.get(), _triangulation.get());
  TTB_Wrap_Implementation wrap(_triangulation.get(), &seeds);
  wrap.Calculate(Progress, Cancel);
  wrap.RemoveInnerComponents();
  wrap.ExportToMesh(Target, _gridUnit);
  if (_moved) Target->Transform(&_inverse);
}
