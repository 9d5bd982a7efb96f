/*
 * Fills the search settings with their defaults and converts the two angle settings from degrees
 * to radians.
 */
#include "Unit_PartOrienterParameters.h"

#include <charconv>
#include <cstring>

namespace {

// Locale-free parse of a built-in default text.
float ParseDefault(const char* text) {
  float value = 0.0f;
  // On a failed parse from_chars leaves value untouched, so the result is 0.
  std::from_chars(text, text + std::strlen(text), value);
  return value;
}

// Computed in double so that callers round to single precision once: 45 becomes 0.7853982.
double DegreesToRadians(float degrees) { return static_cast<double>(degrees) * 3.141592653589793 / 180.0; }

}  // namespace

void TPartOrienterParameters::LoadDefaults() {
  SupportAngle = ParseDefault("45.0");
  SmallestDistanceBetweenMinima = ParseDefault("90.0");
  DistanceFromPlatform = ParseDefault("0.0");
  RotationAxisConstraint = static_cast<std::uint8_t>(ParseDefault("0"));
  SupportBottomSurface = false;
  // A nonzero number switches the flag on.
  UseFastSupportVolume = ParseDefault("1") != 0.0f;
}

float TPartOrienterParameters::GetSupportAngleRad() const { return static_cast<float>(DegreesToRadians(SupportAngle)); }

float TPartOrienterParameters::GetMinimaDistanceRad() const {
  return static_cast<float>(DegreesToRadians(SmallestDistanceBetweenMinima));
}
