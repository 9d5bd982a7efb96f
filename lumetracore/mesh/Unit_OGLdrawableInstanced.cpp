/*
 * Draws one primitive many times in one call, with a matrix and colour per instance held in two
 * extra reference-counted units. AllocateInstances must succeed before Render can draw, since it
 * sets the capacity that bounds FirstInstance and InstanceCount. Changing the enabled arrays marks
 * the layout dirty, and the next Render has BuildLayout record the attributes in the vertex-array
 * object.
 */
#include "Unit_OGLdrawableInstanced.h"

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_OGLdrawableInstanced";

// Called from the initialiser list, so a null or wrong source fails before the constructor body
// relies on its static_cast.
const TOGLdrawable* CheckedInstancedSource(const TOGLdrawable* Source) {
  LUM_ASSERT(dynamic_cast<const TOGLdrawableInstanced*>(Source) != nullptr, kModule);
  return Source;
}

// The slot owns one reference. A newly constructed unit has count 0, so this AddRef is what takes
// ownership of it.
void Replace(TOGLmemoryUnit*& slot, TOGLmemoryUnit* unit) {
  if (slot) slot->Release();
  slot = unit;
  if (unit) unit->AddRef();
}
}  // namespace

TOGLdrawableInstanced::TOGLdrawableInstanced(std::int32_t PrimitiveIn, std::int32_t VertexCountIn)
    : TOGLdrawableEnhanced(PrimitiveIn, VertexCountIn) {}

TOGLdrawableInstanced::TOGLdrawableInstanced(std::int32_t PrimitiveIn, std::int32_t VertexCountIn,
                                             std::int32_t IndexCountIn)
    : TOGLdrawableEnhanced(PrimitiveIn, VertexCountIn, IndexCountIn) {}

TOGLdrawableInstanced::TOGLdrawableInstanced(const TOGLdrawable* Source)
    : TOGLdrawableEnhanced(CheckedInstancedSource(Source)) {
  const auto* src = static_cast<const TOGLdrawableInstanced*>(Source);
  InstanceCapacity = src->InstanceCapacity;
  FirstInstance = src->FirstInstance;
  InstanceCount = src->InstanceCount;
  _instanceColoursEnabled = src->_instanceColoursEnabled;
  // Both drawables now share the units, so instance data written through one is seen by the other.
  Replace(_instanceMatrices, src->_instanceMatrices);
  Replace(_instanceColours, src->_instanceColours);
}

TOGLdrawableInstanced::~TOGLdrawableInstanced() {
  Replace(_instanceMatrices, nullptr);
  Replace(_instanceColours, nullptr);
}

std::int32_t TOGLdrawableInstanced::GetEnabledArrays() const {
  return (_normalsEnabled ? amNormals : 0) | (_instanceColoursEnabled ? amInstanceColoursRead : 0);
}

// Set bits differ from read bits: with both arrays on the getter returns 1 | 32 = 33, while 1 | 2
// = 3 switches both on here. A flag whose unit is absent keeps its value.
void TOGLdrawableInstanced::SetEnabledArrays(std::int32_t Mask) {
  if (_units[usNormals]) _normalsEnabled = (Mask & amNormals) != 0;
  if (_instanceColours) _instanceColoursEnabled = (Mask & amInstanceColoursSet) != 0;
  LayoutDirty = true;
}

void TOGLdrawableInstanced::EnableInstanceColours(bool Value) {
  if (!_instanceColours || _instanceColoursEnabled == Value) return;
  _instanceColoursEnabled = Value;
  ArraysChanged();
}

void TOGLdrawableInstanced::AllocateInstances(std::int32_t Capacity) {
  LUM_ASSERT(_primaryKind != nullptr && Capacity > 0, kModule);
  Replace(_instanceMatrices, nullptr);
  Replace(_instanceColours, nullptr);
  TOGLmemoryUnit* matrices = nullptr;
  TOGLmemoryUnit* colours = nullptr;
  try {
    // One matrix is 16 floats, 64 bytes. The widening matters from 33554432 instances on, where
    // the product reaches 2^31.
    matrices = _primaryKind->CreateUnit(ogl::GL_ARRAY_BUFFER, static_cast<std::int64_t>(Capacity) * 64,
                                        ogl::GL_DYNAMIC_DRAW);
    Replace(_instanceMatrices, matrices);
    colours = _primaryKind->CreateUnit(ogl::GL_ARRAY_BUFFER, static_cast<std::int64_t>(Capacity) * 4,
                                       ogl::GL_DYNAMIC_DRAW);
    Replace(_instanceColours, colours);
  } catch (const std::exception&) {
    // A failure of either unit drops both. The old units are already released, so their contents
    // are lost too.
    Replace(_instanceMatrices, nullptr);
    Replace(_instanceColours, nullptr);
    InstanceCapacity = 0;
    return;
  }
  InstanceCapacity = Capacity;
  ArraysChanged();
}

void TOGLdrawableInstanced::BuildLayout() {
  TOGLdrawableEnhanced::BuildLayout();
  const auto& gl = OGLEntryPoints();
  if (!gl.VertexAttribDivisor) return;
  gl.BindVertexArray(VertexArrayName);
  if (auto* vbo = dynamic_cast<TOGLvboUnit*>(_instanceMatrices)) {
    gl.BindBuffer(ogl::GL_ARRAY_BUFFER, vbo->BufferName());
    // The matrix fills attributes 5 to 8, one column each, at byte offsets 0, 16, 32 and 48;
    // divisor 1 advances them per instance, not per vertex.
    for (ogl::GLuint column = 0; column < 4; ++column) {
      gl.VertexAttribPointer(5 + column, 4, ogl::GL_FLOAT, 0, 64,
                             reinterpret_cast<const void*>(static_cast<std::uintptr_t>(16 * column)));
      gl.EnableVertexAttribArray(5 + column);
      gl.VertexAttribDivisor(5 + column, 1);
    }
  }
  auto* colours = dynamic_cast<TOGLvboUnit*>(_instanceColours);
  if (_instanceColoursEnabled && colours) {
    gl.BindBuffer(ogl::GL_ARRAY_BUFFER, colours->BufferName());
    gl.VertexAttribPointer(9, 4, ogl::GL_UNSIGNED_BYTE, 1, 0, nullptr);
    gl.EnableVertexAttribArray(9);
    gl.VertexAttribDivisor(9, 1);
  } else {
    // The vertex-array object remembers enabled attributes, so one left on by an earlier build
    // must be switched off.
    gl.DisableVertexAttribArray(9);
  }
  gl.BindBuffer(ogl::GL_ARRAY_BUFFER, 0);
  gl.BindVertexArray(0);
}

void TOGLdrawableInstanced::Render() {
  const auto& gl = OGLEntryPoints();
  if (!EntryPointsAvailable() || !gl.VertexAttribDivisor) return;
  LUM_ASSERT(_instanceMatrices != nullptr, kModule);
  // Summed in 64 bits so it cannot wrap. With capacity 10 and first 4, a count of 6 passes and 7
  // fails.
  LUM_ASSERT(static_cast<std::int64_t>(FirstInstance) + InstanceCount <= InstanceCapacity, kModule);
  AssertDrawRange();
  if (LayoutDirty) BuildLayout();
  gl.BindVertexArray(VertexArrayName);
  ApplyDrawState(false);
  // Instances are drawn from FirstInstance on: rebind the per-instance
  // attributes at that offset.
  if (FirstInstance != 0) {
    if (auto* vbo = dynamic_cast<TOGLvboUnit*>(_instanceMatrices)) {
      gl.BindBuffer(ogl::GL_ARRAY_BUFFER, vbo->BufferName());
      // For FirstInstance 3, column 2 starts at byte 64 * 3 + 16 * 2 = 224.
      for (ogl::GLuint column = 0; column < 4; ++column)
        gl.VertexAttribPointer(5 + column, 4, ogl::GL_FLOAT, 0, 64,
                               reinterpret_cast<const void*>(static_cast<std::uintptr_t>(64) * FirstInstance +
                                                             16 * column));
      gl.BindBuffer(ogl::GL_ARRAY_BUFFER, 0);
      // The shifted offsets persist in the vertex-array object; without a rebuild, a later draw
      // from instance 0 would still use them.
      LayoutDirty = true;
    }
  }
  if (InstanceCount > 0) DrawPrimitive(InstanceCount);
  ApplyDrawState(true);
  gl.BindVertexArray(0);
}
