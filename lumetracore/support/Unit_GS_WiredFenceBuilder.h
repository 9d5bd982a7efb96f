// Fence builders: draw one panel of a structure support into a TMeshBuilder.
// Patterns are drawn in the unit square of one pattern cell, (u, v) in
// [0, 1]^2 with u along the wall and v up its height, mapped bilinearly onto
// four 3D corners and clipped to a window (the part of the cell the panel
// covers, tolerance 0.0003). The base class draws the connection bands
// (solid, trapeze, triangle, breaking point teeth, Count per period), solid
// fills and clipped triangles; the subclasses draw the openings of the five
// structure types: 0 wired (diamond lattice), 1 round (elliptic hole),
// 2 sinus wave, 4 diamond openings (TLumetraFenceBuilder), any other code
// thin line (solid). Every triangle gets the current Tag (1 body, 3 lower
// band, 4 upper band).
// Errors: an empty window and a NaN or infinite corner fail assertions
// naming Unit_GS_WiredFenceBuilder. Degenerate pieces are dropped.
// Threads: one thread at a time per fence builder.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_GeometryFunctions.h"
#include "Unit_Object.h"
#include "Unit_Support_StructureBuilder.h"

class TMeshBuilder;

enum : std::uint8_t { FENCE_LEFT = 1, FENCE_RIGHT = 2, FENCE_TOP = 4, FENCE_BOTTOM = 8 };

class TFenceBuilder : public TObject {
 public:
  explicit TFenceBuilder(TMeshBuilder* MeshBuilder);

  virtual void DrawTopConnection();
  virtual void DrawPattern() {}
  virtual void DrawBottomConnection();
  virtual void AddTriangle(double u0, double v0, double u1, double v1, double u2, double v2);
  virtual void AddQuad(double u0, double v0, double u1, double v1, double u2, double v2, double u3, double v3);
  virtual void FillSolid() { AddQuad(0, 0, 1, 0, 1, 1, 0, 1); }

  void SetWindow(float NewU0, float NewU1, float NewV0, float NewV1);
  void SetVerticalWindow(float NewV0, float NewV1);
  void ResetWindow();
  void SetCorners(const TVector3f& C00, const TVector3f& C10, const TVector3f& C01, const TVector3f& C11);
  // Corners such that the window's corners map onto B0, B1 (v = V0) and T0,
  // T1 (v = V1).
  void FitCorners(const TVector3f& B0, const TVector3f& B1, const TVector3f& T0, const TVector3f& T1, bool Refine);
  TVector3f MapPoint(double u, double v) const;

  TConnectionParameters Connection;
  double RelIntervalWidth = 0;
  double RelIntervalHeight = 0;
  std::uint8_t Flags = 0;
  TMeshBuilder* MeshBuilder;
  float U0 = 0, V0 = 0, U1 = 1, V1 = 1;
  TVector3f Corner00{}, Corner10{}, Corner01{}, Corner11{};
  std::uint8_t Tag = STRUCTURE_TAG_BODY;
  // The tag of every triangle emitted, in mesh-builder face order.
  std::vector<std::uint8_t> Tags;

 private:
  struct TUV {
    double u, v;
  };
  void ClipTriangle(const TUV& a, const TUV& b, const TUV& c, int Axis);
  void EmitTriangle(const TUV& a, const TUV& b, const TUV& c);
};

class TWiredFenceBuilder : public TFenceBuilder {
 public:
  using TFenceBuilder::TFenceBuilder;
  void DrawPattern() override;
};

class TRoundFenceBuilder : public TFenceBuilder {
 public:
  using TFenceBuilder::TFenceBuilder;
  void DrawPattern() override;
};

class TSinusWaveFenceBuilder : public TFenceBuilder {
 public:
  using TFenceBuilder::TFenceBuilder;
  void DrawPattern() override;
};

class TThinLineFenceBuilder : public TFenceBuilder {
 public:
  using TFenceBuilder::TFenceBuilder;
  void DrawPattern() override { FillSolid(); }
};

class TLumetraFenceBuilder : public TFenceBuilder {
 public:
  using TFenceBuilder::TFenceBuilder;
  void DrawPattern() override;
};

// The fence builder of Builder.StructureType with the builder's down
// connection and interval shares.
std::unique_ptr<TFenceBuilder> CreateFenceBuilder(const TStructureBuilder& Builder, TMeshBuilder* MeshBuilder);
