// TBoolOpsSlice: normalises the contours of slice layers with the winding
// rule on an integer grid. Each added layer is snapped (nearest grid point,
// halves to even; equal points merge), its contours closed (an explicitly
// closed contour gets no second closing line), reversed when asked (a
// subtracted layer's inside then counts -1) and cut into lines of at most
// 2^20 grid units per axis. Execute splits the lines at their crossings
// exactly, keeps those between winding <= A and >= B and appends the result
// contours to a layer: explicitly closed, outer contours counter-clockwise,
// holes clockwise. Union: add every layer; difference: add the subtracted
// layers reversed; thresholds 0 and 1 throughout.
// Input: resolution > 0 and finite (slice units per grid unit; EBoolOpsSlice
//   otherwise). A layer with a coordinate that is not finite or snaps beyond
//   +-kBoolOpsGridLimit grid units raises EBoolOpsSlice and adds nothing.
// Use: construct, AddSlice any number of times, Execute once (assertions).
// Errors: EBoolOpsSlice "Illegal contour." / "Contour sub loop detected" when
//   a result contour cannot be walked; the target then holds exactly the
//   complete contours written before.
// Cost: O((n + k) log n) for n lines and k crossings. Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_BoolOps.h"
#include "Unit_Exceptions.h"
#include "Unit_GraphContainer.h"
#include "Unit_Object.h"
#include "Unit_QGS_SliceFile.h"

class EBoolOpsSlice : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

// Snapped layer coordinates stay within this many grid units.
constexpr std::int64_t kBoolOpsGridLimit = std::int64_t{1} << 30;

class TBoolOpsSlice : public TObject {
 public:
  explicit TBoolOpsSlice(double resolution);
  ~TBoolOpsSlice() override;
  TBoolOpsSlice(const TBoolOpsSlice&) = delete;
  TBoolOpsSlice& operator=(const TBoolOpsSlice&) = delete;

  // Nothing for a null slice.
  void AddSlice(const TQGS_Slice* slice, bool reversed, std::int32_t tag);
  void Execute(TQGS_Slice* target, std::int32_t outsideMax, std::int32_t insideMin);

  const TGraphContainer* Graph() const { return _graph.get(); }

 private:
  double _resolution;
  double _invResolution;
  std::unique_ptr<TGraphContainer> _graph;
  bool _executed = false;
};
