// TOGLstate: camera, projection, viewport and lights of one view.
// FitToBox places the camera so that a box fills the view (orthographic or
// perspective); SetViewport copies an engine's viewport rectangle.
// Change flags: 1 viewport, 2 camera, 4 projection (never cleared here).
// Thread safety: none; a state belongs to its creator.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Unit_Exceptions.h"
#include "Unit_GeometryFunctions.h"
#include "Unit_Matrix.h"
#include "Unit_OGLrenderEngine.h"

class EOGLstate : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

struct TOGLlight {
  std::array<double, 4> Position{};
  std::array<double, 16> Matrix{};
  std::array<float, 3> Colour1{};
  std::array<float, 3> Colour2{};
  std::array<float, 3> Colour3{};
  float Factor = 0.0f;
};

// (-1.75, 1, 1.5, 0), identity, (0.5,0.5,0.5), (0.6,0.6,0.6), (0.5,0.5,0.5), 0.05.
const TOGLlight& OGLDefaultLight();
std::array<double, 16> OGLIdentityMatrix();

class TOGLstate : public TObject {
 public:
  enum : std::int32_t { ChangedViewport = 1, ChangedCamera = 2, ChangedProjection = 4 };
  enum : std::uint8_t { Orthographic = 0, Perspective = 1 };

  TOGLstate();
  ~TOGLstate() override;
  TOGLstate(const TOGLstate&) = delete;
  TOGLstate& operator=(const TOGLstate&) = delete;

  // 0 <= Count <= 7 (asserted); added lights are copies of the default light.
  void SetLightCount(std::int32_t Count);
  void SetCamera(const TVector3d& Eye, const TVector3d& Centre, const TVector3d& Up);
  // Fits the camera to Box seen along Direction, with a relative Margin.
  // A direction of length 1e-4 or less keeps the previous camera (reported
  // through the return value false); a perspective field of view outside
  // (0, pi) raises EOGLstate.
  bool FitToBox(const TVector3d& Direction, const TVector3d& Up, const TOutbox& Box, double Margin);
  // Copies Source's viewport; a null source changes nothing.
  void SetViewport(const TOGLrenderEngine* Source);

  std::int32_t ChangeFlags = 0;
  TVector3d Eye{}, Centre{}, Up{};
  TVector3d SceneCentre{};
  std::array<double, 16> ViewMatrix = OGLIdentityMatrix();
  std::array<double, 16> ProjectionMatrix = OGLIdentityMatrix();
  TVector3d Extra1{}, Extra2{}, Extra3{};
  bool ExtraFlag = false;
  double SceneRadius = 0.0;
  std::vector<TOGLlight> Lights;
  std::string BackgroundTexture;
  std::int32_t ExtraInt = 0;
  std::uint8_t ProjectionKind = Orthographic;
  std::array<double, 6> OrthoBounds{};  // left, right, bottom, top, near, far
  double FieldOfView = 0.0;             // radians
  double PerspectiveNear = 0.0;
  double PerspectiveFar = 0.0;
  double ExtraScale = 1.0;
  std::array<std::int32_t, 4> Viewport{};  // x, y, width, height
};
