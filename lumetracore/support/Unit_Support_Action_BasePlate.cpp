/*
 * Makes a support plate by casting the shadow of the part plus the usable shells of earlier entity
 * meshes and turning its outline into a solid. Execute gathers the geometry into one private mesh,
 * BuildPlate turns that into a flat mesh by way of shadow, offset and FlatMesh, and Execute then
 * extrudes it and stores it in a new entity. The entity is requested last, so an exception in the
 * geometry steps leaves none behind. The static helpers keep no state between calls; they share
 * only the meshes, slices and face list passed to them.
 */
#include "Unit_Support_Action_BasePlate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_DGraphContainer.h"
#include "Unit_DSeidelTria.h"
#include "Unit_Exceptions.h"
#include "Unit_FastPointerList.h"
#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_MeshProjecter.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGS_SingleSlice_Offset2D.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_ShadowCalculator.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Action_PolyLine.h"
#include "Unit_Support_Entity_Mesh.h"

namespace {

constexpr const char* kModule = "Unit_Support_Action_BasePlate";

using TPlanPoint = std::array<double, 2>;
using TRing = std::vector<TPlanPoint>;

// The contours of a slice without a closing duplicate point.
std::vector<TRing> Rings(const TQGS_Slice* Slice) {
  // Non-finite coordinates stop the run here, before they can reach the triangulation or the
  // inside test. Contours left with fewer than three points enclose no area and are dropped, so
  // each returned ring has at least three.
  std::vector<TRing> Result;
  for (std::int32_t c = 0; c < Slice->GetContourCount(); ++c) {
    const TQGS_SlicePolyline* C = Slice->GetContour(c);
    TRing R;
    for (std::int32_t i = 0; i < C->count; ++i) {
      const TQGS_SlicePoint* P = Slice->GetContourPoint(C, i);
      if (!std::isfinite(P->x) || !std::isfinite(P->y)) throw EGeneralException("base plate: outline point is not a number");
      R.push_back({P->x, P->y});
    }
    while (R.size() > 1 && R.front() == R.back()) R.pop_back();
    if (R.size() >= 3) Result.push_back(std::move(R));
  }
  return Result;
}

// Counts the edges crossed by a ray from the point towards larger X; an odd count is inside. With
// an outer square from 0 to 10 and a hole from 2 to 6, the point (3, 5) crosses at x 6 and x 10,
// toggles twice and is outside. Ring direction plays no part.
bool InsideEvenOdd(const std::vector<TRing>& All, double X, double Y) {
  bool Inside = false;
  for (const TRing& R : All) {
    const std::size_t n = R.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
      const TPlanPoint& A = R[i];
      const TPlanPoint& B = R[j];
      // The half-open test on Y counts a corner lying on the ray once where the outline passes
      // through it. It also excludes horizontal edges, so the division never sees a zero height
      // difference.
      if ((A[1] > Y) != (B[1] > Y) && X < A[0] + (Y - A[1]) * (B[0] - A[0]) / (B[1] - A[1])) Inside = !Inside;
    }
  }
  return Inside;
}

}  // namespace

void TSupportAction_BasePlate::CreateOptions() {
  TSupportAction_Abstract::CreateOptions();
  using namespace supportaction;
  AddNumber(this, "baseplate_offset", "GRIPSUPPORT_SCRIPT_BASEPLATE_OFFSET", 5, -500, 500);
  AddNumber(this, "baseplate_height", "GRIPSUPPORT_SCRIPT_BASEPLATE_HEIGHT", 5, 0, 500);
  // The order of the items matters: Execute reads index 0 as "fill the holes", so swapping them
  // would invert the option.
  AddChoice(this, "baseplate_fill_innercontour", "GRIPSUPPORT_SCRIPT_BASEPLATE_FILL_INNERCONTOUR",
            {"GENERAL_YES", "GENERAL_NO"});
}

bool TSupportAction_BasePlate::ShellHasOrientationConflict(TFastPointerList* Faces) {
  LUM_ASSERT(Faces != nullptr, kModule);
  for (std::int32_t i = 0; i < Faces->Count(); ++i) {
    const auto* F = static_cast<const TQGM_Face*>(Faces->GetItem(i));
    for (const TQGM_Edge* E : {F->edge0, F->edge1, F->edge2}) {
      // Border edges with one face cannot conflict and are passed over, so a false result does not
      // mean the shell is closed; AddSoundShells tests that separately.
      if (E == nullptr || E->face0 == nullptr || E->face1 == nullptr) continue;
      // Neighbouring faces of a consistent surface run their shared edge in opposite directions.
      // The test therefore asks about node0 for one face and node1 for the other, and differing
      // answers mean both run it the same way.
      if (QGM_NextEdgeTouches(E->face0, E, E->node0) != QGM_NextEdgeTouches(E->face1, E, E->node1)) return true;
    }
  }
  return false;
}

void TSupportAction_BasePlate::AddSoundShells(TQGM_BasicMesh* M, TQGM_VirtualMesh* Collection,
                                              TFastPointerList* Faces) {
  LUM_ASSERT(M != nullptr && Collection != nullptr && Faces != nullptr, kModule);
  if (M->IsClosed() && !M->HasOrientationConflict()) {
    Collection->AddMesh(M, nullptr, false, false);
    return;
  }
  const std::int32_t Shells = M->GetShellCount();
  // Clears tags left by an earlier run; a stale kSoundShellTag would carry a rejected shell into
  // the copy below.
  M->SetAllFaceTags(0);
  for (std::int32_t s = 0; s < Shells; ++s) {
    Faces->Clear();
    TQGM_Face* Seed = M->GetShellSeedFace(s);
    if (Seed == nullptr) continue;
    bool Closed = false;
    const float Volume = M->MarkShell(Seed, s + 1, nullptr, Closed, Faces);
    // Written as a negated comparison so that a volume that is not a number is rejected together
    // with zero and inside-out shells.
    if (!Closed || !(Volume > 0) || ShellHasOrientationConflict(Faces)) continue;
    for (std::int32_t i = 0; i < Faces->Count(); ++i) static_cast<TQGM_Face*>(Faces->GetItem(i))->tag = kSoundShellTag;
  }
  TQGM_BasicMesh Sound;
  M->CopyTaggedFacesTo(&Sound, kSoundShellTag, nullptr);
  if (Sound.GetFaceCount() > 0 && Sound.IsClosed() && !Sound.HasOrientationConflict())
    Collection->AddMesh(&Sound, nullptr, false, false);
}

std::unique_ptr<TQGM_BasicMesh> TSupportAction_BasePlate::FlatMesh(const TQGS_Slice* Slice, float Z) {
  LUM_ASSERT(Slice != nullptr, kModule);
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  const std::vector<TRing> All = Rings(Slice);
  if (All.empty()) return Mesh;
  TDGraphContainer Graph(1e-5, true);
  TDSeidelTria Tria;
  Tria.SetGraph(&Graph);
  for (const TRing& R : All) {
    std::vector<std::int32_t> Ids;
    for (const TPlanPoint& P : R) {
      std::int32_t Id = -1;
      Graph.AddPoint(P[0], P[1], -1, Id);
      Ids.push_back(Id);
    }
    // The modulo closes the ring: with four points, the last line joins Ids[3] to Ids[0].
    for (std::size_t i = 0; i < Ids.size(); ++i) {
      std::int32_t Line = -1;
      Graph.AddLine(Ids[i], Ids[(i + 1) % Ids.size()], -1, Line);
    }
  }
  Tria.Triangulate();
  std::map<std::int32_t, TQGM_Node*> Nodes;
  std::map<std::pair<std::int32_t, std::int32_t>, TQGM_Edge*> Edges;
  // Nodes are made on first use by a kept triangle, so graph points used only by discarded
  // triangles leave no stray nodes in the mesh.
  const auto Node = [&](std::int32_t P) {
    TQGM_Node*& N = Nodes[P];
    if (N == nullptr) {
      N = Mesh->AddNode();
      N->x = static_cast<float>(Graph.GetPoint(P)->X);
      N->y = static_cast<float>(Graph.GetPoint(P)->Y);
      N->z = Z;
    }
    return N;
  };
  const auto Edge = [&](std::int32_t A, std::int32_t B) {
    // The sorted pair makes 7-3 and 3-7 the same key, so neighbouring triangles share one edge
    // object and the mesh stays connected.
    TQGM_Edge*& E = Edges[{std::min(A, B), std::max(A, B)}];
    if (E == nullptr) E = Mesh->AddEdge(Node(A), Node(B));
    return E;
  };
  for (std::int32_t t = 0; t < Graph.TriangleCount(); ++t) {
    const TGraphTriangle* T = Graph.GetTriangle(t);
    std::array<std::int32_t, 3> C{};
    const TPlanarGraphLine* L0 = Graph.GetLine(T->Lines[0]);
    const TPlanarGraphLine* L1 = Graph.GetLine(T->Lines[1]);
    C[0] = L0->P0;
    C[1] = L0->P1;
    C[2] = (L1->P0 == C[0] || L1->P0 == C[1]) ? L1->P1 : L1->P0;
    const auto* A = Graph.GetPoint(C[0]);
    const auto* B = Graph.GetPoint(C[1]);
    const auto* D = Graph.GetPoint(C[2]);
    // Triangles in holes or outside the outline are discarded here. The centroid is tested because
    // it lies within the triangle, away from its sides, where the even-odd result would be
    // ambiguous.
    if (!InsideEvenOdd(All, (A->X + B->X + D->X) / 3, (A->Y + B->Y + D->Y) / 3)) continue;
    // Facing down: clockwise seen from above.
    const double Turn = (B->X - A->X) * (D->Y - A->Y) - (B->Y - A->Y) * (D->X - A->X);
    if (Turn == 0) continue;
    // A positive value means counter-clockwise: (0,0), (1,0), (0,1) gives 1, so two corners are
    // swapped to turn the face down.
    if (Turn > 0) std::swap(C[1], C[2]);
    Mesh->AddFace(Edge(C[0], C[1]), Edge(C[1], C[2]), Edge(C[2], C[0]));
  }
  return Mesh;
}

std::unique_ptr<TQGM_BasicMesh> TSupportAction_BasePlate::BuildPlate(TQGM_VirtualMesh* Mesh,
                                                                     const TPlateParameters& Parameters,
                                                                     TProgressHandler* Progress) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  TShadowCalculator Shadow(Mesh, Progress, 0.001f, 0.1f, 2.0f);
  if (Parameters.StartHeightGiven) Shadow.ZStart = Parameters.StartHeight;
  if (Parameters.EndHeightGiven) Shadow.ZEnd = Parameters.EndHeight;
  TQGS_Slice Outline;
  // When nothing reaches above the start height, the outline stays empty and an empty plate is
  // returned without an exception.
  if (Shadow.ZStart < Shadow.ZEnd) {
    Shadow.CalculateShadowArea();
    if (Shadow.Rejected() || Shadow.ShadowLayer() == nullptr)
      throw EGeneralException(
          "base plate: the part and its supports do not form a closed, consistently oriented mesh; no shadow to "
          "build a plate from");
    const TQGS_Slice* Layer = Shadow.ShadowLayer();
    for (std::int32_t c = 0; c < Layer->GetContourCount(); ++c) {
      const TQGS_SlicePolyline* C = Layer->GetContour(c);
      if (C->count < 2) continue;
      // Clockwise contours are the holes; leaving them out makes the plate solid there.
      if (Parameters.FillInnerContours && Layer->IsContourClockwise(C)) continue;
      TQGS_SlicePolyline* Copy = Outline.AddContour();
      for (std::int32_t i = 0; i < C->count; ++i) {
        const TQGS_SlicePoint* P = Layer->GetContourPoint(C, i);
        Outline.AddContourPoint(Copy, P->x, P->y);
      }
    }
  }
  const bool Inward = Parameters.Offset < 0;
  TQGS_Slice Grown;
  if (Outline.GetContourCount() > 0) {
    // The offset is passed as a magnitude plus a direction: -3 becomes 3 with Inward set.
    TQGS_SingleSliceOffset2D(&Outline, false, &Grown, false, std::fabs(Parameters.Offset), 0.5f, Inward).Calculate();
  }
  std::unique_ptr<TQGM_BasicMesh> Plate = FlatMesh(&Grown, Parameters.PlateZ);
  if (Plate->GetNodeCount() > 0) {
    TOutbox Box;
    Plate->GetOutbox(Box, nullptr);
    // Brings the lowest point to z 0 whatever PlateZ was; a plate made at z 2 is moved by -2.
    const TMMatrix Move = TMMatrix::CreateTranslation(0, 0, -Box.Lower[2]);
    Plate->Transform(&Move);
  }
  return Plate;
}

void TSupportAction_BasePlate::Execute() {
  LUM_ASSERT(EntityHandler != nullptr, kModule);
  if (Context == nullptr || Context->GetPart() == nullptr)
    throw EGeneralException("support action " + std::to_string(GetActionID()) + ": no part to work on");
  if (Progress != nullptr) Progress->SetProgress(0, ProgressText());
  TPlateParameters Parameters;
  Parameters.Offset = static_cast<float>(OptionNumber("baseplate_offset"));
  Parameters.FillInnerContours = OptionChoice("baseplate_fill_innercontour") == 0;
  Parameters.StartHeightGiven = true;
  // One option serves twice: at 5, the shadow is taken from z 5 upwards and the plate is later
  // extruded by 5.
  Parameters.StartHeight = OptionNumber("baseplate_height");
  const double Height = Parameters.StartHeight;

  TFastPointerList Faces(1024);
  // Works on a copy because entity shells are appended to it, which must not alter the part
  // itself.
  std::unique_ptr<TQGM_BasicMesh> Collection = TQGM_BasicMesh::CreateExactCopy(Context->GetPart());
  if (TGRIPS_ModelBuffer* Buffer = Context->GetModelBuffer()) {
    // The store's lock keeps background passes out; each entry's lock its builds.
    std::lock_guard<std::recursive_mutex> Store(EntityHandler->StoreLock);
    for (std::int32_t i = 0; i < Buffer->EntryCount(); ++i) {
      TGRIPS_ModelBufferEntry* Entry = Buffer->GetEntry(i);
      if (Entry == nullptr) continue;
      // Taken after the store's lock and held while AddSoundShells rewrites the face tags; keep
      // this order of the two locks.
      std::lock_guard<std::mutex> Guard(Entry->Lock);
      if (Entry->Mesh != nullptr && Entry->Mesh->GetFaceCount() > 0)
        AddSoundShells(Entry->Mesh.get(), Collection.get(), &Faces);
    }
  }
  std::unique_ptr<TQGM_BasicMesh> Plate = BuildPlate(Collection.get(), Parameters, Progress);
  Collection.reset();
  TMeshProjecter::ProjectOntoMesh(Plate.get(), {0, 0, static_cast<float>(Height)});

  TEntity* Entity = supportaction::NewEntity(this);
  auto* MeshEntity = dynamic_cast<TEntity_Mesh*>(Entity);
  if (MeshEntity == nullptr) {
    // An entity of another kind is discarded before the exception, so no empty entity remains in
    // the store.
    if (Entity != nullptr) supportaction::DiscardEntity(this, Entity);
    throw EGeneralException("base plate: the action's entity kind is not the mesh kind");
  }
  MeshEntity->SetMesh(Plate);
  RecordReplay(MeshEntity, nullptr, nullptr, nullptr);
}

TSupportActionClassEntry SupportActionClass_BasePlate() {
  return {SUPPORT_ACTION_BASEPLATE, [](TSupportActionOwner* Owner) -> std::unique_ptr<TSupportAction> {
            return TSupportAction::CreateAction<TSupportAction_BasePlate>(Owner);
          }};
}
