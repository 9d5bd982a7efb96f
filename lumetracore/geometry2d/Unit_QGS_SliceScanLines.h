// TQGS_SliceScanLines: the closed contours of one slice layer cut by
// horizontal scan rows, and the inside intervals of every row.
//
// Rows: s = Steps div (2^Bits - 1) lattice steps apart, S = s x Resolution
// in world units, in the plane rotated by Angle (x' = x cos a - y sin a,
// y' = x sin a + y cos a). Row 0 lies at S floor(y0' / S) minus the phase
// reduced into [0, S); the rows reach S ceil(y1' / S) for the rotated area's
// y range [y0', y1'].
// Contours: those closed at the resolution with more than 2 points; each
// point is rotated and snapped down to the lattice of the resolution. An edge
// crosses the rows strictly above its lower end up to and including its
// upper end (direction -1 rising, +1 falling); horizontal edges cross none,
// so a repeated closing point adds nothing.
// Intervals: each row's crossings sorted by x (falling before rising at the
// same x); only the transitions between winding 0 and 1 are kept, so
// counter-clockwise outlines enclose the inside, clockwise holes cut it out
// and negative windings are never reported.
//
// Arguments: Slice is read once and not kept; the area in world units;
// Steps >= 1, Bits >= 1, Resolution > 0 (assertion failures otherwise, as
// are a null slice and an empty callback). A row step of 0 (Steps below
// 2^Bits - 1), a non-finite area, phase or angle, more rows than
// MaxRowCount raise EQGS_SliceScanLines before the rows are allocated; a
// contour point whose lattice index is not finite or beyond 2^52 raises it
// while the contours are read.
// Cost: one record per crossed row per edge; reporting sorts each row once.
// Threads: a built object may be read from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Unit_Exceptions.h"
#include "Unit_GenericRecordBuffer.h"
#include "Unit_GeometryFunctions2D.h"
#include "Unit_QGS_SliceFile.h"

class EQGS_SliceScanLines : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

struct TScanLineCrossing {
  float x;    // along the row, in lattice steps from the rotated frame's origin
  float row;  // index of the row
  std::int32_t reserved;
  std::int32_t direction;  // -1 rising edge, +1 falling edge
  TScanLineCrossing* next;
};

struct TQGS_SliceScanLine {
  TScanLineCrossing* first = nullptr;
  void AddCrossing(TScanLineCrossing* Crossing) {
    Crossing->next = first;
    first = Crossing;
  }
};

// (x0, x1, y) of one inside interval, in the rotated frame.
using TScanLineIntervalEvent = std::function<void(float X0, float X1, float Y)>;

class TQGS_SliceScanLines {
 public:
  static constexpr std::int64_t MaxRowCount = std::int64_t{1} << 26;

  TQGS_SliceScanLines(const TQGS_Slice* Slice, float MinX, float MaxX, float MinY, float MaxY, std::int32_t Steps,
                      float Resolution, float Angle, float Phase, std::int32_t Bits);
  TQGS_SliceScanLines(const TQGS_SliceScanLines&) = delete;
  TQGS_SliceScanLines& operator=(const TQGS_SliceScanLines&) = delete;

  // Rows in ascending order, intervals of a row from left to right.
  void ForEachInterval(const TScanLineIntervalEvent& Callback) const;

  std::int32_t RowCount() const { return static_cast<std::int32_t>(_rows.size()); }
  float RowOrigin() const { return _rowOrigin; }
  // World distance between rows.
  float RowSpacing() const { return static_cast<float>(_rowStep) * _resolution; }
  std::int32_t CrossingCount() const { return _crossings.Count; }

 private:
  void AddEdge(std::int64_t X0, std::int64_t Y0, std::int64_t X1, std::int64_t Y1);

  std::vector<TQGS_SliceScanLine> _rows;
  float _resolution;
  std::int32_t _rowStep = 0;
  TGenericRecordBuffer _crossings;
  float _rowOrigin = 0.0f;
  TMatrix3f _rotation{};
};
