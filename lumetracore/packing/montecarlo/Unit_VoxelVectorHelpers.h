// Integer and single-precision 3-vector helpers of the voxel packer; axis
// index 0, 1, 2 means x, y, z.
// Integer sums and products wrap on overflow (two's complement) instead of
// being undefined. SingleAxisOf3i raises EGeneralException "The vector has
// more than one nonzero component"; AxisVector3i asserts Axis in 0..2.
// Threads: stateless.
#pragma once

#include <cstdint>

#include "Unit_GeometryFunctions.h"

struct TAxisValue {
  std::int32_t Axis;
  std::int32_t Value;
};

// Exact comparison; a NaN is never equal.
bool VectorEqual3f(const TVector3f& A, const TVector3f& B);
bool VectorEqual3i(const TVector3i& A, const TVector3i& B);
void VectorAddTo3i(TVector3i& A, const TVector3i& B);
void VectorSubFrom3i(TVector3i& A, const TVector3i& B);
void VectorAddScalarTo3i(TVector3i& A, std::int32_t S);
void VectorAddScalarTo3f(TVector3f& A, float S);
void VectorScaled3i(TVector3i& R, const TVector3i& A, std::int32_t S);
void VectorSign3i(TVector3i& R, const TVector3i& A);
void VectorSwap3f(TVector3f& A, TVector3f& B);
// The only nonzero component; (-1, 0) for the zero vector.
TAxisValue SingleAxisOf3i(const TVector3i& A);
void AxisVector3i(TVector3i& R, std::int32_t Axis, std::int32_t Value);
