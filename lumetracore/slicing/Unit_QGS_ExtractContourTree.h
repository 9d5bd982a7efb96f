// The contour tree of one slice layer: which contours lie inside which.
// TSweepLayer loads every contour as a ContourPolygon (its points, closing
// repetition included, and its box), sorts them by minimum x and builds a
// tree of TContourRelation: the root (contour -1) holds the outermost
// contours, their children the holes in them, the next level the islands in
// those holes, and so on. A contour is nested in p when p's box strictly
// contains its box and its first point lies inside p (even-odd test; a point
// exactly on an edge may fall either way). Orientation is not looked at.
// Cost: O(n log n + n k m) for n contours, k candidates per contour and m
// points per polygon test. Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_FastPointerList.h"
#include "Unit_IntMapRBTree.h"
#include "Unit_QGS_SliceFile.h"

class TContourRelation {
 public:
  explicit TContourRelation(std::int32_t contourIndex) : ContourIndex(contourIndex) {}

  // Appends to List every relation of odd depth below Node (outer
  // boundaries), in tree order; their holes are their own children.
  static void CollectOuter(const TContourRelation* node, std::vector<const TContourRelation*>& list);

  std::int32_t ContourIndex;
  bool Hole = false;
  std::vector<std::unique_ptr<TContourRelation>> Children;
};

class ContourPolygon {
 public:
  explicit ContourPolygon(std::int32_t pointCount);

  void AddPoint(float x, float y);
  bool BoxStrictlyContains(const ContourPolygon& other) const;
  bool ContainsFirstPointOf(const ContourPolygon& other) const;

  std::vector<float> Xs;
  std::vector<float> Ys;
  std::int32_t ContourIndex = 0;
  float MinX = 2147483648.0f;
  float MaxX = -2147483648.0f;
  float MinY = 2147483648.0f;
  float MaxY = -2147483648.0f;
  std::int32_t Count = 0;
};

class TSweepLayer {
 public:
  explicit TSweepLayer(const TQGS_Slice* layer);
  ~TSweepLayer();
  TSweepLayer(const TSweepLayer&) = delete;
  TSweepLayer& operator=(const TSweepLayer&) = delete;

  std::unique_ptr<TContourRelation> BuildTree();

 private:
  std::unique_ptr<TContourRelation> BuildSubtree(ContourPolygon* p);
  std::int32_t MapValue(TIntMapRBTree& map, std::int32_t key);

  std::vector<std::unique_ptr<ContourPolygon>> _polygons;  // by contour index
  TFastPointerList _cluster;                               // the same polygons by minimum x
  std::int32_t _depth = 0;
  TIntMapRBTree _visited;
  TIntMapRBTree _inProgress;
};
