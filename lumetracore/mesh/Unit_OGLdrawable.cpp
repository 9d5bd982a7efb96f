/*
 * Holds vertex data in reference-counted memory units, either GL buffer objects or plain client
 * memory, and draws it through one of two paths. A drawable picks its unit kinds at construction,
 * then its slots are allocated, mapped, filled and unmapped before rendering. The enhanced path
 * records the slots in a vertex array object and rebuilds that when it is dirty; the fallback path
 * sets fixed-function client arrays on each draw. Both check the draw range first and bracket the
 * draw with ApplyDrawState, which sets and then resets depth range and polygon offset. Copied
 * drawables share their units with the source.
 */
#include "Unit_OGLdrawable.h"

#include <cmath>
#include <cstring>

#include "Unit_Assert.h"
#include "Unit_OGLconfig.h"
#include "Unit_OGLstate.h"
#include "Unit_OGLtextureManager.h"

namespace {
constexpr const char* kModule = "Unit_OGLdrawable";
std::int32_t g_liveVboUnits = 0;
std::int32_t g_drawableCount = 0;

// NaN fails both comparisons, so it counts as out of range and trips the assertions of the colour
// setters.
bool InUnitRange(float v) { return v >= 0.0f && v <= 1.0f; }

[[noreturn]] void IllegalVertexData() { throw EOGLarrayUnit("Illegal vertex data."); }

// The buffer is bound only while it is filled, and the target is left at 0 afterwards. Null Data
// reserves the storage with undefined contents, unlike an array unit, which starts zeroed. Needs a
// current GL context, like the rest of the GL calls here.
TOGLmemoryUnit* CreateVbo(ogl::GLenum Target, std::int64_t Size, const void* Data, ogl::GLenum Usage) {
  const auto& gl = OGLEntryPoints();
  if (!TOGLvboUnit::EntryPointsAvailable()) throw EOGLmemoryUnit("Buffer objects are not available.");
  ogl::GLuint name = 0;
  gl.GenBuffers(1, &name);
  gl.BindBuffer(Target, name);
  gl.BufferData(Target, static_cast<ogl::GLsizeiptr>(Size), Data, Usage);
  gl.BindBuffer(Target, 0);
  return new TOGLvboUnit(Size, name);
}
TOGLmemoryUnit* CreateVboEmpty(ogl::GLenum Target, std::int64_t Size, ogl::GLenum Usage) {
  return CreateVbo(Target, Size, nullptr, Usage);
}
}  // namespace

// ---------------------------------------------------------------------------
// Memory units

void TOGLmemoryUnit::Release() {
  // Deletes at a count of 1 or less, so the caller must not touch the pointer after this call.
  // With a count of 2, the first Release leaves 1 and the second destroys the unit.
  if (_refCount <= 1) {
    delete this;
    return;
  }
  --_refCount;
}

// One static descriptor per unit class, so its address identifies the kind. Drawables keep
// pointers to it and create their units through the functions stored in it.
const TOGLmemoryUnitKind& TOGLvboUnit::Class() {
  static const TOGLmemoryUnitKind kind{"TOGLvboUnit", &TOGLvboUnit::IsSupported, &TOGLvboUnit::EntryPointsAvailable,
                                       &CreateVboEmpty, &CreateVbo};
  return kind;
}

// Tests only that the functions were resolved; IsSupported adds the GL version. CopyBufferSubData
// is not part of the test because only Reallocate needs it for a unit, and it checks for itself.
bool TOGLvboUnit::EntryPointsAvailable() {
  const auto& gl = OGLEntryPoints();
  return gl.GetString && gl.GenBuffers && gl.BindBuffer && gl.BufferData && gl.MapBuffer && gl.UnmapBuffer &&
         gl.DeleteBuffers && gl.BufferSubData;
}

bool TOGLvboUnit::IsSupported() { return EntryPointsAvailable() && OGLVersionAtLeast(1, 5); }

std::int32_t TOGLvboUnit::LiveCount() { return g_liveVboUnits; }

TOGLvboUnit::TOGLvboUnit(std::int64_t Size, ogl::GLuint BufferName)
    : TOGLmemoryUnit(Class(), Size), _buffer(BufferName) {
  ++g_liveVboUnits;
}

TOGLvboUnit::~TOGLvboUnit() {
  // The live count drops even if the GL name cannot be deleted. Name 0 is skipped because it
  // stands for no buffer.
  --g_liveVboUnits;
  const auto& gl = OGLEntryPoints();
  if (gl.DeleteBuffers && _buffer != 0) gl.DeleteBuffers(1, &_buffer);
}

void* TOGLvboUnit::Map(ogl::GLenum Target, ogl::GLenum Access) {
  const auto& gl = OGLEntryPoints();
  if (!gl.BindBuffer || !gl.MapBuffer) return nullptr;
  // MapBuffer works on whatever is bound to Target. The mapping belongs to the buffer object, not
  // to the binding, so the pointer stays valid after the unbind until Unmap. The result is null
  // when an entry point is missing or GL refuses the mapping.
  gl.BindBuffer(Target, _buffer);
  void* p = gl.MapBuffer(Target, Access);
  gl.BindBuffer(Target, 0);
  return p;
}

void TOGLvboUnit::Unmap(ogl::GLenum Target) {
  const auto& gl = OGLEntryPoints();
  if (!gl.BindBuffer || !gl.UnmapBuffer) return;
  // UnmapBuffer also acts on the bound buffer, and Map left the target at 0, so the buffer has to
  // be bound again first.
  gl.BindBuffer(Target, _buffer);
  gl.UnmapBuffer(Target);
  gl.BindBuffer(Target, 0);
}

const TOGLmemoryUnitKind& TOGLarrayUnit::Class() {
  static const TOGLmemoryUnitKind kind{"TOGLarrayUnit", &TOGLarrayUnit::IsSupported,
                                       &TOGLarrayUnit::EntryPointsAvailable, &TOGLarrayUnit::CreateUnit,
                                       &TOGLarrayUnit::CreateUnitWithData};
  return kind;
}

bool TOGLarrayUnit::EntryPointsAvailable() { return OGLEntryPoints().GetString != nullptr; }
bool TOGLarrayUnit::IsSupported() { return EntryPointsAvailable() && OGLVersionAtLeast(1, 1); }

// The trailing parentheses zero the block, so a freshly allocated slot reads as zeros until it is
// written.
TOGLarrayUnit::TOGLarrayUnit(std::int64_t Size)
    : TOGLmemoryUnit(Class(), Size), _data(new std::uint8_t[static_cast<std::size_t>(Size)]()) {}

TOGLmemoryUnit* TOGLarrayUnit::CreateUnit(ogl::GLenum, std::int64_t Size, ogl::GLenum) {
  if (Size < 1) IllegalVertexData();
  return new TOGLarrayUnit(Size);
}

// Target and usage mean nothing for client memory and are ignored. Data is copied, so the caller
// keeps ownership of its block; an empty size or null data raises EOGLarrayUnit.
TOGLmemoryUnit* TOGLarrayUnit::CreateUnitWithData(ogl::GLenum, std::int64_t Size, const void* Data, ogl::GLenum) {
  if (Size < 1 || !Data) IllegalVertexData();
  auto* unit = new TOGLarrayUnit(Size);
  std::memcpy(unit->_data.get(), Data, static_cast<std::size_t>(Size));
  return unit;
}

void* TOGLarrayUnit::Map(ogl::GLenum, ogl::GLenum) {
  LUM_ASSERT(_data != nullptr, kModule);
  return _data.get();
}

// ---------------------------------------------------------------------------
// Drawables

std::int32_t TOGLdrawable::DrawableCount() { return g_drawableCount; }

// Primitive is passed to GL unchanged as the draw mode: 0 is points, 1 to 3 are the line modes, 4
// to 8 the triangle and quad modes. The line style and polygon offset setters rely on these
// ranges.
TOGLdrawable::TOGLdrawable(std::int32_t PrimitiveIn, std::int32_t VertexCountIn, std::int32_t IndexCountIn) {
  LUM_ASSERT(PrimitiveIn >= 0 && PrimitiveIn <= 8, kModule);
  ++g_drawableCount;
  (void)TOGLconfig::GetConfig();
  Primitive = PrimitiveIn;
  VertexCount = VertexCountIn;
  IndexCount = IndexCountIn;
  First = 0;
  // By default the whole drawable is drawn: 8 vertices with 36 indices give 36, and 8 vertices
  // without indices give 8.
  DrawCount = IndexCountIn > 0 ? IndexCountIn : VertexCountIn;
  ModelMatrix = OGLIdentityMatrix();
}

// Shares the memory units instead of copying their bytes, so writing through a mapped slot of one
// drawable changes the other too. Reallocate gives a slot a unit of its own.
TOGLdrawable::TOGLdrawable(const TOGLdrawable* Source) {
  LUM_ASSERT(Source != nullptr, kModule);
  ++g_drawableCount;
  _primaryKind = Source->_primaryKind;
  _secondaryKind = Source->_secondaryKind;
  AlternateLineWidth = Source->AlternateLineWidth;
  Primitive = Source->Primitive;
  VertexCount = Source->VertexCount;
  IndexCount = Source->IndexCount;
  First = Source->First;
  DrawCount = Source->DrawCount;
  ModelMatrix = Source->ModelMatrix;
  Active = Source->Active;
  for (int s = 0; s < usCount; ++s) {
    _units[s] = Source->_units[s];
    // Each drawable holds its own reference, which its destructor releases; without this the first
    // drawable destroyed could free data the other still draws.
    if (_units[s]) _units[s]->AddRef();
  }
  _normalsEnabled = Source->_normalsEnabled;
  _coloursEnabled = Source->_coloursEnabled;
  _texCoordsEnabled = Source->_texCoordsEnabled;
  _backColoursEnabled = Source->_backColoursEnabled;
  _color = Source->_color;
  _secondColor = Source->_secondColor;
  _factor = Source->_factor;
  TextureParameter = Source->TextureParameter;
  _lineStyleEnabled = Source->_lineStyleEnabled;
  _depthRange = Source->_depthRange;
  _polygonOffset = Source->_polygonOffset;
  _lineStyle = Source->_lineStyle;
  _textureName = Source->_textureName;
  // The copy registers its own use of the texture name, matching the ReleaseUse in the destructor.
  TOGLtextureManager::AddUse(_textureName);
}

TOGLdrawable::~TOGLdrawable() {
  for (auto& u : _units) {
    if (u) u->Release();
    u = nullptr;
  }
  TOGLtextureManager::ReleaseUse(_textureName);
}

void TOGLdrawable::SetTextureName(const std::string& Name) {
  // An unchanged name returns early, so the texture does not lose and regain its use for nothing.
  if (Name == _textureName) return;
  TOGLtextureManager::ReleaseUse(_textureName);
  _textureName = Name;
  TOGLtextureManager::AddUse(_textureName);
}

void TOGLdrawable::SetUnit(TUnitSlot Slot, TOGLmemoryUnit* Unit) {
  if (_units[Slot]) _units[Slot]->Release();
  _units[Slot] = Unit;
  if (Unit) Unit->AddRef();
}

// Replaces the slot's unit with a new one sized for all vertices; the old contents are not carried
// over. The primary kind is tried first, then the secondary. If neither delivers a unit the slot
// stays empty without an error, and MapSlot then returns null.
void TOGLdrawable::AllocateSlot(TUnitSlot Slot, std::int64_t BytesPerVertex, ogl::GLenum Usage) {
  LUM_ASSERT(_primaryKind != nullptr, kModule);
  LUM_ASSERT(VertexCount > 0, kModule);
  // Widened to 64 bits before multiplying, so a large vertex count cannot overflow. Positions take
  // 12 bytes per vertex, three floats, so 1000 vertices need 12000 bytes.
  const std::int64_t size = static_cast<std::int64_t>(VertexCount) * BytesPerVertex;
  SetUnit(Slot, nullptr);
  TOGLmemoryUnit* unit = nullptr;
  for (const TOGLmemoryUnitKind* kind : {_primaryKind, _secondaryKind}) {
    if (!kind) break;
    try {
      // A failure derived from std::exception only moves the loop on to the next kind.
      unit = kind->CreateUnit(ogl::GL_ARRAY_BUFFER, size, Usage);
    } catch (const std::exception&) {
      unit = nullptr;
    }
    if (unit) break;
  }
  SetUnit(Slot, unit);
  ArraysChanged();
}

void TOGLdrawable::AllocatePositions() { AllocateSlot(usPositions, 12, ogl::GL_STATIC_DRAW); }
void TOGLdrawable::AllocateNormals() { AllocateSlot(usNormals, 12, ogl::GL_STATIC_DRAW); }
void TOGLdrawable::AllocateColours() { AllocateSlot(usColours, 4, ogl::GL_DYNAMIC_DRAW); }
void TOGLdrawable::AllocateIds() { AllocateSlot(usIds, 4, ogl::GL_STATIC_DRAW); }

// Write-only access: for a buffer object the returned memory must not be read. Each successful map
// needs an UnmapSlot before the slot is drawn.
void* TOGLdrawable::MapSlot(TUnitSlot Slot) {
  return _units[Slot] ? _units[Slot]->Map(ogl::GL_ARRAY_BUFFER, ogl::GL_WRITE_ONLY) : nullptr;
}

void TOGLdrawable::UnmapSlot(TUnitSlot Slot) {
  if (_units[Slot]) _units[Slot]->Unmap(ogl::GL_ARRAY_BUFFER);
}

// Moves the slot's contents into a fresh unit, for buffer objects with a new usage hint. Other
// drawables that share the old unit keep it, so this also separates the slot from them.
void TOGLdrawable::Reallocate(TUnitSlot Slot, ogl::GLenum Usage) {
  TOGLmemoryUnit* old = _units[Slot];
  if (!old) return;
  const auto& gl = OGLEntryPoints();
  TOGLmemoryUnit* fresh = nullptr;
  if (auto* array = dynamic_cast<TOGLarrayUnit*>(old)) {
    fresh = TOGLarrayUnit::CreateUnitWithData(ogl::GL_ARRAY_BUFFER, old->Size(), array->Data(), Usage);
  } else if (auto* vbo = dynamic_cast<TOGLvboUnit*>(old)) {
    // Without a GPU-side copy the slot simply keeps its old unit and usage.
    if (!gl.CopyBufferSubData || !TOGLvboUnit::EntryPointsAvailable()) return;
    fresh = CreateVbo(ogl::GL_ARRAY_BUFFER, old->Size(), nullptr, Usage);
    // The dedicated copy targets leave the array and element array bindings alone. The data goes
    // from buffer to buffer without being mapped.
    gl.BindBuffer(ogl::GL_COPY_READ_BUFFER, vbo->BufferName());
    gl.BindBuffer(ogl::GL_COPY_WRITE_BUFFER, static_cast<TOGLvboUnit*>(fresh)->BufferName());
    gl.CopyBufferSubData(ogl::GL_COPY_READ_BUFFER, ogl::GL_COPY_WRITE_BUFFER, 0, 0,
                         static_cast<ogl::GLsizeiptr>(old->Size()));
    gl.BindBuffer(ogl::GL_COPY_READ_BUFFER, 0);
    gl.BindBuffer(ogl::GL_COPY_WRITE_BUFFER, 0);
  } else {
    return;
  }
  SetUnit(Slot, fresh);
}

std::int32_t TOGLdrawable::GetEnabledArrays() const {
  return (_normalsEnabled ? amNormals : 0) | (_coloursEnabled ? amColours : 0) |
         (_texCoordsEnabled ? amTexCoords : 0) | (_backColoursEnabled ? amBackColours : 0);
}

// A bit counts only if its slot holds a unit; for an empty slot the earlier flag is kept. A mask
// with all bits set on a drawable that has only normals therefore switches on normals alone.
void TOGLdrawable::SetEnabledArrays(std::int32_t Mask) {
  if (_units[usNormals]) _normalsEnabled = (Mask & amNormals) != 0;
  if (_units[usColours]) _coloursEnabled = (Mask & amColours) != 0;
  if (_units[usTexCoords]) _texCoordsEnabled = (Mask & amTexCoords) != 0;
  if (_units[usBackColours]) _backColoursEnabled = (Mask & amBackColours) != 0;
  ArraysChanged();
}

void TOGLdrawable::EnableNormals(bool Value) {
  if (!_units[usNormals] || _normalsEnabled == Value) return;
  _normalsEnabled = Value;
  ArraysChanged();
}

void TOGLdrawable::EnableColours(bool Value) {
  if (!_units[usColours] || _coloursEnabled == Value) return;
  _coloursEnabled = Value;
  ArraysChanged();
}

void TOGLdrawable::EnableTextureCoordinates(bool Value) {
  if (!_units[usTexCoords] || _texCoordsEnabled == Value) return;
  _texCoordsEnabled = Value;
  ArraysChanged();
}

void TOGLdrawable::EnableBackColours(bool Value) {
  // Unlike the other switches, this flag is stored even without a unit, so it can be set before
  // the back colours exist. Drawing tests both the flag and the unit.
  _backColoursEnabled = Value;
  if (_units[usBackColours]) ArraysChanged();
}

void TOGLdrawable::SetColor(float R, float G, float B, float A) {
  LUM_ASSERT(InUnitRange(R) && InUnitRange(G) && InUnitRange(B) && InUnitRange(A), kModule);
  _color = {R, G, B, A};
}

void TOGLdrawable::SetSecondColor(float R, float G, float B) {
  LUM_ASSERT(InUnitRange(R) && InUnitRange(G) && InUnitRange(B), kModule);
  _secondColor = {R, G, B};
}

// Sets the uniform alpha and also overwrites the alpha of every vertex colour, because an enabled
// colour array takes the place of the uniform colour. The change reaches every drawable sharing
// that colour unit.
void TOGLdrawable::SetAlpha(float Alpha) {
  LUM_ASSERT(InUnitRange(Alpha), kModule);
  _color[3] = Alpha;
  TOGLmemoryUnit* unit = _units[usColours];
  if (!unit) return;
  auto* bytes = static_cast<std::uint8_t*>(unit->Map(ogl::GL_ARRAY_BUFFER, ogl::GL_WRITE_ONLY));
  if (bytes) {
    // Colours are four bytes per vertex with alpha last, at 4 * v + 3. An Alpha of 0.25 gives
    // 63.75, which rounds to 64 in the default rounding mode.
    const auto a = static_cast<std::uint8_t>(std::nearbyint(static_cast<double>(Alpha) * 255.0));
    for (std::int64_t v = 0; v < static_cast<std::int64_t>(VertexCount); ++v) bytes[4 * v + 3] = a;
  }
  unit->Unmap(ogl::GL_ARRAY_BUFFER);
}

void TOGLdrawable::SetFactor(float FactorIn) {
  LUM_ASSERT(InUnitRange(FactorIn), kModule);
  _factor = FactorIn;
}

void TOGLdrawable::SetDepthRangeEnabled(bool Value) {
  _depthRangeEnabled = Value;
  // Enabling without a stored range installs GL's default of 0 to 1; a range set earlier is kept.
  if (Value && !_depthRange) _depthRange = std::array<double, 2>{0.0, 1.0};
}

std::array<double, 2> TOGLdrawable::GetDepthRange() const {
  return _depthRange ? *_depthRange : std::array<double, 2>{0.0, 1.0};
}

void TOGLdrawable::SetDepthRange(double Near, double Far) { _depthRange = std::array<double, 2>{Near, Far}; }

void TOGLdrawable::SetPolygonOffsetEnabled(bool Value) {
  // Only filled primitives take a polygon offset; for points and lines the call is ignored.
  if (Primitive < 4 || Primitive > 8) return;
  _polygonOffsetEnabled = Value;
  if (Value && !_polygonOffset) _polygonOffset = std::array<float, 2>{0.0f, 0.0f};
}

void TOGLdrawable::SetPolygonOffset(float FactorIn, float Units) {
  _polygonOffset = std::array<float, 2>{FactorIn, Units};
}

void TOGLdrawable::SetLineStyleEnabled(bool Value) {
  // Only line primitives, 1 to 3, take a line style; for others the call does nothing.
  if (Primitive < 1 || Primitive > 3) return;
  _lineStyleEnabled = Value;
  if (Value && !_lineStyle) _lineStyle = OGLDefaultLineStyle;
}

void TOGLdrawable::SetLineStyle(const TOGLlineStyle& Style) { _lineStyle = Style; }

// Guards GL against reading past the data. The sum is formed in 64 bits so it cannot wrap. With 36
// indices, First 30 and DrawCount 6 end at 36 and pass, while First 31 ends at 37 and fails. The
// choice between indices and vertices uses the same condition as the draw calls.
void TOGLdrawable::AssertDrawRange() const {
  const std::int64_t end = static_cast<std::int64_t>(First) + DrawCount;
  if (_units[usIndices] && IndexCount > 0)
    LUM_ASSERT(end <= IndexCount, kModule);
  else
    LUM_ASSERT(end <= VertexCount, kModule);
}

// Called with false before a draw and with true after it, so that depth range and polygon offset
// do not leak into the next drawable. Each state is touched only if it is enabled and its entry
// point exists.
void TOGLdrawable::ApplyDrawState(bool Restore) {
  const auto& gl = OGLEntryPoints();
  if (_depthRangeEnabled && _depthRange && gl.DepthRange) {
    if (Restore)
      gl.DepthRange(0.0, 1.0);
    else
      gl.DepthRange((*_depthRange)[0], (*_depthRange)[1]);
  }
  if (_polygonOffsetEnabled && _polygonOffset && gl.PolygonOffset && gl.Enable && gl.Disable) {
    if (Restore) {
      gl.Disable(ogl::GL_POLYGON_OFFSET_FILL);
    } else {
      gl.Enable(ogl::GL_POLYGON_OFFSET_FILL);
      gl.PolygonOffset((*_polygonOffset)[0], (*_polygonOffset)[1]);
    }
  }
  // The width is not reset afterwards; each line drawable sets its own here before drawing,
  // falling back to the default style.
  if (!Restore && Primitive >= 1 && Primitive <= 3 && gl.LineWidth) {
    const TOGLlineStyle style = (_lineStyleEnabled && _lineStyle) ? *_lineStyle : OGLDefaultLineStyle;
    float width = AlternateLineWidth ? style.AlternateWidth : style.Width;
    // Scale applies only in mode 1: a width of 2 with a scale of 1.5 becomes 3, while in other
    // modes it stays 2.
    if (style.Mode == 1) width *= style.Scale;
    gl.LineWidth(width);
  }
}

// ---------------------------------------------------------------------------
// Enhanced drawables

bool TOGLdrawableEnhanced::EntryPointsAvailable() {
  const auto& gl = OGLEntryPoints();
  return gl.GetString && gl.BindBuffer && gl.CopyBufferSubData && gl.GenVertexArrays && gl.BindVertexArray &&
         gl.DeleteVertexArrays && gl.VertexAttribPointer && gl.VertexAttribIPointer && gl.EnableVertexAttribArray &&
         gl.DisableVertexAttribArray && gl.DrawArrays && gl.DrawElements;
}

bool TOGLdrawableEnhanced::IsSupported() { return EntryPointsAvailable() && OGLMajorVersion() > 2; }

void TOGLdrawableEnhanced::InitializeEnhanced() {
  // This path needs buffer objects, since its attributes are read from bound buffers. It sets no
  // client-memory kind as a second choice.
  if (!TOGLvboUnit::IsSupported()) throw EOGLdrawable("No valid memory unit found.");
  _primaryKind = &TOGLvboUnit::Class();
  const auto& gl = OGLEntryPoints();
  if (gl.GenVertexArrays) gl.GenVertexArrays(1, &VertexArrayName);
  LayoutDirty = true;
}

TOGLdrawableEnhanced::TOGLdrawableEnhanced(std::int32_t PrimitiveIn, std::int32_t VertexCountIn)
    : TOGLdrawable(PrimitiveIn, VertexCountIn, 0) {
  InitializeEnhanced();
}

TOGLdrawableEnhanced::TOGLdrawableEnhanced(std::int32_t PrimitiveIn, std::int32_t VertexCountIn,
                                           std::int32_t IndexCountIn)
    : TOGLdrawable(PrimitiveIn, VertexCountIn, IndexCountIn) {
  InitializeEnhanced();
}

namespace {
// Runs before the base copy constructor, so a null or wrongly typed source is caught by the
// assertion first.
const TOGLdrawable* CheckedEnhancedSource(const TOGLdrawable* Source) {
  LUM_ASSERT(dynamic_cast<const TOGLdrawableEnhanced*>(Source) != nullptr, kModule);
  return Source;
}
}  // namespace

TOGLdrawableEnhanced::TOGLdrawableEnhanced(const TOGLdrawable* Source) : TOGLdrawable(CheckedEnhancedSource(Source)) {
  const auto& gl = OGLEntryPoints();
  // Vertex array objects are not shared: the copy gets its own name, because the destructor
  // deletes it, and describes the shared buffers in it anew.
  if (gl.GenVertexArrays) gl.GenVertexArrays(1, &VertexArrayName);
  ArraysChanged();
}

TOGLdrawableEnhanced::~TOGLdrawableEnhanced() {
  const auto& gl = OGLEntryPoints();
  if (gl.DeleteVertexArrays && VertexArrayName != 0) gl.DeleteVertexArrays(1, &VertexArrayName);
}

namespace {
// Gives 0, GL's name for no buffer, for a null unit or one held in client memory.
ogl::GLuint BufferOf(const TOGLmemoryUnit* unit) {
  auto* vbo = dynamic_cast<const TOGLvboUnit*>(unit);
  return vbo ? vbo->BufferName() : 0;
}

void Attribute(ogl::GLuint index, const TOGLmemoryUnit* unit, ogl::GLint size, ogl::GLenum type, bool normalised) {
  const auto& gl = OGLEntryPoints();
  // VertexAttribPointer captures the buffer bound at this moment, so the bind must come first.
  // Stride 0 means tightly packed, and the null pointer is an offset of 0 into the buffer.
  gl.BindBuffer(ogl::GL_ARRAY_BUFFER, BufferOf(unit));
  gl.VertexAttribPointer(index, size, type, normalised ? 1 : 0, 0, nullptr);
  gl.EnableVertexAttribArray(index);
}
}  // namespace

// Records the slots in the vertex array object at fixed locations: 0 positions, 1 normals, 2
// colours, 3 texture coordinates, 4 back colours. Shaders have to use the same numbers. Colour
// bytes are normalised, so 255 arrives as 1.0. Locations without data are disabled, which removes
// pointers left by an earlier layout.
void TOGLdrawableEnhanced::BuildLayout() {
  const auto& gl = OGLEntryPoints();
  gl.BindVertexArray(VertexArrayName);
  if (_units[usPositions]) Attribute(0, _units[usPositions], 3, ogl::GL_FLOAT, false);
  if (_normalsEnabled && _units[usNormals])
    Attribute(1, _units[usNormals], 3, ogl::GL_FLOAT, false);
  else
    gl.DisableVertexAttribArray(1);
  if (_coloursEnabled && _units[usColours])
    Attribute(2, _units[usColours], 4, ogl::GL_UNSIGNED_BYTE, true);
  else
    gl.DisableVertexAttribArray(2);
  if (_texCoordsEnabled && _units[usTexCoords])
    Attribute(3, _units[usTexCoords], 2, ogl::GL_FLOAT, false);
  else
    gl.DisableVertexAttribArray(3);
  if (_backColoursEnabled && _units[usBackColours])
    Attribute(4, _units[usBackColours], 3, ogl::GL_UNSIGNED_BYTE, true);
  else
    gl.DisableVertexAttribArray(4);
  // The element buffer binding is part of the vertex array object, so it must be made while that
  // object is bound. The array buffer binding is not, which is why it can be cleared below.
  if (_units[usIndices]) gl.BindBuffer(ogl::GL_ELEMENT_ARRAY_BUFFER, BufferOf(_units[usIndices]));
  gl.BindBuffer(ogl::GL_ARRAY_BUFFER, 0);
  gl.BindVertexArray(0);
  LayoutDirty = false;
}

// Instances 0 means a plain draw and a positive count an instanced one, which draws nothing if the
// instanced entry point is missing.
void TOGLdrawableEnhanced::DrawPrimitive(ogl::GLsizei Instances) {
  const auto& gl = OGLEntryPoints();
  const bool indexed = _units[usIndices] && IndexCount > 0;
  if (indexed) {
    // With an element buffer bound, the pointer argument is a byte offset. Indices are 32 bits
    // wide, so First 6 becomes offset 24.
    const void* offset = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(First) * 4u);
    if (Instances > 0 && gl.DrawElementsInstanced)
      gl.DrawElementsInstanced(static_cast<ogl::GLenum>(Primitive), DrawCount, ogl::GL_UNSIGNED_INT, offset, Instances);
    else if (Instances == 0)
      gl.DrawElements(static_cast<ogl::GLenum>(Primitive), DrawCount, ogl::GL_UNSIGNED_INT, offset);
  } else {
    if (Instances > 0 && gl.DrawArraysInstanced)
      gl.DrawArraysInstanced(static_cast<ogl::GLenum>(Primitive), First, DrawCount, Instances);
    else if (Instances == 0)
      gl.DrawArrays(static_cast<ogl::GLenum>(Primitive), First, DrawCount);
  }
}

void TOGLdrawableEnhanced::Render() {
  if (!EntryPointsAvailable()) return;
  AssertDrawRange();
  const auto& gl = OGLEntryPoints();
  if (LayoutDirty) BuildLayout();
  gl.BindVertexArray(VertexArrayName);
  ApplyDrawState(false);
  DrawPrimitive(0);
  ApplyDrawState(true);
  gl.BindVertexArray(0);
}

// Draws the geometry with an integer id per vertex at location 5, on the same vertex array object
// as Render. Nothing is drawn if positions or ids are missing.
void TOGLdrawableEnhanced::RenderIds() {
  if (!EntryPointsAvailable() || !_units[usPositions] || !_units[usIds]) return;
  AssertDrawRange();
  const auto& gl = OGLEntryPoints();
  gl.BindVertexArray(VertexArrayName);
  ApplyDrawState(false);
  gl.BindBuffer(ogl::GL_ARRAY_BUFFER, BufferOf(_units[usIds]));
  // The integer variant hands the ids to the shader unconverted; VertexAttribPointer would turn
  // them into floats.
  gl.VertexAttribIPointer(5, 1, ogl::GL_INT, 0, nullptr);
  gl.EnableVertexAttribArray(5);
  if (_coloursEnabled && _units[usColours]) Attribute(2, _units[usColours], 4, ogl::GL_UNSIGNED_BYTE, true);
  Attribute(0, _units[usPositions], 3, ogl::GL_FLOAT, false);
  DrawPrimitive(0);
  gl.DisableVertexAttribArray(5);
  gl.BindBuffer(ogl::GL_ARRAY_BUFFER, 0);
  ApplyDrawState(true);
  gl.BindVertexArray(0);
  LayoutDirty = true;  // the id attribute replaced parts of the layout
}

// ---------------------------------------------------------------------------
// Fallback drawables

bool TOGLdrawableFallback::EntryPointsAvailable() {
  const auto& gl = OGLEntryPoints();
  return TOGLvboUnit::EntryPointsAvailable() && gl.EnableClientState && gl.DisableClientState && gl.VertexPointer &&
         gl.NormalPointer && gl.ColorPointer && gl.TexCoordPointer && gl.Color4f && gl.DrawArrays && gl.DrawElements;
}

bool TOGLdrawableFallback::IsSupported() { return EntryPointsAvailable() && OGLVersionAtLeast(1, 1); }

void TOGLdrawableFallback::InitializeFallback() {
  // Prefers buffer objects when the configuration asks for them and GL has them, with client
  // memory as the second choice in AllocateSlot. Otherwise client memory is the only kind.
  if (TOGLconfig::GetConfig().PreferBufferObjects && TOGLvboUnit::IsSupported()) {
    _primaryKind = &TOGLvboUnit::Class();
    if (TOGLarrayUnit::IsSupported()) _secondaryKind = &TOGLarrayUnit::Class();
  } else if (TOGLarrayUnit::IsSupported()) {
    _primaryKind = &TOGLarrayUnit::Class();
  } else {
    throw EOGLdrawable("No valid memory unit found.");
  }
}

TOGLdrawableFallback::TOGLdrawableFallback(std::int32_t PrimitiveIn, std::int32_t VertexCountIn)
    : TOGLdrawable(PrimitiveIn, VertexCountIn, 0) {
  InitializeFallback();
}

TOGLdrawableFallback::TOGLdrawableFallback(std::int32_t PrimitiveIn, std::int32_t VertexCountIn,
                                           std::int32_t IndexCountIn)
    : TOGLdrawable(PrimitiveIn, VertexCountIn, IndexCountIn) {
  InitializeFallback();
}

namespace {
const TOGLdrawable* CheckedFallbackSource(const TOGLdrawable* Source) {
  LUM_ASSERT(dynamic_cast<const TOGLdrawableFallback*>(Source) != nullptr, kModule);
  return Source;
}

// Client pointer of a unit: its block, or an offset of 0 into its bound buffer.
const void* ClientPointer(TOGLmemoryUnit* unit) {
  const auto& gl = OGLEntryPoints();
  if (auto* array = dynamic_cast<TOGLarrayUnit*>(unit)) {
    // With a buffer bound, GL would read the address as an offset into it, so the binding must be
    // 0 for client memory.
    gl.BindBuffer(ogl::GL_ARRAY_BUFFER, 0);
    return array->Data();
  }
  gl.BindBuffer(ogl::GL_ARRAY_BUFFER, BufferOf(unit));
  return nullptr;
}
}  // namespace

// The base copy already took over the unit kinds, so they are not chosen again here.
TOGLdrawableFallback::TOGLdrawableFallback(const TOGLdrawable* Source)
    : TOGLdrawable(CheckedFallbackSource(Source)) {
  ArraysChanged();
}

// Issues one draw with either the front or the back colours. The uniform colour is set first and
// applies when no colour array is enabled.
void TOGLdrawableFallback::DrawOnce(const std::array<float, 4>& Colour, bool BackColours) {
  const auto& gl = OGLEntryPoints();
  gl.Color4f(Colour[0], Colour[1], Colour[2], Colour[3]);
  TOGLmemoryUnit* colours = BackColours ? _units[usBackColours] : (_coloursEnabled ? _units[usColours] : nullptr);
  if (colours) {
    gl.EnableClientState(ogl::GL_COLOR_ARRAY);
    // Back colours have three bytes per vertex and front colours four; with three components GL
    // takes alpha as 1.
    gl.ColorPointer(BackColours ? 3 : 4, ogl::GL_UNSIGNED_BYTE, 0, ClientPointer(colours));
  }
  const bool indexed = _units[usIndices] && IndexCount > 0;
  if (indexed) {
    auto* array = dynamic_cast<TOGLarrayUnit*>(_units[usIndices]);
    // Indices in client memory are passed as a real address, those in a buffer as an offset. Both
    // skip 4 * First bytes.
    const std::uint8_t* base = array ? array->Data() : nullptr;
    if (!array) gl.BindBuffer(ogl::GL_ELEMENT_ARRAY_BUFFER, BufferOf(_units[usIndices]));
    gl.DrawElements(static_cast<ogl::GLenum>(Primitive), DrawCount, ogl::GL_UNSIGNED_INT,
                    base ? static_cast<const void*>(base + 4 * static_cast<std::size_t>(First))
                         : reinterpret_cast<const void*>(static_cast<std::uintptr_t>(First) * 4u));
    if (!array) gl.BindBuffer(ogl::GL_ELEMENT_ARRAY_BUFFER, 0);
  } else {
    gl.DrawArrays(static_cast<ogl::GLenum>(Primitive), First, DrawCount);
  }
  if (colours) gl.DisableClientState(ogl::GL_COLOR_ARRAY);
}

void TOGLdrawableFallback::Render() {
  if (!EntryPointsAvailable() || !_units[usPositions]) return;
  AssertDrawRange();
  const auto& gl = OGLEntryPoints();
  ApplyDrawState(false);
  gl.EnableClientState(ogl::GL_VERTEX_ARRAY);
  gl.VertexPointer(3, ogl::GL_FLOAT, 0, ClientPointer(_units[usPositions]));
  if (_normalsEnabled && _units[usNormals]) {
    gl.EnableClientState(ogl::GL_NORMAL_ARRAY);
    gl.NormalPointer(ogl::GL_FLOAT, 0, ClientPointer(_units[usNormals]));
  }
  if (_texCoordsEnabled && _units[usTexCoords]) {
    gl.EnableClientState(ogl::GL_TEXTURE_COORD_ARRAY);
    gl.TexCoordPointer(2, ogl::GL_FLOAT, 0, ClientPointer(_units[usTexCoords]));
  }
  // Two-sided drawing needs back colours and the culling entry points; otherwise both sides are
  // drawn once with the front colours.
  const bool twoSided = _backColoursEnabled && _units[usBackColours] && gl.Enable && gl.Disable && gl.CullFace;
  if (twoSided) {
    gl.Enable(ogl::GL_CULL_FACE);
    // The first pass culls back faces and draws the front colours, the second culls front faces
    // and draws the back colours, so each side gets its own.
    gl.CullFace(ogl::GL_BACK);
    DrawOnce(_color, false);
    gl.CullFace(ogl::GL_FRONT);
    DrawOnce({_secondColor[0], _secondColor[1], _secondColor[2], _color[3]}, true);
    gl.Disable(ogl::GL_CULL_FACE);
  } else {
    if (gl.Disable) gl.Disable(ogl::GL_CULL_FACE);
    DrawOnce(_color, false);
  }
  // Client state is global in GL, so the arrays are switched off again, or the next drawable would
  // read through these pointers. Disabling one that was not enabled has no effect.
  gl.DisableClientState(ogl::GL_VERTEX_ARRAY);
  gl.DisableClientState(ogl::GL_NORMAL_ARRAY);
  gl.DisableClientState(ogl::GL_TEXTURE_COORD_ARRAY);
  gl.BindBuffer(ogl::GL_ARRAY_BUFFER, 0);
  ApplyDrawState(true);
}
