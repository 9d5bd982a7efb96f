// TShellCalculation: offset shells and hollowing of a closed triangle mesh.
// Modes: 0 hollow (the inner offset surface inverted; the caller appends the
// input), 1 inner offset, 2 outer offset, 3 hollowing shell (the inner offset
// surface inverted). Thickness t (model units) must be above 0 (assertion).
//
// PrepareRawOffset splits the mesh's non-manifold nodes (Mesh is changed in
// place), builds the raw offset surface with TAdvancedOuterOffset (patch
// angle 5 degrees, crease steps of 10 degrees, inward for modes 0, 1 and 3),
// repairs it (degenerate faces, unused edges, orientation, trivial and then
// all holes) and slices it into a USF file at the raster resolution 0.25;
// a model of box diagonal plus four thicknesses below 100 is worked on
// enlarged by a power of two (see Enlargement), so that these lengths follow
// the model's size;
// the offset's corner spheres become a sphere slice file. A raw surface
// still open after the repair raises "could not fix raw offset".
// Calculate files both slice files in the module-wide slice store, groups
// them ("raw offset", "spheres"), rasterises their union with Subsampling^3
// sub-samples per cell of size Accuracy (TMQRaster_SliceFile: positively
// wound space only), extracts the half-coverage surface with TMarchingCube
// (holes closed), smooths it once when asked, moves it to the raster origin
// and inverts it for modes 0 and 3. The result's normals point from solid to
// empty space before that inversion. Calculate consumes both slice files: a
// second call without PrepareRawOffset raises EGeneralException.
// Both calls work around a local origin at the low corner of the placed
// mesh; Calculate moves its result back to the mesh's place, its marching
// cubes keeping every vertex over half a float spacing of that place from
// the ends of its cell edge (so that rounding there does not put vertices
// onto one another where the raster's corners lie on that float grid).
// Errors (EGeneralException): a mesh so far from the origin that the float
// spacing there exceeds half the cell size or the thickness ("the mesh lies
// too far from the origin for this cell size"); the raster's checks (a non-finite or
// non-positive Accuracy, a Subsampling outside 1..127, more than 2^26 cells
// per layer), raised before the raster is allocated. A cancel answer, in
// either call, raises ECalculationTerminated; no mesh is handed out and no
// slice file is kept.
// Cost: the raw offset is linear in the mesh; Calculate slices
// Subsampling layers per raster layer and scans Subsampling rows per cell row.
// Threads: one call at a time per object; the slice store guards itself.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_GeometryFunctions.h"
#include "Unit_Matrix.h"
#include "Unit_Progress.h"

class TQGM_BasicMesh;
class TQGS_SliceFile;
class TSphereCollectionSliceFile;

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
  // The power of two by which PrepareRawOffset enlarged a model whose box
  // diagonal plus four thicknesses is below 100 (1 for larger work); the
  // fixed lengths of the pipeline (raster resolution 0.25, slicer and
  // mesh-builder grids) act on the enlarged model, so they shrink by this
  // factor in model units.
  float Enlargement() const { return _enlargement; }
  static constexpr double kReferenceSize = 100.0;
  bool IsPrepared() const { return _rawOffsetSliceFile != nullptr && _spheresSliceFile != nullptr; }
  // With UseExplicitRasterSettings: the raster resolution and the crease
  // step angle (the patch angle is half of it; it must be above 0).
  void SetExplicitSettings(float Resolution, float CreaseAngle) {
    _explicitResolution = Resolution;
    _explicitCreaseAngle = CreaseAngle;
  }

 private:
  float _thickness;
  std::uint8_t _mode;
  bool _useExplicitRasterSettings;
  float _explicitResolution = 0.1f;
  float _explicitCreaseAngle = 0.0f;
  float _baseResolution = 1.0f;
  TVector3f _origin{0.0f, 0.0f, 0.0f};  // the local origin of the raw offset
  float _extent = 0.0f;                 // the placed mesh's largest box side
  float _enlargement = 1.0f;            // a power of two, see Enlargement
  std::unique_ptr<TQGS_SliceFile> _rawOffsetSliceFile;
  std::unique_ptr<TSphereCollectionSliceFile> _spheresSliceFile;
};
