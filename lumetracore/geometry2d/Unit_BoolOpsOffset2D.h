// TBoolOpsOffset2D: the clean-up of a raw 2D offset. Loads the raw offset
// polygons of a TRawOffset2D (not owned, read only in the constructor) into
// an exact contour graph, cutting lines longer than 2^20 grid units, and on
// Execute keeps the lines between winding <= A and >= B (0 and 1 for every
// caller): the union of the regions the raw polygons sweep, explicitly
// closed, outer contours counter-clockwise, holes clockwise, appended to the
// target layer in the raw offset's slice units.
// Errors: EBoolOpsOffset2D "Illegal contour." / "Contour sub loop detected"
//   when a result contour cannot be walked; the target then holds exactly the
//   complete contours written before. Execute once (assertion).
// Cost: O((n + k) log n) for n raw points and k crossings. Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_BoolOps.h"
#include "Unit_Exceptions.h"
#include "Unit_GraphContainer.h"
#include "Unit_Object.h"
#include "Unit_Offset2D.h"

class EBoolOpsOffset2D : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

class TBoolOpsOffset2D : public TObject {
 public:
  explicit TBoolOpsOffset2D(const TRawOffset2D* rawOffset);
  ~TBoolOpsOffset2D() override;
  TBoolOpsOffset2D(const TBoolOpsOffset2D&) = delete;
  TBoolOpsOffset2D& operator=(const TBoolOpsOffset2D&) = delete;

  void Execute(TQGS_Slice* target, std::int32_t outsideMax, std::int32_t insideMin);

 private:
  double _resolution;
  std::unique_ptr<TGraphContainer> _graph;
  bool _executed = false;
};
