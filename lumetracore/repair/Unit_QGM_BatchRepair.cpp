/*
 * Closes holes in a mesh, either in bulk, optionally limited to a perimeter range, or one at a
 * time. Both routes check the topology first and share one filling step, which builds a patch for
 * the hole and then applies it to the mesh. The bulk route sends holes of up to three nodes to the
 * mesh's own trivial closing instead, and checks the topology again at the end.
 */
#include "Unit_QGM_BatchRepair.h"

#include <algorithm>
#include <memory>

#include "Unit_Assert.h"
#include "Unit_QGM_MeshHoleFilling.h"

namespace {
constexpr const char* kModule = "Unit_QGM_BatchRepair";
}  // namespace

TQGM_BatchRepair::TQGM_BatchRepair(TQGM_Mesh_Advanced* Mesh) : _mesh(Mesh) { LUM_ASSERT(Mesh != nullptr, kModule); }

std::int32_t TQGM_BatchRepair::CloseHoles(TProgressHandler* Progress, const TCancelQuery& Cancel,
                                          TFastIntegerList* NewFaceIds, float LowerBound, float UpperBound) {
  if (!_mesh->IsTopologySane()) throw EGeneralException("sanity failed before closeholes");
  // Only two negative bounds select every hole; with -1 and 50 the perimeter search still runs.
  const bool AllHoles = UpperBound < 0 && LowerBound < 0;
  std::int32_t Closed = 0;
  {
    std::unique_ptr<TMeshHoleList> Holes =
        AllHoles ? _mesh->FindHoles(Cancel) : _mesh->FindHolesByPerimeter(LowerBound, UpperBound, Cancel);
    Holes->SplitHoles(Cancel);
    Holes->SplitAtSharedNodes(Cancel);
    const std::int32_t Count = Holes->Count();
    // Runs from the last hole down, so deleting entry i leaves the indices still to be visited
    // unchanged.
    for (std::int32_t i = Count - 1; i >= 0; --i) {
      if (Progress != nullptr) {
        // With four holes the successive intervals end at 25, 50, 75 and 100.
        Progress->PushInterval(static_cast<float>(static_cast<double>(Count - i) * 100.0 / static_cast<double>(Count)));
      }
      // The destructor pops the interval even when cancelling or a failed fill throws out of the
      // loop body.
      struct TPop {
        TProgressHandler* P;
        ~TPop() {
          if (P != nullptr) P->PopInterval();
        }
      } Pop{Progress};
      TMeshHole* Hole = Holes->GetHole(i);
      const bool Done = Hole->NodeCount() <= 3 ? _mesh->CloseTrivialHole(Hole, NewFaceIds)
                                               : FillHole(Hole, Progress, Cancel, NewFaceIds);
      if (Done) {
        Holes->DeleteHole(i);
        ++Closed;
      }
    }
  }
  // The hole list, whose records point at mesh edges, is already destroyed here, before edges are
  // deleted.
  _mesh->DeleteUnusedEdges();
  // Holes closed by this last pass are not included in the returned count.
  if (AllHoles) _mesh->CloseTrivialHoles(nullptr, NewFaceIds, Cancel);
  if (!_mesh->IsTopologySane()) throw EGeneralException("sanity failed after closeholes");
  return Closed;
}

bool TQGM_BatchRepair::RepairHole(TMeshHole* Hole, TProgressHandler* Progress, const TCancelQuery& Cancel,
                                  TFastIntegerList* NewFaceIds) {
  LUM_ASSERT(Hole != nullptr, kModule);
  if (!_mesh->IsTopologySane()) throw EGeneralException("sanity check failed for repairhole");
  return FillHole(Hole, Progress, Cancel, NewFaceIds);
}

bool TQGM_BatchRepair::FillHole(TMeshHole* Hole, TProgressHandler* Progress, const TCancelQuery& Cancel,
                                TFastIntegerList* NewFaceIds) {
  LUM_ASSERT(Hole != nullptr, kModule);
  TMeshHoleFilling Filling;
  Filling.SetMesh(_mesh);
  RaiseIfCancelled(Cancel);
  // Reached only through RepairHole, since CloseHoles passes on holes of four or more nodes.
  if (Hole->NodeCount() < 2) return false;
  LUM_ASSERT(Hole->EdgeCount() >= 1, kModule);
  const TQGM_Edge* First = Hole->GetEdge(0)->edge;
  const TQGM_Node* N0 = Hole->GetNode(0)->node;
  const TQGM_Node* N1 = Hole->GetNode(1)->node;
  // Edge 0 must join nodes 0 and 1, in either direction.
  LUM_ASSERT((First->node0 == N0 && First->node1 == N1) || (First->node0 == N1 && First->node1 == N0), kModule);
  Filling.SetHole(Hole);
  Filling.BuildPatch(Progress, Cancel);
  // Keeps the maximum over all fills made by this object.
  _largestTable = std::max(_largestTable, Filling.GetTriangulator().LargestTableSize());
  Filling.ApplyPatch(NewFaceIds);
  return true;
}
