// TMQRaster_SliceFile: a TMQRaster computed on the fly from the layers of a
// slice file. Each cell value counts the covered sub-samples of its cell
// (Subsampling^3 per cell): the cell's Subsampling sub-layers are looked up
// in the slice file's layer map (exact z or the next higher layer), cut by
// scan rows SubStep = CellSize / Subsampling apart, and the covered
// intervals (non-zero winding, positive orientation only) are counted per
// sub-sample column, from the floor of an interval's start to the ceiling of
// its end. The value of cell (X, Y) of layer L counts the box from grid
// point (X, Y, L) to (X + 1, Y + 1, L + 1), and stands at its minimum corner.
//
// The raster box is the slice file's outbox grown by 2 cells in x and y, and
// in z by 2 cells (GrowZ) or shrunk by 1 cell; CountX = ceil(width / cell) +
// 2, likewise CountY, CountZ = ceil(height / cell). The bottom window sees an
// empty lower layer and the top window an empty upper one, so a solid that
// touches the box's z ends still gives a closed surface.
//
// Only two layers exist at a time (CountX x CountY 32-bit cells each), and
// the intervals of the slice layer read last are kept for the sub-layers
// that fall on it. A cell holds (layer mod 128) shl 24 as a stamp in its top
// byte and its count below; a cell whose stamp is not its buffer's reads as
// 0, so a buffer is cleared only every 128 layers.
//
// Arguments: SliceFile required (assertion), not owned, read through its own
// lock. A non-finite or non-positive CellSize, a Subsampling outside 1..127,
// a non-finite box, and more than 2^26 cells per layer or 2^31 layers raise
// EGeneralException before anything is allocated.
// Thread safety: one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_MarchingCubeRaster.h"
#include "Unit_Matrix.h"
#include "Unit_QGS_LayerMap.h"
#include "Unit_QGS_SliceFile.h"

class TMQRaster_SliceFile : public TMQRaster {
 public:
  static constexpr std::int64_t kMaxCellsPerLayer = std::int64_t{1} << 26;

  TMQRaster_SliceFile(TQGS_SliceFile* SliceFile, float CellSize, std::int32_t Subsampling, bool GrowZ);

  std::int32_t GetLayerCount() override { return CountZ + 2; }
  std::int32_t GetCurrentLayer() override { return CurrentLayer; }
  void First() override;
  bool Next() override;
  float GetLowerValue(std::int32_t X, std::int32_t Y) override;
  float GetUpperValue(std::int32_t X, std::int32_t Y) override;
  void GetSize(std::int32_t& X, std::int32_t& Y) override {
    X = CountX;
    Y = CountY;
  }

  // The raster box; its minimum corner is the raster origin.
  const TOutbox& GetOutbox() const { return Outbox; }
  std::int32_t GetCountZ() const { return CountZ; }
  float GetCellSize() const { return CellSize; }
  std::int32_t GetSubsampling() const { return Subsampling; }

  // Counts the covered interval X0..X1 of the scan row at Y (world units)
  // into the current buffer.
  void AddScanInterval(float X0, float X1, float Y);
  // Adds Count to cell (X, Y) of the current buffer (a stale cell restarts).
  void AddCellCount(std::int32_t X, std::int32_t Y, std::uint32_t Count);

 private:
  struct TBuffer {
    std::vector<std::uint32_t> Cells;
    std::uint32_t Stamp = 0;
  };
  void FillLayer(TBuffer* Buffer, std::int32_t Layer);
  float ReadValue(const TBuffer* Buffer, std::int32_t X, std::int32_t Y) const;

  std::int32_t CountX = 0;
  std::int32_t CountY = 0;
  std::int32_t CountZ = 0;
  float CellSize;
  std::int32_t Subsampling;
  std::int32_t CurrentLayer = 0;
  TQGS_SliceFile* SliceFile;
  std::unique_ptr<TQGS_LayerMap> LayerMap;
  TBuffer Buffers[2];
  TOutbox Outbox{};
  float SubStep100 = 0.0f;
  float SubStep = 0.0f;
  TBuffer* LowerBuffer = &Buffers[0];
  TBuffer* UpperBuffer = &Buffers[1];
  std::uint32_t CurrentStamp = 0;
  TBuffer* CurrentBuffer = nullptr;
  // The covered intervals (x0, x1, y) of the slice layer read last.
  std::int32_t CachedSliceLayer = -1;
  std::vector<std::array<float, 3>> CachedIntervals;
};
