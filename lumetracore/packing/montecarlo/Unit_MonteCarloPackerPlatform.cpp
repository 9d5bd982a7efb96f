#include "Unit_MonteCarloPackerPlatform.h"

#include <cmath>

float MonteCarloBaseVoxelSize(const TOutbox& Region, std::int32_t PackQuality) {
  const double dx = static_cast<double>(Region.Upper[0]) - Region.Lower[0];
  const double dy = static_cast<double>(Region.Upper[1]) - Region.Lower[1];
  // Written so that NaN extents fail the test too.
  if (!(dx > 0.0 && dy > 0.0)) return 0.0f;
  const double size = std::sqrt(dx * dy) * 0.0078125 * std::pow(1.189207115002721, -static_cast<double>(PackQuality));
  const float r = static_cast<float>(size);
  return (std::isfinite(r) && r > 0.0f) ? r : 0.0f;
}

TOutbox MonteCarloWorkingBox(const TOutbox& Region, float HalfDistance) {
  TOutbox box = Region;
  for (int k = 0; k < 3; ++k) {
    const float lower = box.Lower[k] - HalfDistance;
    box.Upper[k] = (box.Upper[k] + HalfDistance) - lower;
    box.Lower[k] = 0.0f;
  }
  return box;
}

std::int32_t MonteCarloVoxelSizeFactor(std::int32_t N) { return N < 2 ? 1 : N; }

float MonteCarloTopAttachedZ(const TOutbox& Region) { return Region.Upper[2] * 0.99999994f; }
