// TMarchingCube: extracts a triangle surface from a TMQRaster with the
// classic marching-cubes method. A raster value stands at its grid point
// (X, Y, Layer); a corner counts as below when its value is at most the iso
// level (default 0.5). Each crossing edge gets a vertex by linear
// interpolation, kept at least 1/64 of the edge (or SetLeastStep) from either corner (a
// corner at the iso level would otherwise join the vertices of all its
// edges into one node shared by separate fans), each cube the triangles of its corner configuration (up
// to five; faces with two diagonal below corners keep those corners apart,
// decided per face so neighbouring cubes agree). Triangles face from the
// high-valued (covered) side toward the low side. The surface is in raster
// cell units times CellSize with the raster origin at 0: the caller places
// it.
//
// Calculate walks every window of the raster (First, then Next until false),
// reports the raster's progress percent whenever it changes and asks
// CancelQuery after each window: a true answer leaves at once with no mesh
// (GetMesh answers null). Each call starts a fresh mesh. The triangles go
// through a TMeshBuilder (corners merged after rounding to 0.0001, collapsed
// triangles dropped); with CloseHoles the mesh's holes are then closed by
// TQGM_BatchRepair. A raster with no crossing gives an empty mesh, not null.
// Arguments: Raster required, not owned; CellSize > 0 (assertions).
// Ownership: the caller takes the mesh (TakeMesh); GetMesh only looks at it.
// Cost: one pass over the raster's cells; memory four columns of floats.
// Thread safety: one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "Unit_MarchingCubeRaster.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_Basic.h"

class TMeshBuilder;

class TMarchingCube : public TObject {
 public:
  using TProgressCallback = std::function<void(std::int32_t Percent, const char* Text)>;

  TMarchingCube(TMQRaster* Raster, float CellSize);
  ~TMarchingCube() override;

  void SetIsoLevel(float Value) { IsoLevel = Value; }
  // The least distance of a vertex from either corner of its edge, as a
  // fraction of the edge (default 1/64; at most 1/4 is taken).
  void SetLeastStep(float Value) { LeastStep = std::clamp(Value, 1.0f / 64.0f, 0.25f); }
  float GetIsoLevel() const { return IsoLevel; }
  void Calculate(const TProgressCallback& ProgressCallback, const TCancelQuery& CancelQuery, bool CloseHoles);
  TQGM_BasicMesh* GetMesh() const { return Mesh.get(); }
  std::unique_ptr<TQGM_BasicMesh> TakeMesh() { return std::move(Mesh); }

  // (IsoLevel - A) / (B - A); 0.5 when B - A is 0.
  virtual float Interpolate(float A, float B) const;
  virtual bool IsBelowIsoLevel(float Value) const { return Value <= IsoLevel; }

  // The configuration table: for each of the 256 corner masks (bit k set:
  // corner k below), triangles as edge numbers, ended by -1.
  static const std::int8_t* TriangleRow(std::int32_t Index);
  static std::uint16_t EdgeMask(std::int32_t Index);

 private:
  void ProcessCube(std::int32_t X, std::int32_t Y, std::int32_t Layer, const float (&Values)[8]);

  std::unique_ptr<TMeshBuilder> MeshBuilder;
  std::unique_ptr<TQGM_BasicMesh> Mesh;
  TMQRaster* Raster;
  float CellSize;
  float IsoLevel = 0.5f;
  float LeastStep = 1.0f / 64.0f;
};
