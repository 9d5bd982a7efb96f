/*
 * Derives camera placement and clipping ranges from a box, and records in ChangeFlags what was
 * touched. FitToBox reduces the box to an enclosing sphere, places the eye through SetCamera and
 * writes the bounds of the active projection. It reads ProjectionKind and, for perspective,
 * FieldOfView, so both must be set before the call.
 */
#include "Unit_OGLstate.h"

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_OGLtextureManager.h"

namespace {
constexpr const char* kModule = "Unit_OGLstate";
constexpr double kMinExtent = 0.01;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

std::array<double, 16> OGLIdentityMatrix() {
  std::array<double, 16> m{};
  m[0] = m[5] = m[10] = m[15] = 1.0;
  return m;
}

const TOGLlight& OGLDefaultLight() {
  static const TOGLlight light = [] {
    TOGLlight l;
    l.Position = {-1.75, 1.0, 1.5, 0.0};
    l.Matrix = OGLIdentityMatrix();
    l.Colour1 = {0.5f, 0.5f, 0.5f};
    l.Colour2 = {0.6f, 0.6f, 0.6f};
    l.Colour3 = {0.5f, 0.5f, 0.5f};
    l.Factor = 0.05f;
    return l;
  }();
  return light;
}

TOGLstate::TOGLstate() { SetLightCount(1); }

TOGLstate::~TOGLstate() { TOGLtextureManager::ReleaseUse(BackgroundTexture); }

void TOGLstate::SetLightCount(std::int32_t Count) {
  LUM_ASSERT(Count >= 0 && Count <= 7, kModule);
  if (static_cast<std::size_t>(Count) == Lights.size()) return;
  // Growing leaves existing lights as they are; shrinking drops those at the end.
  Lights.resize(static_cast<std::size_t>(Count), OGLDefaultLight());
}

void TOGLstate::SetCamera(const TVector3d& EyeIn, const TVector3d& CentreIn, const TVector3d& UpIn) {
  Eye = EyeIn;
  Centre = CentreIn;
  Up = UpIn;
  ViewMatrix = OGLIdentityMatrix();
  ProjectionMatrix = OGLIdentityMatrix();
  ChangeFlags |= ChangedCamera;
}

bool TOGLstate::FitToBox(const TVector3d& Direction, const TVector3d& UpIn, const TOutbox& Box, double Margin) {
  TVector3d lo{Box.Lower[0], Box.Lower[1], Box.Lower[2]};
  TVector3d hi{Box.Upper[0], Box.Upper[1], Box.Upper[2]};
  // Widens flat or inverted axes, so the radius stays positive and near and far stay apart: an
  // axis from 2 to 2 becomes 2 to 2.01.
  for (int a = 0; a < 3; ++a)
    if (hi[a] - lo[a] < kMinExtent) hi[a] = lo[a] + kMinExtent;
  SceneCentre = VectorScaled3d(VectorAdd3d(lo, hi), 0.5);
  // Half the box diagonal plus the margin. A 2 x 2 x 1 box has diagonal 3, so a Margin of 0.1, or
  // -0.1, gives 1.65.
  SceneRadius = VectorLength3d(VectorSub3d(hi, lo)) * (1.0 + std::fabs(Margin)) * 0.5;

  // A direction too short to normalise leaves the eye undefined: keep the camera.
  const bool directionUsable = VectorLength3d(Direction) > 1e-4;
  TVector3d dir{};
  if (directionUsable) VectorNormalized3d(Direction, dir);

  bool placed = false;
  if (ProjectionKind == Orthographic) {
    if (directionUsable) {
      SetCamera(VectorAdd3d(SceneCentre, VectorScaled3d(dir, SceneRadius)), SceneCentre, UpIn);
      placed = true;
    }
    // With the eye on the sphere's surface, depths 0 to 2 * SceneRadius span the sphere exactly.
    // The bounds are renewed even when the camera was kept.
    OrthoBounds = {-SceneRadius, SceneRadius, -SceneRadius, SceneRadius, 0.0, 2.0 * SceneRadius};
  } else if (ProjectionKind == Perspective) {
    // Written as a negated range test so that a NaN angle is rejected too.
    if (!(FieldOfView > 0.0 && FieldOfView < kPi))
      throw EOGLstate("Erroneous fovy for perspective projection.");
    // At this distance the sphere just touches the view cone. Radius 1 and an angle of pi / 3 give
    // d = 1 / 0.5 = 2, hence near 1 and far 3.
    const double d = SceneRadius / std::sin(FieldOfView / 2.0);
    if (directionUsable) {
      SetCamera(VectorAdd3d(SceneCentre, VectorScaled3d(dir, d)), SceneCentre, UpIn);
      placed = true;
    }
    PerspectiveNear = d - SceneRadius;
    PerspectiveFar = d + SceneRadius;
  }
  ChangeFlags |= ChangedProjection;
  return placed;
}

void TOGLstate::SetViewport(const TOGLrenderEngine* Source) {
  if (!Source) return;
  const std::array<std::int32_t, 4> v{Source->ViewportX, Source->ViewportY, Source->ViewportWidth,
                                      Source->ViewportHeight};
  if (v == Viewport) return;
  Viewport = v;
  ChangeFlags |= ChangedViewport | ChangedProjection;
}
