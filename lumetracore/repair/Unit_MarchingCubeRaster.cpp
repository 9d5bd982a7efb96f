/*
 * Derives progress from the layer count and position, multiplying in 64 bits so large counts
 * cannot overflow.
 */
#include "Unit_MarchingCubeRaster.h"

std::int32_t TMQRaster::GetProgressPercent() {
  const std::int32_t count = GetLayerCount();
  if (count <= 0) return 0;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(GetCurrentLayer()) * 100 / count);
}
