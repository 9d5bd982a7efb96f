// Exact planar graph container: coordinates are TNUCoordType rationals of
// one number universe. Points match by exact equality of both coordinates;
// CompareCoord lets the double approximations decide when they differ by
// more than 2.0 and compares the rationals otherwise.
//
// AddPoint takes over the number words of the given coordinates when the
// point is new (the caller must not release them); when an equal point
// exists the words stay with the caller. The container never returns words
// to the universe: they go back when the universe is destroyed, which must
// outlive the container.
// Beyond the common operations the exact container offers GetPointFlags,
// DeleteLine, GetTriangleCorners and ClearTriangleLinks.
// Thread safety: none; the container shares its universe's thread.
#pragma once

#include "Unit_NUGraphTypes.h"

class TNUGraphContainer : public TGraphContainerImpl<TNUGraphTraits> {
 public:
  TNUGraphContainer(TNumberUniverse64& universe, bool withLineData);

  using TGraphContainerImpl::ClearTriangleLinks;
  using TGraphContainerImpl::DeleteLine;
  using TGraphContainerImpl::GetPointFlags;
  using TGraphContainerImpl::GetTriangleCorners;

  // AddPoint of the integer point (x, y), for callers on an integer grid:
  // the coordinates are made in the universe and released again when an
  // equal point exists.
  bool AddPointFromInts(std::int32_t x, std::int32_t y, std::int32_t tag, std::int32_t& index);

  std::int32_t CompareCoord(const TNUCoordType& a, const TNUCoordType& b) override;
  TNumberUniverse64& Universe() { return fUniverse; }

 protected:
  void ComputeLineData(std::int32_t index) override;

 private:
  TNumberUniverse64& fUniverse;
};
