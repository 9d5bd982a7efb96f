// TRDPAlgorithm_USFPointArray: Ramer-Douglas-Peucker reduction of one
// polyline of int32 (x, y) points. Run writes Stamp into the marks of the
// points that are kept: the first, the last, and recursively the farthest
// point of a range (first of equals) while its distance to the line through
// the range's ends is at least Tolerance. Distances are single precision;
// to a point (not a line) when the ends coincide, so a closed polyline keeps
// its farthest point from the start first.
// Input: Points and Marks hold Count > 2 entries, Tolerance > 0 (assertions).
// Cost: O(n log n) typical, O(n^2) worst; no recursion (explicit stack).
// Thread safety: none of its own; one run per object.
#pragma once

#include <cstdint>

class TRDPAlgorithm_USFPointArray {
 public:
  TRDPAlgorithm_USFPointArray(const std::int32_t* points, std::int32_t count, float tolerance, std::int32_t* marks,
                              std::int32_t stamp);
  void Run();

 private:
  const std::int32_t* _points;
  std::int32_t _count;
  float _tolerance;
  std::int32_t* _marks;
  std::int32_t _stamp;
};
