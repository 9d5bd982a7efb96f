// TEvaluatedPointBuffer: a record of every evaluation of a minimizer: the
// point (stored in single precision), its value and its feasibility, in
// blocks of 64 records.
// GetRecord answers null outside 0..GetCount()-1.
// Cost: Add O(n) in the point's length. Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct TEvaluatedPoint {
  std::vector<float> Point;
  double Value = 0.0;
  bool Feasible = false;
};

class TEvaluatedPointBuffer {
 public:
  void Add(std::span<const double> Point, double Value, bool Feasible);
  std::int32_t GetCount() const { return _count; }
  const TEvaluatedPoint* GetRecord(std::int32_t Index) const;
  void Clear();

 private:
  static constexpr std::int32_t kBlockSize = 64;
  std::vector<std::unique_ptr<TEvaluatedPoint[]>> _blocks;
  std::int32_t _count = 0;
};
