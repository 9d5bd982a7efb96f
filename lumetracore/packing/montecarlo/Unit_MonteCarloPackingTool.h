// TMonteCarloPackingTool: the shaking of one cycle of a Monte-Carlo run at
// the current voxel size. Passes along z alternate between moving the items
// at the top downwards and those at the bottom upwards, one voxel inside the
// items' union box at a time, each item sliding as far as its shifter lets
// it; a cycle ends after three passes in a row without a lower measure. The
// last cycle (factor 1) ends with a downward compaction. Finish decides
// packed or leftover for every placed item and lines the leftovers up 50
// plus the wall distance beyond the region in +y, on its floor.
// The platform is borrowed and must be checked in for RunCycle (it is
// checked out at the end of the cycle). Threads: the caller's.
#pragma once

#include <cstdint>

class TMonteCarloPackerPlatform;

class TMonteCarloPackingTool {
 public:
  explicit TMonteCarloPackingTool(TMonteCarloPackerPlatform* Platform);
  void RunCycle(bool LastFactor);
  void Finish();
  // Passes of the last cycle (for tests and statistics).
  std::int32_t LastPassCount() const { return _passes; }
  bool LastCycleCompacted() const { return _compacted; }

 private:
  void Pass(std::int32_t Axis, std::int32_t B);
  void MoveAttached(std::int32_t Axis, std::int32_t D);
  void Compact(std::int32_t Axis, std::int32_t D);

  TMonteCarloPackerPlatform* _platform;
  std::int32_t _passes = 0;
  bool _compacted = false;
};
