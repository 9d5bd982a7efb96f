/*
 * Records one trial and lets a kept result take over another one field by field through Assign,
 * since the const Object pointer rules out ordinary assignment.
 */
#include "Unit_MeshPacking3D_PlacementResult.h"

#include "Unit_Assert.h"

namespace {
constexpr const char* kUnit = "Unit_MeshPacking3D_PlacementResult";
}

T3DPlacementResult::T3DPlacementResult(const T3DPlacementObject* Object) : Object(Object) {
  LUM_ASSERT(Object != nullptr, kUnit);
}

T3DPlacementResult::T3DPlacementResult(const T3DPlacementObject* Object, std::int32_t OrientationIndex,
                                       bool HalfTurnZ, bool HalfTurnX)
    : Object(Object), OrientationIndex(OrientationIndex), HalfTurnZ(HalfTurnZ), HalfTurnX(HalfTurnX) {
  LUM_ASSERT(Object != nullptr, kUnit);
}

void T3DPlacementResult::Assign(const T3DPlacementResult& Other) {
  // An orientation index has meaning only within its own object, so results of different objects
  // cannot be exchanged.
  LUM_ASSERT(Other.Object == Object, kUnit);
  OrientationIndex = Other.OrientationIndex;
  HalfTurnZ = Other.HalfTurnZ;
  HalfTurnX = Other.HalfTurnX;
  Bin = Other.Bin;
  X = Other.X;
  Y = Other.Y;
  Z = Other.Z;
  Score = Other.Score;
  Scored = Other.Scored;
}

void T3DPlacementResult::SetPosition(T3DPackingBin* B, std::int32_t PX, std::int32_t PY, std::int32_t PZ) {
  Bin = B;
  X = PX;
  Y = PY;
  Z = PZ;
}

// Orientation and turns stay as well, so the result still tells which trial it was.
void T3DPlacementResult::ClearPosition() { SetPosition(nullptr, 0, 0, 0); }
