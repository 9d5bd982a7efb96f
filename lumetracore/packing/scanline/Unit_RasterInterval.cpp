/*
 * Stores occupied space as run lengths that alternate free and occupied. A line begins and ends
 * with a free run, which may be 0, so its run count is odd. Cell and voxel rasters are encoded
 * into such lines; CollisionShift then tells how far a second raster must move on along the line,
 * and Merge writes the union of both. The 2D raster keeps one line per row, the 3D raster one per
 * (X, Y) column along Z, and both hand the work to the line methods. Half turns are never stored:
 * the source is read in reverse order. Merge does not test for overlap, so a caller that cares
 * asks CollisionShift first.
 */
#include "Unit_RasterInterval.h"

#include <algorithm>
#include <climits>

#include "Unit_Assert.h"
#include "Unit_QGM_Raster2D.h"
#include "Unit_QGM_Raster3D.h"

namespace {

constexpr const char* kModule = "Unit_RasterInterval";

[[noreturn]] void RaiseIndexError() { throw EGeneralException("invalid array index"); }

// Reads the runs of a line front to back, or back to front from a copy.
class TRunReader {
 public:
  // Runs are linked forwards only, so a reversed read copies them to Scratch and counts _left
  // down. As a line has a free run at both ends, the reversed list starts with a free run too.
  // Scratch must stay untouched while the reader is in use.
  TRunReader(const TIntervalRasterLine& Line, bool Reversed, std::vector<std::int32_t>& Scratch) {
    if (Reversed) {
      Scratch.clear();
      for (const TIntervalRasterLine::TNode* n = Line.FirstRun(); n; n = n->Next) Scratch.push_back(n->Value);
      _array = Scratch.data();
      _left = static_cast<std::int64_t>(Scratch.size());
      _reversed = true;
    } else {
      _node = Line.FirstRun();
    }
  }
  // Value, IsLast and Next need Valid() to be true first, as they read the current node or entry
  // unchecked.
  bool Valid() const { return _reversed ? _left > 0 : _node != nullptr; }
  std::int32_t Value() const { return _reversed ? _array[_left - 1] : _node->Value; }
  bool IsLast() const { return _reversed ? _left == 1 : _node->Next == nullptr; }
  void Next() {
    if (_reversed)
      --_left;
    else
      _node = _node->Next;
  }

 private:
  const TIntervalRasterLine::TNode* _node = nullptr;
  const std::int32_t* _array = nullptr;
  std::int64_t _left = 0;
  bool _reversed = false;
};

// Appends the runs of Count cells read with Step from Cells (non-zero is
// occupied) to an empty line.
template <class TCell>
void EncodeCells(TIntervalRasterLine& Line, const TCell* Cells, std::int64_t Step, std::int32_t Count) {
  bool Occupied = false;
  std::int32_t Run = 0;
  for (std::int32_t i = 0; i < Count; ++i, Cells += Step) {
    if ((*Cells != 0) == Occupied) {
      ++Run;
    } else {
      Line.AddRun(Run);
      Occupied = !Occupied;
      Run = 1;
    }
  }
  Line.AddRun(Run);
  // Restores the closing free run when the last cell is occupied; LastRunLength and the odd run
  // count rely on it.
  if (Occupied) Line.AddRun(0);
}

// Puts the null check into the constructor's initialiser list, where a plain assertion statement
// cannot stand.
TIntSLLNodeHeap* RequiredHeap(TIntSLLNodeHeap* Heap) {
  LUM_ASSERT(Heap != nullptr, kModule);
  return Heap;
}

// Needed for far negative shifts: with Shift at INT32_MIN and a first run of 0 the distance is
// 2147483648, one more than the result type holds.
std::int32_t ClampToInt32(std::int64_t V) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(V, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------
// TIntervalRasterLine

TIntervalRasterLine::TIntervalRasterLine(TIntSLLNodeHeap* NodeHeap_, std::int32_t Length_)
    : NodeHeap(RequiredHeap(NodeHeap_)), Runs(NodeHeap_), Length(Length_) {}

std::vector<std::int32_t> TIntervalRasterLine::RunList() const {
  std::vector<std::int32_t> R;
  for (const TNode* n = Runs.Head; n; n = n->Next) R.push_back(n->Value);
  return R;
}

// Sweeps both run lists at once, from one run end to the next, and emits a run whenever the
// combined state changes. Runs 2, 3, 5 merged with 1, 2, 1 at Shift 3 (occupied cells 2 to 4 and 4
// to 5) give 2, 4, 4. Parts of Other beyond either end of this line are cut off.
void TIntervalRasterLine::Merge(const TIntervalRasterLine& Other, std::int32_t Shift, bool Reversed) {
  LUM_ASSERT(Runs.Count > 0 && Other.Runs.Count > 0, kModule);
  // The buffers keep their capacity between calls, and each thread has its own pair.
  thread_local std::vector<std::int32_t> ReversedRuns;
  thread_local std::vector<std::int32_t> Out;
  const std::int64_t Len = Length;
  TRunReader B(Other, Reversed, ReversedRuns);

  const TNode* A = Runs.Head;
  std::int64_t EndA = A->Value;
  bool FreeA = true;
  // Run ends are held in 64 bits because a run length plus Shift can leave the 32-bit range.
  std::int64_t EndB = static_cast<std::int64_t>(B.Value()) + Shift;
  bool FreeB = true;
  auto StepB = [&] {
    B.Next();
    if (!B.Valid()) {
      EndB = Len;
    } else {
      FreeB = !FreeB;
      // Other's last run is free, and whatever lies right of it is free as well, so it is
      // stretched to the end of this line.
      EndB = B.IsLast() ? Len : EndB + B.Value();
    }
  };
  // Drop the part of Other left of cell 0.
  while (EndB < 1 && B.Valid()) StepB();

  Out.clear();
  std::int64_t Prev = 0, Pos = 0, Boundary = 0;
  bool FreeOut = true;
  while (Pos < Len) {
    Prev = Pos;
    Pos = std::min(EndA, EndB);
    const bool Free = FreeA && FreeB;
    // The state belongs to the stretch from Prev to Pos, so a change happened at Prev, and the
    // finished run reaches from Boundary to Prev. If the first stretch is occupied this emits the
    // leading 0.
    if (Free != FreeOut) {
      Out.push_back(static_cast<std::int32_t>(Prev - Boundary));
      Boundary = Prev;
      FreeOut = Free;
    }
    // Both lists may end a run at the same Pos, so each is tested by itself; advancing just one
    // would leave the other's end behind the sweep.
    if (EndA == Pos && A != nullptr) {
      A = A->Next;
      if (A == nullptr) {
        EndA = Len;
      } else {
        FreeA = !FreeA;
        EndA += A->Value;
      }
    }
    if (EndB == Pos && B.Valid()) StepB();
  }
  Out.push_back(static_cast<std::int32_t>(Pos - Boundary));
  if (!FreeOut) Out.push_back(0);
  LUM_ASSERT(Out.size() % 2 == 1, kModule);
  // The old runs are dropped after the sweep is complete, since A, and B when Other is this same
  // line, still read them until then.
  Runs.Clear();
  for (std::int32_t R : Out) Runs.PushBack(R);
}

// Returns 0 if Other fits at Shift, a positive distance to move it right to clear the first
// conflict found, or Length if it cannot fit from here on. The distance is a lower bound: later
// runs may still collide at the new position, so the test has to be repeated there.
std::int32_t TIntervalRasterLine::CollisionShift(const TIntervalRasterLine& Other, std::int32_t Shift,
                                                 bool Reversed) const {
  if (Length < static_cast<std::int64_t>(Other.Length) + Shift) return Length;
  LUM_ASSERT(Runs.Count > 0 && Other.Runs.Count > 0, kModule);
  thread_local std::vector<std::int32_t> ReversedRuns;
  TRunReader B(Other, Reversed, ReversedRuns);

  // A's free interval [AS, AE) and B's occupied interval [BS, BE) in A's cells.
  const TNode* A = Runs.Head;
  std::int64_t AS = 0, AE = A->Value;
  std::int64_t BS = static_cast<std::int64_t>(B.Value()) + Shift;
  B.Next();
  // Other has no occupied run and can collide with nothing.
  if (!B.Valid()) return 0;
  std::int64_t BE = BS + B.Value();
  for (;;) {
    // B's run starts left of the free interval, either inside A's preceding occupied run or before
    // cell 0, and has to move up to AS. With A as 2, 3, 5 and an occupied run at cell 3, AS is 5
    // and the result is 2.
    if (BS < AS) return ClampToInt32(AS - BS);
    if (BS < AE) {
      // The run starts in free space but is longer than what is left of it. With A as 2, 3, 5 and
      // B occupying cells 1 and 2, AE is 2, the occupied run ends at 5, and the result is 5 - 1 =
      // 4. A smaller step would still overlap that run.
      if (AE < BE) {
        // Overlaps A's next occupied run: B's run must start past it.
        A = A->Next;
        if (A == nullptr) return Length;
        return ClampToInt32(AE + A->Value - BS);
      }
      // This run fits, so B moves on to its next occupied run while A's interval stays, as it may
      // hold several of B's runs.
      B.Next();  // the free run after B's occupied run
      if (!B.Valid()) return 0;
      BS = BE + B.Value();
      B.Next();
      if (!B.Valid()) return 0;
      BE = BS + B.Value();
    } else {
      // B's run starts at or past AE, so A moves on by two nodes, over the occupied run to the
      // next free one.
      A = A->Next;
      if (A == nullptr || A->Next == nullptr) return Length;
      AS = AE + A->Value;
      A = A->Next;
      AE = AS + A->Value;
    }
  }
}

// ---------------------------------------------------------------------------
// TIntervalRaster

TIntervalRaster::TIntervalRaster(TIntSLLNodeHeap* NodeHeap_) : NodeHeap(NodeHeap_) {
  LUM_ASSERT(NodeHeap != nullptr, kModule);
}

// Rows are taken as Width cells each without padding. The lines keep the caller's NodeHeap
// pointer, so the heap must outlive the raster.
std::unique_ptr<TIntervalRaster> TIntervalRaster::CreateFromRaster2D(const TRaster2D& Raster,
                                                                     TIntSLLNodeHeap* NodeHeap) {
  auto R = std::make_unique<TIntervalRaster>(NodeHeap);
  R->OriginX = Raster.OriginX();
  R->OriginY = Raster.OriginY();
  R->CellSize = Raster.CellSize();
  R->Width = Raster.Width();
  const std::int32_t* Cells = Raster.Cells();
  for (std::int32_t Row = 0; Row < Raster.Height(); ++Row) {
    auto Line = std::make_unique<TIntervalRasterLine>(NodeHeap, R->Width);
    EncodeCells(*Line, Cells + static_cast<std::int64_t>(Row) * R->Width, 1, R->Width);
    R->Lines.push_back(std::move(Line));
  }
  return R;
}

// Stride is the distance between row starts and may exceed Width; the padding is not read. Null
// Cells is accepted just for a raster without cells. The origin is left at its default.
std::unique_ptr<TIntervalRaster> TIntervalRaster::CreateFromCells(const std::uint8_t* Cells, std::int64_t Stride,
                                                                  std::int32_t Width, std::int32_t Height,
                                                                  TIntSLLNodeHeap* NodeHeap, float CellSize) {
  LUM_ASSERT(Width >= 0 && Height >= 0 && Stride >= Width && (Cells != nullptr || Width == 0 || Height == 0),
             kModule);
  auto R = std::make_unique<TIntervalRaster>(NodeHeap);
  R->CellSize = CellSize;
  R->Width = Width;
  for (std::int32_t Row = 0; Row < Height; ++Row) {
    auto Line = std::make_unique<TIntervalRasterLine>(NodeHeap, Width);
    EncodeCells(*Line, Cells + Row * Stride, 1, Width);
    R->Lines.push_back(std::move(Line));
  }
  return R;
}

// The runs are added again node by node, so the copy can live in a different heap from Other's.
std::unique_ptr<TIntervalRaster> TIntervalRaster::CreateCopy(const TIntervalRaster& Other,
                                                             TIntSLLNodeHeap* NodeHeap) {
  auto R = std::make_unique<TIntervalRaster>(NodeHeap);
  R->OriginX = Other.OriginX;
  R->OriginY = Other.OriginY;
  R->CellSize = Other.CellSize;
  R->Width = Other.Width;
  for (const auto& Source : Other.Lines) {
    auto Line = std::make_unique<TIntervalRasterLine>(NodeHeap, Source->Length);
    for (const TIntervalRasterLine::TNode* n = Source->FirstRun(); n; n = n->Next) Line->AddRun(n->Value);
    R->Lines.push_back(std::move(Line));
  }
  return R;
}

std::unique_ptr<TIntervalRaster> TIntervalRaster::CreateEmpty(std::int32_t Width, std::int32_t Height,
                                                              TIntSLLNodeHeap* NodeHeap, float CellSize) {
  LUM_ASSERT(Width >= 0 && Height >= 0, kModule);
  auto R = std::make_unique<TIntervalRaster>(NodeHeap);
  R->CellSize = CellSize;
  R->Width = Width;
  for (std::int32_t Row = 0; Row < Height; ++Row) {
    auto Line = std::make_unique<TIntervalRasterLine>(NodeHeap, Width);
    // A free line still needs its one run, because the line's Merge and CollisionShift assert a
    // non-empty list.
    Line->AddRun(Width);
    R->Lines.push_back(std::move(Line));
  }
  return R;
}

TIntervalRasterLine& TIntervalRaster::GetLine(std::int32_t Row) {
  if (Row < 0 || Row >= LineCount()) RaiseIndexError();
  return *Lines[static_cast<std::size_t>(Row)];
}

const TIntervalRasterLine& TIntervalRaster::GetLine(std::int32_t Row) const {
  if (Row < 0 || Row >= LineCount()) RaiseIndexError();
  return *Lines[static_cast<std::size_t>(Row)];
}

// Refuses, with nothing changed, when Other would reach past the right edge or the last row.
// Overlap with occupied cells is not tested, and cells left of column 0 are cut off by the line
// merge.
bool TIntervalRaster::Place(const TIntervalRaster& Other, std::int32_t ShiftX, std::int32_t RowOffset,
                            bool HalfTurn) {
  if (Width < static_cast<std::int64_t>(Other.Width) + ShiftX ||
      LineCount() < static_cast<std::int64_t>(RowOffset) + Other.LineCount())
    return false;
  return Merge(Other, ShiftX, RowOffset, HalfTurn);
}

// Rows past the last line are dropped, while a negative RowOffset raises the index error from
// GetLine. The result is true whenever the call returns.
bool TIntervalRaster::Merge(const TIntervalRaster& Other, std::int32_t ShiftX, std::int32_t RowOffset,
                            bool HalfTurn) {
  const std::int32_t Count = Other.LineCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    const std::int64_t Row = static_cast<std::int64_t>(RowOffset) + i;
    if (Row >= LineCount()) break;
    // A half turn is the row order reversed together with the cell order inside each row; doing
    // just one of the two would mirror the shape.
    GetLine(static_cast<std::int32_t>(Row)).Merge(Other.GetLine(HalfTurn ? Count - 1 - i : i), ShiftX, HalfTurn);
  }
  return true;
}

std::int32_t TIntervalRaster::CollisionShift(const TIntervalRaster& Other, std::int32_t ShiftX,
                                             std::int32_t RowOffset, bool HalfTurn) const {
  if (Width < static_cast<std::int64_t>(Other.Width) + ShiftX ||
      LineCount() < static_cast<std::int64_t>(RowOffset) + Other.LineCount())
    return Width;
  const std::int32_t Count = Other.LineCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    const std::int32_t Shift =
        GetLine(RowOffset + i).CollisionShift(Other.GetLine(HalfTurn ? Count - 1 - i : i), ShiftX, HalfTurn);
    // The first colliding row decides. Other rows may need a larger shift, so a caller adds the
    // result to ShiftX and asks again until it gets 0; Width means that no shift to the right
    // helps.
    if (Shift > 0) return Shift;
  }
  return 0;
}

// Gives the free cells at the line ends as they would be with Other placed, without merging it.
// Null Other measures the raster as it is.
float TIntervalRaster::TrailingFreeArea(const TIntervalRaster* Other, std::int32_t ShiftX, std::int32_t RowOffset,
                                        bool HalfTurn) const {
  double Sum = 0;
  const std::int64_t Count = Other ? Other->LineCount() : 0;
  for (std::int32_t r = 0; r < LineCount(); ++r) {
    const std::int64_t Last = Lines[static_cast<std::size_t>(r)]->LastRunLength();
    const std::int64_t i = static_cast<std::int64_t>(r) - RowOffset;
    if (Other == nullptr || i < 0 || i >= Count) {
      Sum += static_cast<double>(Last);
      continue;
    }
    const TIntervalRasterLine& Source = Other->GetLine(static_cast<std::int32_t>(HalfTurn ? Count - 1 - i : i));
    const std::int64_t Run = HalfTurn ? Source.FirstRunLength() : Source.LastRunLength();
    // Free cells right of Other's last occupied cell: its own trailing run plus the gap to the
    // edge. With Width 10, Other 4 wide, ShiftX 3 and a trailing run of 1 this is 10 - 4 - 3 + 1 =
    // 4. The smaller of this and the line's own tail remains free.
    const std::int64_t V = static_cast<std::int64_t>(Width) - Other->Width - ShiftX + Run;
    Sum += static_cast<double>(std::min(V, Last));
  }
  return static_cast<float>(Sum);
}

namespace {
template <class TLines>
float SpanOf(const TLines& Lines, std::int64_t Length) {
  double Sum = 0;
  for (const auto& L : Lines)
    Sum += static_cast<double>(Length - L->LastRunLength() - (L->RunCount() > 1 ? L->FirstRunLength() : 0));
  return static_cast<float>(Sum);
}
}  // namespace

float TIntervalRaster::OccupiedSpan() const { return SpanOf(Lines, Width); }

// ---------------------------------------------------------------------------
// TIntervalRaster3D

TIntervalRaster3D::TIntervalRaster3D() : NodeHeap(std::make_unique<TIntSLLNodeHeap>()) {}

// The lines hold a bare pointer to NodeHeap, so they are destroyed explicitly before any member
// goes, whatever the order of declaration.
TIntervalRaster3D::~TIntervalRaster3D() { Columns.clear(); }

std::unique_ptr<TIntervalRaster3D> TIntervalRaster3D::CreateFromRaster3D(const TRaster3D& Raster) {
  auto R = std::make_unique<TIntervalRaster3D>();
  R->OriginX = Raster.OriginX;
  R->OriginY = Raster.OriginY;
  R->OriginZ = Raster.OriginZ;
  R->VoxelSize = Raster.VoxelSize;
  // A raster with a stored size of 0 reports an inner size of -2, which must count as empty.
  const std::int32_t SX = std::max(0, Raster.SizeX());
  R->SizeY = std::max(0, Raster.SizeY());
  R->Length = std::max(0, Raster.SizeZ());
  R->Columns.reserve(static_cast<std::size_t>(SX) * static_cast<std::size_t>(R->SizeY));
  for (std::int32_t x = 0; x < SX; ++x)
    for (std::int32_t y = 0; y < R->SizeY; ++y) {
      auto Line = std::make_unique<TIntervalRasterLine>(R->NodeHeap.get(), R->Length);
      // Voxels are stored z fastest, so a column is contiguous and Step is 1. Index(x, y, 0)
      // already skips the border voxel. Values other than 0 and 1 count as occupied too.
      EncodeCells(*Line, Raster.Voxels.get() + Raster.Index(x, y, 0), 1, R->Length);
      R->Columns.push_back(std::move(Line));
    }
  return R;
}

std::unique_ptr<TIntervalRaster3D> TIntervalRaster3D::CreateEmpty(std::int32_t SizeX, std::int32_t SizeY,
                                                                  std::int32_t Length, float VoxelSize) {
  LUM_ASSERT(SizeX >= 0 && SizeY >= 0 && Length >= 0, kModule);
  auto R = std::make_unique<TIntervalRaster3D>();
  R->VoxelSize = VoxelSize;
  R->SizeY = SizeY;
  R->Length = Length;
  R->Columns.reserve(static_cast<std::size_t>(SizeX) * static_cast<std::size_t>(SizeY));
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(SizeX) * SizeY; ++i) {
    auto Line = std::make_unique<TIntervalRasterLine>(R->NodeHeap.get(), Length);
    Line->AddRun(Length);
    R->Columns.push_back(std::move(Line));
  }
  return R;
}

TIntervalRasterLine& TIntervalRaster3D::GetColumn(std::int32_t X, std::int32_t Y) {
  if (X < 0 || Y < 0 || X >= SizeX() || Y >= SizeY) RaiseIndexError();
  // Y varies fastest, which matches the order in which both Create functions append columns.
  return *Columns[static_cast<std::size_t>(X) * static_cast<std::size_t>(SizeY) + static_cast<std::size_t>(Y)];
}

const TIntervalRasterLine& TIntervalRaster3D::GetColumn(std::int32_t X, std::int32_t Y) const {
  if (X < 0 || Y < 0 || X >= SizeX() || Y >= SizeY) RaiseIndexError();
  return *Columns[static_cast<std::size_t>(X) * static_cast<std::size_t>(SizeY) + static_cast<std::size_t>(Y)];
}

// Maps a column of the turned box back to its source. A half turn about Z reverses i and j, one
// about X reverses j and the column direction, and with both the two j reversals cancel. For a 4 x
// 3 box with both turns, (0, 0) reads column (3, 0). The reversal along Z is left to the caller,
// which passes HalfTurnX on to the line.
const TIntervalRasterLine& TIntervalRaster3D::SourceColumn(const TIntervalRaster3D& Other, std::int32_t i,
                                                           std::int32_t j, bool HalfTurnZ, bool HalfTurnX) const {
  const std::int32_t SX = Other.SizeX(), SY = Other.SizeY;
  if (HalfTurnZ) i = SX - 1 - i;
  if (HalfTurnZ != HalfTurnX) j = SY - 1 - j;
  return Other.GetColumn(i, j);
}

// Columns outside the raster on either side are skipped, and the line merge cuts along Z, so any
// position is accepted.
void TIntervalRaster3D::Merge(const TIntervalRaster3D& Other, std::int32_t X, std::int32_t Y, std::int32_t Z,
                              bool HalfTurnZ, bool HalfTurnX) {
  const std::int32_t SX = SizeX();
  if (X >= SX || Y >= SizeY || Z >= Length) return;
  for (std::int32_t i = 0; i < Other.SizeX(); ++i) {
    const std::int64_t x = static_cast<std::int64_t>(X) + i;
    if (x < 0 || x >= SX) continue;
    for (std::int32_t j = 0; j < Other.SizeY; ++j) {
      const std::int64_t y = static_cast<std::int64_t>(Y) + j;
      if (y < 0 || y >= SizeY) continue;
      GetColumn(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y))
          .Merge(SourceColumn(Other, i, j, HalfTurnZ, HalfTurnX), Z, HalfTurnX);
    }
  }
}

// The shift is along Z. Overhang in X or Y also returns Length, as no move along Z can cure it.
// Negative X or Y raises the index error from GetColumn.
std::int32_t TIntervalRaster3D::CollisionShift(const TIntervalRaster3D& Other, std::int32_t X, std::int32_t Y,
                                               std::int32_t Z, bool HalfTurnZ, bool HalfTurnX) const {
  if (SizeX() < static_cast<std::int64_t>(X) + Other.SizeX() || SizeY < static_cast<std::int64_t>(Y) + Other.SizeY ||
      Length < static_cast<std::int64_t>(Z) + Other.Length)
    return Length;
  for (std::int32_t i = 0; i < Other.SizeX(); ++i)
    for (std::int32_t j = 0; j < Other.SizeY; ++j) {
      const std::int32_t Shift =
          GetColumn(X + i, Y + j).CollisionShift(SourceColumn(Other, i, j, HalfTurnZ, HalfTurnX), Z, HalfTurnX);
      if (Shift > 0) return Shift;
    }
  return 0;
}

float TIntervalRaster3D::TrailingFreeVolume(const TIntervalRaster3D* Other, std::int32_t X, std::int32_t Y,
                                            std::int32_t Z, bool HalfTurnZ, bool HalfTurnX) const {
  double Sum = 0;
  const std::int32_t SX = SizeX();
  for (std::int32_t x = 0; x < SX; ++x)
    for (std::int32_t y = 0; y < SizeY; ++y) {
      const std::int64_t Last = GetColumn(x, y).LastRunLength();
      const std::int64_t i = static_cast<std::int64_t>(x) - X, j = static_cast<std::int64_t>(y) - Y;
      if (Other == nullptr || i < 0 || j < 0 || i >= Other->SizeX() || j >= Other->SizeY) {
        Sum += static_cast<double>(Last);
        continue;
      }
      const TIntervalRasterLine& Source =
          SourceColumn(*Other, static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), HalfTurnZ, HalfTurnX);
      // Reversed along Z, the source's first free run becomes its trailing one. HalfTurnZ plays no
      // part here because it leaves the column direction alone.
      const std::int64_t Run = HalfTurnX ? Source.FirstRunLength() : Source.LastRunLength();
      const std::int64_t V = static_cast<std::int64_t>(Length) - Other->Length - Z + Run;
      Sum += static_cast<double>(std::min(V, Last));
    }
  return static_cast<float>(Sum);
}

float TIntervalRaster3D::OccupiedSpan() const { return SpanOf(Columns, Length); }
