/*
 * Packs objects one after another into box-shaped bins whose cells have the edge Coarsening *
 * VoxelSize. Bins, obstacles and objects are added first; GetPackingOrder then yields a
 * permutation of object indices that PackAll walks through. For each object PackAll asks
 * PlaceObject for the best position per bin, inserts the best of these into its bin and stores a
 * copy of the result, so later objects meet a fuller bin. GetPlacementMatrix turns a result from
 * cell positions back into a matrix in real units.
 */
#include "Unit_MeshPacking3D.h"

#include <algorithm>

#include "Unit_Assert.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGM_Raster3D.h"

namespace {

constexpr const char* kUnit = "Unit_MeshPacking3D";

// Index is the position in Objects, carried along so that it survives the sorting.
struct rSizeSortlistEntry {
  std::int32_t Index;
  float Volume;
  float Key;
};

}  // namespace

// VoxelSize is read back from the raster handler, not from the argument, so both work with the
// same value. K is the number of voxels along a cell's edge; with K = 1 cell and voxel coincide.
T3DPackingTool::T3DPackingTool(float Voxel, std::int32_t K)
    : DescriptionHandler(std::make_unique<TMeshPackingObjectDescriptionHandler>()),
      RasterHandler(new TQGA_RasterHandler(Voxel)),
      VoxelSize(RasterHandler->VoxelSize),
      Coarsening(K) {
  LUM_ASSERT(K >= 1, kUnit);
}

// Objects were built with a pointer to the raster handler, so they are released before it. The
// handler is a raw pointer and is deleted just when the tool owns it.
T3DPackingTool::~T3DPackingTool() {
  PlacedResults.clear();
  Objects.clear();
  Bins.clear();
  if (OwnsRasterHandler) delete RasterHandler;
}

// SX, SY and SZ count cells, not voxels: with Coarsening 4 and VoxelSize 0.5, an SX of 50 spans
// 100 units. The returned pointer stays valid when more bins follow, because the container holds
// owning pointers.
T3DPackingBin* T3DPackingTool::AddBin(std::int32_t SX, std::int32_t SY, std::int32_t SZ, std::int32_t Index) {
  Bins.push_back(std::make_unique<T3DPackingBin>(SX, SY, SZ, static_cast<float>(Coarsening) * VoxelSize, Index));
  return Bins.back().get();
}

T3DPlacementObject* T3DPackingTool::AddObject(TMeshPackingObjectDescription* D, const T2DPointRecord* const* Hull,
                                              std::int32_t HullCount, const TMMatrix& Matrix,
                                              std::int32_t AngleCount) {
  LUM_ASSERT(D != nullptr, kUnit);
  Objects.push_back(
      std::make_unique<T3DPlacementObject>(D, Hull, HullCount, Matrix, AngleCount, Coarsening, RasterHandler));
  return Objects.back().get();
}

T3DPlacementObject* T3DPackingTool::AddObjectCopy(const T3DPlacementObject* Template,
                                                  TMeshPackingObjectDescription* D) {
  LUM_ASSERT(Template != nullptr && D != nullptr, kUnit);
  Objects.push_back(T3DPlacementObject::CreateCopy(*Template, D));
  return Objects.back().get();
}

// Matrix must bring the mesh into the bin's frame, where the bin runs from 0 to its cell count
// times the cell edge on each axis.
void T3DPackingTool::AddObstacle(std::int32_t BinIndex, TQGM_VirtualMesh* Mesh, const TMMatrix& Matrix) {
  LUM_ASSERT(Mesh != nullptr, kUnit);
  T3DPackingBin* Bin = GetBin(BinIndex);
  const float Cell = static_cast<float>(Coarsening) * VoxelSize;
  const float E[3] = {static_cast<float>(Bin->SizeX()) * Cell, static_cast<float>(Bin->SizeY()) * Cell,
                      static_cast<float>(Bin->SizeZ()) * Cell};
  TOutbox Box;
  Mesh->GetOutbox(Box, &Matrix);
  // One axis without overlap is enough to leave the bin unchanged. A box that just touches a bin
  // face still goes on.
  for (int a = 0; a < 3; ++a)
    if (Box.Upper[a] < 0 || Box.Lower[a] > E[a]) return;
  // The mesh is rasterised in fine voxels inside a box widened by one voxel, then coarsened to the
  // bin's cells. The interval raster's own origin serves as the insert position, so no search
  // takes place.
  Box = TOutboxFunctons::Enlarge(Box, VoxelSize);
  TRaster3D Raster(Mesh, &Matrix, VoxelSize, Box, 1, true);
  std::unique_ptr<TRaster3D> Coarse = TRaster3D::CreateCoarse(&Raster, Coarsening);
  std::unique_ptr<TIntervalRaster3D> R = TIntervalRaster3D::CreateFromRaster3D(*Coarse);
  Bin->Insert(*R, R->OriginX, R->OriginY, R->OriginZ, false, false);
}

T3DPlacementPermutation T3DPackingTool::GetPackingOrder() const {
  std::vector<rSizeSortlistEntry> List;
  List.reserve(Objects.size());
  for (std::size_t i = 0; i < Objects.size(); ++i)
    List.push_back({static_cast<std::int32_t>(i), Objects[i]->MaxVolume(), static_cast<float>(Objects[i]->SortKey)});
  // Stable, so equal entries keep their creation order.
  std::stable_sort(List.begin(), List.end(), [](const rSizeSortlistEntry& A, const rSizeSortlistEntry& B) {
    // The larger key wins whatever the volume; volume decides between equal keys, larger first.
    if (A.Key != B.Key) return A.Key > B.Key;
    return A.Volume > B.Volume;
  });
  T3DPlacementPermutation Order;
  Order.reserve(List.size());
  for (const rSizeSortlistEntry& E : List) Order.push_back(E.Index);
  return Order;
}

// Tries the orientations with their half turns and returns the best trial, or an unplaced result,
// never null. The bin is not filled here; PackAll inserts the winner.
std::unique_ptr<T3DPlacementResult> T3DPackingTool::PlaceObject(T3DPackingBin* Bin, std::int32_t ObjectIndex,
                                                                const TCancelQuery& Cancel) {
  LUM_ASSERT(Bin != nullptr, kUnit);
  const T3DPlacementObject* Object = GetObject(ObjectIndex);
  const bool Several = Object->OrientationCount() > 1;
  const float Target = Bin->TargetScore();
  const std::int32_t TrialCount = FlippingUpsideDown ? 4 : 2;
  bool Stop = false;
  std::vector<std::unique_ptr<T3DPlacementResult>> Trials;
  for (std::int32_t o = 0; o < Object->OrientationCount() && !Stop; ++o) {
    const TIntervalRaster3D* Raster = Object->GetOrientation(o)->GetRaster();
    LUM_ASSERT(Raster != nullptr, kUnit);
    // An orientation too wide or too deep for the bin is skipped before any search. The height is
    // not compared here.
    if (Bin->SizeX() < Raster->SizeX() || Bin->SizeY() < Raster->SizeY) continue;
    for (std::int32_t t = 0; t < TrialCount && !Stop; ++t) {
      // t runs through no turn, z, x, and both: t = 3 gives HalfTurnZ and HalfTurnX. Without
      // FlippingUpsideDown it ends after t = 1.
      const bool HalfTurnZ = (t % 2) == 1;
      const bool HalfTurnX = t >= 2;
      if (HalfTurnZ && !Several) continue;
      Trials.push_back(std::make_unique<T3DPlacementResult>(Object, o, HalfTurnZ, HalfTurnX));
      T3DPlacementResult& R = *Trials.back();
      T3DPlacementJob Job(Bin, Raster);
      bool Cancelled = false;
      Job.Run(R, Cancel, Cancelled);
      if (Cancelled) Stop = true;
      if (R.IsPlaced()) {
        R.SetScore(Bin->Score(*Raster, R.X, R.Y, R.Z, HalfTurnZ, HalfTurnX));
        // A score reaching the bin's target ends both loops, so the remaining orientations are not
        // searched.
        if (R.Score >= Target) Stop = true;
      }
    }
  }
  // Cancelling discards positions already found and reports the object as unplaced.
  if (Cancel && Cancel()) return std::make_unique<T3DPlacementResult>(Object);
  const T3DPlacementResult* Best = nullptr;
  for (const auto& R : Trials)
    if (R->IsPlaced() && R->Score >= 0 && (Best == nullptr || R->Score > Best->Score)) Best = R.get();
  if (Best == nullptr) return std::make_unique<T3DPlacementResult>(Object);
  return std::make_unique<T3DPlacementResult>(*Best);
}

void T3DPackingTool::PackAll(const T3DPlacementPermutation& Order, TProgressHandler* Progress,
                             const T3DPlacementEvent& OnPlaced, const TCancelQuery& Cancel) {
  LUM_ASSERT(Order.size() == Objects.size(), kUnit);
  const std::size_t n = Order.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (Cancel && Cancel()) return;
    // The upper bound is a percentage: four objects give 25, 50, 75 and 100. The cancel check
    // comes before the push, so returning there leaves no interval open.
    if (Progress != nullptr) Progress->PushInterval(static_cast<float>(i * 100 + 100) / static_cast<float>(n));
    std::unique_ptr<T3DPlacementResult> Best;
    for (const auto& Bin : Bins) {
      std::unique_ptr<T3DPlacementResult> R = PlaceObject(Bin.get(), Order[i], Cancel);
      // The first bin's result is kept even if unplaced, so OnPlaced also hears of objects that
      // found no room. On equal scores the earlier bin wins.
      if (Best == nullptr || (R->IsPlaced() && (!Best->IsPlaced() || R->Score > Best->Score))) Best = std::move(R);
    }
    if (Best != nullptr && Best->IsPlaced()) {
      const TIntervalRaster3D* Raster = Best->Object->GetOrientation(Best->OrientationIndex)->GetRaster();
      Best->Bin->Insert(*Raster, Best->X, Best->Y, Best->Z, Best->HalfTurnZ, Best->HalfTurnX);
      PlacedResults.push_back(std::make_unique<T3DPlacementResult>(*Best));
    }
    if (Best != nullptr && OnPlaced) OnPlaced(*Best, *this);
    if (Progress != nullptr) Progress->PopInterval();
  }
}

TMMatrix T3DPackingTool::GetPlacementMatrix(const T3DPlacementResult& R) const {
  const T3DPlacementOrientation* O = R.Object->GetOrientation(R.OrientationIndex);
  const TIntervalRaster3D* Raster = O->GetRaster();
  LUM_ASSERT(Raster != nullptr, kUnit);
  const float c = static_cast<float>(Coarsening) * VoxelSize;
  const float ox = static_cast<float>(Raster->OriginX), oy = static_cast<float>(Raster->OriginY),
              oz = static_cast<float>(Raster->OriginZ);
  const float sx = static_cast<float>(Raster->SizeX()), sy = static_cast<float>(Raster->SizeY),
              sz = static_cast<float>(Raster->Length);
  TMMatrix M = O->Matrix;
  // A half turn flipping axes A and B about the raster's middle.
  auto HalfTurn = [&](std::int32_t A, std::int32_t B, float OffsetA, float OffsetB) {
    TMMatrix S;
    S.SetField(A, A, -1);
    S.SetField(B, B, -1);
    S.SetField(A, 3, OffsetA * c);
    S.SetField(B, 3, OffsetB * c);
    M.MultiplyLeft(S);
  };
  if (R.HalfTurnZ) HalfTurn(0, 1, 2 * ox + sx, 2 * oy + sy);
  if (R.HalfTurnX) HalfTurn(1, 2, 2 * oy + sy, 2 * oz + sz);
  const float k = static_cast<float>(Coarsening);
  // Moves the raster from its origin to the found cell, counted in voxels and less one voxel. With
  // X = 5, OriginX = -1, Coarsening 4 and VoxelSize 0.5 this is (6 * 4 - 1) * 0.5 = 11.5. It has
  // to follow the half turns, whose offsets refer to the unmoved raster.
  M.MultiplyLeft(TMMatrix::CreateTranslation((static_cast<float>(R.X - Raster->OriginX) * k - 1) * VoxelSize,
                                             (static_cast<float>(R.Y - Raster->OriginY) * k - 1) * VoxelSize,
                                             (static_cast<float>(R.Z - Raster->OriginZ) * k - 1) * VoxelSize));
  return M;
}
