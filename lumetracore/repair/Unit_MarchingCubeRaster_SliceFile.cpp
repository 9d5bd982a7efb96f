/*
 * Samples a slice file into coverage counts, one raster layer at a time. The constructor fixes the
 * grid and builds the layer map; First fills both buffers, and each Next swaps them and fills just
 * the new upper layer, so First has to run before the values mean anything. FillLayer selects the
 * buffer and stamp, turns slice contours into intervals and sends them through AddScanInterval to
 * AddCellCount, which does the writing. Writer and reader share the packed cell layout, so the
 * masks and the stamp shift must change together.
 */
#include "Unit_MarchingCubeRaster_SliceFile.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_QGS_SliceScanLines.h"

namespace {
constexpr const char* kUnit = "Unit_MarchingCubeRaster_SliceFile";
constexpr std::uint32_t kCountMask = 0x00FFFFFFu;
constexpr std::uint32_t kStampMask = 0xFF000000u;

// Ceil(Extent / Cell) as a checked count.
std::int64_t CellCount(double extent, double cell) {
  const double cells = std::ceil(extent / cell);
  // The limit lies a little under 2^31, which leaves room in 32 bits for the 2 that is added to
  // the counts later. The finite test is needed as well, because a NaN would pass the comparison.
  if (!std::isfinite(cells) || cells > 2147483000.0)
    throw EGeneralException("marching cube raster: too many raster cells");
  // A negative extent, possible once the box is shrunk in z, becomes 0 cells.
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(cells));
}
}  // namespace

TMQRaster_SliceFile::TMQRaster_SliceFile(TQGS_SliceFile* SliceFile_, float CellSize_, std::int32_t Subsampling_,
                                         bool GrowZ)
    : CellSize(CellSize_), Subsampling(Subsampling_), SliceFile(SliceFile_) {
  LUM_ASSERT(SliceFile != nullptr, kUnit);
  if (!std::isfinite(CellSize) || !(CellSize > 0.0f))
    throw EGeneralException("marching cube raster: the cell size must be finite and above 0");
  if (Subsampling < 1 || Subsampling > 127)
    throw EGeneralException("marching cube raster: the sub-sampling must be 1 to 127");
  SliceFile->GetOutbox(Outbox);
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(Outbox.Lower[a]) || !std::isfinite(Outbox.Upper[a]))
      throw EGeneralException("marching cube raster: the slice file's box is not finite");
  for (int a = 0; a < 2; ++a) {
    Outbox.Lower[a] -= 2.0f * CellSize;
    Outbox.Upper[a] += 2.0f * CellSize;
  }
  // A negative growth moves both ends inward. With cells of 0.5, a height of 10 grows to 12 and
  // gives 24 layers, or shrinks to 9 and gives 18.
  const float growZ = GrowZ ? 2.0f * CellSize : -CellSize;
  Outbox.Lower[2] -= growZ;
  Outbox.Upper[2] += growZ;
  const std::int64_t countX = CellCount(static_cast<double>(Outbox.Upper[0]) - Outbox.Lower[0], CellSize) + 2;
  const std::int64_t countY = CellCount(static_cast<double>(Outbox.Upper[1]) - Outbox.Lower[1], CellSize) + 2;
  const std::int64_t countZ = CellCount(static_cast<double>(Outbox.Upper[2]) - Outbox.Lower[2], CellSize);
  // Both factors stay below 2^31, so the 64-bit product cannot overflow before it is compared.
  if (countX * countY > kMaxCellsPerLayer)
    throw EGeneralException("marching cube raster: more than 2^26 cells per layer");
  CountX = static_cast<std::int32_t>(countX);
  CountY = static_cast<std::int32_t>(countY);
  CountZ = static_cast<std::int32_t>(countZ);
  // CountZ is 0 when shrinking leaves no height, as for a box two cells tall or less; such a box
  // stops here.
  LUM_ASSERT(CountX >= 1 && CountY >= 1 && CountZ >= 1, kUnit);

  LayerMap = std::make_unique<TQGS_LayerMap>(0.0001f);
  LayerMap->AddSliceFile(SliceFile, nullptr);
  for (TBuffer& buffer : Buffers) buffer.Cells.assign(static_cast<std::size_t>(countX * countY), 0u);
  SubStep = CellSize / static_cast<float>(Subsampling);
  SubStep100 = SubStep / 100.0f;
}

void TMQRaster_SliceFile::First() {
  for (TBuffer& buffer : Buffers) std::fill(buffer.Cells.begin(), buffer.Cells.end(), 0u);
  CurrentLayer = 0;
  LowerBuffer = &Buffers[0];
  UpperBuffer = &Buffers[1];
  FillLayer(LowerBuffer, 0);
  FillLayer(UpperBuffer, 1);
}

bool TMQRaster_SliceFile::Next() {
  // The last window starts at CountZ. With CountZ = 3 the windows start at 0, 1, 2 and 3, and
  // layers 1 to 3 are each seen once as upper and once as lower.
  if (CurrentLayer >= CountZ) return false;
  ++CurrentLayer;
  // The old upper layer becomes the lower one without being computed again, and the other buffer
  // is reused. Even layers therefore stay in one buffer and odd layers in the other.
  std::swap(LowerBuffer, UpperBuffer);
  FillLayer(UpperBuffer, CurrentLayer + 1);
  return true;
}

float TMQRaster_SliceFile::ReadValue(const TBuffer* Buffer, std::int32_t X, std::int32_t Y) const {
  if (X < 0 || Y < 0 || X >= CountX || Y >= CountY) return 0.0f;
  const std::uint32_t cell = Buffer->Cells[static_cast<std::size_t>(Y) * static_cast<std::size_t>(CountX) +
                                           static_cast<std::size_t>(X)];
  if ((cell & kStampMask) != Buffer->Stamp) return 0.0f;
  return static_cast<float>(cell & kCountMask);
}

float TMQRaster_SliceFile::GetLowerValue(std::int32_t X, std::int32_t Y) {
  if (CurrentLayer <= 0 || CurrentLayer >= CountZ + 1) return 0.0f;
  return ReadValue(LowerBuffer, X, Y);
}

float TMQRaster_SliceFile::GetUpperValue(std::int32_t X, std::int32_t Y) {
  if (CurrentLayer < 0 || CurrentLayer >= CountZ) return 0.0f;
  return ReadValue(UpperBuffer, X, Y);
}

void TMQRaster_SliceFile::FillLayer(TBuffer* Buffer, std::int32_t Layer) {
  LUM_ASSERT(Buffer != nullptr && Layer >= 0, kUnit);
  const std::uint32_t stamp = static_cast<std::uint32_t>(Layer % 128) << 24;
  Buffer->Stamp = stamp;
  CurrentStamp = stamp;
  CurrentBuffer = Buffer;
  // Stamps repeat after 128 layers, so layer 128 would otherwise accept counts left by layer 0.
  // Clearing at remainders 0 and 1 reaches both buffers, since one takes the even layers and the
  // other the odd ones.
  if (Layer % 128 < 2) std::fill(Buffer->Cells.begin(), Buffer->Cells.end(), 0u);
  for (std::int32_t k = 0; k < Subsampling; ++k) {
    // Each height is computed afresh from the box floor in double precision, so rounding does not
    // build up over many layers. With cells of 0.5 and 4 sub-layers, layer 3 and k = 2 lie 1.75
    // above the floor.
    const float z = static_cast<float>(static_cast<double>(Outbox.Lower[2]) +
                                       static_cast<double>(CellSize) *
                                           (Layer + static_cast<double>(k) / static_cast<double>(Subsampling)));
    const std::int32_t index = LayerMap->FindLayerIndex(z);
    if (index < 0) continue;
    // Sub-layers that fall on the same slice layer scan the same rows.
    if (index != CachedSliceLayer) {
      // The cache counts as empty until load and scan have finished, so an exception on the way
      // cannot leave a partial list that passes for a whole one. A slice without contours is
      // cached too, as an empty list.
      CachedSliceLayer = -1;
      CachedIntervals.clear();
      TQGS_Slice slice;
      SliceFile->LoadLayer(index, &slice, true, nullptr, nullptr);
      if (slice.GetContourCount() > 0) {
        TQGS_SliceScanLines lines(&slice, Outbox.Lower[0], Outbox.Upper[0], Outbox.Lower[1], Outbox.Upper[1], 100,
                                  SubStep100, 0.0f, 0.0f, 1);
        lines.ForEachInterval([this](float X0, float X1, float Y) { CachedIntervals.push_back({X0, X1, Y}); });
      }
      CachedSliceLayer = index;
    }
    for (const auto& interval : CachedIntervals) AddScanInterval(interval[0], interval[1], interval[2]);
  }
}

void TMQRaster_SliceFile::AddScanInterval(float X0, float X1, float Y) {
  const std::int64_t s = Subsampling;
  // Both end columns are included. Measured in sub-steps from the box edge, an interval from 2.3
  // to 8.6 covers columns 2 to 9.
  const std::int64_t first0 = static_cast<std::int64_t>(std::floor((X0 - Outbox.Lower[0]) / SubStep));
  std::int64_t last = static_cast<std::int64_t>(std::ceil((X1 - Outbox.Lower[0]) / SubStep));
  const std::int64_t row = static_cast<std::int64_t>(std::nearbyint((Y - Outbox.Lower[1]) / SubStep));
  // The sign needs its own test because integer division rounds toward zero: with s = 4, row -1
  // would land in cell row 0.
  if (row < 0 || row / s >= CountY) return;
  std::int64_t first = std::max<std::int64_t>(first0, 0);
  last = std::min<std::int64_t>(last, CountX * s - 1);
  if (first > last) return;
  const std::int32_t cellRow = static_cast<std::int32_t>(row / s);
  std::int64_t c0 = first / s, c1 = last / s;
  if (c0 >= c1) {
    LUM_ASSERT(c0 == c1, kUnit);
    AddCellCount(static_cast<std::int32_t>(c0), cellRow, static_cast<std::uint32_t>(last - first + 1));
    return;
  }
  // Partly covered end cells are counted here and left out of the loop over whole cells. With s =
  // 4, columns 2 to 9 add 2 to cell 0, 2 to cell 2 and 4 to cell 1, which makes 8.
  if (first % s >= 1) {
    AddCellCount(static_cast<std::int32_t>(c0), cellRow, static_cast<std::uint32_t>(s - first % s));
    ++c0;
  }
  if (last % s < s - 1) {
    AddCellCount(static_cast<std::int32_t>(c1), cellRow, static_cast<std::uint32_t>(last % s + 1));
    --c1;
  }
  for (std::int64_t c = c0; c <= c1; ++c)
    AddCellCount(static_cast<std::int32_t>(c), cellRow, static_cast<std::uint32_t>(s));
}

void TMQRaster_SliceFile::AddCellCount(std::int32_t X, std::int32_t Y, std::uint32_t Count) {
  LUM_ASSERT(CurrentBuffer != nullptr && X >= 0 && Y >= 0 && X < CountX && Y < CountY, kUnit);
  std::uint32_t& cell =
      CurrentBuffer->Cells[static_cast<std::size_t>(Y) * static_cast<std::size_t>(CountX) + static_cast<std::size_t>(X)];
  // A matching stamp means the cell already holds counts of this layer; other content is dropped.
  // Full coverage at the largest sub-sampling, 127^3 = 2048383, fits the 24-bit count.
  if ((cell & kStampMask) == CurrentStamp) Count += cell & kCountMask;
  cell = (Count & kCountMask) | CurrentStamp;
}
