/*
 * Passes appearance settings on to the drawables of a model and keeps its light slots as plain
 * arrays. The setters do not store colour, depth range or polygon offset in the model, so a
 * drawable added later does not receive earlier settings. The getters read back a single drawable,
 * the first one or the first surface, and speak for the whole model only while the settings are
 * uniform. The scheme chosen at construction decides which drawable class CreateDrawable and
 * CopyDrawable produce.
 */
#include "Unit_OGLmodel.h"

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_OGLdrawableInstanced.h"
#include "Unit_OGLstate.h"

namespace {
constexpr const char* kModule = "Unit_OGLmodel";
// In OpenGL's numbering 4 to 8 run from GL_TRIANGLES to GL_QUAD_STRIP; points and lines (0 to 3)
// fall outside, and polygon offset is not forwarded to them.
bool IsSurface(const TOGLdrawable& d) { return d.Primitive >= 4 && d.Primitive <= 8; }
}  // namespace

// Bits 24 to 31 are ignored. For example 0x000080FF gives red 255 / 255 = 1, green 128 / 255 =
// about 0.502 and blue 0.
void RGBToColorVector(std::uint32_t Colour, TVector3f& V) {
  V = {static_cast<float>((Colour & 0xFFu) / 255.0), static_cast<float>(((Colour >> 8) & 0xFFu) / 255.0),
       static_cast<float>(((Colour >> 16) & 0xFFu) / 255.0)};
}

TOGLmodel::TOGLmodel(std::uint8_t Scheme) {
  LUM_ASSERT(Scheme == 1 || Scheme == 2, kModule);
  // Repeats the asserted condition, so a bad scheme is still refused wherever the assertion lets
  // execution continue.
  if (Scheme != 1 && Scheme != 2) throw EOGLmodel("Illegal render scheme.");
  _scheme = Scheme;
  ModelMatrix = OGLIdentityMatrix();
  ResetLights();
  _lightingFactor = 0.1f;
}

TOGLmodel::~TOGLmodel() = default;

template <class F>
void TOGLmodel::ForEachDrawable(F&& f) const {
  for (const auto& d : _drawables) {
    // The list must hold no null entries when a setter runs; the getters, by contrast, tolerate
    // them.
    LUM_ASSERT(d != nullptr, kModule);
    f(*d);
  }
}

template <class F>
void TOGLmodel::ForEachSurfaceDrawable(F&& f) const {
  ForEachDrawable([&](TOGLdrawable& d) {
    if (IsSurface(d)) f(d);
  });
}

const TOGLdrawable* TOGLmodel::FirstSurfaceDrawable() const {
  for (const auto& d : _drawables)
    if (d && IsSurface(*d)) return d.get();
  return nullptr;
}

void TOGLmodel::SetColor(float R, float G, float B, float A) {
  ForEachDrawable([&](TOGLdrawable& d) { d.SetColor(R, G, B, A); });
}
void TOGLmodel::SetSecondColor(float R, float G, float B) {
  ForEachDrawable([&](TOGLdrawable& d) { d.SetSecondColor(R, G, B); });
}
void TOGLmodel::SetAlpha(float Alpha) {
  ForEachDrawable([&](TOGLdrawable& d) { d.SetAlpha(Alpha); });
}
void TOGLmodel::SetFactor(float Factor) {
  ForEachDrawable([&](TOGLdrawable& d) { d.SetFactor(Factor); });
}
void TOGLmodel::SetDepthRangeEnabled(bool Value) {
  ForEachDrawable([&](TOGLdrawable& d) { d.SetDepthRangeEnabled(Value); });
}
void TOGLmodel::SetDepthRange(double Near, double Far) {
  ForEachDrawable([&](TOGLdrawable& d) { d.SetDepthRange(Near, Far); });
}
void TOGLmodel::SetPolygonOffsetEnabled(bool Value) {
  ForEachSurfaceDrawable([&](TOGLdrawable& d) { d.SetPolygonOffsetEnabled(Value); });
}
void TOGLmodel::SetPolygonOffset(float Factor, float Units) {
  ForEachSurfaceDrawable([&](TOGLdrawable& d) { d.SetPolygonOffset(Factor, Units); });
}

bool TOGLmodel::GetDepthRangeEnabled() const {
  return !_drawables.empty() && _drawables.front() && _drawables.front()->DepthRangeEnabled();
}

std::array<double, 2> TOGLmodel::GetDepthRange() const {
  // Without a first drawable the answer is OpenGL's own default depth range, 0 to 1.
  if (_drawables.empty() || !_drawables.front()) return {0.0, 1.0};
  return _drawables.front()->GetDepthRange();
}

bool TOGLmodel::GetPolygonOffsetEnabled() const {
  const TOGLdrawable* d = FirstSurfaceDrawable();
  return d && d->PolygonOffsetEnabled();
}

std::optional<std::array<float, 2>> TOGLmodel::GetPolygonOffset() const {
  const TOGLdrawable* d = FirstSurfaceDrawable();
  // An empty optional means that the model has no surface drawable, or is whatever the drawable
  // itself reports.
  return d ? d->GetPolygonOffset() : std::nullopt;
}

std::unique_ptr<TOGLdrawable> TOGLmodel::CopyDrawable(const TOGLdrawable* Source) const {
  LUM_ASSERT(Source != nullptr, kModule);
  if (_scheme == 2) {
    // Instancing survives a copy only under scheme 2; under scheme 1 an instanced source becomes a
    // fallback drawable like the others.
    if (dynamic_cast<const TOGLdrawableInstanced*>(Source)) return std::make_unique<TOGLdrawableInstanced>(Source);
    return std::make_unique<TOGLdrawableEnhanced>(Source);
  }
  return std::make_unique<TOGLdrawableFallback>(Source);
}

std::unique_ptr<TOGLdrawable> TOGLmodel::CreateDrawable(std::int32_t Primitive, std::int32_t VertexCount) const {
  if (_scheme == 2) return std::make_unique<TOGLdrawableEnhanced>(Primitive, VertexCount);
  return std::make_unique<TOGLdrawableFallback>(Primitive, VertexCount);
}

bool TOGLmodel::IsRenderable() {
  const auto& gl = OGLEntryPoints();
  return gl.GetString && gl.DepthRange && gl.PolygonOffset && gl.Enable && gl.Disable;
}

void TOGLmodel::ResetLights() {
  EnabledLightCount = 0;
  SecondFlagCount = 0;
  KindFlags = {};
  EnabledFlags = {};
  LightPositions = {};
  LightColours = {};
  SecondFlags = {};
}

void TOGLmodel::SetLights(const TOGLlightRecord (&Lights)[LightSlots]) {
  // The loop below increments both counters, so they must start from zero or a second call would
  // add to the first.
  ResetLights();
  for (int i = 0; i < LightSlots; ++i) {
    const TOGLlightRecord& l = Lights[i];
    // Each light keeps its slot number, disabled ones included, so enabled lights need not be
    // contiguous and EnabledLightCount is not an upper bound for slot indices.
    KindFlags[i] = l.KindFlag;
    EnabledFlags[i] = l.Enabled;
    for (int k = 0; k < 4; ++k) LightPositions[i][k] = static_cast<float>(l.Position[k]);
    for (int k = 0; k < 3; ++k) LightColours[i][k] = l.Colour[k];
    SecondFlags[i] = l.SecondFlag;
    if (l.Enabled) ++EnabledLightCount;
    if (l.SecondFlag) ++SecondFlagCount;
  }
}

// A NaN fails the comparison and so takes the cap; std::min(Factor, MaxLightingFactor) would let
// it through.
void TOGLmodel::SetLightingFactor(float Factor) { _lightingFactor = Factor < MaxLightingFactor ? Factor : MaxLightingFactor; }
