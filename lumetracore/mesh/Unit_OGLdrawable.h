// Memory units and drawables of the render layer.
//
// A memory unit holds one block of vertex or index data, either in an OpenGL
// buffer object (TOGLvboUnit) or in client memory (TOGLarrayUnit); it is
// reference counted (AddRef / Release; the last Release frees it). A drawable
// is one primitive (GL mode 0..8) with up to seven units and its draw settings;
// its subclass picks the unit kinds: TOGLdrawableEnhanced needs buffer objects,
// TOGLdrawableFallback prefers them (TOGLconfig) and falls back to client
// memory. With the OpenGL entry-point table empty (always, in this library) no
// unit kind qualifies and every drawable constructor raises EOGLdrawable
// "No valid memory unit found."; counters, reference counts, settings and
// their range checks work regardless.
// Range violations of the setters are assertion failures naming
// "Unit_OGLdrawable". Thread safety: none; the process-wide counters are plain.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Unit_Exceptions.h"
#include "Unit_OGLfacility.h"
#include "Unit_Object.h"

class EOGLmemoryUnit : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};
class EOGLarrayUnit : public EOGLmemoryUnit {
 public:
  using EOGLmemoryUnit::EOGLmemoryUnit;
};
class EOGLdrawable : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

class TOGLmemoryUnit;

// A memory-unit class as a value: its capability tests and constructors.
struct TOGLmemoryUnitKind {
  const char* Name;
  bool (*IsSupported)();
  bool (*EntryPointsAvailable)();
  TOGLmemoryUnit* (*CreateUnit)(ogl::GLenum Target, std::int64_t Size, ogl::GLenum Usage);
  TOGLmemoryUnit* (*CreateUnitWithData)(ogl::GLenum Target, std::int64_t Size, const void* Data, ogl::GLenum Usage);
};

class TOGLmemoryUnit : public TObject {
 public:
  TOGLmemoryUnit(const TOGLmemoryUnitKind& Kind, std::int64_t Size) : _kind(&Kind), _size(Size) {}
  TOGLmemoryUnit(const TOGLmemoryUnit&) = delete;
  TOGLmemoryUnit& operator=(const TOGLmemoryUnit&) = delete;

  virtual void* Map(ogl::GLenum Target, ogl::GLenum Access) = 0;
  virtual void Unmap(ogl::GLenum Target) = 0;

  void AddRef() { ++_refCount; }
  // Count - 1; frees the unit when the count was 1 (or 0: never taken).
  void Release();
  std::int32_t RefCount() const { return _refCount; }
  const TOGLmemoryUnitKind& Kind() const { return *_kind; }
  std::int64_t Size() const { return _size; }

 private:
  const TOGLmemoryUnitKind* _kind;
  std::int64_t _size;
  std::int32_t _refCount = 0;
};

class TOGLvboUnit : public TOGLmemoryUnit {
 public:
  static const TOGLmemoryUnitKind& Class();
  static bool IsSupported();
  static bool EntryPointsAvailable();
  // Units alive in the process.
  static std::int32_t LiveCount();

  TOGLvboUnit(std::int64_t Size, ogl::GLuint BufferName);
  ~TOGLvboUnit() override;
  void* Map(ogl::GLenum Target, ogl::GLenum Access) override;
  void Unmap(ogl::GLenum Target) override;
  ogl::GLuint BufferName() const { return _buffer; }

 private:
  ogl::GLuint _buffer = 0;
};

class TOGLarrayUnit : public TOGLmemoryUnit {
 public:
  static const TOGLmemoryUnitKind& Class();
  static bool IsSupported();
  static bool EntryPointsAvailable();
  // Size < 1 raises "Illegal vertex data."; otherwise a zero-filled block.
  static TOGLmemoryUnit* CreateUnit(ogl::GLenum Target, std::int64_t Size, ogl::GLenum Usage);
  // Size < 1 or no data raises "Illegal vertex data."; otherwise a copy.
  static TOGLmemoryUnit* CreateUnitWithData(ogl::GLenum Target, std::int64_t Size, const void* Data,
                                            ogl::GLenum Usage);

  explicit TOGLarrayUnit(std::int64_t Size);
  void* Map(ogl::GLenum Target, ogl::GLenum Access) override;
  void Unmap(ogl::GLenum) override {}
  std::uint8_t* Data() { return _data.get(); }

 private:
  std::unique_ptr<std::uint8_t[]> _data;
};

// Line style: mode 1 multiplies the width by the scale.
#pragma pack(push, 1)
struct TOGLlineStyle {
  std::uint8_t Mode;
  float Width;
  float AlternateWidth;
  float Scale;
};
#pragma pack(pop)
static_assert(sizeof(TOGLlineStyle) == 13);
constexpr TOGLlineStyle OGLDefaultLineStyle{0, 2.0f, 4.0f, 1.0f};

class TOGLdrawable : public TObject {
 public:
  enum TArrayMask : std::int32_t { amNormals = 1, amColours = 2, amTexCoords = 4, amBackColours = 16 };
  enum TUnitSlot { usPositions, usIndices, usNormals, usColours, usTexCoords, usIds, usBackColours, usCount };

  ~TOGLdrawable() override;
  TOGLdrawable(const TOGLdrawable&) = delete;
  TOGLdrawable& operator=(const TOGLdrawable&) = delete;

  // Drawables constructed in the process (only grows, failed constructions included).
  static std::int32_t DrawableCount();

  virtual std::int32_t GetEnabledArrays() const;
  virtual void SetEnabledArrays(std::int32_t Mask);
  void EnableNormals(bool Value);
  void EnableColours(bool Value);
  void EnableTextureCoordinates(bool Value);
  void EnableBackColours(bool Value);
  virtual void ArraysChanged() {}

  // Allocation: replaces the unit (primary kind, else secondary kind; absent
  // when both fail). Asserts a kind and a vertex count > 0.
  void AllocatePositions();   // 12 bytes per vertex, static
  void AllocateNormals();     // 12 bytes per vertex, static
  void AllocateColours();     // 4 bytes per vertex, dynamic
  void AllocateIds();         // 4 bytes per vertex, static

  // Write access to a unit; null (or nothing) when the unit is absent.
  void* MapPositions() { return MapSlot(usPositions); }
  void UnmapPositions() { UnmapSlot(usPositions); }
  void* MapNormals() { return MapSlot(usNormals); }
  void UnmapNormals() { UnmapSlot(usNormals); }
  void* MapColours() { return MapSlot(usColours); }
  void UnmapColours() { UnmapSlot(usColours); }
  void* MapIds() { return MapSlot(usIds); }
  void UnmapIds() { UnmapSlot(usIds); }

  void SetColor(float R, float G, float B, float A);
  void SetSecondColor(float R, float G, float B);
  void SetAlpha(float Alpha);
  void SetFactor(float Factor);
  void SetDepthRangeEnabled(bool Value);
  std::array<double, 2> GetDepthRange() const;
  void SetDepthRange(double Near, double Far);
  void SetPolygonOffsetEnabled(bool Value);
  std::optional<std::array<float, 2>> GetPolygonOffset() const { return _polygonOffset; }
  void SetPolygonOffset(float Factor, float Units);
  void SetLineStyleEnabled(bool Value);
  void SetLineStyle(const TOGLlineStyle& Style);

  // Replace the colours / back-face colours unit by one of the same kind and
  // size with another usage, keeping the contents.
  void ReallocateColours(ogl::GLenum Usage) { Reallocate(usColours, Usage); }
  void ReallocateBackColours(ogl::GLenum Usage) { Reallocate(usBackColours, Usage); }

  // Draws through the entry points; does nothing while they are unbound.
  virtual void Render() = 0;
  virtual void RenderIds() = 0;

  // Texture name used by the drawable (its use is registered and released).
  void SetTextureName(const std::string& Name);

  const TOGLmemoryUnitKind* PrimaryKind() const { return _primaryKind; }
  const TOGLmemoryUnitKind* SecondaryKind() const { return _secondaryKind; }
  TOGLmemoryUnit* Unit(TUnitSlot Slot) const { return _units[Slot]; }

  bool AlternateLineWidth = false;
  std::int32_t Primitive = 0;
  std::int32_t VertexCount = 0;
  std::int32_t IndexCount = 0;
  std::int32_t First = 0;
  std::int32_t DrawCount = 0;
  std::array<double, 16> ModelMatrix{};
  bool Active = true;
  const std::array<float, 4>& Color() const { return _color; }
  const std::array<float, 3>& SecondColor() const { return _secondColor; }
  float Factor() const { return _factor; }
  const std::string& TextureName() const { return _textureName; }
  std::int32_t TextureParameter = 0;
  bool DepthRangeEnabled() const { return _depthRangeEnabled; }
  bool PolygonOffsetEnabled() const { return _polygonOffsetEnabled; }
  bool LineStyleEnabled() const { return _lineStyleEnabled; }
  std::optional<TOGLlineStyle> LineStyle() const { return _lineStyle; }

 protected:
  // Steps 1-3 of the initialisation; the subclass picks the unit kinds.
  TOGLdrawable(std::int32_t Primitive, std::int32_t VertexCount, std::int32_t IndexCount);
  // Copy of Source's settings, units (one more reference each) and texture use.
  explicit TOGLdrawable(const TOGLdrawable* Source);

  void AllocateSlot(TUnitSlot Slot, std::int64_t BytesPerVertex, ogl::GLenum Usage);
  void* MapSlot(TUnitSlot Slot);
  void UnmapSlot(TUnitSlot Slot);
  void Reallocate(TUnitSlot Slot, ogl::GLenum Usage);
  void SetUnit(TUnitSlot Slot, TOGLmemoryUnit* Unit);
  // Depth range, polygon offset and line width of the settings in force.
  void ApplyDrawState(bool Restore);
  void AssertDrawRange() const;

  const TOGLmemoryUnitKind* _primaryKind = nullptr;
  const TOGLmemoryUnitKind* _secondaryKind = nullptr;
  std::array<TOGLmemoryUnit*, usCount> _units{};
  bool _normalsEnabled = false, _coloursEnabled = false, _texCoordsEnabled = false, _backColoursEnabled = false;
  std::array<float, 4> _color{1.0f, 1.0f, 1.0f, 1.0f};
  std::array<float, 3> _secondColor{0.5f, 0.0f, 0.0f};
  float _factor = 0.1f;
  std::string _textureName;
  bool _depthRangeEnabled = false;
  std::optional<std::array<double, 2>> _depthRange;
  bool _polygonOffsetEnabled = false;
  std::optional<std::array<float, 2>> _polygonOffset;
  bool _lineStyleEnabled = false;
  std::optional<TOGLlineStyle> _lineStyle;
};

// Buffer objects through a vertex-array object (GL 3 and later).
class TOGLdrawableEnhanced : public TOGLdrawable {
 public:
  static bool IsSupported();
  static bool EntryPointsAvailable();

  TOGLdrawableEnhanced(std::int32_t Primitive, std::int32_t VertexCount);
  TOGLdrawableEnhanced(std::int32_t Primitive, std::int32_t VertexCount, std::int32_t IndexCount);
  // Asserts that Source is a TOGLdrawableEnhanced.
  explicit TOGLdrawableEnhanced(const TOGLdrawable* Source);
  ~TOGLdrawableEnhanced() override;

  void ArraysChanged() override { LayoutDirty = true; }
  void Render() override;
  void RenderIds() override;
  virtual void BuildLayout();

  ogl::GLuint VertexArrayName = 0;
  bool LayoutDirty = true;

 protected:
  void InitializeEnhanced();
  void DrawPrimitive(ogl::GLsizei Instances);
};

// Fixed-function client arrays (GL 1.1 and later).
class TOGLdrawableFallback : public TOGLdrawable {
 public:
  static bool IsSupported();
  static bool EntryPointsAvailable();

  TOGLdrawableFallback(std::int32_t Primitive, std::int32_t VertexCount);
  TOGLdrawableFallback(std::int32_t Primitive, std::int32_t VertexCount, std::int32_t IndexCount);
  // Asserts that Source is a TOGLdrawableFallback.
  explicit TOGLdrawableFallback(const TOGLdrawable* Source);

  void Render() override;
  void RenderIds() override {}

 private:
  void InitializeFallback();
  void DrawOnce(const std::array<float, 4>& Colour, bool BackColours);
};
