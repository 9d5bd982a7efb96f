// TPartOrienterParameters: the user's settings of one orientation search.
//
// Angles in degrees, lengths in mesh units. LoadDefaults parses the default
// texts with '.' as the decimal separator whatever the locale.
// RotationAxisConstraint: 0 arbitrary rotations, 1 about x only, 2 about y
// only. GetDistanceFromPlatform answers DistanceFromPlatform only while
// SupportBottomSurface is on (the part then stands on supports), else 0.
// Threads: plain data; read-only while a search runs.
#pragma once

#include <cstdint>

class TPartOrienterParameters {
 public:
  float SupportAngle = 45.0f;
  float SmallestDistanceBetweenMinima = 90.0f;
  std::uint8_t RotationAxisConstraint = 0;
  bool SupportBottomSurface = false;
  float DistanceFromPlatform = 0.0f;
  bool UseFastSupportVolume = true;

  void LoadDefaults();
  float GetSupportAngleRad() const;
  float GetMinimaDistanceRad() const;
  float GetDistanceFromPlatform() const { return SupportBottomSurface ? DistanceFromPlatform : 0.0f; }
};
