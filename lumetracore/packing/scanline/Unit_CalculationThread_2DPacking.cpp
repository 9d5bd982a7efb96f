/*
 * Lays out one platform's parts in a single bin. Execute clamps the public parameters, sizes the
 * bin and then runs PrepareParts and PackParts in that order on the same tool. PrepareParts enters
 * obstacles and placement objects and fills PartMap, which PackParts uses to turn result ids back
 * into parts. Placements leave only through NotifyPartPlaced; the part's own matrix is changed for
 * a moment while its hull is built and then put back. A terminate request surfaces as an exception
 * at the checkpoints.
 */
#include "Unit_CalculationThread_2DPacking.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "Unit_Assert.h"
#include "Unit_GrahamScan.h"
#include "Unit_MeshPacking.h"
#include "Unit_Prepare3DPacker.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGM_MeshTreeClassification.h"

namespace {

constexpr const char* kUnit = "Unit_CalculationThread_2DPacking";
constexpr double kMaxCells = 1 << 20;  // per side of the packing area

// Tolerates a missing entry or mesh. SetParts filters with it, which is why the later steps follow
// GetMeshEntry()->GetMesh() without a null test.
bool HasFaces(const scanline::TQGM_Part& Part) {
  TQGM_MeshManagerEntry* Entry = Part.GetMeshEntry();
  TQGM_VirtualMesh* Mesh = Entry != nullptr ? Entry->GetMesh() : nullptr;
  return Mesh != nullptr && Mesh->GetFaceCount() > 0;
}

// Whole percent, cut off: 2 of 3 gives 66. Count must not be 0; both callers leave their loop
// first when there is nothing to count.
std::int32_t Share(std::int32_t k, std::int32_t Count) { return k * 100 / Count; }

// z extent of the mesh under the matrix's rotation and scale (the translation
// left out, so that where the part stands does not change the answer; turns
// about z keep it).
double ZExtent(TQGM_VirtualMesh& Mesh, const TMMatrix& Matrix) {
  const double R0 = Matrix.GetField(2, 0), R1 = Matrix.GetField(2, 1), R2 = Matrix.GetField(2, 2);
  double Lo = 0.0, Hi = 0.0;
  const std::int32_t n = Mesh.GetNodeCount();
  for (std::int32_t i = 0; i < n; ++i) {
    const TQGM_Node* Node = Mesh.GetNode(i);
    const double z = R0 * Node->x + R1 * Node->y + R2 * Node->z;
    // The first node sets both bounds, so a mesh lying wholly above or below z = 0 does not get 0
    // counted into its extent. A mesh without nodes yields 0.
    Lo = i == 0 ? z : std::min(Lo, z);
    Hi = i == 0 ? z : std::max(Hi, z);
  }
  return Hi - Lo;
}

// The matrix with the part's first node moved to x = y = 0: the hull keys
// the points exactly only within about 2e5 of the origin, and where a part
// starts must not decide whether it fits. The placements found map the mesh
// absolutely (its footprint moved to the bin), so the frame does not change
// them.
TMMatrix NearOrigin(TQGM_VirtualMesh& Mesh, const TMMatrix& Matrix) {
  TMMatrix M = Matrix;
  if (Mesh.GetNodeCount() <= 0) return M;
  const TQGM_Node* Node = Mesh.GetNode(0);
  float P[3] = {Node->x, Node->y, Node->z};
  Matrix.TransformPoint(P[0], P[1], P[2]);
  // A first node that is not finite leaves the matrix as it was, since subtracting it would spoil
  // the translation for every other node.
  if (!std::isfinite(P[0]) || !std::isfinite(P[1])) return M;
  // The translation acts after rotation and scale, so subtracting the transformed node is enough:
  // a node landing at x = 1500 under a translation of 1450 gives -50 and then lands at 0. z is
  // left alone.
  M.SetField(0, 3, M.GetField(0, 3) - P[0]);
  M.SetField(1, 3, M.GetField(1, 3) - P[1]);
  return M;
}

}  // namespace

TCalculationThread_2DPacking::TCalculationThread_2DPacking(TPartPlacedEvent Callback)
    : TPackingCalculationThread(true),
      DescriptionHandler(std::make_unique<TMeshPackingObjectDescriptionHandler>()),
      OnPartPlaced(std::move(Callback)) {}

// The wait belongs here and not in a base class: the run uses PartMap, DescriptionHandler and the
// callback, which are destroyed as soon as this body ends.
TCalculationThread_2DPacking::~TCalculationThread_2DPacking() { StopAndWait(); }

void TCalculationThread_2DPacking::SetParts(const std::vector<scanline::TQGM_Part*>& List) {
  Parts.clear();
  for (scanline::TQGM_Part* P : List) {
    LUM_ASSERT(P != nullptr, kUnit);
    if (HasFaces(*P)) Parts.push_back(P);
  }
}

void TCalculationThread_2DPacking::SetPlatformSize(float X, float Y, float Z) {
  PlatformSize = {X, Y, Z};
  PlatformBox.Lower = {0.0f, 0.0f, 0.0f, 1.0f};
  PlatformBox.Upper = {X, Y, Z, 1.0f};
}

bool TCalculationThread_2DPacking::IsPartLocked(const scanline::TQGM_Part& Part) {
  return TPrepare_3DPackingTool::IsLockedPart(Part) || Part.MoveLock;
}

bool TCalculationThread_2DPacking::IsCandidate(const scanline::TQGM_Part& P) const {
  return !IsPartLocked(P) && P.Active && (P.Selected || !OnlySelectedParts);
}

// Never true together with IsCandidate. An unlocked inactive part is neither of the two, so it is
// not entered into the tool at all.
bool TCalculationThread_2DPacking::IsObstacle(const scanline::TQGM_Part& P) const {
  return IsPartLocked(P) || (OnlySelectedParts && P.Active && !P.Selected);
}

void TCalculationThread_2DPacking::CheckTerminated() const {
  if (IsTerminated()) throw ECalculationTerminated();
}

// The matrix is captured by reference and the callers pass a local, so a receiver that wants to
// keep it must copy it.
void TCalculationThread_2DPacking::NotifyPartPlaced(std::int32_t Id, const TMMatrix& Matrix) {
  Synchronize([&] {
    if (OnPartPlaced) OnPartPlaced(Id, Matrix);
  });
}

void TCalculationThread_2DPacking::Execute() {
  RunPacking([this](TProgressHandler& Progress) {
    // The negated comparison also replaces NaN. The clamped values are written back to the public
    // fields, where PrepareParts and PackParts read them.
    if (!(static_cast<double>(VoxelSize) >= 0.1)) VoxelSize = 0.1f;
    ZRotationSteps = std::max(ZRotationSteps, 0);
    // The smaller side decides: for 300 x 200 a distance of 90 becomes 66.7, which leaves at least
    // a third of each side to pack in.
    DistanceWallXY = std::min(DistanceWallXY, PlatformSize[0] / 3);
    DistanceWallXY = std::min(DistanceWallXY, PlatformSize[1] / 3);
    CellFactor = std::max(CellFactor, 1);

    const float Cell = static_cast<float>(CellFactor) * VoxelSize;
    // A platform far too large for its cell would take all memory: refused.
    auto Cells = [&](float Size) {
      // A side of 200 with wall distance 10 and cell 3 gives floor(180 / 3) = 60 cells. The limit
      // is tested before the cast, because converting a double beyond the integer range is
      // undefined; the negated test refuses NaN too, and a negative count becomes 0.
      const double n = std::floor(static_cast<double>(Size - 2 * DistanceWallXY) / Cell);
      if (!(n <= kMaxCells)) throw EGeneralException("Packing area too large for the raster cell size.");
      return static_cast<std::int32_t>(std::max(n, 0.0));
    };
    TPackingTool Tool(Cell);
    // The bin covers only the area inside the wall distance, yet its origin is the platform
    // corner. PackParts adds the wall distance to each result to make up for that.
    Tool.AddBin(Cells(PlatformSize[0]), Cells(PlatformSize[1]), PlatformBox.Lower[0], PlatformBox.Lower[1]);
    Tool.Clear();

    Progress.PushInterval(50);
    PrepareParts(Tool, Progress);
    Progress.PopInterval();
    Progress.PushInterval(100);
    PackParts(Tool, Progress);
    Progress.PopInterval();
  });
}

void TCalculationThread_2DPacking::PrepareParts(TPackingTool& Tool, TProgressHandler& Progress) {
  Progress.SetProgress(0, PrepareStatusText);
  Progress.PushInterval(50);
  const auto Obstacles = std::count_if(Parts.begin(), Parts.end(), [&](auto* P) { return IsObstacle(*P); });
  std::int32_t k = 0;
  for (scanline::TQGM_Part* P : Parts) {
    // Leaves before Share could divide by zero.
    if (Obstacles == 0) break;
    CheckTerminated();
    if (!IsObstacle(*P)) continue;
    // Bin 0 is the only bin. An obstacle is entered under its real matrix because it stays where
    // it stands.
    Tool.AddObstacle(0, P->GetMeshEntry()->GetMesh(), &P->Matrix, Distance, DistanceWallXY);
    Progress.SetProgress(Share(++k, static_cast<std::int32_t>(Obstacles)), std::string());
  }
  Progress.PopInterval();
  Progress.PushInterval(100);

  TQGM_BuildPlatformClassification Classification;
  const auto Candidates = std::count_if(Parts.begin(), Parts.end(), [&](auto* P) { return IsCandidate(*P); });
  k = 0;
  for (scanline::TQGM_Part* P : Parts) {
    if (Candidates == 0) break;
    CheckTerminated();
    if (!IsCandidate(*P)) continue;
    Progress.SetProgress(Share(++k, static_cast<std::int32_t>(Candidates)), std::string());
    TQGM_BuildPlatformClassificationClass* Class = Classification.AddPart(P, P->GetSupportEntry() != nullptr);
    // Only the part that founds a class goes on to be hulled. For parts A, B and a twin of A, the
    // twin stops here and is copied in the second loop.
    if (Class->EntryCount() != 1) continue;
    TQGM_VirtualMesh& Mesh = *P->GetMeshEntry()->GetMesh();
    // A part taller than the platform is no placement object (nor are the
    // members of its class): it stays a leftover.
    if (!(ZExtent(Mesh, P->Matrix) <= static_cast<double>(PlatformSize[2]))) {
      // A null ClassData makes the copy loop pass over the whole class. A part exactly as high as
      // the platform is accepted; an extent of NaN is not.
      Class->ClassData = nullptr;
      continue;
    }
    // Hull, alignment and description in a frame near the part; the part
    // gets its own matrix back whatever happens.
    struct TRestore {
      scanline::TQGM_Part* P;
      TMMatrix Kept;
      ~TRestore() { P->Matrix = Kept; }
    } Restore{P, P->Matrix};
    // Restore has already copied the real matrix; overwriting it earlier would lose it.
    P->Matrix = NearOrigin(Mesh, Restore.Kept);
    TConvexHullCalculator Hull(std::max(Mesh.GetNodeCount(), 1));
    TPrepare_3DPackingTool::AddMeshPointsToHull(Hull, Mesh, P->Matrix, 0, 1);
    Hull.Calculate();
    TMMatrix Alignment;
    TPrepare_3DPackingTool::BuildAlignment(Hull, Alignment, 0, 1);
    TMeshPackingObjectDescription* D =
        DescriptionHandler->CreateMeshDescription(P, false, P->Options.Priority, true, Distance);
    // Releases the description even if AddObject throws. Declared after Restore, it is destroyed
    // first, while the part still has its shifted matrix.
    struct TRelease {
      TMeshPackingObjectDescription* D;
      ~TRelease() { D->Release(); }
    } Release{D};
    Class->ClassData = Tool.AddObject(D, Hull.HullData(), Hull.HullCount, Alignment, ZRotationSteps);
    PartMap[P->GetID()] = P;
  }
  // Runs after every part is classified, because only then are the classes complete. Entry 0 is
  // the founder and already in the tool, so copying starts at 1; each copy brings its own id and
  // priority.
  for (std::int32_t c = 0; c < Classification.ClassCount(); ++c) {
    CheckTerminated();
    TQGM_BuildPlatformClassificationClass* Class = Classification.GetClass(c);
    const auto* Source = static_cast<const TPlacementObject*>(Class->ClassData);
    if (Source == nullptr) continue;
    for (std::int32_t e = 1; e < Class->EntryCount(); ++e) {
      scanline::TQGM_Part* Member = Class->GetEntry(e)->EntryPart;
      Tool.AddObjectCopy(Source, Member->GetID(), Member->Options.Priority);
      PartMap[Member->GetID()] = Member;
    }
  }
  Progress.PopInterval();
  DescriptionHandler->PurgeReleased();
}

void TCalculationThread_2DPacking::PackParts(TPackingTool& Tool, TProgressHandler& Progress) {
  Progress.SetProgress(0, PackStatusText);
  const std::vector<std::int32_t> Order = SortByHeight ? Tool.SortByHeight() : Tool.SortBySpan();
  Tool.PlaceAll(Order, &Progress, [this] { return IsTerminated(); });
  // PlaceAll is given a query and does not throw from it, so this check keeps the results of an
  // interrupted run from being reported.
  CheckTerminated();

  std::set<std::int32_t> Placed;
  for (std::int32_t r = 0; r < Tool.ResultCount(); ++r) {
    CheckTerminated();
    const TPlacementCandidate& Result = Tool.GetResult(r);
    const auto It = PartMap.find(Result.Object->Id);
    if (It == PartMap.end()) continue;
    Placed.insert(It->first);
    TMMatrix M = Tool.GetResultMatrix(Result);
    // Moves from bin to platform coordinates: with wall distance 10 an x translation of 30 becomes
    // 40.
    M.SetField(0, 3, M.GetField(0, 3) + DistanceWallXY);
    M.SetField(1, 3, M.GetField(1, 3) + DistanceWallXY);
    M.SetField(2, 3, M.GetField(2, 3) + PlatformBox.Lower[2]);  // lowest point on the platform
    NotifyPartPlaced(It->first, M);
  }

  // Unlike IsCandidate this does not look at Active, so an inactive part that passes the other
  // tests is marked Leftover.
  auto Packable = [&](const scanline::TQGM_Part& P) { return !IsPartLocked(P) && (P.Selected || !OnlySelectedParts); };
  // States are written after the last notification; a stop inside the loop above leaves them all
  // untouched.
  for (scanline::TQGM_Part* P : Parts) {
    P->Options.State = !Packable(*P)                   ? scanline::TPackingState::Ignored
                       : Placed.count(P->GetID()) != 0 ? scanline::TPackingState::Packed
                                                       : scanline::TPackingState::Leftover;
  }
  if (!MoveLeftovers) return;

  // Leftovers over the platform move together, beyond its maximum x plus the
  // distance, so none stays over the platform or over a packed part.
  const TOutbox& B = PlatformBox;
  std::vector<scanline::TQGM_Part*> Moving;
  for (scanline::TQGM_Part* P : Parts) {
    if (!Packable(*P) || Placed.count(P->GetID()) != 0) continue;
    CheckTerminated();
    P->UpdateOutbox();  // the leftover stands where its matrix puts it
    const TOutbox& O = P->Outbox;
    // Overlap in x and y only, with touching edges counted as overlap.
    if (B.Lower[0] <= O.Upper[0] && O.Lower[0] <= B.Upper[0] && B.Lower[1] <= O.Upper[1] && O.Lower[1] <= B.Upper[1])
      Moving.push_back(P);
  }
  if (Moving.empty()) return;
  float LowestX = Moving.front()->Outbox.Lower[0];
  for (const scanline::TQGM_Part* P : Moving) LowestX = std::min(LowestX, P->Outbox.Lower[0]);
  // With maximum x 200 and Distance 5, a lowest x of 50 gives max(200, 155) = 200 and lands at
  // 250, while -20 gives 225 and lands at 205. One shift for all keeps their layout.
  const float Shift = std::max(B.Upper[0], B.Upper[0] + Distance - LowestX);
  for (scanline::TQGM_Part* P : Moving) {
    CheckTerminated();
    TMMatrix M = P->Matrix;
    M.SetField(0, 3, M.GetField(0, 3) + Shift);
    NotifyPartPlaced(P->GetID(), M);
  }
}
