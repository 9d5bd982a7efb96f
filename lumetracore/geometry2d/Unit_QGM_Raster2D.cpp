#include "Unit_QGM_Raster2D.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "Unit_Assert.h"

namespace {

constexpr const char* kUnit = "Unit_QGM_Raster2D";

bool FitsInt32(float Value) {
  return Value >= -2147483648.0f && Value < 2147483648.0f;  // false for NaN
}

float FlooredChecked(float Value) {
  const float F = std::floor(Value);
  if (!std::isfinite(F)) throw ERaster2D("raster outbox is not finite");
  if (!FitsInt32(F)) throw ERaster2D("raster outbox lies outside the range of cell indices");
  return F;
}

// std::floor without a library call (the baseline x86-64 target has no
// rounding instruction); values of 2^52 and more are whole already.
inline double Floor(double V) {
  if (!(std::fabs(V) < 4503599627370496.0)) return std::floor(V);
  const double T = static_cast<double>(static_cast<std::int64_t>(V));
  return T > V ? T - 1.0 : T;
}

}  // namespace

// Cell helpers first, so that the loops below inline them.
inline bool TRaster2D::RingDone(std::int32_t Column, std::int32_t Row, bool InnerOnly) {
  if (Column < 0 || Column >= _width || Row < 0 || Row >= _height) return false;
  // Bit 1: the ring was marked with the outermost ring left free; bit 2:
  // marked in full. A full ring covers both; a free-edged one only its kind.
  std::uint8_t& Done =
      _ringDone[static_cast<std::size_t>(Column) + static_cast<std::size_t>(Row) * static_cast<std::size_t>(_width)];
  const std::uint8_t Mode = InnerOnly ? 1 : 2;
  if ((Done & 2) != 0 || (Done & Mode) != 0) return true;
  Done |= Mode;
  return false;
}

inline void TRaster2D::SetCell(std::int32_t Column, std::int32_t Row, bool InnerOnly) {
  if (Column < 0 || Column >= _width || Row < 0 || Row >= _height) return;
  if (InnerOnly && (Column == 0 || Column == _width - 1 || Row == 0 || Row == _height - 1)) return;
  _cells[static_cast<std::size_t>(Column) + static_cast<std::size_t>(Row) * static_cast<std::size_t>(_width)] = 1;
}

inline std::int32_t TRaster2D::CellIndex(double Value, int Axis) const {
  const double Index = Floor(Value) - (Axis == 0 ? _originX : _originY);
  const double Low = -static_cast<double>(_border) - 1.0;
  const double High = static_cast<double>((Axis == 0 ? _width : _height)) + _border;
  return static_cast<std::int32_t>(std::clamp(Index, Low, High));
}

TRaster2D::TRaster2D(TQGM_VirtualMesh* Mesh, const TMMatrix* Placement, float CellSize, const TOutbox& Outbox,
                     const TProgressEvent& Progress, std::int32_t Border, bool InnerOnly)
    : _border(std::max(Border, 0)), _cellSize(CellSize) {
  LUM_ASSERT(Mesh != nullptr, kUnit);
  TMMatrix Grid;
  double MaxEdge = 0;
  if (!Setup(Placement, CellSize, Outbox, Grid, MaxEdge)) return;
  RasteriseMesh(Mesh, Grid, Progress, MaxEdge, InnerOnly);
  std::vector<std::uint8_t>().swap(_ringDone);
}

TRaster2D::TRaster2D(const TFaceList& Faces, const TMMatrix* Placement, float CellSize, const TOutbox& Outbox,
                     std::int32_t Border, bool InnerOnly)
    : _border(std::max(Border, 0)), _cellSize(CellSize) {
  LUM_ASSERT(Faces.Points.size() % 3 == 0 && Faces.Corners.size() % 3 == 0, kUnit);
  TMMatrix Grid;
  double MaxEdge = 0;
  if (!Setup(Placement, CellSize, Outbox, Grid, MaxEdge)) return;
  // Each point placed once, with its cell (a face shorter than a cell marks
  // the cells from its corners' least to their largest cell indices); a
  // non-finite point fails with the first face using it.
  std::vector<TGridPoint> Placed(Faces.Points.size() / 3);
  std::vector<std::array<std::int32_t, 2>> Cell(Placed.size());
  for (std::size_t i = 0; i < Placed.size(); ++i) {
    float X = Faces.Points[3 * i], Y = Faces.Points[3 * i + 1], Z = Faces.Points[3 * i + 2];
    Grid.TransformPoint(X, Y, Z);
    Placed[i] = {X, Y};
    if (std::isfinite(X) && std::isfinite(Y)) Cell[i] = {CellIndex(X, 0), CellIndex(Y, 1)};
  }
  const auto Count = static_cast<std::int64_t>(Placed.size());
  std::int32_t LastColumn = INT32_MIN, LastRow = INT32_MIN;  // the last face marking a single cell
  for (std::size_t i = 0; i < Faces.Corners.size(); i += 3) {
    const std::int32_t Ia = Faces.Corners[i], Ib = Faces.Corners[i + 1], Ic = Faces.Corners[i + 2];
    LUM_ASSERT(Ia >= 0 && Ia < Count && Ib >= 0 && Ib < Count && Ic >= 0 && Ic < Count, kUnit);
    const auto a = static_cast<std::size_t>(Ia), b = static_cast<std::size_t>(Ib), c = static_cast<std::size_t>(Ic);
    const double Longest2 = CheckedGridFace(Placed[a], Placed[b], Placed[c], MaxEdge);
    if (Longest2 < 0.0) continue;  // not facing up
    if (Longest2 < 1.0) {
      const std::int32_t C0 = std::min({Cell[a][0], Cell[b][0], Cell[c][0]});
      const std::int32_t C1 = std::max({Cell[a][0], Cell[b][0], Cell[c][0]});
      const std::int32_t R0 = std::min({Cell[a][1], Cell[b][1], Cell[c][1]});
      const std::int32_t R1 = std::max({Cell[a][1], Cell[b][1], Cell[c][1]});
      // Neighbouring faces often lie in one cell: marked once is enough.
      if (C0 == C1 && R0 == R1) {
        if (C0 == LastColumn && R0 == LastRow) continue;
        LastColumn = C0;
        LastRow = R0;
      }
      MarkCells(C0, C1, R0, R1, InnerOnly);
      continue;
    }
    RasteriseTriangle(Placed[a], Placed[b], Placed[c], std::sqrt(Longest2), InnerOnly);
  }
  std::vector<std::uint8_t>().swap(_ringDone);
}

TRaster2D::TFaceList TRaster2D::FaceList(TQGM_VirtualMesh* Mesh) {
  LUM_ASSERT(Mesh != nullptr, kUnit);
  TFaceList L;
  const std::int32_t FaceCount = Mesh->GetFaceCount();
  const std::int32_t NodeCount = std::max(Mesh->GetNodeCount(), 0);
  L.Corners.reserve(static_cast<std::size_t>(std::max(FaceCount, 0)) * 3);
  // Point index of every node by its tag, -1 while unused; the nodes by index
  // tell a tag that is an index from one that is not.
  std::vector<std::int32_t> PointOf(static_cast<std::size_t>(NodeCount), -1);
  std::vector<const TQGM_Node*> Nodes(static_cast<std::size_t>(NodeCount));
  for (std::int32_t i = 0; i < NodeCount; ++i) Nodes[static_cast<std::size_t>(i)] = Mesh->GetNode(i);
  auto AddPoint = [&L](const TQGM_Node* N) {
    L.Points.insert(L.Points.end(), {N->x, N->y, N->z});
    return static_cast<std::int32_t>(L.Points.size() / 3 - 1);
  };
  for (std::int32_t i = 0; i < FaceCount; ++i) {
    const TQGM_Face* Face = Mesh->GetFace(i);
    if (!QGM_IsFaceValid(Face)) continue;
    for (TQGM_Node* N : QGM_GetFaceNodes(Face)) {
      const std::int32_t Tag = N->tag;
      if (Tag < 0 || Tag >= NodeCount || Nodes[static_cast<std::size_t>(Tag)] != N) {
        L.Corners.push_back(AddPoint(N));  // a tag that is no index: a point of its own
        continue;
      }
      std::int32_t& Point = PointOf[static_cast<std::size_t>(Tag)];
      if (Point < 0) Point = AddPoint(N);
      L.Corners.push_back(Point);
    }
  }
  return L;
}

bool TRaster2D::Setup(const TMMatrix* Placement, float CellSize, const TOutbox& Outbox, TMMatrix& Grid,
                      double& MaxEdge) {
  LUM_ASSERT(CellSize > 0.0f, kUnit);

  // Placed first, then divided by the cell size.
  const float Inverse = 1.0f / CellSize;
  Grid = TMMatrix::CreateScalingVector(TMVector(Inverse, Inverse, Inverse));
  if (Placement != nullptr) Grid.Multiply(*Placement);

  for (int c = 0; c < 2; ++c) {
    if (!std::isfinite(Outbox.Lower[c]) || !std::isfinite(Outbox.Upper[c]))
      throw ERaster2D("raster outbox is not finite");
  }
  // An empty box (minimum above maximum) gives an empty grid.
  if (Outbox.Lower[0] > Outbox.Upper[0] || Outbox.Lower[1] > Outbox.Upper[1]) return false;

  const float B = static_cast<float>(_border);
  const float MinX = FlooredChecked(Outbox.Lower[0] / CellSize - B);
  const float MinY = FlooredChecked(Outbox.Lower[1] / CellSize - B);
  const float MaxX = FlooredChecked(B + Outbox.Upper[0] / CellSize);
  const float MaxY = FlooredChecked(B + Outbox.Upper[1] / CellSize);
  _originX = std::max(static_cast<std::int32_t>(MinX), 0);
  _originY = std::max(static_cast<std::int32_t>(MinY), 0);
  // A box wholly at negative coordinates leaves nothing of the grid.
  const std::int64_t W = std::max<std::int64_t>(static_cast<std::int64_t>(MaxX) - _originX + 1, 0);
  const std::int64_t H = std::max<std::int64_t>(static_cast<std::int64_t>(MaxY) - _originY + 1, 0);
  if (W > 0 && H > 0 && W * H > std::numeric_limits<std::int32_t>::max()) {
    throw ERaster2D("raster of " + std::to_string(W) + " x " + std::to_string(H) + " cells is too large");
  }
  if (W == 0 || H == 0) return false;
  _width = static_cast<std::int32_t>(W);
  _height = static_cast<std::int32_t>(H);
  _cells.assign(static_cast<std::size_t>(W * H), 0);
  if (_border >= 1) _ringDone.assign(_cells.size(), 0);

  // No face of a mesh inside the outbox is longer than the box's x plus y
  // extent; the slack covers the rounding of the two transforms.
  const double Extent = (static_cast<double>(Outbox.Upper[0]) - Outbox.Lower[0] +
                         (static_cast<double>(Outbox.Upper[1]) - Outbox.Lower[1])) /
                        CellSize;
  MaxEdge = Extent * 1.01 + 4.0;
  return true;
}

void TRaster2D::RasteriseMesh(TQGM_VirtualMesh* Mesh, const TMMatrix& Grid, const TProgressEvent& Progress,
                              double MaxEdge, bool InnerOnly) {
  const std::int32_t Count = Mesh->GetFaceCount();
  std::int64_t Reported = 0;
  for (std::int32_t i = 0; i < Count; ++i) {
    const TQGM_Face* Face = Mesh->GetFace(i);
    if (QGM_IsFaceValid(Face)) {
      TGridPoint P[3];
      const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(Face);
      for (int k = 0; k < 3; ++k) {
        float X = Nodes[k]->x, Y = Nodes[k]->y, Z = Nodes[k]->z;
        Grid.TransformPoint(X, Y, Z);
        P[k] = {X, Y};
      }
      RasteriseGridFace(P[0], P[1], P[2], MaxEdge, InnerOnly);
    }
    if (Progress && i % 10 == 0) {
      const std::int64_t Percent = static_cast<std::int64_t>(i) * 100 / Count;
      if (Percent != Reported) {
        Reported = Percent;
        Progress(static_cast<std::int32_t>(Percent), std::string());
      }
    }
  }
}

inline double TRaster2D::CheckedGridFace(const TGridPoint& A, const TGridPoint& B, const TGridPoint& C,
                                         double MaxEdge) {
  for (const TGridPoint* P : {&A, &B, &C})
    if (!std::isfinite(P->x) || !std::isfinite(P->y)) throw ERaster2D("mesh node with a non-finite coordinate");
  const double D = (C.y - A.y) * (B.x - A.x) - (B.y - A.y) * (C.x - A.x);
  if (!(D > 0.0)) return -1.0;
  // Squared lengths: the root is only needed for faces longer than a cell.
  auto Length2 = [](const TGridPoint& U, const TGridPoint& V) {
    return (V.x - U.x) * (V.x - U.x) + (V.y - U.y) * (V.y - U.y);
  };
  const double Longest2 = std::max({Length2(A, B), Length2(B, C), Length2(C, A)});
  if (!(Longest2 <= MaxEdge * MaxEdge)) throw ERaster2D("mesh face lies outside the raster outbox");
  return Longest2;
}

void TRaster2D::RasteriseGridFace(const TGridPoint& A, const TGridPoint& B, const TGridPoint& C, double MaxEdge,
                                  bool InnerOnly) {
  const double Longest2 = CheckedGridFace(A, B, C, MaxEdge);
  if (Longest2 < 0.0) return;
  RasteriseTriangle(A, B, C, Longest2 < 1.0 ? 0.0 : std::sqrt(Longest2), InnerOnly);
}

void TRaster2D::RasteriseTriangle(const TGridPoint& A, const TGridPoint& B, const TGridPoint& C, double Longest,
                                  bool InnerOnly) {
  if (Longest < 1.0) {
    MarkCornerRectangle(A, B, C, InnerOnly);
    return;
  }
  // The upright pieces of an S x S subdivision; each is shorter than a cell.
  const auto N = static_cast<std::int64_t>(Longest);
  const double S = static_cast<double>(N + 1);
  const TGridPoint U{(B.x - A.x) / S, (B.y - A.y) / S};
  const TGridPoint V{(C.x - A.x) / S, (C.y - A.y) / S};
  for (std::int64_t i = 0; i <= N; ++i) {
    for (std::int64_t j = 0; i + j <= N; ++j) {
      const double Fi = static_cast<double>(i), Fj = static_cast<double>(j);
      const double Px = A.x + U.x * Fi + V.x * Fj, Py = A.y + U.y * Fi + V.y * Fj;
      const double Bx = Px + U.x, By = Py + U.y, Cx = Px + V.x, Cy = Py + V.y;
      MarkCells(CellIndex(std::min({Px, Bx, Cx}), 0), CellIndex(std::max({Px, Bx, Cx}), 0),
                CellIndex(std::min({Py, By, Cy}), 1), CellIndex(std::max({Py, By, Cy}), 1), true);
    }
  }
}

inline void TRaster2D::MarkCornerRectangle(const TGridPoint& A, const TGridPoint& B, const TGridPoint& C, bool InnerOnly) {
  const std::int32_t C0 = CellIndex(std::min({A.x, B.x, C.x}), 0);
  const std::int32_t C1 = CellIndex(std::max({A.x, B.x, C.x}), 0);
  const std::int32_t R0 = CellIndex(std::min({A.y, B.y, C.y}), 1);
  const std::int32_t R1 = CellIndex(std::max({A.y, B.y, C.y}), 1);
  MarkCells(C0, C1, R0, R1, InnerOnly);
}

inline void TRaster2D::MarkCells(std::int32_t C0, std::int32_t C1, std::int32_t R0, std::int32_t R1, bool InnerOnly) {
  const std::int32_t D = _border;
  if (D < 1) {
    // No rings: the rectangle clipped to the cells that may be set.
    const std::int32_t Edge = InnerOnly ? 1 : 0;
    const std::int32_t c0 = std::max(C0, Edge), c1 = std::min(C1, _width - 1 - Edge);
    for (std::int32_t r = std::max(R0, Edge); r <= std::min(R1, _height - 1 - Edge); ++r)
      for (std::int32_t c = c0; c <= c1; ++c)
        _cells[static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * static_cast<std::size_t>(_width)] = 1;
    return;
  }
  for (std::int32_t r = R0; r <= R1; ++r) {
    for (std::int32_t c = C0; c <= C1; ++c) {
      SetCell(c, r, InnerOnly);
      if (D < 1 || RingDone(c, r, InnerOnly)) continue;
      for (std::int32_t k = -D; k <= D; ++k) {
        SetCell(c + k, r + D, InnerOnly);
        SetCell(c + k, r - D, InnerOnly);
        SetCell(c + D, r + k, InnerOnly);
        SetCell(c - D, r + k, InnerOnly);
      }
    }
  }
}

