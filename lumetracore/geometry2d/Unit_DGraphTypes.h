// Records of the double-precision planar graph container: points with
// double coordinates and line data with the direction of each line. The
// element heaps hand them out 256 at a time.
#pragma once

#include <cstdint>

#include "Unit_ElementHeapImpl.h"
#include "Unit_PlanarGraphContainerImpl.h"

struct TDGraphPoint {
  std::int32_t Index;  // -1 while not entered
  double X;
  double Y;
};

struct TDGraphLineData {
  TLineOrientation Orientation;
  TDGraphPoint* PMin;  // smaller in the sweep order (x, then y)
  TDGraphPoint* PMax;
  TDGraphPoint* PUpper;
  TDGraphPoint* PLower;  // smaller y
  double Dx;             // PMax - PMin
  double Dy;
  double Direction[2];  // unit direction from PMin to PMax
  std::int32_t Flag;    // 0
};

class TDGCPointHeap : public TTypedElementHeap<TDGraphPoint, 256> {};
class TDGCLineHeap : public TTypedElementHeap<TPlanarGraphLine, 256> {};
class TDGCLineDataHeap : public TTypedElementHeap<TDGraphLineData, 256> {};
class TDGCTriangleHeap : public TTypedElementHeap<TGraphTriangle, 256> {};

struct TDGraphTraits {
  using TCoord = double;
  using TPoint = TDGraphPoint;
  using TLineData = TDGraphLineData;
  using TPointHeap = TDGCPointHeap;
  using TLineHeap = TDGCLineHeap;
  using TLineDataHeap = TDGCLineDataHeap;
  using TTriangleHeap = TDGCTriangleHeap;
};
