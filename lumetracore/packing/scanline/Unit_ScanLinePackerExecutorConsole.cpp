/*
 * Runs one 3D packing from the given parts to their new positions. Execute indexes parts and
 * groups by id, lets a preparation object fill the packing tool, polls the rasterer until no
 * raster is pending or running, and then starts the packing thread and waits for it. Each outcome
 * goes to OnPlacement, which finds the part or group through the id maps and moves it. The set
 * _reported ties the ends together: an object missing from it after the thread has finished is
 * handed to OnPlacement as unplaced.
 */
#include "Unit_ScanLinePackerExecutorConsole.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "Unit_Assert.h"
#include "Unit_CalculationThread_3DPacking.h"
#include "Unit_Exceptions.h"
#include "Unit_Prepare3DPacker.h"

using scanline::TQGM_Part;
using scanline::TQGM_PartGroup;

namespace {

constexpr const char* kUnit = "Unit_ScanLinePackerExecutorConsole";
constexpr std::int64_t kRasterMemoryLimit = 1000000000;

// Ok carries the caller's range test; infinity would pass a test such as V > 0, so finiteness is
// tested separately. The throw comes before the setter's assignment, so a refused value leaves the
// old setting in force.
float Checked(float Value, bool Ok, const char* Message) {
  if (!std::isfinite(Value) || !Ok) throw EGeneralException(Message);
  return Value;
}

// Strict overlap on all three axes.
bool OverlapsStrictly(const TOutbox& A, const TOutbox& B) {
  // Boxes that only touch do not overlap: x ranges 0..10 and 10..20 fail because 10 > 10 is false.
  for (int a = 0; a < 3; ++a)
    if (!(A.Upper[a] > B.Lower[a] && A.Lower[a] < B.Upper[a])) return false;
  return true;
}

}  // namespace

TScanLinePackerExecutorConsole::TScanLinePackerExecutorConsole(TProgressHandler* P, std::int32_t Threads,
                                                               float Voxel, std::int32_t K, const TOutbox& Box)
    : Progress(P),
      RasterThreadCount(Threads),
      VoxelSize(Checked(Voxel, Voxel > 0, "Invalid VoxelSize")),
      Coarsening(K),
      PlatformBox(Box),
      Tool(std::make_unique<T3DPackingTool>(Voxel, K)) {
  LUM_ASSERT(Threads >= 1, kUnit);
}

TScanLinePackerExecutorConsole::~TScanLinePackerExecutorConsole() = default;

void TScanLinePackerExecutorConsole::SetMinimizeOutbox(bool V) { MinimizeOutbox = Tool->MinimizeOutbox = V; }
void TScanLinePackerExecutorConsole::SetMoveLeftovers(bool V) { MoveLeftovers = Tool->MoveLeftovers = V; }
void TScanLinePackerExecutorConsole::SetFlippingUpsideDown(bool V) {
  FlippingUpsideDown = Tool->FlippingUpsideDown = V;
}
void TScanLinePackerExecutorConsole::SetBorderSpacingZ(float V) {
  BorderSpacingZ = Checked(V, V >= 0, "Invalid BorderSpacingZ");
}
void TScanLinePackerExecutorConsole::SetBorderSpacingXY(float V) {
  BorderSpacingXY = Checked(V, V >= 0, "Invalid BorderSpacingXY");
}
void TScanLinePackerExecutorConsole::SetAngleCount(std::int32_t V) {
  if (V < 0) throw EGeneralException("Invalid angle count");
  AngleCount = V;
}
void TScanLinePackerExecutorConsole::SetPlatformSizeX(float V) {
  PlatformSizeX = Checked(V, V > 0, "Invalid PlatformSizeX");
}
void TScanLinePackerExecutorConsole::SetPlatformSizeY(float V) {
  PlatformSizeY = Checked(V, V > 0, "Invalid PlatformSizeY");
}
void TScanLinePackerExecutorConsole::SetPlatformSizeZ(float V) {
  PlatformSizeZ = Checked(V, V > 0, "Invalid PlatformSizeZ");
}

bool TScanLinePackerExecutorConsole::Execute(const std::vector<TQGM_Part*>& Parts,
                                             const std::vector<TQGM_PartGroup*>* Groups) {
  ResultCode = 0;
  bool Result = true;
  _partMap.clear();
  _groupMap.clear();
  _reported.clear();
  for (TQGM_Part* Part : Parts) {
    LUM_ASSERT(Part != nullptr, kUnit);
    // The maps hold plain pointers, so parts and groups must live until Execute returns. If an id
    // occurs twice, the later part replaces the earlier one and receives the outcome.
    _partMap[Part->GetID()] = Part;
  }
  if (Groups != nullptr)
    for (TQGM_PartGroup* Group : *Groups) _groupMap[Group->GetID()] = Group;

  {
    // The bin is sized with the preparation's own VoxelCount methods, so this object must exist
    // before AddBin. It ends with the scope; the later steps work from Tool.
    TPrepare_3DPackingTool Prepare(Tool.get(), Progress, BorderSpacingXY, BorderSpacingZ, InterlockingProtection,
                                   VoxelSize, PlatformSizeZ, AngleCount, Coarsening, PlatformBox);
    Tool->AddBin(Prepare.VoxelCountX(PlatformSizeX), Prepare.VoxelCountY(PlatformSizeY),
                 Prepare.VoxelCountZ(PlatformSizeZ), 0);
    Prepare.PartCount = static_cast<std::int32_t>(Parts.size());
    Prepare.Prepare(Parts, Groups);
  }

  if (Rasterer == nullptr) Rasterer = std::make_unique<TQGA_MultiThreadRasterer>(RasterThreadCount, kRasterMemoryLimit);
  TQGA_RasterHandler* Handler = Tool->RasterHandler;
  // Each round dispatches, collects and then waits. The error flag is judged only when nothing is
  // pending or running, so this loop does not end early for one failed raster.
  while (Handler->HasPending() || Rasterer->RunningCount() > 0) {
    Rasterer->Dispatch(Handler);
    Rasterer->CollectFinished();
    const bool Busy = Handler->HasPending() || Rasterer->RunningCount() > 0;
    if (!Busy && Rasterer->ErrorFlag) {
      Rasterer->ErrorFlag = false;
      Result = false;
      ResultCode = 1;
    }
    if (!Busy) break;
    // Up to 100 ms, but a finished raster frees its slot at once.
    const std::int32_t Running = Rasterer->RunningCount();
    // 50 steps of 2 ms give the limit. If the last running raster is collected in here, the while
    // condition ends the loop before the check above runs again, which is why the flag is tested
    // once more below.
    for (int Step = 0; Step < 50 && Rasterer->RunningCount() == Running; ++Step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      Rasterer->CollectFinished();
    }
  }
  if (Rasterer->ErrorFlag) {  // a failure seen by the last collection
    Rasterer->ErrorFlag = false;
    Result = false;
    ResultCode = 1;
  }

  {
    TCalculationThread_3DPacking Thread(Tool.get(), [this](const T3DPlacementResult& R, T3DPackingTool& T) {
      OnPlacement(R, T);
    });
    Thread.Start({}, {});
    // Waiting here keeps the callbacks on the packing thread and the leftover loop below from
    // using _reported at the same time.
    Thread.WaitFor();
  }
  ErrorText = Rasterer->ErrorText;

  // Objects left without an outcome (a failed raster, an ended thread) are
  // leftovers, not silently ignored parts.
  for (std::int32_t i = 0; i < Tool->ObjectCount(); ++i) {
    const T3DPlacementObject* Object = Tool->GetObject(i);
    if (_reported.count(Object) == 0) OnPlacement(T3DPlacementResult(Object), *Tool);
  }
  return Result;
}

void TScanLinePackerExecutorConsole::Unplaced(const TOutbox& Box,
                                              const std::function<void(float, float, float)>& Translate) {
  // A leftover sets ResultCode but not Execute's return value. The move is along x only: a box
  // whose upper x is 30 shifts by -40 and ends at -10.
  ResultCode = 1;
  if (MoveLeftovers && OverlapsStrictly(Box, PlatformBox)) Translate(-Box.Upper[0] - 10, 0, 0);
}

void TScanLinePackerExecutorConsole::OnPlacement(const T3DPlacementResult& Result, T3DPackingTool& T) {
  if (Tool == nullptr) return;
  LUM_ASSERT(&T == Tool.get(), kUnit);
  // Recorded before the id lookup, so an object whose id is in neither map still counts as
  // reported and is not handed in again by Execute.
  _reported.insert(Result.Object);
  const TMeshPackingObjectDescription* D = Result.Object->Description;
  // These offsets are applied after the placement matrix: a spacing of 2 and a platform minimum of
  // 5 move the part by 7.
  const float Dx = BorderSpacingXY + PlatformBox.Lower[0], Dy = BorderSpacingXY + PlatformBox.Lower[1],
              Dz = BorderSpacingZ + PlatformBox.Lower[2];
  if (!D->IsGroup()) {
    auto It = _partMap.find(D->PartId);
    if (It == _partMap.end()) return;
    TQGM_Part* Part = It->second;
    if (Result.IsPlaced()) {
      Part->Options.State = scanline::TPackingState::Packed;
      Part->Matrix = T.GetPlacementMatrix(Result);
      Part->UpdateOutbox();
      Part->Translate(Dx, Dy, Dz);
    } else {
      Part->Options.State = scanline::TPackingState::Leftover;
      Unplaced(Part->Outbox, [Part](float X, float Y, float Z) { Part->Translate(X, Y, Z); });
    }
    return;
  }
  auto It = _groupMap.find(D->PartId);
  if (It == _groupMap.end()) return;
  TQGM_PartGroup* Group = It->second;
  if (Result.IsPlaced()) {
    Group->ApplyMatrix(T.GetPlacementMatrix(Result));
    Group->Translate(Dx, Dy, Dz);
  } else {
    TOutbox Box;
    Group->GetOutbox(Box);
    Unplaced(Box, [Group](float X, float Y, float Z) { Group->Translate(X, Y, Z); });
  }
}
