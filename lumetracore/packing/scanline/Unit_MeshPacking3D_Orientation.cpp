/*
 * Ties a matrix to its requested raster; the volume is read on demand, so it is 0 until the raster
 * exists.
 */
#include "Unit_MeshPacking3D_Orientation.h"

#include "Unit_Assert.h"

T3DPlacementOrientation::T3DPlacementOrientation(TQGA_Raster* R, const TMMatrix& M) : Raster(R), Matrix(M) {
  LUM_ASSERT(R != nullptr, "Unit_MeshPacking3D_Orientation");
}

float T3DPlacementOrientation::Volume() const {
  const TIntervalRaster3D* R = GetRaster();
  return R != nullptr ? R->OccupiedSpan() : 0.0f;
}
