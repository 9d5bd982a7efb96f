// T3DPlacementOrientation: one orientation of a 3D placement object: the
// matrix from model space to orientation space (the orientation's box starts
// at (1, 1, 1) model units) and the part raster requested for it.
// Ownership: the raster belongs to the raster handler (Unit_QGA_RasterHandler)
// and may be shared with other orientations and copies; the matrix is a copy.
// Threads: one thread at a time.
#pragma once

#include "Unit_Matrix.h"
#include "Unit_QGA_RasterHandler.h"

class T3DPlacementOrientation {
 public:
  // Raster required.
  T3DPlacementOrientation(TQGA_Raster* Raster, const TMMatrix& Matrix);

  // The computed raster; null while it has none (not computed or failed).
  const TIntervalRaster3D* GetRaster() const { return Raster->Result.get(); }
  // Cells from each column's first to last occupied cell; 0 without a raster.
  float Volume() const;

  TQGA_Raster* const Raster;
  const TMMatrix Matrix;
};
