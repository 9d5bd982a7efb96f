// Convex hull of a footprint and the rotating-caliper routines on it.
//
// TConvexHullCalculator computes the convex hull of 2D points by a Graham
// scan on the points quantised to 1e-4: each point is keyed by IX, IY = x, y
// times 10000 rounded to the nearest integer (halves to even); points with
// equal keys are one point (the first added stays). Orientation tests are
// exact integer arithmetic on the keys. The hull is counter-clockwise from
// the leftmost point (smallest IX, then IY) and never holds three vertices on
// one line; two or fewer distinct points give an empty hull, points on one
// line give its two end points.
//
// The caliper routines take the hull as an array of vertex references and
// its highest index (count - 1); they leave the array unchanged and keep no
// state. Antipodal pairs need three vertices; with fewer there is no pair,
// MinimumWidthDirection gives (1, 0, 0) and HullBounds keeps its start box
// (1e20, 1e20, 0)-(-1e20, -1e20, 0).
//
// Input: finite coordinates whose keys fit 32-bit integers (|x|, |y| up to
// about 214748); anything else raises EGeneralException "Invalid hull point".
// ExpectedCount >= 1 (assertion): the points wait in a buffer of that many
// entries; the tree's node heap and the point list grow in blocks of that
// many entries, at most 16384.
// Cost: O(n) for n points to drop those strictly inside the polygon of their
// batch's extreme points in eight directions, then O(m log m) for the m
// points left (key sort, tree filing, angle sort) and the scan O(m);
// PointCount sorts the keys of all points once. The calipers cost O(h) for
// h hull vertices.
// Threads: a calculator belongs to one caller; the routines are stateless.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_2DPointRBTree.h"
#include "Unit_FastPointerList.h"
#include "Unit_Matrix.h"

class TConvexHullCalculator {
 public:
  explicit TConvexHullCalculator(std::int32_t ExpectedCount);
  TConvexHullCalculator(const TConvexHullCalculator&) = delete;
  TConvexHullCalculator& operator=(const TConvexHullCalculator&) = delete;

  // Keys the point and keeps it for the next Calculate or PointCount, which
  // files the points of a batch in key order (far fewer cache misses than
  // filing them one by one); the first of equal keys stays.
  void AddPoint(float X, float Y);
  // Hull and HullCount from the points added so far.
  void Calculate();

  // Tree order: IX, then IY.
  static std::int32_t ComparePoints(void* Context, const T2DPointRecord* A, const T2DPointRecord* B);
  // Angle order about Pivot: negative when B lies counter-clockwise of A;
  // on one line through Pivot (unless Scanning) the nearer point first, on
  // the vertical line the farther first.
  std::int32_t CompareAngles(const T2DPointRecord* A, const T2DPointRecord* B) const;

  // Distinct points added so far.
  std::int32_t PointCount();
  const T2DPointRecord* const* HullData() const { return Hull.data(); }

  // The distinct points filed so far that can be hull vertices (points
  // strictly inside the polygon of their batch's extremes are only counted),
  // and references to them in the order they were first added.
  std::unique_ptr<T2DPointRBTree> Tree;
  TFastPointerList Points;
  const T2DPointRecord* Pivot = nullptr;
  bool Scanning = false;
  std::int32_t HullCount = 0;
  std::vector<const T2DPointRecord*> Hull;

 private:
  // Files the points added since the last call into Tree and Points.
  void Flush();
  // The scan order of the filed points: Pivot first, then by angle about it.
  std::vector<const T2DPointRecord*> SortPoints();

  std::vector<T2DPointRecord> _pending;
  std::vector<std::uint64_t> _keys;  // every key added; distinct and sorted when _keysSorted
  bool _keysSorted = true;
  std::size_t _expected;
};

// Half the cross product length of the vertices I, J, K (modulo the
// count) in the integer keys, computed in single.
float HullTriangleArea(const T2DPointRecord* const* Hull, std::int32_t HighIndex, std::int32_t I, std::int32_t J,
                       std::int32_t K);
// Distance of P from the line through A and B (|P - A| when A = B), in keys.
float PointLineDistance(const T2DPointRecord* P, const T2DPointRecord* A, const T2DPointRecord* B);
// The antipodal vertex pairs, two references per pair.
std::vector<const T2DPointRecord*> AntipodalPairs(const T2DPointRecord* const* Hull, std::int32_t HighIndex);
// The direction (unnormalised, in X and Y) of the hull edge across which the
// hull is narrowest; the first of equal widths.
void MinimumWidthDirection(TVector3f& Direction, const T2DPointRecord* const* Hull, std::int32_t HighIndex);
// Box of the hull vertices (X, Y, 0), transformed by Matrix when given; z 0.
void HullBounds(TOutbox& Box, const T2DPointRecord* const* Hull, std::int32_t HighIndex, const TMMatrix* Matrix);
