// TRaster2D: the footprint of a placed mesh seen from above, as a grid of
// square cells (0 free, 1 occupied), filled completely by the constructor
// and read-only afterwards. The packing reads it cell by cell or row by row.
//
// Grid: cell (c, r) covers [(OriginX + c) s, (OriginX + c + 1) s) x
// [(OriginY + r) s, (OriginY + r + 1) s) for the cell size s, in world units
// after the placement. The origin is the floored minimum of the outbox less
// the border, raised to 0 (parts of the mesh at negative cell indices are not
// represented); the grid reaches the floored maximum plus the border. An
// outbox wholly at negative x or y gives an empty grid (width or height 0).
//
// Marking: only faces whose corners run counter-clockwise seen from +z (up
// facing) are drawn; their union covers the footprint of a closed mesh. A
// face shorter than a cell marks the rectangle of its corner cells; a longer
// one is cut into the s(s+1)/2 upright pieces of an s x s subdivision (s =
// longest edge in cells, truncated, + 1) drawn the same way with the
// outermost ring of the grid left free. A border d >= 1 makes every marked
// cell also mark the square ring at Chebyshev distance d. InnerOnly leaves
// the outermost ring free for every face. Cells outside the grid are skipped.
//
// Arguments: Mesh is read (deleted faces skipped), never kept; Placement may
// be null (identity); CellSize > 0 in world units; Outbox is the box of the
// placed mesh in world units; Progress may be empty and receives the share of
// faces done in percent (empty text) every 10 faces when it changes.
// Errors: a null mesh or a cell size <= 0 are assertion failures naming this
// module. A non-finite outbox, a grid whose origin, size or cell count does
// not fit 32-bit integers, and an up-facing face with a non-finite corner or
// one far longer than the outbox allows raise ERaster2D.
// Cost: proportional to faces plus the face areas in cells, times 8d + 4
// with a border d (a ring is marked once per cell and mode); memory 4 bytes
// per cell, one more while filling with a border. From a face list, each
// shared node is placed once instead of once per face.
// Threads: construction reads the mesh on the calling thread; a finished
// raster may be read from several threads.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_Exceptions.h"
#include "Unit_Matrix.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh.h"

class ERaster2D : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

class TRaster2D {
 public:
  TRaster2D(TQGM_VirtualMesh* Mesh, const TMMatrix* Placement, float CellSize, const TOutbox& Outbox,
            const TProgressEvent& Progress, std::int32_t Border, bool InnerOnly);
  // The faces of a mesh copied out once, for a caller rasterising one mesh
  // under several placements: x, y, z of every node a valid face uses
  // (Points, in order of first use) and three point indices per valid face
  // in face order (Corners). Nodes shared by faces are shared here when the
  // nodes' tags hold their indices; else every face gets its own points.
  struct TFaceList {
    std::vector<float> Points;
    std::vector<std::int32_t> Corners;
  };
  static TFaceList FaceList(TQGM_VirtualMesh* Mesh);
  // The same raster as from the mesh, from its face list: every point is
  // placed once, then the faces are drawn in order. No progress is reported.
  // Corner indices outside Points are assertion failures.
  TRaster2D(const TFaceList& Faces, const TMMatrix* Placement, float CellSize, const TOutbox& Outbox,
            std::int32_t Border, bool InnerOnly);

  // 0 for any position outside the grid.
  std::int32_t GetValue(std::int32_t Column, std::int32_t Row) const {
    if (Column < 0 || Column >= _width || Row < 0 || Row >= _height) return 0;
    return _cells[static_cast<std::size_t>(Column) + static_cast<std::size_t>(Row) * static_cast<std::size_t>(_width)];
  }

  std::int32_t Width() const { return _width; }
  std::int32_t Height() const { return _height; }
  std::int32_t OriginX() const { return _originX; }
  std::int32_t OriginY() const { return _originY; }
  std::int32_t CellCount() const { return _width * _height; }
  float CellSize() const { return _cellSize; }
  // Row-major cells (index = column + row x width); null for an empty grid.
  const std::int32_t* Cells() const { return _cells.empty() ? nullptr : _cells.data(); }

 private:
  struct TGridPoint {
    double x, y;
  };

  // Sets up the grid; false when it is empty (nothing to draw). Grid takes
  // mesh coordinates to grid coordinates, MaxEdge is the longest face allowed.
  bool Setup(const TMMatrix* Placement, float CellSize, const TOutbox& Outbox, TMMatrix& Grid, double& MaxEdge);
  void RasteriseMesh(TQGM_VirtualMesh* Mesh, const TMMatrix& Grid, const TProgressEvent& Progress, double MaxEdge,
                     bool InnerOnly);
  // The squared longest edge of a face placed in grid coordinates, -1 when
  // it does not face up; raises ERaster2D for a non-finite corner or an edge
  // longer than MaxEdge.
  double CheckedGridFace(const TGridPoint& A, const TGridPoint& B, const TGridPoint& C, double MaxEdge);
  // One face from its three corners placed in grid coordinates (as floats).
  void RasteriseGridFace(const TGridPoint& A, const TGridPoint& B, const TGridPoint& C, double MaxEdge,
                         bool InnerOnly);
  void RasteriseTriangle(const TGridPoint& A, const TGridPoint& B, const TGridPoint& C, double Longest, bool InnerOnly);
  void MarkCornerRectangle(const TGridPoint& A, const TGridPoint& B, const TGridPoint& C, bool InnerOnly);
  // The cells from column C0 to C1 and row R0 to R1 (grid indices), rings included.
  void MarkCells(std::int32_t C0, std::int32_t C1, std::int32_t R0, std::int32_t R1, bool InnerOnly);
  void SetCell(std::int32_t Column, std::int32_t Row, bool InnerOnly);
  // True when the ring around this grid cell was already marked in the same
  // or a fuller mode (every mark of a raster uses one border); else records
  // it as marked now.
  bool RingDone(std::int32_t Column, std::int32_t Row, bool InnerOnly);
  // Column (Axis 0) or row (Axis 1) of a grid coordinate, clamped to the
  // stretch from which a cell or its ring can still reach the grid.
  std::int32_t CellIndex(double Value, int Axis) const;

  std::vector<std::int32_t> _cells;
  std::vector<std::uint8_t> _ringDone;  // while filling with a border only
  std::int32_t _width = 0;
  std::int32_t _height = 0;
  std::int32_t _originX = 0;
  std::int32_t _originY = 0;
  std::int32_t _border = 0;
  float _cellSize = 0.0f;
};
