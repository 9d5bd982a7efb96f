// T3DPackingTool: the 3D scan-line packer proper. It holds the bins, the
// placement objects with their orientations (whose rasters the raster
// handler collects), the description handler and the results of the
// objects it placed. The preparation (Unit_Prepare3DPacker) fills it; once
// the rasters are computed, PackAll places the objects in packing order
// (GetPackingOrder: sort key, then raster volume, both descending), each at
// the best of its trials, and reports every outcome through OnPlaced.
//
// Trials of one object in one bin (PlaceObject): every orientation whose
// raster fits the bin in x and y, unturned and with a half turn about z
// (the latter only with several orientations), plus the half turns about x
// (and about y) with FlippingUpsideDown. A trial whose score reaches the
// bin's target stops the search. The best trial is the first placed one
// with the largest score; a placed trial with score 0 counts too (an object
// that fills the remaining space exactly must not be left over).
// Bin coordinates: a cell is Coarsening x VoxelSize wide; bin coordinate b
// lies at b - VoxelSize in packing coordinates (GetPlacementMatrix), so the
// usable corner of the platform is one voxel into the bin.
// Ownership: the tool owns bins, objects, results, the description handler
// and (OwnsRasterHandler) the raster handler.
// Errors: an orientation without a raster at packing time and the other
// missing arguments are assertion failures; obstacles pass TRaster3D's
// ERaster3D through.
// Threads: filled on the preparing thread, packed on the packing thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Unit_MeshPacking3D_Bin.h"
#include "Unit_MeshPacking3D_Job.h"
#include "Unit_MeshPacking3D_PlacementObject.h"
#include "Unit_MeshPacking3D_PlacementResult.h"
#include "Unit_MeshPackingObjectDescription.h"
#include "Unit_Progress.h"
#include "Unit_QGA_RasterHandler.h"

class T3DPackingTool;

using T3DPlacementPermutation = std::vector<std::int32_t>;
using T3DPlacementEvent = std::function<void(const T3DPlacementResult& Result, T3DPackingTool& Tool)>;

class T3DPackingTool {
 public:
  T3DPackingTool(float VoxelSize, std::int32_t Coarsening);
  ~T3DPackingTool();
  T3DPackingTool(const T3DPackingTool&) = delete;
  T3DPackingTool& operator=(const T3DPackingTool&) = delete;

  T3DPackingBin* AddBin(std::int32_t SizeX, std::int32_t SizeY, std::int32_t SizeZ, std::int32_t Index);
  std::int32_t BinCount() const { return static_cast<std::int32_t>(Bins.size()); }
  T3DPackingBin* GetBin(std::int32_t i) const { return Bins.at(static_cast<std::size_t>(i)).get(); }
  std::int32_t ObjectCount() const { return static_cast<std::int32_t>(Objects.size()); }
  T3DPlacementObject* GetObject(std::int32_t i) const { return Objects.at(static_cast<std::size_t>(i)).get(); }

  // Hull: HullCount hull vertices of the object's footprint (may be none).
  T3DPlacementObject* AddObject(TMeshPackingObjectDescription* Description, const T2DPointRecord* const* Hull,
                                std::int32_t HullCount, const TMMatrix& Matrix, std::int32_t AngleCount);
  T3DPlacementObject* AddObjectCopy(const T3DPlacementObject* Template, TMeshPackingObjectDescription* Description);
  // Marks the cells the mesh occupies under Matrix (model -> bin
  // coordinates), grown by one voxel; nothing when it lies outside the bin.
  void AddObstacle(std::int32_t BinIndex, TQGM_VirtualMesh* Mesh, const TMMatrix& Matrix);

  T3DPlacementPermutation GetPackingOrder() const;
  // The best trial of the object in the bin (unplaced when none fits).
  std::unique_ptr<T3DPlacementResult> PlaceObject(T3DPackingBin* Bin, std::int32_t ObjectIndex,
                                                  const TCancelQuery& Cancel);
  void PackAll(const T3DPlacementPermutation& Order, TProgressHandler* Progress, const T3DPlacementEvent& OnPlaced,
               const TCancelQuery& Cancel);
  // Model -> packing coordinates of a placed result.
  TMMatrix GetPlacementMatrix(const T3DPlacementResult& Result) const;

  // Declared first: descriptions outlive the rasters and objects using them.
  std::unique_ptr<TMeshPackingObjectDescriptionHandler> DescriptionHandler;
  bool OwnsRasterHandler = true;
  TQGA_RasterHandler* RasterHandler;
  std::vector<std::unique_ptr<T3DPackingBin>> Bins;
  std::vector<std::unique_ptr<T3DPlacementObject>> Objects;
  std::vector<std::unique_ptr<T3DPlacementResult>> PlacedResults;
  const float VoxelSize;
  const std::int32_t Coarsening;
  bool MoveLeftovers = false;
  bool MinimizeOutbox = false;
  bool FlippingUpsideDown = false;
};
