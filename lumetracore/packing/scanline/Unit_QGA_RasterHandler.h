// TQGA_RasterHandler: the part rasters the 3D scan-line packer asks for, one
// per distinct (mesh key, rotation, coarsening, dilation, closure). Requests
// for a mesh key share a TQGA_RasterMesh; a request whose rotation matches an
// earlier raster of that mesh (every 3 x 3 entry within 0.01, translations
// free) with the same coarsening, dilation radius and closure gets that
// raster back; otherwise a new raster is queued (first in, first out) for the
// rasterer (Unit_QGA_MultiThreadRastering).
//
// Numbers: one process-wide counter, starting at 1, numbers handlers and
// rasters together, so every number is unique in the process.
// Mesh keys: a kind prefix, the first id, a colon and the support id ("P12:-1"
// for a part on mesh entry 12 without support, "G7:-1" for group 7), so a
// part and a group never share rasters.
// Ownership: the handler owns its raster meshes, and they own their rasters
// and results; a raster mesh holds one user of its description.
// Errors: null descriptions, matrices, handlers and VoxelSize <= 0 are
// assertion failures naming this module.
// Threads: requests and queue operations run on one thread (the packer's).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_MeshPackingObjectDescription.h"
#include "Unit_RasterInterval.h"

// The next number of the process-wide handler and raster sequence.
std::int32_t QGA_NextNumber();

class TQGA_RasterHandler;
class TQGA_RasterMesh;

class TQGA_Raster {
 public:
  // Copies Matrix and takes the next number. RasterMesh required.
  TQGA_Raster(TQGA_RasterMesh* RasterMesh, const TMMatrix& Matrix);
  bool HasResult() const { return Result != nullptr; }
  void SetResult(std::unique_ptr<TIntervalRaster3D> Raster) { Result = std::move(Raster); }

  const std::int32_t ID;
  TQGA_RasterMesh* const RasterMesh;
  std::unique_ptr<TIntervalRaster3D> Result;
  const TMMatrix Matrix;  // model space -> orientation space
  std::int32_t Coarsening = 1;
  std::int32_t DilationRadius = 0;
  bool AxisClosure = false;
};

class TQGA_RasterMesh {
 public:
  // Both required; one user of Description is held until destruction.
  TQGA_RasterMesh(TQGA_RasterHandler* Handler, TMeshPackingObjectDescription* Description);
  ~TQGA_RasterMesh();
  TQGA_RasterMesh(const TQGA_RasterMesh&) = delete;
  TQGA_RasterMesh& operator=(const TQGA_RasterMesh&) = delete;

  // The first raster with the same rotation and values, or a new one (Created).
  TQGA_Raster* GetRaster(const TMMatrix& Matrix, std::int32_t Coarsening, std::int32_t DilationRadius,
                         bool AxisClosure, bool* Created = nullptr);
  std::int32_t RasterCount() const { return static_cast<std::int32_t>(_rasters.size()); }
  TQGA_Raster* GetRasterByIndex(std::int32_t i) const { return _rasters.at(static_cast<std::size_t>(i)).get(); }

  TQGA_RasterHandler* const Handler;
  TMeshPackingObjectDescription* const Description;

 private:
  std::vector<std::unique_ptr<TQGA_Raster>> _rasters;
};

class TQGA_RasterHandler {
 public:
  explicit TQGA_RasterHandler(float VoxelSize);
  ~TQGA_RasterHandler();
  TQGA_RasterHandler(const TQGA_RasterHandler&) = delete;
  TQGA_RasterHandler& operator=(const TQGA_RasterHandler&) = delete;

  TQGA_Raster* RequestRaster(TMeshPackingObjectDescription* Description, const TMMatrix* Matrix,
                             std::int32_t Coarsening, std::int32_t DilationRadius, bool AxisClosure);
  TQGA_RasterMesh* GetRasterMesh(TMeshPackingObjectDescription* Description);
  static std::string MeshKey(const TMeshPackingObjectDescription* Description);

  bool HasPending() const { return !_pending.empty(); }
  std::int32_t PendingCount() const { return static_cast<std::int32_t>(_pending.size()); }
  TQGA_Raster* PeekNext() const { return _pending.empty() ? nullptr : _pending.front(); }
  TQGA_Raster* TakeNext();
  // Empties the queue; the rasters stay with their raster meshes.
  void ClearPending() { _pending.clear(); }
  TQGA_Raster* FindRaster(std::int32_t ID) const;
  std::int32_t RasterMeshCount() const { return static_cast<std::int32_t>(_rasterMeshes.size()); }
  TQGA_RasterMesh* GetRasterMeshByIndex(std::int32_t i) const {
    return _rasterMeshes.at(static_cast<std::size_t>(i)).get();
  }

  const std::int32_t ID;
  const float VoxelSize;

 private:
  std::vector<std::unique_ptr<TQGA_RasterMesh>> _rasterMeshes;
  std::map<std::string, TQGA_RasterMesh*> _meshKeys;
  std::deque<TQGA_Raster*> _pending;
  std::unordered_map<std::int32_t, TQGA_Raster*> _rasterMap;
};
