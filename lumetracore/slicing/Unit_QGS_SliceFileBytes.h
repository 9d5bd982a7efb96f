// Little-endian fields of the binary slice-file formats (USF, SLI), read from
// and written to byte buffers at a byte offset. The caller keeps every offset
// inside its buffer. Thread safety: stateless.
#pragma once

#include <cstdint>
#include <cstring>

inline std::uint64_t QGS_GetLE(const unsigned char* p, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline void QGS_PutLE(unsigned char* p, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v & 0xFF);
}

inline std::uint16_t QGS_GetU16(const unsigned char* p) { return static_cast<std::uint16_t>(QGS_GetLE(p, 2)); }
inline std::uint32_t QGS_GetU32(const unsigned char* p) { return static_cast<std::uint32_t>(QGS_GetLE(p, 4)); }
inline std::int32_t QGS_GetI32(const unsigned char* p) { return static_cast<std::int32_t>(QGS_GetU32(p)); }
inline std::int64_t QGS_GetI64(const unsigned char* p) { return static_cast<std::int64_t>(QGS_GetLE(p, 8)); }
inline float QGS_GetF32(const unsigned char* p) {
  const std::uint32_t bits = QGS_GetU32(p);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

inline void QGS_PutI32(unsigned char* p, std::int32_t v) { QGS_PutLE(p, static_cast<std::uint32_t>(v), 4); }
inline void QGS_PutI64(unsigned char* p, std::int64_t v) { QGS_PutLE(p, static_cast<std::uint64_t>(v), 8); }
inline void QGS_PutF32(unsigned char* p, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  QGS_PutLE(p, bits, 4);
}
