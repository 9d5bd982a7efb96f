// The geometry a Monte-Carlo packing platform derives from its parameters.
//
// MonteCarloBaseVoxelSize: sqrt(x extent x y extent of Region) / 128 times
// 1.189207115002721^-PackQuality (each quality step is a fourth root of 2;
// quality 8 halves the voxel twice). Returns 0 when the region has no
// positive x and y extents (or the size is not a finite positive number):
// such a region voxelises nothing and its active items are not packable.
// MonteCarloWorkingBox: Region grown by HalfDistance on every side, then
// moved so that its minimum corner is the origin (the raster's box; its z
// range is later replaced by the items').
// MonteCarloVoxelSizeFactor: the stored factor, 1 for anything below 2.
// MonteCarloTopAttachedZ: the z a top-attached part's box maximum is moved
// to, just below the region's top (0.99999994 of it).
// Threads: stateless.
#pragma once

#include <cstdint>

#include "Unit_Matrix.h"

float MonteCarloBaseVoxelSize(const TOutbox& Region, std::int32_t PackQuality);
TOutbox MonteCarloWorkingBox(const TOutbox& Region, float HalfDistance);
std::int32_t MonteCarloVoxelSizeFactor(std::int32_t N);
float MonteCarloTopAttachedZ(const TOutbox& Region);
