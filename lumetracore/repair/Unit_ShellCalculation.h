// TShellCalculation: offset shells and hollowing of a closed triangle mesh.
// Modes: 0 hollow (the inner offset surface inverted; the caller appends the
// input), 1 inner offset, 2 outer offset, 3 hollowing shell (the inner offset
// surface inverted). Thickness t (model units) must be above 0 (assertion).
//
// PrepareRawOffset splits the mesh's non-manifold nodes (Mesh is changed in
// place) and takes a copy of its triangles; a mesh that is not closed after
// the split raises "could not fix raw offset". Calculate samples, on a grid of
// cell size Accuracy grown by t and two cells around the mesh, the winding
// (positive rule: positively wound space is solid) and the distance to the
// surface, and extracts the offset surface (distance t outside the solid for
// the outer offset, t inside it for the inner one) by marching tetrahedra
// (six per cell, split along the main diagonal, so neighbouring cells agree).
// The result is closed and its normals point from solid to empty space;
// modes 0 and 3 invert it. Calculate consumes the prepared data: a second
// call without PrepareRawOffset raises.
// The grid spacing is Accuracy; the distance samples already place the
// surface within a cell, so Subsampling (1..127) is only checked.
// Errors (EGeneralException): a non-finite or non-positive Accuracy, more
// than 2^26 samples per layer or 2^31 in all, an out-of-range Subsampling.
// A cancel answer (polled once per layer) raises ECalculationTerminated; no
// mesh is handed out.
// Cost: per layer, the winding of each row from the triangles crossing it;
// the distance of each sample within t + one cell of a triangle's box.
// Threads: one call at a time per object; separate objects are independent.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_Progress.h"

class TQGM_BasicMesh;

class TShellCalculation {
 public:
  TShellCalculation(float Thickness, std::uint8_t Mode, bool UseExplicitRasterSettings);
  ~TShellCalculation();

  void PrepareRawOffset(TQGM_BasicMesh* Mesh, const TMMatrix* Matrix, TProgressHandler* ProgressHandler,
                        const TCancelQuery& CancelQuery);
  std::unique_ptr<TQGM_BasicMesh> Calculate(float Accuracy, bool Smooth, std::int32_t Subsampling,
                                            TProgressHandler* ProgressHandler, const TCancelQuery& CancelQuery);

  float Thickness() const { return _thickness; }
  std::uint8_t Mode() const { return _mode; }
  bool Inner() const { return _mode != 2; }

 private:
  struct TTriangle {
    double p[3][3];
  };
  float _thickness;
  std::uint8_t _mode;
  bool _useExplicitRasterSettings;
  float _explicitResolution = 0.1f;
  float _baseResolution = 1.0f;
  bool _prepared = false;
  std::vector<TTriangle> _triangles;
};
