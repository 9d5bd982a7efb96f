// T3DPlacementResult: the outcome of one trial of the 3D scan-line packer:
// which orientation of which object, turned how, placed in which bin at
// which cell (the cell the orientation raster's origin cell lands on), and
// the bin's score of that placement. Bin null = not placed.
// Ownership: the object and the bin are borrowed from the packing tool.
// Threads: one thread at a time (the packing thread).
#pragma once

#include <cstdint>

class T3DPlacementObject;
class T3DPackingBin;

class T3DPlacementResult {
 public:
  // Object required: orientation 0, no turns, not placed, no score.
  explicit T3DPlacementResult(const T3DPlacementObject* Object);
  T3DPlacementResult(const T3DPlacementObject* Object, std::int32_t OrientationIndex, bool HalfTurnZ,
                     bool HalfTurnX);
  T3DPlacementResult(const T3DPlacementResult&) = default;
  T3DPlacementResult& operator=(const T3DPlacementResult&) = delete;

  // Other must belong to the same object; copies every other field.
  void Assign(const T3DPlacementResult& Other);
  void SetPosition(T3DPackingBin* Bin, std::int32_t X, std::int32_t Y, std::int32_t Z);
  // Bin null, position 0; the score stays.
  void ClearPosition();
  void SetScore(float Value) {
    Score = Value;
    Scored = true;
  }
  bool IsPlaced() const { return Bin != nullptr; }

  const T3DPlacementObject* const Object;
  std::int32_t OrientationIndex = 0;
  bool HalfTurnZ = false;
  bool HalfTurnX = false;
  T3DPackingBin* Bin = nullptr;
  std::int32_t X = 0, Y = 0, Z = 0;
  float Score = 0.0f;
  bool Scored = false;
};
