#include "Unit_QGM_Raster2D.h"

#include <algorithm>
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

}  // namespace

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

TRaster2D::TRaster2D(const std::vector<float>& Corners, const TMMatrix* Placement, float CellSize,
                     const TOutbox& Outbox, std::int32_t Border, bool InnerOnly)
    : _border(std::max(Border, 0)), _cellSize(CellSize) {
  LUM_ASSERT(Corners.size() % 9 == 0, kUnit);
  TMMatrix Grid;
  double MaxEdge = 0;
  if (!Setup(Placement, CellSize, Outbox, Grid, MaxEdge)) return;
  float Face[9];
  for (std::size_t i = 0; i < Corners.size(); i += 9) {
    std::copy_n(Corners.begin() + static_cast<std::ptrdiff_t>(i), 9, Face);
    RasteriseFace(Face, Grid, MaxEdge, InnerOnly);
  }
  std::vector<std::uint8_t>().swap(_ringDone);
}

std::vector<float> TRaster2D::FaceCorners(TQGM_VirtualMesh* Mesh) {
  LUM_ASSERT(Mesh != nullptr, kUnit);
  std::vector<float> Corners;
  const std::int32_t Count = Mesh->GetFaceCount();
  Corners.reserve(static_cast<std::size_t>(std::max(Count, 0)) * 9);
  for (std::int32_t i = 0; i < Count; ++i) {
    const TQGM_Face* Face = Mesh->GetFace(i);
    if (!QGM_IsFaceValid(Face)) continue;
    for (const TQGM_Node* N : QGM_GetFaceNodes(Face)) Corners.insert(Corners.end(), {N->x, N->y, N->z});
  }
  return Corners;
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
      float Corners[9];
      const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(Face);
      for (int k = 0; k < 3; ++k) {
        Corners[3 * k] = Nodes[k]->x;
        Corners[3 * k + 1] = Nodes[k]->y;
        Corners[3 * k + 2] = Nodes[k]->z;
      }
      RasteriseFace(Corners, Grid, MaxEdge, InnerOnly);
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

void TRaster2D::RasteriseFace(const float (&Corners)[9], const TMMatrix& Grid, double MaxEdge, bool InnerOnly) {
  TGridPoint P[3];
  for (int k = 0; k < 3; ++k) {
    float X = Corners[3 * k], Y = Corners[3 * k + 1], Z = Corners[3 * k + 2];
    Grid.TransformPoint(X, Y, Z);
    if (!std::isfinite(X) || !std::isfinite(Y)) throw ERaster2D("mesh node with a non-finite coordinate");
    P[k] = {X, Y};
  }
  const TGridPoint &A = P[0], &B = P[1], &C = P[2];
  const double D = (C.y - A.y) * (B.x - A.x) - (B.y - A.y) * (C.x - A.x);
  if (!(D > 0.0)) return;
  // Squared lengths: the root is only needed for faces longer than a cell.
  auto Length2 = [](const TGridPoint& U, const TGridPoint& V) {
    return (V.x - U.x) * (V.x - U.x) + (V.y - U.y) * (V.y - U.y);
  };
  const double Longest2 = std::max({Length2(A, B), Length2(B, C), Length2(C, A)});
  if (!(Longest2 <= MaxEdge * MaxEdge)) throw ERaster2D("mesh face lies outside the raster outbox");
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
      const TGridPoint P{A.x + U.x * Fi + V.x * Fj, A.y + U.y * Fi + V.y * Fj};
      MarkCornerRectangle(P, {P.x + U.x, P.y + U.y}, {P.x + V.x, P.y + V.y}, true);
    }
  }
}

void TRaster2D::MarkCornerRectangle(const TGridPoint& A, const TGridPoint& B, const TGridPoint& C, bool InnerOnly) {
  const std::int32_t C0 = CellIndex(std::min({A.x, B.x, C.x}), 0);
  const std::int32_t C1 = CellIndex(std::max({A.x, B.x, C.x}), 0);
  const std::int32_t R0 = CellIndex(std::min({A.y, B.y, C.y}), 1);
  const std::int32_t R1 = CellIndex(std::max({A.y, B.y, C.y}), 1);
  const std::int32_t D = _border;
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

bool TRaster2D::RingDone(std::int32_t Column, std::int32_t Row, bool InnerOnly) {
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

void TRaster2D::SetCell(std::int32_t Column, std::int32_t Row, bool InnerOnly) {
  if (Column < 0 || Column >= _width || Row < 0 || Row >= _height) return;
  if (InnerOnly && (Column == 0 || Column == _width - 1 || Row == 0 || Row == _height - 1)) return;
  _cells[static_cast<std::size_t>(Column) + static_cast<std::size_t>(Row) * static_cast<std::size_t>(_width)] = 1;
}

std::int32_t TRaster2D::CellIndex(double Value, int Axis) const {
  const double Index = std::floor(Value) - (Axis == 0 ? _originX : _originY);
  const double Low = -static_cast<double>(_border) - 1.0;
  const double High = static_cast<double>((Axis == 0 ? _width : _height)) + _border;
  return static_cast<std::int32_t>(std::clamp(Index, Low, High));
}
