#include "Unit_MeshPacking.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_GrahamScan.h"
#include "Unit_MeshPackingObjectDescription.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGM_Raster2D.h"

namespace {

constexpr const char* kUnit = "Unit_MeshPacking";

// Cells of the ring a distance adds around a footprint (halves to even).
std::int32_t BorderCells(float Distance, float CellSize) {
  return static_cast<std::int32_t>(std::nearbyint(static_cast<double>(Distance) / CellSize));
}

// The raster without its outermost ring of cells.
std::unique_ptr<TIntervalRaster> CropOneCell(const TIntervalRaster& R, float CellSize) {
  const std::int32_t W = std::max(R.Width - 2, 0), H = std::max(R.LineCount() - 2, 0);
  std::unique_ptr<TIntervalRaster> C = TIntervalRaster::CreateEmpty(W, H, R.NodeHeap, CellSize);
  if (W > 0)
    for (std::int32_t r = 0; r < H; ++r) C->GetLine(r).Merge(R.GetLine(r + 1), -1, false);
  return C;
}

// The box of points (x, y, z each) under M, as a mesh's outbox.
TOutbox PointsBox(const std::vector<float>& Points, const TMMatrix& M) {
  TOutbox Box{};
  for (int c = 0; c < 3; ++c) {
    Box.Lower[c] = 1e20f;
    Box.Upper[c] = -1e20f;
  }
  for (std::size_t i = 0; i + 2 < Points.size(); i += 3) {
    float P[3] = {Points[i], Points[i + 1], Points[i + 2]};
    M.TransformPoint(P[0], P[1], P[2]);
    for (int c = 0; c < 3; ++c) {
      Box.Lower[c] = std::min(Box.Lower[c], P[c]);
      Box.Upper[c] = std::max(Box.Upper[c], P[c]);
    }
  }
  return Box;
}

bool HasOccupiedCell(const TIntervalRaster& R) {
  for (const auto& Line : R.Lines)
    if (Line->RunCount() > 1) return true;
  return false;
}

// Marks, clipped to R, the cells from the one holding (X0, Y0) to the one
// holding (X1, Y1) (raster frame, world units) widened by Border cells.
void MarkBox(TIntervalRaster& R, double X0, double Y0, double X1, double Y1, std::int32_t Border, float CellSize) {
  const double Limit = 1 << 30;
  auto Cell = [&](double v) { return static_cast<std::int32_t>(std::clamp(std::floor(v / CellSize), -Limit, Limit)); };
  const std::int32_t C0 = std::max(Cell(X0) - Border, 0), C1 = std::min(Cell(X1) + Border, R.Width - 1);
  const std::int32_t R0 = std::max(Cell(Y0) - Border, 0), R1 = std::min(Cell(Y1) + Border, R.LineCount() - 1);
  if (C1 < C0 || R1 < R0) return;
  std::unique_ptr<TIntervalRaster> Box = TIntervalRaster::CreateEmpty(0, 0, R.NodeHeap, CellSize);
  Box->Width = C1 - C0 + 1;
  for (std::int32_t r = R0; r <= R1; ++r) {
    auto Line = std::make_unique<TIntervalRasterLine>(R.NodeHeap, Box->Width);
    Line->AddRun(0);
    Line->AddRun(Box->Width);
    Line->AddRun(0);
    Box->Lines.push_back(std::move(Line));
  }
  R.Merge(*Box, C0, R0, false);
}

bool HasMarkedCell(const TRaster2D& R) {
  const std::int32_t* Cells = R.Cells();
  return Cells != nullptr && std::any_of(Cells, Cells + R.CellCount(), [](std::int32_t v) { return v != 0; });
}

// A grid of cells being marked; (c, r) at c + r x Width, marks outside dropped.
struct TCellGrid {
  TCellGrid(std::int32_t W, std::int32_t H)
      : Width(std::max(W, 0)), Height(std::max(H, 0)), Cells(static_cast<std::size_t>(Width) * Height, 0) {}
  void Mark(std::int64_t c, std::int64_t r) {
    if (c >= 0 && c < Width && r >= 0 && r < Height) Cells[static_cast<std::size_t>(c + r * Width)] = 1;
  }
  std::int32_t Width, Height;
  std::vector<std::uint8_t> Cells;
};

// Every cell marked so far also marks the square ring at Chebyshev distance
// D around it, as the rasteriser's border does.
void MarkRings(TCellGrid& G, std::int32_t D) {
  if (D < 1) return;
  const std::vector<std::uint8_t> Marked = G.Cells;
  for (std::int64_t r = 0; r < G.Height; ++r)
    for (std::int64_t c = 0; c < G.Width; ++c) {
      if (Marked[static_cast<std::size_t>(c + r * G.Width)] == 0) continue;
      for (std::int64_t k = -D; k <= D; ++k) {
        G.Mark(c + k, r + D);
        G.Mark(c + k, r - D);
        G.Mark(c + D, r + k);
        G.Mark(c - D, r + k);
      }
    }
}

// Marks every cell of G that the convex quadrilateral (U[k], V[k]) (grid
// cell units, corners in order) touches, widened by a margin for the
// rounding of the frames it was mapped through.
void MarkQuad(TCellGrid& G, const double (&U)[4], const double (&V)[4]) {
  constexpr double Margin = 1e-3;
  const double VMin = std::min({V[0], V[1], V[2], V[3]}), VMax = std::max({V[0], V[1], V[2], V[3]});
  const double Top = static_cast<double>(G.Height) - 1;
  const double R0 = std::max(std::floor(VMin - Margin), 0.0), R1 = std::min(std::floor(VMax + Margin), Top);
  for (double r = R0; r <= R1; r += 1.0) {
    const double Lo = r - Margin, Hi = r + 1 + Margin;
    double XMin = 1e300, XMax = -1e300;
    for (int k = 0; k < 4; ++k) {
      double X0 = U[k], Y0 = V[k], X1 = U[(k + 1) % 4], Y1 = V[(k + 1) % 4];
      if (Y0 > Y1) {
        std::swap(X0, X1);
        std::swap(Y0, Y1);
      }
      if (Y1 < Lo || Y0 > Hi) continue;
      // The edge's stretch inside the band [Lo, Hi].
      const double Ya = std::max(Y0, Lo), Yb = std::min(Y1, Hi);
      const double Slope = Y1 > Y0 ? (X1 - X0) / (Y1 - Y0) : 0.0;
      const double Xa = Y1 > Y0 ? X0 + (Ya - Y0) * Slope : X0, Xb = Y1 > Y0 ? X0 + (Yb - Y0) * Slope : X1;
      XMin = std::min({XMin, Xa, Xb});
      XMax = std::max({XMax, Xa, Xb});
    }
    if (XMin > XMax) continue;
    const double C0 = std::max(std::floor(XMin - Margin), 0.0);
    const double C1 = std::min(std::floor(XMax + Margin), static_cast<double>(G.Width) - 1);
    for (double c = C0; c <= C1; c += 1.0) G.Mark(static_cast<std::int64_t>(c), static_cast<std::int64_t>(r));
  }
}

// The footprint of orientation Frame (= Turn x Frame0 up to its shift) turned
// from Source, the border-free raster of orientation 0 (padded by one cell,
// frame Frame0): each run of source cells is mapped as a rectangle and every
// cell it touches is marked, in a Width x Height padded grid; then the rings
// of Border and the padding cropped as for a raster from the faces. The
// turned cells cover the source cells, so every cell of the part and of its
// distance ring stays marked; cells mapped beyond the grid lie outside the
// part's box widened by the distance and are dropped. Orientation 0 itself
// (no turn) takes the source cells as they are.
std::unique_ptr<TIntervalRaster> TurnedFootprint(const TRaster2D& Source, const TMMatrix& Frame0, const TMMatrix& Turn,
                                                 const TMMatrix& Frame, std::int32_t Width, std::int32_t Height,
                                                 std::int32_t Border, float CellSize, TIntSLLNodeHeap* Heap) {
  TCellGrid G(Width, Height);
  const double S = CellSize;
  const std::int32_t SW = Source.Width(), SH = Source.Height();
  const std::int32_t* Cells = Source.Cells();
  const bool Same = Turn.GetField(0, 0) == 1.0f && Turn.GetField(0, 1) == 0.0f && Turn.GetField(1, 0) == 0.0f &&
                    Turn.GetField(1, 1) == 1.0f && Frame.GetField(0, 3) == Frame0.GetField(0, 3) &&
                    Frame.GetField(1, 3) == Frame0.GetField(1, 3);
  // Source frame to this frame: q = T (q0 - t0) + t, in world units.
  const double T00 = Turn.GetField(0, 0), T01 = Turn.GetField(0, 1), T10 = Turn.GetField(1, 0),
               T11 = Turn.GetField(1, 1);
  const double X0 = Frame0.GetField(0, 3), Y0 = Frame0.GetField(1, 3);
  const double TX = Frame.GetField(0, 3), TY = Frame.GetField(1, 3);
  for (std::int32_t r = 0; r < SH; ++r) {
    const std::int32_t* Row = Cells + static_cast<std::ptrdiff_t>(r) * SW;
    for (std::int32_t c = 0; c < SW; ++c) {
      if (Row[c] == 0) continue;
      std::int32_t End = c;
      while (End + 1 < SW && Row[End + 1] != 0) ++End;
      if (Same) {
        for (std::int32_t k = c; k <= End; ++k) G.Mark(Source.OriginX() + k, Source.OriginY() + r);
      } else {
        // Source cell (k, r) covers [(k + origin - 1) S, (k + origin) S) in Frame0 (padding of one cell).
        const double XA = (c + Source.OriginX() - 1) * S - X0, XB = (End + 1 + Source.OriginX() - 1) * S - X0;
        const double YA = (r + Source.OriginY() - 1) * S - Y0, YB = (r + 1 + Source.OriginY() - 1) * S - Y0;
        const double PX[4] = {XA, XB, XB, XA}, PY[4] = {YA, YA, YB, YB};
        double U[4], V[4];
        for (int k = 0; k < 4; ++k) {
          U[k] = (T00 * PX[k] + T01 * PY[k] + TX) / S + 1.0;
          V[k] = (T10 * PX[k] + T11 * PY[k] + TY) / S + 1.0;
        }
        MarkQuad(G, U, V);
      }
      c = End;
    }
  }
  MarkRings(G, Border);
  const std::int32_t W = std::max(G.Width - 2, 0), H = std::max(G.Height - 2, 0);
  return TIntervalRaster::CreateFromCells(G.Cells.data() + (W > 0 && H > 0 ? G.Width + 1 : 0), G.Width, W, H, Heap,
                                          CellSize);
}

}  // namespace

TPlacementOrientation::TPlacementOrientation(std::unique_ptr<TIntervalRaster> R, const TMMatrix& M)
    : Raster(std::move(R)), Matrix(M) {
  LUM_ASSERT(Raster != nullptr, kUnit);
}

TPackingBin::TPackingBin(std::int32_t Columns, std::int32_t Rows, TIntSLLNodeHeap* Heap, float CellSize)
    : NodeHeap(Heap) {
  LUM_ASSERT(Heap != nullptr, kUnit);
  Raster = TIntervalRaster::CreateEmpty(std::max(Columns, 0), std::max(Rows, 0), Heap, CellSize);
}

float TPackingBin::Score(const TPlacementCandidate* C) const {
  if (C == nullptr) return Raster->TrailingFreeArea(nullptr, 0, 0, false);
  LUM_ASSERT(C->Bin == this, kUnit);
  const TIntervalRaster& Footprint = *C->Object->GetOrientation(C->Orientation)->Raster;
  return Raster->TrailingFreeArea(&Footprint, C->Column, C->Row, C->HalfTurn);
}

TPlacementObject::TPlacementObject(TMeshPackingObjectDescription* D, const T2DPointRecord* const* Hull,
                                   std::int32_t HullCount, const TMMatrix& Alignment, float CellSize,
                                   std::int32_t RotationSteps, TIntSLLNodeHeap* Heap) {
  LUM_ASSERT(D != nullptr && Heap != nullptr && (Hull != nullptr || HullCount == 0), kUnit);
  Id = D->PartId;
  Priority = D->Priority;
  Distance = D->Distance;
  NodeHeap = Heap;
  FixedOrientation = RotationSteps <= 0;
  const std::int32_t Steps = FixedOrientation ? 1 : RotationSteps;
  const TMMatrix A = FixedOrientation ? TMMatrix() : Alignment;

  // The faces are read from the mesh once for all orientations.
  TRaster2D::TFaceList Faces;
  {
    TQGM_VirtualMesh* Mesh = D->GetMesh(true);
    struct TGiveBack {
      TMeshPackingObjectDescription* D;
      ~TGiveBack() { D->ReleaseMesh(); }
    } GiveBack{D};
    Faces = TRaster2D::FaceList(Mesh);
  }
  TOutbox Box{};
  TMMatrix AD = D->Matrix;
  AD.MultiplyLeft(A);
  // The z range (which turns about z keep) from the face corners already read.
  if (!Faces.Points.empty())
    Box = PointsBox(Faces.Points, AD);
  else
    D->GetOutbox(Box, AD);
  const float ZMin = Box.Lower[2], ZMax = Box.Upper[2];
  Height = ZMax - ZMin;
  const std::int32_t Border = BorderCells(Distance, CellSize);

  // Orientation 0 from the faces; with more steps the others are turned from
  // a raster of its faces without the border (see TurnedFootprint).
  std::unique_ptr<TRaster2D> Source;
  TMMatrix Frame0;
  for (std::int32_t i = 0; i < Steps; ++i) {
    const double Angle = static_cast<double>(i) / Steps * std::numbers::pi;
    const TMMatrix Turn = TMMatrix::CreateRotationAxis(TMVector(0, 0, 1), static_cast<float>(Angle));
    TMMatrix M = Turn;
    if (!FixedOrientation) M.Multiply(Alignment);
    TOutbox Bounds{};
    if (HullCount > 0) {
      HullBounds(Bounds, Hull, HullCount - 1, &M);
      M.Multiply(D->Matrix);
    } else {
      // No hull: the part's own box under this orientation.
      M.Multiply(D->Matrix);
      D->GetOutbox(Bounds, M);
    }
    const float X0 = Bounds.Lower[0], Y0 = Bounds.Lower[1];
    const float X1 = Bounds.Upper[0], Y1 = Bounds.Upper[1];
    // The rasteriser leaves the grid's outermost ring free for long faces,
    // so the footprint is rasterised with one cell of padding on every side
    // and the padding cropped again: every footprint cell is marked and
    // parts packed without a distance cannot overlap.
    const float Lo = CellSize / 2, Hi = 2 * Distance + CellSize / 2;
    M.MultiplyLeft(TMMatrix::CreateTranslation(Lo - X0 + Distance, Lo - Y0 + Distance, -ZMin));
    TMMatrix Padded = M;
    Padded.MultiplyLeft(TMMatrix::CreateTranslation(CellSize, CellSize, 0.0f));
    TOutbox RasterBox{};
    RasterBox.Lower = {Lo, Lo, Lo, 1.0f};
    RasterBox.Upper = {Hi + (X1 - X0) + 2 * CellSize, Hi + (Y1 - Y0) + 2 * CellSize, Hi + (ZMax - ZMin), 1.0f};
    std::unique_ptr<TIntervalRaster> Footprint;
    if (i == 0 && Steps > 1) {
      Source = std::make_unique<TRaster2D>(Faces, &Padded, CellSize, RasterBox, 0, false);
      Frame0 = M;
      if (!HasMarkedCell(*Source)) Source.reset();  // nothing to turn: every orientation from the faces
    }
    if (Source != nullptr) {
      const TRaster2D Grid(TRaster2D::TFaceList{}, &Padded, CellSize, RasterBox, Border, false);
      Footprint = TurnedFootprint(*Source, Frame0, Turn, M, Grid.Width(), Grid.Height(), Border, CellSize, Heap);
    } else {
      const TRaster2D R(Faces, &Padded, CellSize, RasterBox, Border, false);
      Footprint = CropOneCell(*TIntervalRaster::CreateFromRaster2D(R, Heap), CellSize);
    }
    // A footprint of no area (a flat or thin upright part) marks no cell:
    // it takes the cells of its box instead, so it is placed apart.
    if (!HasOccupiedCell(*Footprint))
      MarkBox(*Footprint, Lo + Distance, Lo + Distance, Lo + Distance + (X1 - X0), Lo + Distance + (Y1 - Y0), Border,
              CellSize);
    Orientations.push_back(std::make_unique<TPlacementOrientation>(std::move(Footprint), M));
  }
}

std::unique_ptr<TPlacementObject> TPlacementObject::CreateCopy(const TPlacementObject& Source, std::int32_t NewId,
                                                               TIntSLLNodeHeap* Heap) {
  LUM_ASSERT(Heap != nullptr, kUnit);
  std::unique_ptr<TPlacementObject> Copy(new TPlacementObject());
  Copy->Id = NewId;
  Copy->FixedOrientation = Source.FixedOrientation;
  Copy->Priority = Source.Priority;
  Copy->Distance = Source.Distance;
  Copy->NodeHeap = Heap;
  for (const auto& O : Source.Orientations)
    Copy->Orientations.push_back(
        std::make_unique<TPlacementOrientation>(TIntervalRaster::CreateCopy(*O->Raster, Heap), O->Matrix));
  return Copy;
}

float TPlacementObject::MaxOccupiedSpan() const {
  float Span = 0.0f;
  for (const auto& O : Orientations) Span = std::max(Span, O->OccupiedSpan());
  return Span;
}

TPackingTool::TPackingTool(float Cell) : NodeHeap(std::make_unique<TIntSLLNodeHeap>()), CellSize(Cell) {}

TPackingTool::~TPackingTool() {
  Results.clear();
  Objects.clear();
  Bins.clear();
}

TPackingBin* TPackingTool::AddBin(std::int32_t Columns, std::int32_t Rows, float X, float Y) {
  Bins.push_back(std::make_unique<TPackingBin>(Columns, Rows, NodeHeap.get(), CellSize));
  Bins.back()->OffsetX = X;
  Bins.back()->OffsetY = Y;
  return Bins.back().get();
}

void TPackingTool::Clear() {
  Results.clear();
  Objects.clear();
}

void TPackingTool::AddObstacle(std::int32_t BinIndex, TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, float Distance,
                               float Wall) {
  LUM_ASSERT(Mesh != nullptr && Matrix != nullptr, kUnit);
  TPackingBin& Bin = *GetBin(BinIndex);
  const float W = static_cast<float>(Bin.ColumnCount()) * CellSize;
  const float H = static_cast<float>(Bin.RowCount()) * CellSize;
  TOutbox Box{};
  Mesh->GetOutbox(Box, Matrix);
  for (int a = 0; a < 2; ++a) {
    const float Shift = (a == 0 ? Bin.OffsetX : Bin.OffsetY) + Wall;
    Box.Lower[a] -= Distance + Shift;
    Box.Upper[a] += Distance - Shift;
  }
  const float Lo[2] = {std::max(Box.Lower[0], 0.0f), std::max(Box.Lower[1], 0.0f)};
  const float Hi[2] = {std::min(Box.Upper[0], W), std::min(Box.Upper[1], H)};
  if (!(Lo[0] <= Hi[0] && Lo[1] <= Hi[1])) return;
  TMMatrix M = *Matrix;
  M.SetField(0, 3, M.GetField(0, 3) - Bin.OffsetX - Wall);
  M.SetField(1, 3, M.GetField(1, 3) - Bin.OffsetY - Wall);
  // The raster gets the whole widened box: the rasteriser refuses faces
  // longer than its box, so a clipped box would fail on an obstacle hanging
  // over the bin's edge. Cells beyond the bin are dropped by the merge.
  const TRaster2D R(Mesh, &M, CellSize, Box, {}, BorderCells(Distance, CellSize), true);
  const std::unique_ptr<TIntervalRaster> I = TIntervalRaster::CreateFromRaster2D(R, NodeHeap.get());
  if (HasOccupiedCell(*I)) {
    Bin.Raster->Merge(*I, R.OriginX(), R.OriginY(), false);
    return;
  }
  // A flat obstacle marks no cell: its widened box is taken instead.
  MarkBox(*Bin.Raster, Box.Lower[0], Box.Lower[1], Box.Upper[0], Box.Upper[1], 0, CellSize);
}

TPlacementObject* TPackingTool::AddObject(TMeshPackingObjectDescription* Description, const T2DPointRecord* const* Hull,
                                          std::int32_t HullCount, const TMMatrix& Alignment,
                                          std::int32_t RotationSteps) {
  LUM_ASSERT(Description != nullptr, kUnit);
  Objects.push_back(std::make_unique<TPlacementObject>(Description, Hull, HullCount, Alignment, CellSize,
                                                       RotationSteps, NodeHeap.get()));
  return Objects.back().get();
}

TPlacementObject* TPackingTool::AddObjectCopy(const TPlacementObject* Source, std::int32_t Id,
                                              std::int32_t Priority) {
  LUM_ASSERT(Source != nullptr, kUnit);
  Objects.push_back(TPlacementObject::CreateCopy(*Source, Id, NodeHeap.get()));
  Objects.back()->Priority = Priority;
  return Objects.back().get();
}

namespace {

// Occupied cells of the lines of an interval raster as sorted, disjoint
// [Start, End) intervals in one flat array, for the position search: a row
// is then searched by bisection instead of walked run by run.
struct TCellInterval {
  std::int32_t Start, End;
};

class TOccupiedRows {
 public:
  // The lines of R in order; Turned: as placed with a half turn (lines last
  // first, each read back to front, as TIntervalRaster::Place reads them).
  void Assign(const TIntervalRaster& R, bool Turned) {
    Intervals.clear();
    First.assign(1, 0);
    const std::int32_t Count = R.LineCount();
    for (std::int32_t i = 0; i < Count; ++i) {
      const std::size_t RowStart = Intervals.size();
      std::int64_t Position = 0;
      bool Free = true;
      for (const TIntervalRasterLine::TNode* n = R.GetLine(Turned ? Count - 1 - i : i).FirstRun(); n; n = n->Next) {
        if (!Free && n->Value > 0)
          Intervals.push_back({static_cast<std::int32_t>(Position), static_cast<std::int32_t>(Position + n->Value)});
        Position += n->Value;
        Free = !Free;
      }
      if (Turned) {
        // Back to front: a cell at p of a line of Position cells lies at Position - 1 - p.
        for (std::size_t k = RowStart; k < Intervals.size(); ++k)
          Intervals[k] = {static_cast<std::int32_t>(Position - Intervals[k].End),
                          static_cast<std::int32_t>(Position - Intervals[k].Start)};
        std::reverse(Intervals.begin() + static_cast<std::ptrdiff_t>(RowStart), Intervals.end());
      }
      First.push_back(static_cast<std::int32_t>(Intervals.size()));
    }
  }
  // For rows of Length cells: the first column of each row's first free
  // gap of at least w cells, for w = 1 .. MaxWidth (Length when none).
  void BuildGapTable(std::int32_t MaxWidth, std::int32_t Length) {
    _gapWidth = std::max(MaxWidth, 0) + 1;
    Gaps.assign(static_cast<std::size_t>(RowCount()) * static_cast<std::size_t>(_gapWidth), Length);
    for (std::int32_t r = 0; r < RowCount(); ++r) {
      std::int32_t* Row = Gaps.data() + static_cast<std::ptrdiff_t>(r) * _gapWidth;
      std::int32_t Start = 0, Covered = 0;  // widths up to Covered have their gap
      auto Gap = [&](std::int32_t End) {
        for (std::int32_t w = Covered + 1; w <= std::min(End - Start, _gapWidth - 1); ++w) Row[w] = Start;
        Covered = std::max(Covered, std::min(End - Start, _gapWidth - 1));
      };
      for (const TCellInterval* I = Begin(r); I != End(r); ++I) {
        Gap(I->Start);
        Start = I->End;
      }
      Gap(Length);
    }
  }
  std::int32_t FirstGap(std::int32_t Row, std::int32_t Width) const {
    return Gaps[static_cast<std::size_t>(Row) * static_cast<std::size_t>(_gapWidth) + static_cast<std::size_t>(Width)];
  }
  std::int32_t RowCount() const { return static_cast<std::int32_t>(First.size()) - 1; }
  const TCellInterval* Begin(std::int32_t Row) const { return Intervals.data() + First[static_cast<std::size_t>(Row)]; }
  const TCellInterval* End(std::int32_t Row) const { return Intervals.data() + First[static_cast<std::size_t>(Row) + 1]; }

 private:
  std::vector<TCellInterval> Intervals;
  std::vector<std::int32_t> First;  // row i: First[i] .. First[i + 1]
  std::vector<std::int32_t> Gaps;   // row r, width w: Gaps[r x _gapWidth + w]
  std::int32_t _gapWidth = 0;
};

// The least column from X on at which the footprint row [F0, F1) overlaps
// no occupied cell of the bin row [B0, B1). Every column skipped overlaps:
// a colliding run moves on to the next bin gap as wide as itself.
std::int64_t FitInRow(const TCellInterval* B0, const TCellInterval* B1, const TCellInterval* F0,
                      const TCellInterval* F1, std::int64_t X) {
  for (const TCellInterval* f = F0; f != F1;) {
    const std::int64_t Lo = X + f->Start;
    // The first occupied bin interval ending after the footprint's run starts.
    const TCellInterval* b = std::partition_point(B0, B1, [Lo](const TCellInterval& I) { return I.End <= Lo; });
    if (b != B1 && b->Start < X + f->End) {
      // The run starts in the first gap after b wide enough for it; earlier
      // runs are checked again.
      const std::int32_t Width = f->End - f->Start;
      while (b + 1 != B1 && (b + 1)->Start - b->End < Width) ++b;
      X = static_cast<std::int64_t>(b->End) - f->Start;
      f = F0;
      continue;
    }
    ++f;
  }
  return X;
}

// The first position of Foot in Bin, least column and then least row offset,
// with the column at most Limit; false when there is none. Per row offset,
// the rows are checked in turn from the column the last collision left,
// until every row fits there; a row offset stops once its column can no
// longer beat the best position found.
bool FirstFit(const TOccupiedRows& Bin, const TOccupiedRows& Foot, std::int32_t Limit, std::int32_t& Column,
              std::int32_t& Row) {
  // Footprint rows with occupied cells, and the longest run of each: no
  // column before its bin row's first gap as wide can fit the row.
  std::vector<std::int32_t> Filled;
  std::vector<TCellInterval> Longest;
  for (std::int32_t f = 0; f < Foot.RowCount(); ++f) {
    if (Foot.Begin(f) == Foot.End(f)) continue;
    Filled.push_back(f);
    Longest.push_back(*std::max_element(Foot.Begin(f), Foot.End(f), [](const TCellInterval& A, const TCellInterval& B) {
      return A.End - A.Start < B.End - B.Start;
    }));
  }
  const std::int32_t Rows = Bin.RowCount() - Foot.RowCount() + 1;
  std::int64_t Best = std::int64_t{Limit} + 1;
  for (std::int32_t R = 0; R < Rows && Best > 0; ++R) {
    std::int64_t X = 0;
    for (std::size_t k = 0; k < Filled.size() && X < Best; ++k)
      X = std::max<std::int64_t>(X, Bin.FirstGap(R + Filled[k], Longest[k].End - Longest[k].Start) -
                                        std::int64_t{Longest[k].Start});
    const std::size_t Count = Filled.size();
    for (std::size_t Fitting = 0, k = 0; Fitting < Count && X < Best; k = k + 1 == Count ? 0 : k + 1) {
      const std::int32_t f = Filled[k];
      const std::int64_t Next = FitInRow(Bin.Begin(R + f), Bin.End(R + f), Foot.Begin(f), Foot.End(f), X);
      if (Next == X) {
        ++Fitting;
      } else {
        X = Next;
        Fitting = 1;
      }
    }
    if (X < Best) {
      Best = X;
      Column = static_cast<std::int32_t>(X);
      Row = R;
    }
  }
  return Best <= Limit;
}

}  // namespace

bool TPackingTool::TryPlace(std::int32_t BinIndex, std::int32_t ObjectIndex) {
  TPackingBin* Bin = GetBin(BinIndex);
  TPlacementObject* Object = GetObject(ObjectIndex);
  std::vector<TPlacementCandidate> Candidates;
  Candidates.reserve(2 * Object->Orientations.size());
  TOccupiedRows BinRows, FootRows;
  BinRows.Assign(*Bin->Raster, false);
  std::int32_t Widest = 0;
  for (const auto& O : Object->Orientations) Widest = std::max(Widest, O->Raster->Width);
  BinRows.BuildGapTable(std::min(Widest, Bin->ColumnCount()), Bin->ColumnCount());
  for (std::int32_t i = 0; i < Object->OrientationCount(); ++i) {
    const TIntervalRaster& Footprint = *Object->GetOrientation(i)->Raster;
    for (const bool HalfTurn : {false, true}) {
      if (HalfTurn && Object->FixedOrientation) continue;
      const std::int32_t LastColumn = Bin->ColumnCount() - Footprint.Width;
      if (Bin->RowCount() < Footprint.LineCount() || LastColumn < 0) continue;
      TPlacementCandidate C{Object, i, HalfTurn, nullptr, 0, 0, 0.0f};
      FootRows.Assign(Footprint, HalfTurn);
      if (FirstFit(BinRows, FootRows, LastColumn, C.Column, C.Row)) {
        C.Bin = Bin;
        C.Score = Bin->Score(&C);
        Candidates.push_back(C);
      }
    }
  }
  // The best score wins, 0 included; ties keep the earlier candidate.
  const TPlacementCandidate* Best = nullptr;
  for (const TPlacementCandidate& C : Candidates)
    if (Best == nullptr || C.Score > Best->Score) Best = &C;
  if (Best == nullptr) return false;
  Bin->Raster->Place(*Object->GetOrientation(Best->Orientation)->Raster, Best->Column, Best->Row, Best->HalfTurn);
  Results.push_back(*Best);
  Results.back().Score = 0.0f;
  return true;
}

void TPackingTool::PlaceAll(const std::vector<std::int32_t>& Order, TProgressHandler* Progress,
                            const std::function<bool()>& TerminateCheck) {
  LUM_ASSERT(Order.size() == Objects.size(), kUnit);
  const double Count = static_cast<double>(Order.size());
  for (std::size_t k = 0; k < Order.size(); ++k) {
    if (TerminateCheck && TerminateCheck()) return;
    if (Progress) Progress->PushInterval(static_cast<float>((static_cast<double>(k) + 1) * 100.0 / Count));
    for (std::int32_t b = 0; b < BinCount(); ++b)
      if (TryPlace(b, Order[k])) break;
    if (Progress) Progress->PopInterval();
  }
}

TMMatrix TPackingTool::GetResultMatrix(const TPlacementCandidate& Result) const {
  LUM_ASSERT(Result.Object != nullptr && Result.Bin != nullptr, kUnit);
  const TPlacementOrientation& O = *Result.Object->GetOrientation(Result.Orientation);
  TMMatrix M = O.Matrix;
  if (Result.HalfTurn) {
    TMMatrix F;
    F.SetField(0, 0, -1.0f);
    F.SetField(1, 1, -1.0f);
    F.SetField(0, 3, static_cast<float>(O.Raster->Width) * CellSize);
    F.SetField(1, 3, static_cast<float>(O.Raster->LineCount()) * CellSize);
    M.MultiplyLeft(F);
  }
  M.MultiplyLeft(TMMatrix::CreateTranslation(static_cast<float>(Result.Column) * CellSize + Result.Bin->OffsetX,
                                             static_cast<float>(Result.Row) * CellSize + Result.Bin->OffsetY, 0.0f));
  return M;
}

std::vector<std::int32_t> TPackingTool::SortBy(bool ByHeight) const {
  struct TKey {
    std::int32_t Index;
    float Key, Priority;
  };
  std::vector<TKey> Keys;
  Keys.reserve(Objects.size());
  for (std::int32_t i = 0; i < ObjectCount(); ++i) {
    const TPlacementObject& O = *Objects[static_cast<std::size_t>(i)];
    Keys.push_back({i, ByHeight ? O.Height : O.MaxOccupiedSpan(), static_cast<float>(O.Priority)});
  }
  std::stable_sort(Keys.begin(), Keys.end(), [](const TKey& A, const TKey& B) {
    return A.Priority != B.Priority ? A.Priority > B.Priority : A.Key > B.Key;
  });
  std::vector<std::int32_t> Order;
  Order.reserve(Keys.size());
  for (const TKey& K : Keys) Order.push_back(K.Index);
  return Order;
}

std::vector<std::int32_t> TPackingTool::SortByHeight() const { return SortBy(true); }
std::vector<std::int32_t> TPackingTool::SortBySpan() const { return SortBy(false); }
