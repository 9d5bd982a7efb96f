/*
 * Offers component-wise arithmetic on 3-vectors, mostly in place on the first argument, and
 * conversion between a vector along one axis and its axis-value pair. Integer results are reduced
 * modulo 2^32, so no signed overflow occurs.
 */
#include "Unit_VoxelVectorHelpers.h"

#include <utility>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

namespace {

constexpr const char* kModule = "Unit_VoxelVectorHelpers";

// The sum is formed in 64 bits and then cut to 32: 2147483647 + 1 becomes -2147483648.
std::int32_t Wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

}  // namespace

bool VectorEqual3f(const TVector3f& A, const TVector3f& B) { return A[0] == B[0] && A[1] == B[1] && A[2] == B[2]; }

bool VectorEqual3i(const TVector3i& A, const TVector3i& B) { return A == B; }

void VectorAddTo3i(TVector3i& A, const TVector3i& B) { A = VectorAdd3i(A, B); }

void VectorSubFrom3i(TVector3i& A, const TVector3i& B) {
  for (int i = 0; i < 3; ++i) A[i] = Wrap(static_cast<std::int64_t>(A[i]) - B[i]);
}

void VectorAddScalarTo3i(TVector3i& A, std::int32_t S) {
  for (int i = 0; i < 3; ++i) A[i] = Wrap(static_cast<std::int64_t>(A[i]) + S);
}

void VectorAddScalarTo3f(TVector3f& A, float S) {
  for (int i = 0; i < 3; ++i) A[i] += S;
}

void VectorScaled3i(TVector3i& R, const TVector3i& A, std::int32_t S) {
  for (int i = 0; i < 3; ++i)
    R[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(A[i]) * static_cast<std::uint32_t>(S));
}

void VectorSign3i(TVector3i& R, const TVector3i& A) {
  // Each comparison counts as 0 or 1, so (-5, 0, 7) gives (-1, 0, 1).
  for (int i = 0; i < 3; ++i) R[i] = (A[i] > 0) - (A[i] < 0);
}

void VectorSwap3f(TVector3f& A, TVector3f& B) { std::swap(A, B); }

TAxisValue SingleAxisOf3i(const TVector3i& A) {
  TAxisValue r{-1, 0};
  for (std::int32_t i = 0; i < 3; ++i) {
    if (A[i] == 0) continue;
    // Axis stays -1 until a component is found, so a second one is noticed here: (0, -4, 0) gives
    // axis 1 with value -4, while (0, -4, 2) throws.
    if (r.Axis >= 0) throw EGeneralException("The vector has more than one nonzero component");
    r = {i, A[i]};
  }
  return r;
}

void AxisVector3i(TVector3i& R, std::int32_t Axis, std::int32_t Value) {
  LUM_ASSERT(Axis >= 0 && Axis <= 2, kModule);
  R = {0, 0, 0};
  R[Axis] = Value;
}
