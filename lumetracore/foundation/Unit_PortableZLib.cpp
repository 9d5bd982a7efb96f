#include "Unit_PortableZLib.h"

#include <string>

#include "Unit_Assert.h"

namespace {
[[noreturn]] void Raise(int code, const z_stream& z) {
  throw ECompressionError(z.msg ? z.msg : ("zlib error " + std::to_string(code)));
}
}  // namespace

TPortableZCompressionStream::TPortableZCompressionStream(TStream* target, int level) : _target(target) {
  LUM_ASSERT(target != nullptr, "Unit_PortableZLib");
  static const int kLevels[4] = {Z_NO_COMPRESSION, Z_BEST_SPEED, Z_DEFAULT_COMPRESSION, Z_BEST_COMPRESSION};
  const int zlevel = level >= 0 && level <= 3 ? kLevels[level] : Z_DEFAULT_COMPRESSION;
  int rc = deflateInit(&_z, zlevel);
  if (rc != Z_OK) Raise(rc, _z);
}

TPortableZCompressionStream::~TPortableZCompressionStream() {
  try {
    Finish();
  } catch (...) {
    // Destruction never throws; callers call Finish to see errors.
  }
  deflateEnd(&_z);
}

void TPortableZCompressionStream::Pump(int flush) {
  for (;;) {
    _z.next_out = _out;
    _z.avail_out = sizeof(_out);
    int rc = deflate(&_z, flush);
    if (rc == Z_STREAM_ERROR) Raise(rc, _z);
    const std::size_t produced = sizeof(_out) - _z.avail_out;
    if (produced > 0) _target->WriteBuffer(_out, static_cast<std::int64_t>(produced));
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return;
    } else if (_z.avail_in == 0 && _z.avail_out != 0) {
      return;
    }
  }
}

std::int32_t TPortableZCompressionStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  if (_finished) throw ECompressionError("Invalid stream operation");
  _z.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
  _z.avail_in = static_cast<uInt>(count);
  Pump(Z_NO_FLUSH);
  UncompressedCount += count;
  return count;
}

void TPortableZCompressionStream::Finish() {
  if (_finished) return;
  _finished = true;
  _z.next_in = nullptr;
  _z.avail_in = 0;
  Pump(Z_FINISH);
}

std::int32_t TPortableZCompressionStream::Read(void*, std::int32_t) {
  throw ECompressionError("Invalid stream operation");
}

std::int64_t TPortableZCompressionStream::Seek(std::int64_t offset, int origin) {
  if (offset == 0 && origin == soCurrent) return UncompressedCount;
  throw ECompressionError("Invalid stream operation");
}

void TPortableZCompressionStream::SetSize(std::int64_t) { throw ECompressionError("Invalid stream operation"); }
