/*
 * Keeps the rasters requested for packing objects and queues each distinct one once. RequestRaster
 * finds or creates the raster mesh of a description, then the raster for the given rotation and
 * settings; only a new raster enters the queue and the ID map. TakeNext removes it from the queue
 * alone, so FindRaster can still find it by ID when its result arrives.
 */
#include "Unit_QGA_RasterHandler.h"

#include <atomic>

#include "Unit_Assert.h"

namespace {

constexpr const char* kUnit = "Unit_QGA_RasterHandler";

// Handlers and rasters draw their IDs from this one counter; relaxed order is enough, since only
// distinct values matter.
std::atomic<std::int32_t> NumberCounter{1};

// Lets an initialiser list check a pointer before the constructor body uses it.
template <class T>
T* RequiredPointer(T* P) {
  LUM_ASSERT(P != nullptr, kUnit);
  return P;
}

}  // namespace

std::int32_t QGA_NextNumber() { return NumberCounter.fetch_add(1, std::memory_order_relaxed); }

TQGA_Raster::TQGA_Raster(TQGA_RasterMesh* Owner, const TMMatrix& M)
    : ID(QGA_NextNumber()), RasterMesh(RequiredPointer(Owner)), Matrix(M) {}

TQGA_RasterMesh::TQGA_RasterMesh(TQGA_RasterHandler* H, TMeshPackingObjectDescription* D)
    : Handler(RequiredPointer(H)), Description(RequiredPointer(D)) {
  Description->AddRef();
}

TQGA_RasterMesh::~TQGA_RasterMesh() { Description->Release(); }

// Delta is not read here, so a found raster keeps the matrix of its first request, which may
// differ from M.
TQGA_Raster* TQGA_RasterMesh::GetRaster(const TMMatrix& M, std::int32_t Coarsening, std::int32_t DilationRadius,
                                        bool AxisClosure, bool* Created) {
  TVector3f Delta;
  for (const auto& R : _rasters)
    if (R->Coarsening == Coarsening && R->DilationRadius == DilationRadius && R->AxisClosure == AxisClosure &&
        R->Matrix.SameRotation(M, Delta)) {
      if (Created != nullptr) *Created = false;
      return R.get();
    }
  _rasters.push_back(std::make_unique<TQGA_Raster>(this, M));
  TQGA_Raster* R = _rasters.back().get();
  R->Coarsening = Coarsening;
  R->DilationRadius = DilationRadius;
  R->AxisClosure = AxisClosure;
  if (Created != nullptr) *Created = true;
  return R;
}

TQGA_RasterHandler::TQGA_RasterHandler(float Voxel) : ID(QGA_NextNumber()), VoxelSize(Voxel) {
  LUM_ASSERT(Voxel > 0.0f, kUnit);
}

TQGA_RasterHandler::~TQGA_RasterHandler() = default;

// The letter keeps part 12 and group 12 apart, and the colon keeps mesh 1 with support 23 (P1:23)
// apart from mesh 12 with support 3 (P12:3).
std::string TQGA_RasterHandler::MeshKey(const TMeshPackingObjectDescription* D) {
  return std::string(D->IsGroup() ? "G" : "P") + std::to_string(D->MeshId) + ":" + std::to_string(D->SupportMeshId);
}

TQGA_RasterMesh* TQGA_RasterHandler::GetRasterMesh(TMeshPackingObjectDescription* D) {
  LUM_ASSERT(D != nullptr, kUnit);
  const std::string Key = MeshKey(D);
  auto It = _meshKeys.find(Key);
  // A second description with the same key shares the existing raster mesh, which goes on using
  // the first description.
  if (It != _meshKeys.end()) return It->second;
  _rasterMeshes.push_back(std::make_unique<TQGA_RasterMesh>(this, D));
  _meshKeys.emplace(Key, _rasterMeshes.back().get());
  return _rasterMeshes.back().get();
}

TQGA_Raster* TQGA_RasterHandler::RequestRaster(TMeshPackingObjectDescription* D, const TMMatrix* M,
                                               std::int32_t Coarsening, std::int32_t DilationRadius,
                                               bool AxisClosure) {
  LUM_ASSERT(D != nullptr && M != nullptr, kUnit);
  bool Created = false;
  TQGA_Raster* R = GetRasterMesh(D)->GetRaster(*M, Coarsening, DilationRadius, AxisClosure, &Created);
  if (Created) {
    _pending.push_back(R);
    _rasterMap.emplace(R->ID, R);
  }
  return R;
}

TQGA_Raster* TQGA_RasterHandler::TakeNext() {
  if (_pending.empty()) return nullptr;
  TQGA_Raster* R = _pending.front();
  _pending.pop_front();
  return R;
}

TQGA_Raster* TQGA_RasterHandler::FindRaster(std::int32_t RasterID) const {
  auto It = _rasterMap.find(RasterID);
  return It == _rasterMap.end() ? nullptr : It->second;
}
