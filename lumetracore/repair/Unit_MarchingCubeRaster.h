// TMQRaster: the layered scalar raster that TMarchingCube reads, seen as a
// window of two adjacent layers (lower and upper) that moves upward one
// layer at a time: First puts it on layers 0 and 1, Next moves it up and
// answers false when there is no further window. GetLowerValue and
// GetUpperValue read cell (X, Y) of the two layers; GetSize gives the cells
// per layer. GetProgressPercent is CurrentLayer x 100 div LayerCount (0 when
// there are no layers).
// Thread safety: a raster belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "Unit_Object.h"

class TMQRaster : public TObject {
 public:
  virtual std::int32_t GetLayerCount() = 0;
  // The index of the lower layer of the window.
  virtual std::int32_t GetCurrentLayer() = 0;
  virtual std::int32_t GetProgressPercent();
  virtual void First() = 0;
  virtual bool Next() = 0;
  virtual float GetLowerValue(std::int32_t X, std::int32_t Y) = 0;
  virtual float GetUpperValue(std::int32_t X, std::int32_t Y) = 0;
  virtual void GetSize(std::int32_t& CountX, std::int32_t& CountY) = 0;
};
