// Records of the exact planar graph container: points with exact
// coordinates (TNUCoordType on a number universe) and the line data that
// the sweep kernels read. The element heaps hand them out 256 at a time.
#pragma once

#include <cstdint>

#include "Unit_ElementHeapImpl.h"
#include "Unit_NU_Universe64.h"
#include "Unit_PlanarGraphContainerImpl.h"

struct TNUGraphPoint {
  std::int32_t Index;  // -1 while not entered
  TNUCoordType X;
  TNUCoordType Y;
};

struct TNUGraphLineData {
  TLineOrientation Orientation;
  TNUGraphPoint* PMin;  // smaller in the sweep order (x, then y)
  TNUGraphPoint* PMax;
  TNUGraphPoint* PUpper;
  TNUGraphPoint* PLower;  // smaller y
  TNUCoordType Dx;        // not computed in the exact instance (zero)
  TNUCoordType Dy;
  TNUCoordType Direction[2];
  std::int32_t Flag;  // 0
};

class TNUGCPointHeap : public TTypedElementHeap<TNUGraphPoint, 256> {};
class TNUGCLineHeap : public TTypedElementHeap<TPlanarGraphLine, 256> {};
class TNUGCLineDataHeap : public TTypedElementHeap<TNUGraphLineData, 256> {};
class TNUGCTriangleHeap : public TTypedElementHeap<TGraphTriangle, 256> {};

// Filtered order of two exact coordinates: the approximations decide when
// they differ by more than 2.0, the rationals otherwise.
inline std::int32_t CompareNUCoord(TNumberUniverse64& universe, const TNUCoordType& a, const TNUCoordType& b) {
  const double da = a.approx, db = b.approx;
  if (da - db > 2.0) return 1;
  if (db - da > 2.0) return -1;
  return universe.CompareQ(a.exact, b.exact);
}

struct TNUGraphTraits {
  using TCoord = TNUCoordType;
  using TPoint = TNUGraphPoint;
  using TLineData = TNUGraphLineData;
  using TPointHeap = TNUGCPointHeap;
  using TLineHeap = TNUGCLineHeap;
  using TLineDataHeap = TNUGCLineDataHeap;
  using TTriangleHeap = TNUGCTriangleHeap;
};
