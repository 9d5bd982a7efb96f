// Run-length rasters of the scan-line packers.
//
// TIntervalRasterLine: one line of cells as alternating free and occupied
// runs (lengths in cells). A finished line has an odd number of runs, starts
// and ends with a free run (either may be 0 long) and its runs add up to
// Length; a single run is a free line. Example: 10 cells occupied in 3..5 are
// 3, 3, 4; all occupied are 0, 10, 0.
// TIntervalRaster: a 2D raster of lines, one per row (the 2D packer's
// platform and part footprints), built from a footprint raster.
// TIntervalRaster3D: a 3D raster of z columns, the column (x, y) at index
// x * SizeY + y (the 3D packer's build volume and parts), built from a voxel
// raster.
//
// Every raster keeps the global cell index of its first cell per axis and its
// cell size; offsets between rasters are in cells of the raster operated on,
// and both must share the cell size. Merge and CollisionShift work run
// against run: their cost is the number of runs, not of cells. A positive
// CollisionShift is how far the placed line must move at least before the
// failing run can fit; the caller adds it and asks again until it is 0.
// Half turns: in 2D, Other's rows are taken last first and read back to
// front; in 3D, HalfTurnZ and HalfTurnX pick one of four orientations
// (none, about x, about z, about y).
//
// Ownership: lines take their run nodes from a TIntSLLNodeHeap. The lines of
// a TIntervalRaster share the heap its creator passes (not freed with the
// raster); a TIntervalRaster3D owns a heap of its own, so rasters can be
// built on several threads at once.
// Errors: a missing heap or Other and an even run count after a merge are
// assertion failures naming this module; a row or column index outside the
// raster raises "invalid array index" (a negative 2D row offset among them).
// Threads: a raster and its heap are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_IntSLL.h"

class TRaster2D;
class TRaster3D;

class TIntervalRasterLine {
 public:
  using TNode = TIntSLL::TNode;

  TIntervalRasterLine(TIntSLLNodeHeap* NodeHeap, std::int32_t Length);
  TIntervalRasterLine(const TIntervalRasterLine&) = delete;
  TIntervalRasterLine& operator=(const TIntervalRasterLine&) = delete;

  void AddRun(std::int32_t Run) { Runs.PushBack(Run); }
  std::int32_t RunCount() const { return Runs.Count; }
  const TNode* FirstRun() const { return Runs.Head; }
  std::int32_t FirstRunLength() const { return Runs.Head ? Runs.Head->Value : 0; }
  std::int32_t LastRunLength() const { return Runs.Tail ? Runs.Tail->Value : 0; }
  std::vector<std::int32_t> RunList() const;

  // This line becomes its union with Other placed with Other's cell 0 on
  // cell Shift (Other read back to front first when Reversed); what falls
  // outside this line is dropped. Other is unchanged.
  void Merge(const TIntervalRasterLine& Other, std::int32_t Shift, bool Reversed);
  // 0 when Other at Shift overlaps no occupied cell; else the least growth
  // of Shift that lets Other's first overlapping run reach the next free
  // run; Length when Other reaches past the end or no free run follows.
  std::int32_t CollisionShift(const TIntervalRasterLine& Other, std::int32_t Shift, bool Reversed) const;

  TIntSLLNodeHeap* NodeHeap;
  TIntSLL Runs;
  std::int32_t Length;
};

class TIntervalRaster {
 public:
  explicit TIntervalRaster(TIntSLLNodeHeap* NodeHeap);
  TIntervalRaster(const TIntervalRaster&) = delete;
  TIntervalRaster& operator=(const TIntervalRaster&) = delete;

  // Origin column and row, cell size and width of Raster, every row encoded.
  static std::unique_ptr<TIntervalRaster> CreateFromRaster2D(const TRaster2D& Raster, TIntSLLNodeHeap* NodeHeap);
  // Origin (0, 0); Height lines of Width cells read from Cells (non-zero
  // is occupied), row r starting at Cells + r x Stride (Stride >= Width).
  static std::unique_ptr<TIntervalRaster> CreateFromCells(const std::uint8_t* Cells, std::int64_t Stride,
                                                          std::int32_t Width, std::int32_t Height,
                                                          TIntSLLNodeHeap* NodeHeap, float CellSize);
  static std::unique_ptr<TIntervalRaster> CreateCopy(const TIntervalRaster& Other, TIntSLLNodeHeap* NodeHeap);
  // Origin (0, 0); Height free lines of Width cells.
  static std::unique_ptr<TIntervalRaster> CreateEmpty(std::int32_t Width, std::int32_t Height,
                                                      TIntSLLNodeHeap* NodeHeap, float CellSize);

  std::int32_t LineCount() const { return static_cast<std::int32_t>(Lines.size()); }
  TIntervalRasterLine& GetLine(std::int32_t Row);
  const TIntervalRasterLine& GetLine(std::int32_t Row) const;

  // Merges Other with its row 0 on row RowOffset and its cell 0 on ShiftX;
  // false (nothing changed) when it does not fit inside.
  bool Place(const TIntervalRaster& Other, std::int32_t ShiftX, std::int32_t RowOffset, bool HalfTurn);
  // As Place but clipped at every side; ShiftX may be negative. Always true.
  bool Merge(const TIntervalRaster& Other, std::int32_t ShiftX, std::int32_t RowOffset, bool HalfTurn);
  // Width when Other does not fit inside; else the first positive line shift
  // of its rows, 0 when every row fits.
  std::int32_t CollisionShift(const TIntervalRaster& Other, std::int32_t ShiftX, std::int32_t RowOffset,
                              bool HalfTurn) const;
  // Free cells left at the row ends (with Other as if placed there).
  float TrailingFreeArea(const TIntervalRaster* Other, std::int32_t ShiftX, std::int32_t RowOffset,
                         bool HalfTurn) const;
  // Cells from each row's first to its last occupied cell, summed.
  float OccupiedSpan() const;

  std::vector<std::unique_ptr<TIntervalRasterLine>> Lines;
  TIntSLLNodeHeap* NodeHeap;
  std::int32_t OriginX = 0, OriginY = 0;
  float CellSize = 0.0f;
  std::int32_t Width = 0;
};

class TIntervalRaster3D {
 public:
  TIntervalRaster3D();
  ~TIntervalRaster3D();
  TIntervalRaster3D(const TIntervalRaster3D&) = delete;
  TIntervalRaster3D& operator=(const TIntervalRaster3D&) = delete;

  // Origin, voxel size and inner sizes of Raster, every z column encoded.
  static std::unique_ptr<TIntervalRaster3D> CreateFromRaster3D(const TRaster3D& Raster);
  // Origin (0, 0, 0); SizeX x SizeY free columns of Length cells.
  static std::unique_ptr<TIntervalRaster3D> CreateEmpty(std::int32_t SizeX, std::int32_t SizeY, std::int32_t Length,
                                                        float VoxelSize);

  std::int32_t SizeX() const { return SizeY > 0 ? static_cast<std::int32_t>(Columns.size()) / SizeY : 0; }
  TIntervalRasterLine& GetColumn(std::int32_t X, std::int32_t Y);
  const TIntervalRasterLine& GetColumn(std::int32_t X, std::int32_t Y) const;

  // Merges Other with its column (0, 0) on column (X, Y) and cell 0 on Z;
  // columns falling outside are skipped. Nothing when X >= SizeX, Y >= SizeY
  // or Z >= Length.
  void Merge(const TIntervalRaster3D& Other, std::int32_t X, std::int32_t Y, std::int32_t Z, bool HalfTurnZ,
             bool HalfTurnX);
  // Length when Other does not fit inside at (X, Y, Z); else the first
  // positive column shift, 0 when every column fits.
  std::int32_t CollisionShift(const TIntervalRaster3D& Other, std::int32_t X, std::int32_t Y, std::int32_t Z,
                              bool HalfTurnZ, bool HalfTurnX) const;
  // Free cells above each column's top (with Other as if placed there).
  float TrailingFreeVolume(const TIntervalRaster3D* Other, std::int32_t X, std::int32_t Y, std::int32_t Z,
                           bool HalfTurnZ, bool HalfTurnX) const;
  float OccupiedSpan() const;

  // Declared first so that it outlives the columns.
  std::unique_ptr<TIntSLLNodeHeap> NodeHeap;
  std::vector<std::unique_ptr<TIntervalRasterLine>> Columns;
  std::int32_t OriginX = 0, OriginY = 0, OriginZ = 0;
  float VoxelSize = 0.0f;
  std::int32_t SizeY = 0;
  std::int32_t Length = 0;

 private:
  // Other's column feeding column (X + i, Y + j) and whether it is reversed.
  const TIntervalRasterLine& SourceColumn(const TIntervalRaster3D& Other, std::int32_t i, std::int32_t j,
                                          bool HalfTurnZ, bool HalfTurnX) const;
};
