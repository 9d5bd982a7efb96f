/*
 * Fills a 3D packing tool in four ordered passes: free parts, groups, locked parts, then copies.
 * Prepare sorts the free parts into classes and keeps the placement object of a class's first part
 * in ClassData, which the last pass reads back as the template for the class's other parts. When
 * angles are requested, a new object gets a 2D hull of its projected nodes, from which its
 * alignment matrix is derived. The cell counts depend only on constructor values and can be asked
 * for at any time.
 */
#include "Unit_Prepare3DPacker.h"

#include <cmath>
#include <memory>

#include "Unit_Assert.h"
#include "Unit_OutboxMinimizer.h"
#include "Unit_QGM_MeshTreeClassification.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_Mesh_Placed.h"
#include "Unit_StringResources.h"

using scanline::TQGM_Part;
using scanline::TQGM_PartGroup;

namespace {

constexpr const char* kUnit = "Unit_Prepare3DPacker";
constexpr double kMaxCells = 268435456.0;  // 2^28: positions plus shifts stay in int32

// A TQGM_BasicMesh with nodes but no shell counts as empty; other mesh kinds are judged by their
// nodes.
bool HasShell(TQGM_VirtualMesh* Mesh) {
  if (auto* Basic = dynamic_cast<TQGM_BasicMesh*>(Mesh)) return Basic->GetShellCount() > 0;
  return Mesh->GetNodeCount() > 0;
}

// Hull of every node of the container's meshes under their matrices.
void AddContainerToHull(TConvexHullCalculator& Hull, TMeshContainer& C) {
  for (std::int32_t i = 0; i < C.GetEntryCount(); ++i) {
    TMeshContainerEntry* E = C.GetEntry(i);
    TPrepare_3DPackingTool::AddMeshPointsToHull(Hull, *E->GetMeshEntry()->GetMesh(), E->GetMatrix(), 0, 1);
  }
}

}  // namespace

TPrepare_3DPackingTool::TPrepare_3DPackingTool(T3DPackingTool* T, TProgressHandler* P, float BXY, float BZ,
                                               bool Interlocking, float Voxel, float SizeZ, std::int32_t Angles,
                                               std::int32_t K, const TOutbox& Box)
    : Tool(T),
      Progress(P),
      BorderSpacingXY(BXY),
      BorderSpacingZ(BZ),
      InterlockingProtection(Interlocking),
      VoxelSize(Voxel),
      PlatformSizeZ(SizeZ),
      AngleCount(Angles),
      Coarsening(K),
      PlatformBox(Box) {
  LUM_ASSERT(T != nullptr, kUnit);
}

// The division runs in single precision and rounds down, so 97 cells at coarsening 2 give 48. The
// cap is applied before the cast, because converting a double beyond the int32 range is undefined.
std::int32_t TPrepare_3DPackingTool::CellCount(double Cells) const {
  const double N = std::floor(static_cast<float>(static_cast<float>(Cells) / static_cast<float>(Coarsening)));
  if (!(N > 0)) return 0;  // negative, or NaN
  return static_cast<std::int32_t>(std::min(N, kMaxCells));
}

// Both borders come off and two cells are added before coarsening: size 200, border 5 and voxel 2
// give 190 / 2 + 2 = 97 at coarsening 1.
std::int32_t TPrepare_3DPackingTool::VoxelCountX(float SizeX) const {
  return CellCount((SizeX - 2 * BorderSpacingXY) / VoxelSize + 2);
}

std::int32_t TPrepare_3DPackingTool::VoxelCountZ(float SizeZ) const {
  return CellCount((SizeZ - BorderSpacingZ) / VoxelSize + 2);
}

bool TPrepare_3DPackingTool::IsLockedPart(const TQGM_Part& Part) {
  return Part.Options.Restriction == scanline::TPackingRestriction::Locked;
}

void TPrepare_3DPackingTool::MinimizePartOutbox(TQGM_Part& Part) {
  std::unique_ptr<TQGM_PlacedMesh> Placed =
      TQGM_PlacedMesh::Create(Part.GetMeshEntry()->GetMesh(), &Part.Matrix, false);
  TOutboxMinimizer::MinimizeOutbox(*Placed, 1, false);  // "VolumeFlat", not dropped to the floor
  Placed.reset();
  Part.UpdateOutbox();
}

// Each node is transformed as a local copy and then reduced to two coordinates, so axes 0 and 1
// give the outline seen along z after placement.
void TPrepare_3DPackingTool::AddMeshPointsToHull(TConvexHullCalculator& Hull, TQGM_VirtualMesh& Mesh,
                                                 const TMMatrix& Matrix, std::int32_t AxisA, std::int32_t AxisB) {
  const std::int32_t n = Mesh.GetNodeCount();
  for (std::int32_t i = 0; i < n; ++i) {
    const TQGM_Node* Node = Mesh.GetNode(i);
    float P[3] = {Node->x, Node->y, Node->z};
    Matrix.TransformPoint(P[0], P[1], P[2]);
    Hull.AddPoint(P[AxisA], P[AxisB]);
  }
}

// Writes only the four fields of this plane, starting from no turn, which is what both early
// returns leave. The direction of least hull width is scaled to length 1 and used as cosine and
// sine: D = (3, 4) gives L = 5, c = 0.6, s = 0.8.
void TPrepare_3DPackingTool::BuildAlignment(const TConvexHullCalculator& Hull, TMMatrix& Matrix, std::int32_t A,
                                            std::int32_t B) {
  Matrix.SetField(A, A, 1);
  Matrix.SetField(B, B, 1);
  Matrix.SetField(A, B, 0);
  Matrix.SetField(B, A, 0);
  if (Hull.HullCount <= 0) return;
  TVector3f D{};
  MinimumWidthDirection(D, Hull.HullData(), Hull.HullCount - 1);
  const float L = std::sqrt(D[0] * D[0] + D[1] * D[1]);
  // A length near zero gives no usable direction, and the negated test also stops NaN before the
  // division.
  if (!(L > 0.0001f)) return;
  const float c = D[0] / L, s = D[1] / L;
  Matrix.SetField(A, A, c);
  Matrix.SetField(B, B, c);
  Matrix.SetField(A, B, s);
  Matrix.SetField(B, A, -s);
}

void TPrepare_3DPackingTool::ReportProgress(std::int32_t Done, std::int32_t Count) {
  if (Progress == nullptr) return;
  // One of three done gives 33, two give 67. PartCount starts at 0, so until the owner sets it the
  // part pass reports 100 throughout.
  const std::int32_t Percent =
      Count > 0 ? static_cast<std::int32_t>(std::lround(static_cast<double>(Done) * 100.0 / Count)) : 100;
  Progress->SetProgress(Percent, GetResourceText("3DPACKING_INITIALIZING"));
}

void TPrepare_3DPackingTool::Prepare(const std::vector<TQGM_Part*>& Parts, const std::vector<TQGM_PartGroup*>* Groups) {
  TMeshPackingObjectDescriptionHandler& Handler = *Tool->DescriptionHandler;
  const bool NewClass = AngleCount == 0 && !Tool->FlippingUpsideDown;
  TQGM_BuildPlatformClassification Classification;

  // Without angles no hull is computed and the object gets no hull points. Otherwise Hull has to
  // stay alive until AddObject returns, since its data is passed by pointer.
  auto AddHulledObject = [&](TMeshPackingObjectDescription* D, const std::function<void(TConvexHullCalculator&)>& Fill,
                             std::int32_t Expected) -> T3DPlacementObject* {
    if (AngleCount <= 0) return Tool->AddObject(D, nullptr, 0, TMMatrix(), 0);
    TConvexHullCalculator Hull(std::max(Expected, 1));
    Fill(Hull);
    Hull.Calculate();
    TMMatrix Alignment;
    BuildAlignment(Hull, Alignment, 0, 1);
    return Tool->AddObject(D, Hull.HullData(), Hull.HullCount, Alignment, AngleCount);
  };

  // Pass 1: free parts.
  for (TQGM_Part* Part : Parts) {
    LUM_ASSERT(Part != nullptr, kUnit);
    ReportProgress(PartsDone + 1, PartCount);
    ++PartsDone;
    TQGM_VirtualMesh* Mesh = Part->GetMeshEntry()->GetMesh();
    // A part skipped here never enters the classification, so it cannot become a template; a
    // locked one is looked at again in pass 3.
    if (IsLockedPart(*Part) || Part->GetPackingGroup() != nullptr || !Part->Active || !HasShell(Mesh)) {
      Part->Options.State = scanline::TPackingState::Ignored;
      continue;
    }
    // Has to precede AddPart, since classes compare part matrices and this step turns the part.
    if (Tool->MinimizeOutbox) MinimizePartOutbox(*Part);
    TQGM_BuildPlatformClassificationClass* Class = Classification.AddPart(Part, NewClass);
    // A count above 1 means an earlier part opened the class, so no object is made here and pass 4
    // adds the copy.
    if (Class->EntryCount() != 1) {
      Part->Options.State = scanline::TPackingState::Ignored;
      continue;
    }
    TMeshPackingObjectDescription* D =
        Handler.CreateMeshDescription(Part, InterlockingProtection, Part->Options.Priority, false, 0);
    Class->ClassData = AddHulledObject(
        D, [&](TConvexHullCalculator& H) { AddMeshPointsToHull(H, *Mesh, Part->Matrix, 0, 1); },
        Mesh->GetNodeCount());
  }

  // Pass 2: groups packed as one.
  if (Groups != nullptr) {
    const std::int32_t n = static_cast<std::int32_t>(Groups->size());
    for (std::int32_t i = 0; i < n; ++i) {
      TQGM_PartGroup* Group = (*Groups)[static_cast<std::size_t>(i)];
      LUM_ASSERT(Group != nullptr, kUnit);
      ReportProgress(i + 1, n);
      if (AngleCount > 0) {
        std::unique_ptr<TMeshContainer> C = TMeshContainer::Create();
        Group->AddToMeshContainer(C.get());
        // An empty group is left out before a description is created for it; the container itself
        // only feeds the hull.
        if (C->GetEntryCount() == 0) continue;
        const std::int64_t Nodes = C->GetTotalNodeCount();
        AddHulledObject(
            Handler.CreateGroupDescription(Group), [&](TConvexHullCalculator& H) { AddContainerToHull(H, *C); },
            static_cast<std::int32_t>(std::min<std::int64_t>(Nodes, 1 << 24)));
      } else {
        Tool->AddObject(Handler.CreateGroupDescription(Group), nullptr, 0, TMMatrix(), 0);
      }
    }
  }

  // Pass 3: locked parts become obstacles; usable platform corner at one voxel.
  for (TQGM_Part* Part : Parts) {
    if (!IsLockedPart(*Part)) continue;
    TQGM_VirtualMesh* Mesh = Part->GetMeshEntry()->GetMesh();
    if (!HasShell(Mesh)) continue;
    // The shift is applied to a copy, so the locked part keeps its own matrix. With lower corner
    // 10, border 5 and voxel 2, x = 15 becomes 15 + 2 - 5 - 10 = 2, which is one voxel.
    TMMatrix P = Part->Matrix;
    P.MultiplyLeft(TMMatrix::CreateTranslation(VoxelSize - BorderSpacingXY - PlatformBox.Lower[0],
                                               VoxelSize - BorderSpacingXY - PlatformBox.Lower[1],
                                               VoxelSize - BorderSpacingZ - PlatformBox.Lower[2]));
    Tool->AddObstacle(0, Mesh, P);
  }

  // Pass 4: copies share the rasters of their class's first part.
  for (std::int32_t c = 0; c < Classification.ClassCount(); ++c) {
    TQGM_BuildPlatformClassificationClass* Class = Classification.GetClass(c);
    auto* Template = static_cast<T3DPlacementObject*>(Class->ClassData);
    // Entry 0 is the template's own part, so a class with a single part adds nothing.
    for (std::int32_t e = 1; e < Class->EntryCount(); ++e) {
      TQGM_Part* Part = Class->GetEntry(e)->EntryPart;
      Tool->AddObjectCopy(Template, Handler.CreateMeshDescription(Part, InterlockingProtection, 0, false, 0));
    }
  }
}
