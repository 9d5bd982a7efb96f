// The OpenGL facility of the render layer: one table of entry points and the
// capability tests over it. The library links no GL library and never fills
// the table, so every capability test answers false and the render paths are
// never reached; callers (and tests) may point entries at functions of their
// own. The few GL enum values the layer passes are defined here.
// Thread safety: the table is process-wide and unsynchronised; fill it before
// any render object is created.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ogl {
using GLenum = std::uint32_t;
using GLuint = std::uint32_t;
using GLint = std::int32_t;
using GLsizei = std::int32_t;
using GLboolean = std::uint8_t;
using GLfloat = float;
using GLdouble = double;
using GLsizeiptr = std::intptr_t;
using GLintptr = std::intptr_t;

constexpr GLenum GL_FALSE_ = 0;
constexpr GLenum GL_TRUE_ = 1;
constexpr GLenum GL_LINES = 0x0001;
constexpr GLenum GL_FRONT = 0x0404;
constexpr GLenum GL_BACK = 0x0405;
constexpr GLenum GL_CULL_FACE = 0x0B44;
constexpr GLenum GL_TEXTURE_2D = 0x0DE1;
constexpr GLenum GL_VERSION = 0x1F02;
constexpr GLenum GL_BYTE = 0x1400;
constexpr GLenum GL_UNSIGNED_BYTE = 0x1401;
constexpr GLenum GL_INT = 0x1404;
constexpr GLenum GL_UNSIGNED_INT = 0x1405;
constexpr GLenum GL_FLOAT = 0x1406;
constexpr GLenum GL_POLYGON_OFFSET_FILL = 0x8037;
constexpr GLenum GL_VERTEX_ARRAY = 0x8074;
constexpr GLenum GL_NORMAL_ARRAY = 0x8075;
constexpr GLenum GL_COLOR_ARRAY = 0x8076;
constexpr GLenum GL_TEXTURE_COORD_ARRAY = 0x8078;
constexpr GLenum GL_ARRAY_BUFFER = 0x8892;
constexpr GLenum GL_ELEMENT_ARRAY_BUFFER = 0x8893;
constexpr GLenum GL_READ_ONLY = 0x88B8;
constexpr GLenum GL_WRITE_ONLY = 0x88B9;
constexpr GLenum GL_STATIC_DRAW = 0x88E4;
constexpr GLenum GL_DYNAMIC_DRAW = 0x88E8;
constexpr GLenum GL_COPY_READ_BUFFER = 0x8F36;
constexpr GLenum GL_COPY_WRITE_BUFFER = 0x8F37;
}  // namespace ogl

// Every entry point the render layer may call; all null until a client sets them.
struct TOGLEntryPoints {
  const std::uint8_t* (*GetString)(ogl::GLenum name) = nullptr;
  // buffer objects
  void (*GenBuffers)(ogl::GLsizei n, ogl::GLuint* buffers) = nullptr;
  void (*BindBuffer)(ogl::GLenum target, ogl::GLuint buffer) = nullptr;
  void (*BufferData)(ogl::GLenum target, ogl::GLsizeiptr size, const void* data, ogl::GLenum usage) = nullptr;
  void (*BufferSubData)(ogl::GLenum target, ogl::GLintptr offset, ogl::GLsizeiptr size, const void* data) = nullptr;
  void* (*MapBuffer)(ogl::GLenum target, ogl::GLenum access) = nullptr;
  ogl::GLboolean (*UnmapBuffer)(ogl::GLenum target) = nullptr;
  void (*DeleteBuffers)(ogl::GLsizei n, const ogl::GLuint* buffers) = nullptr;
  void (*CopyBufferSubData)(ogl::GLenum readTarget, ogl::GLenum writeTarget, ogl::GLintptr readOffset,
                            ogl::GLintptr writeOffset, ogl::GLsizeiptr size) = nullptr;
  // vertex arrays and attributes
  void (*GenVertexArrays)(ogl::GLsizei n, ogl::GLuint* arrays) = nullptr;
  void (*BindVertexArray)(ogl::GLuint array) = nullptr;
  void (*DeleteVertexArrays)(ogl::GLsizei n, const ogl::GLuint* arrays) = nullptr;
  void (*VertexAttribPointer)(ogl::GLuint index, ogl::GLint size, ogl::GLenum type, ogl::GLboolean normalized,
                              ogl::GLsizei stride, const void* pointer) = nullptr;
  void (*VertexAttribIPointer)(ogl::GLuint index, ogl::GLint size, ogl::GLenum type, ogl::GLsizei stride,
                               const void* pointer) = nullptr;
  void (*EnableVertexAttribArray)(ogl::GLuint index) = nullptr;
  void (*DisableVertexAttribArray)(ogl::GLuint index) = nullptr;
  void (*VertexAttribDivisor)(ogl::GLuint index, ogl::GLuint divisor) = nullptr;
  // drawing
  void (*DrawArrays)(ogl::GLenum mode, ogl::GLint first, ogl::GLsizei count) = nullptr;
  void (*DrawElements)(ogl::GLenum mode, ogl::GLsizei count, ogl::GLenum type, const void* indices) = nullptr;
  void (*DrawArraysInstanced)(ogl::GLenum mode, ogl::GLint first, ogl::GLsizei count, ogl::GLsizei instances) = nullptr;
  void (*DrawElementsInstanced)(ogl::GLenum mode, ogl::GLsizei count, ogl::GLenum type, const void* indices,
                                ogl::GLsizei instances) = nullptr;
  // fixed function client arrays
  void (*EnableClientState)(ogl::GLenum array) = nullptr;
  void (*DisableClientState)(ogl::GLenum array) = nullptr;
  void (*VertexPointer)(ogl::GLint size, ogl::GLenum type, ogl::GLsizei stride, const void* pointer) = nullptr;
  void (*NormalPointer)(ogl::GLenum type, ogl::GLsizei stride, const void* pointer) = nullptr;
  void (*ColorPointer)(ogl::GLint size, ogl::GLenum type, ogl::GLsizei stride, const void* pointer) = nullptr;
  void (*TexCoordPointer)(ogl::GLint size, ogl::GLenum type, ogl::GLsizei stride, const void* pointer) = nullptr;
  void (*Color4f)(float r, float g, float b, float a) = nullptr;
  // state
  void (*Enable)(ogl::GLenum cap) = nullptr;
  void (*Disable)(ogl::GLenum cap) = nullptr;
  void (*DepthRange)(ogl::GLdouble nearValue, ogl::GLdouble farValue) = nullptr;
  void (*PolygonOffset)(ogl::GLfloat factor, ogl::GLfloat units) = nullptr;
  void (*LineWidth)(ogl::GLfloat width) = nullptr;
  void (*CullFace)(ogl::GLenum mode) = nullptr;
  // textures
  void (*DeleteTextures)(ogl::GLsizei n, const ogl::GLuint* textures) = nullptr;
};

// The process-wide table (all entries null at start-up).
TOGLEntryPoints& OGLEntryPoints();

// Parts of the version text split at every dot and every blank (empty parts
// dropped); empty without the version query entry point or text.
std::vector<std::string> OGLVersionParts();

// True when the version text has at least MinParts parts and its first two,
// read as integers, give a version of at least Major.Minor.
bool OGLVersionAtLeast(int Major, int Minor, std::size_t MinParts = 2);

// The major version read from the version text; -1 when there is none.
int OGLMajorVersion();
