// T3DPlacementObject: what the 3D scan-line packer places: a part or a part
// group (its packing object description) with the orientations tried for it.
//
// Orientations: with AngleCount > 0, one per turn about z by k pi / AngleCount
// (k = 0 .. AngleCount - 1; the half turn more is a trial of the packing
// tool) after Matrix (the hull alignment) and the description's matrix; the
// footprint box comes from the hull points under the turn (z range from the
// object's box), and each orientation is shifted so that its box starts at
// (1, 1, 1). With AngleCount 0, one orientation of the description's matrix
// alone (Matrix unused). Every orientation requests its raster from the
// raster handler with dilation radius 1 and axis closure, so placed objects
// keep a gap of one voxel.
// A copy (CreateCopy) shares every raster of its template, has copies of
// its matrices and sort key 0.
// Ownership: one user of the description is held until destruction; the
// orientations are owned, their rasters are not.
// Errors: null description, handler or template are assertion failures.
// Threads: created on the preparing thread, read on the packing thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_2DPointRBTree.h"
#include "Unit_MeshPacking3D_Orientation.h"
#include "Unit_MeshPackingObjectDescription.h"
#include "Unit_QGA_RasterHandler.h"

class T3DPlacementObject {
 public:
  // Hull: HullCount references to hull vertices in model coordinates (the
  // part's placement), possibly none.
  T3DPlacementObject(TMeshPackingObjectDescription* Description, const T2DPointRecord* const* Hull,
                     std::int32_t HullCount, const TMMatrix& Matrix, std::int32_t AngleCount,
                     std::int32_t Coarsening, TQGA_RasterHandler* RasterHandler);
  static std::unique_ptr<T3DPlacementObject> CreateCopy(const T3DPlacementObject& Template,
                                                        TMeshPackingObjectDescription* Description);
  ~T3DPlacementObject();
  T3DPlacementObject(const T3DPlacementObject&) = delete;
  T3DPlacementObject& operator=(const T3DPlacementObject&) = delete;

  std::int32_t OrientationCount() const { return static_cast<std::int32_t>(Orientations.size()); }
  const T3DPlacementOrientation* GetOrientation(std::int32_t Index) const {
    return Orientations.at(static_cast<std::size_t>(Index)).get();
  }
  // The largest orientation volume; 0 without orientations.
  float MaxVolume() const;

  TMeshPackingObjectDescription* const Description;
  std::vector<std::unique_ptr<T3DPlacementOrientation>> Orientations;
  std::int32_t SortKey = 0;

 private:
  explicit T3DPlacementObject(TMeshPackingObjectDescription* Description);
};
