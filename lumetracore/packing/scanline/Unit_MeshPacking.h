// TPackingTool: places part footprints in rectangular packing areas (bins)
// on interval rasters of one common cell size. A bin's raster holds its
// occupied cells; each placement object holds one footprint raster per
// candidate orientation, widened by the part's distance. An object goes to
// the lowest free column and, among equal columns, the lowest row of a bin,
// tried in every orientation and its half turn; the candidate leaving the
// most free cells at the ends of the bin's rows wins (the earlier on ties,
// a score of 0 included, so a part exactly filling the rest still goes in).
//
// Orientations: n rotation steps give the footprint aligned by Alignment and
// turned by i pi / n (i < n); the half turn adds the other half circle. 0
// steps: one orientation, the part's current turn, never turned. Each
// orientation's matrix takes the part from scene coordinates into its
// raster's frame: footprint from distance + half a cell, lowest point z = 0.
// A hull with no vertices (two or fewer distinct footprint points) takes the
// part's box under the orientation instead of the hull's bounds.
// Footprints: with 0 or 1 steps the one orientation is rasterised from the
// part's faces. With more steps, the faces are rasterised once in
// orientation 0 without the border; orientation 0 takes those cells, the
// others every cell that a turned source cell touches; then each marks the
// border rings (orientation 0 ends cell for cell as from the faces). The
// turned cells cover the source cells and so the part and its distance; at
// the outline they differ from a raster of the faces in that turn by about a
// cell either way.
//
// Ownership: the tool owns bins, objects, results and the run-node heap that
// all their rasters share (freed last). Descriptions, meshes and hull points
// are only read while an object or obstacle is built.
// Errors: missing arguments and inconsistent calls are assertion failures
// naming this module; a bad index raises std::out_of_range; a failing
// footprint raster raises ERaster2D.
// Cost: the mesh's face list is copied out once per object (its used nodes
// and three indices per face while the object is built) and rasterised once
// (without the border when there are several steps; each orientation then
// adds the rings); turning costs one mapped rectangle per run of source cells. Copies copy the run
// lists. The position search reads the bin's and the footprint's occupied
// cells as interval arrays (built once per object and orientation) and,
// per row offset, moves the footprint past the colliding bin intervals
// (found by bisection) until every row fits; a row offset stops once it
// cannot beat the best column found.
// Threads: a tool is used by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Unit_2DPointRBTree.h"
#include "Unit_IntSLL.h"
#include "Unit_Matrix.h"
#include "Unit_Progress.h"
#include "Unit_RasterInterval.h"

class TMeshPackingObjectDescription;
class TQGM_VirtualMesh;
class TPackingBin;
class TPlacementObject;

struct TPlacementCandidate {
  TPlacementObject* Object = nullptr;
  std::int32_t Orientation = 0;
  bool HalfTurn = false;
  TPackingBin* Bin = nullptr;  // null while no position is known
  std::int32_t Column = 0;
  std::int32_t Row = 0;
  float Score = 0.0f;  // 0 in stored results
};

class TPlacementOrientation {
 public:
  // Raster required; the matrix is copied.
  TPlacementOrientation(std::unique_ptr<TIntervalRaster> Raster, const TMMatrix& Matrix);
  float OccupiedSpan() const { return Raster->OccupiedSpan(); }

  std::unique_ptr<TIntervalRaster> Raster;
  TMMatrix Matrix;
};

class TPackingBin {
 public:
  TPackingBin(std::int32_t Columns, std::int32_t Rows, TIntSLLNodeHeap* NodeHeap, float CellSize);
  std::int32_t ColumnCount() const { return Raster->Width; }
  std::int32_t RowCount() const { return Raster->LineCount(); }
  // Free cells left at the row ends with the candidate (of this bin) placed;
  // without a candidate, of the bin as it is.
  float Score(const TPlacementCandidate* Candidate) const;

  TIntSLLNodeHeap* NodeHeap;
  std::unique_ptr<TIntervalRaster> Raster;
  float OffsetX = 0.0f, OffsetY = 0.0f;
};

class TPlacementObject {
 public:
  // Description and NodeHeap required; Hull / HullCount the convex hull of
  // the part's footprint in scene x and y (HullCount may be 0); Alignment
  // the turn about z bringing the hull's narrow direction onto x.
  TPlacementObject(TMeshPackingObjectDescription* Description, const T2DPointRecord* const* Hull,
                   std::int32_t HullCount, const TMMatrix& Alignment, float CellSize, std::int32_t RotationSteps,
                   TIntSLLNodeHeap* NodeHeap);
  // Same orientations (rasters copied on NodeHeap), Id given, Height 0.
  static std::unique_ptr<TPlacementObject> CreateCopy(const TPlacementObject& Source, std::int32_t Id,
                                                      TIntSLLNodeHeap* NodeHeap);

  std::int32_t OrientationCount() const { return static_cast<std::int32_t>(Orientations.size()); }
  TPlacementOrientation* GetOrientation(std::int32_t Index) const {
    return Orientations.at(static_cast<std::size_t>(Index)).get();
  }
  float MaxOccupiedSpan() const;

  std::int32_t Id = 0;
  std::int32_t Priority = 0;
  float Distance = 0.0f;
  TIntSLLNodeHeap* NodeHeap = nullptr;
  std::vector<std::unique_ptr<TPlacementOrientation>> Orientations;
  float Height = 0.0f;
  bool FixedOrientation = false;

 private:
  TPlacementObject() = default;
};

class TPackingTool {
 public:
  explicit TPackingTool(float CellSize);
  ~TPackingTool();
  TPackingTool(const TPackingTool&) = delete;
  TPackingTool& operator=(const TPackingTool&) = delete;

  TPackingBin* AddBin(std::int32_t Columns, std::int32_t Rows, float X, float Y);
  // Frees the results and the objects; bins stay.
  void Clear();
  // Marks the mesh under Matrix, widened by Distance and moved by -Wall in x
  // and y into the bin's frame, as occupied (inner cells only). A widened
  // box wholly outside the bin changes nothing.
  void AddObstacle(std::int32_t BinIndex, TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, float Distance,
                   float Wall);
  TPlacementObject* AddObject(TMeshPackingObjectDescription* Description, const T2DPointRecord* const* Hull,
                              std::int32_t HullCount, const TMMatrix& Alignment, std::int32_t RotationSteps);
  TPlacementObject* AddObjectCopy(const TPlacementObject* Source, std::int32_t Id, std::int32_t Priority);
  // Places the object in the bin when it fits; true then, and one result.
  bool TryPlace(std::int32_t BinIndex, std::int32_t ObjectIndex);
  // Every object of Order (one entry per object) in every bin until one
  // takes it; stops at once when TerminateCheck answers true.
  void PlaceAll(const std::vector<std::int32_t>& Order, TProgressHandler* Progress,
                const std::function<bool()>& TerminateCheck);
  // The part's new scene matrix for a result.
  TMMatrix GetResultMatrix(const TPlacementCandidate& Result) const;
  // Higher priority first, then the larger height (or occupied span).
  std::vector<std::int32_t> SortByHeight() const;
  std::vector<std::int32_t> SortBySpan() const;

  std::int32_t BinCount() const { return static_cast<std::int32_t>(Bins.size()); }
  TPackingBin* GetBin(std::int32_t Index) const { return Bins.at(static_cast<std::size_t>(Index)).get(); }
  std::int32_t ObjectCount() const { return static_cast<std::int32_t>(Objects.size()); }
  TPlacementObject* GetObject(std::int32_t Index) const { return Objects.at(static_cast<std::size_t>(Index)).get(); }
  std::int32_t ResultCount() const { return static_cast<std::int32_t>(Results.size()); }
  const TPlacementCandidate& GetResult(std::int32_t Index) const { return Results.at(static_cast<std::size_t>(Index)); }

  // Declared first so that it outlives every raster.
  std::unique_ptr<TIntSLLNodeHeap> NodeHeap;
  std::vector<std::unique_ptr<TPackingBin>> Bins;
  std::vector<std::unique_ptr<TPlacementObject>> Objects;
  float CellSize;
  std::vector<TPlacementCandidate> Results;

 private:
  std::vector<std::int32_t> SortBy(bool ByHeight) const;
};
