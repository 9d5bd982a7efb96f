// Double-precision planar graph container (the importers' polygon-face
// triangulation). A new point matches any existing point within the
// tolerance (plus an epsilon of 1e-9): the tree neighbours are scanned
// both ways while their x distance allows. CompareCoord treats values
// within 1e-9 as equal. Line data adds dx, dy and the unit direction.
// A coordinate that is NaN or infinite raises EGeneralException (the point
// is not entered).
// Thread safety: none; one thread per container.
#pragma once

#include "Unit_DGraphTypes.h"

class TDGraphContainer : public TGraphContainerImpl<TDGraphTraits> {
 public:
  static constexpr double kEpsilon = 1e-9;

  // tolerance: the distance within which two points are one (>= 0).
  TDGraphContainer(double tolerance, bool withLineData);

  std::int32_t CompareCoord(const double& a, const double& b) override;
  double Tolerance() const { return fTolerance; }

 protected:
  bool FindOrInsertPoint(TDGraphPoint* p, TDGraphPoint*& existing) override;
  void ComputeLineData(std::int32_t index) override;

 private:
  bool Near(const TDGraphPoint& a, const TDGraphPoint& b, bool& stop) const;

  double fEpsilon = kEpsilon;
  double fTolerance;
  double fToleranceSquared;
  TPointerRBTree::TNodePtr fSearchPred = nullptr;
  TPointerRBTree::TNodePtr fSearchSucc = nullptr;
};
