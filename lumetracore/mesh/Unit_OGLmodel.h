// TOGLmodel: a set of drawables sharing a render scheme (1 fixed-function,
// 2 buffer objects), a model matrix, eight light slots and a lighting factor
// (at most 0.75). Settings are forwarded to every drawable; model settings and
// lights work without drawables (always the case while the OpenGL entry points
// are unbound; IsRenderable then answers false and callers skip rendering).
// Thread safety: none; a model belongs to its creator and owns its drawables.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Unit_Exceptions.h"
#include "Unit_GeometryFunctions.h"
#include "Unit_OGLdrawable.h"

class EOGLmodel : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

// Input of SetLights: eight in a row.
#pragma pack(push, 1)
struct TOGLlightRecord {
  std::uint8_t KindFlag;
  std::uint8_t Enabled;
  double Position[4];
  float Colour[3];
  std::uint8_t SecondFlag;
};
#pragma pack(pop)
static_assert(sizeof(TOGLlightRecord) == 47);

// (red, green, blue) / 255 with red the lowest byte.
void RGBToColorVector(std::uint32_t Colour, TVector3f& V);

class TOGLmodel : public TObject {
 public:
  static constexpr int LightSlots = 8;
  static constexpr float MaxLightingFactor = 0.75f;

  // Scheme 1 or 2 (asserted); any other value raises "Illegal render scheme.".
  explicit TOGLmodel(std::uint8_t Scheme);
  ~TOGLmodel() override;
  TOGLmodel(const TOGLmodel&) = delete;
  TOGLmodel& operator=(const TOGLmodel&) = delete;

  virtual void SetColor(float R, float G, float B, float A);
  virtual void SetSecondColor(float R, float G, float B);
  virtual void SetAlpha(float Alpha);
  virtual void SetFactor(float Factor);
  virtual bool GetDepthRangeEnabled() const;
  virtual void SetDepthRangeEnabled(bool Value);
  virtual std::array<double, 2> GetDepthRange() const;
  virtual void SetDepthRange(double Near, double Far);
  virtual bool GetPolygonOffsetEnabled() const;
  virtual void SetPolygonOffsetEnabled(bool Value);
  virtual std::optional<std::array<float, 2>> GetPolygonOffset() const;
  virtual void SetPolygonOffset(float Factor, float Units);
  virtual void* Hook() { return nullptr; }
  // A copy of Source of the scheme's drawable class (asserting Source's class).
  virtual std::unique_ptr<TOGLdrawable> CopyDrawable(const TOGLdrawable* Source) const;
  // True when the entry points a model needs are set.
  static bool IsRenderable();

  // A new drawable of the scheme's class (raises while no unit kind qualifies).
  std::unique_ptr<TOGLdrawable> CreateDrawable(std::int32_t Primitive, std::int32_t VertexCount) const;

  void SetLights(const TOGLlightRecord (&Lights)[LightSlots]);
  void ResetLights();
  // Stores Factor when below 0.75, else (NaN too) 0.75.
  void SetLightingFactor(float Factor);

  std::int32_t Id = 0;
  std::uint8_t Scheme() const { return _scheme; }
  std::vector<std::unique_ptr<TOGLdrawable>>& Drawables() { return _drawables; }
  const std::vector<std::unique_ptr<TOGLdrawable>>& Drawables() const { return _drawables; }
  std::array<double, 16> ModelMatrix{};
  TVector3d Vector1{}, Vector2{};
  bool Visible = true;
  bool Flag2 = true;
  std::int32_t EnabledLightCount = 0;
  std::array<std::int32_t, LightSlots> KindFlags{};
  std::array<std::int32_t, LightSlots> EnabledFlags{};
  std::array<std::array<float, 4>, LightSlots> LightPositions{};
  std::array<std::array<float, 3>, LightSlots> LightColours{};
  std::int32_t SecondFlagCount = 0;
  std::array<std::int32_t, LightSlots> SecondFlags{};
  float LightingFactor() const { return _lightingFactor; }

 protected:
  template <class F>
  void ForEachDrawable(F&& f) const;
  template <class F>
  void ForEachSurfaceDrawable(F&& f) const;
  const TOGLdrawable* FirstSurfaceDrawable() const;

  std::uint8_t _scheme = 0;
  std::vector<std::unique_ptr<TOGLdrawable>> _drawables;
  float _lightingFactor = 0.1f;
};
