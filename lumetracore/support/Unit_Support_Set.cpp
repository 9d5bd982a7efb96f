/*
 * Samples a three-dimensional grid of float factors at a point in space. A lookup transforms the
 * point by the set's matrix, turns each coordinate into a cell index within the box, then reads
 * that cell. Without a set or cells the answer is the neutral 1.0. A handler owns the sets and
 * hands out plain pointers.
 */
#include "Unit_Support_Set.h"

#include <algorithm>
#include <cmath>

#include "Unit_Exceptions.h"

void TValueSet::Resize(std::int32_t X, std::int32_t Y, std::int32_t Z, float Value) {
  if (X < 0 || Y < 0 || Z < 0 || static_cast<std::int64_t>(X) * Y * Z > (std::int64_t(1) << 28))
    throw EGeneralException("Invalid value set size");
  CountX = X;
  CountY = Y;
  CountZ = Z;
  // Earlier contents are discarded; every cell starts at Value.
  Values.assign(static_cast<std::size_t>(X) * static_cast<std::size_t>(Y) * static_cast<std::size_t>(Z), Value);
}

float ValueSetGetValue(const TValueSet* Set, std::int32_t I, std::int32_t J, std::int32_t K) {
  if (Set == nullptr || Set->CountX <= 0 || Set->CountY <= 0 || Set->CountZ <= 0) return 1.0f;
  I = std::clamp(I, 0, Set->CountX - 1);
  J = std::clamp(J, 0, Set->CountY - 1);
  K = std::clamp(K, 0, Set->CountZ - 1);
  const std::size_t Index = static_cast<std::size_t>(I) +
                            static_cast<std::size_t>(Set->CountX) *
                                (static_cast<std::size_t>(J) + static_cast<std::size_t>(Set->CountY) * K);
  return Index < Set->Values.size() ? Set->Values[Index] : 1.0f;
}

namespace {

// Cell index on one axis; a zero or non-finite extent is one cell.
std::int32_t CellIndex(float Q, float Min, float Max, std::int32_t Count) {
  const float Extent = Max - Min;
  if (!(Extent != 0.0f) || !std::isfinite(Extent) || !std::isfinite(Q)) return 0;
  const float Position = static_cast<float>(Count) * (Q - Min) / Extent;
  // Rounds to nearest, not down: with Count 4 over 0 to 8, Q = 3 gives 1.5 and cell 2, and Q = 8
  // gives 4, capped to 3 below.
  const float Rounded = std::nearbyint(Position);  // default rounding: half-even
  if (!(Rounded > 0.0f)) return 0;
  if (Rounded >= static_cast<float>(Count)) return Count - 1;
  return static_cast<std::int32_t>(Rounded);
}

}  // namespace

float ValueSetLookup(const TValueSet* Set, const TVector3f& Point) {
  if (Set == nullptr) return 1.0f;
  float X = Point[0], Y = Point[1], Z = Point[2];
  Set->Matrix.TransformPoint(X, Y, Z);
  return ValueSetGetValue(Set, CellIndex(X, Set->BoxMin[0], Set->BoxMax[0], Set->CountX),
                          CellIndex(Y, Set->BoxMin[1], Set->BoxMax[1], Set->CountY),
                          CellIndex(Z, Set->BoxMin[2], Set->BoxMax[2], Set->CountZ));
}

TValueSet* TValueSetHandler::Add(std::unique_ptr<TValueSet> Set) {
  _sets.push_back(std::move(Set));
  // The pointer survives later additions, since growing the list moves only the owning pointers.
  return _sets.back().get();
}

TValueSet* TValueSetHandler::Get(std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) return nullptr;
  return _sets[static_cast<std::size_t>(Index)].get();
}
