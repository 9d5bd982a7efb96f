/*
 * Wraps zlib's deflate and inflate as streams, each holding one z_stream and a fixed buffer next
 * to a stream it does not own. On the way in, Write hands the caller's bytes to Pump, which
 * deflates them and forwards each filled part of _out to the target. Finish uses the same loop to
 * write the zlib trailer and must come after the last Write. On the way out, Read refills _in from
 * the source when zlib has used it up and inflates straight into the caller's buffer.
 */
#include "Unit_PortableZLib.h"

#include <algorithm>
#include <string>

#include "Unit_Assert.h"

namespace {
// Prefers zlib's own message; msg can be null, and then the numeric code is put into the text
// instead.
[[noreturn]] void Raise(int code, const z_stream& z) {
  throw ECompressionError(z.msg ? z.msg : ("zlib error " + std::to_string(code)));
}
}  // namespace

TPortableZCompressionStream::TPortableZCompressionStream(TStream* target, int level) : _target(target) {
  LUM_ASSERT(target != nullptr, "Unit_PortableZLib");
  static const int kLevels[4] = {Z_NO_COMPRESSION, Z_BEST_SPEED, Z_DEFAULT_COMPRESSION, Z_BEST_COMPRESSION};
  // A level outside 0..3 selects the default instead of raising, which also keeps the array index
  // in range.
  const int zlevel = level >= 0 && level <= 3 ? kLevels[level] : Z_DEFAULT_COMPRESSION;
  int rc = deflateInit(&_z, zlevel);
  if (rc != Z_OK) Raise(rc, _z);
}

TPortableZCompressionStream::~TPortableZCompressionStream() {
  try {
    // An exception leaving a destructor would end the program, so errors stop here; after an
    // earlier Finish this call does nothing.
    Finish();
  } catch (...) {
    // Destruction never throws; callers call Finish to see errors.
  }
  deflateEnd(&_z);
}

// Runs deflate until it has nothing more to give for this flush mode, passing on each round's
// output before the buffer is reused.
void TPortableZCompressionStream::Pump(int flush) {
  for (;;) {
    _z.next_out = _out;
    _z.avail_out = sizeof(_out);
    int rc = deflate(&_z, flush);
    if (rc == Z_STREAM_ERROR) Raise(rc, _z);
    const std::size_t produced = sizeof(_out) - _z.avail_out;
    if (produced > 0) _target->WriteBuffer(_out, static_cast<std::int64_t>(produced));
    // With Z_FINISH only Z_STREAM_END proves that the trailer is out. Otherwise, input used up
    // with room left in _out means nothing is pending; a completely full _out may hide more
    // output, so the loop goes round again.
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
  // zlib's next_in is not const in its default build, hence the cast; deflate only reads these
  // bytes.
  _z.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
  _z.avail_in = static_cast<uInt>(count);
  Pump(Z_NO_FLUSH);
  // Counted after Pump, so a Write that raises leaves the reported position unchanged.
  UncompressedCount += count;
  return count;
}

void TPortableZCompressionStream::Finish() {
  if (_finished) return;
  // Set before pumping, so a Finish that raised is not tried again by the destructor, and later
  // Writes are refused.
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

// ---------------------------------------------------------------------------
// Inflate

TPortableZDecompressionStream::TPortableZDecompressionStream(TStream* source) : _source(source) {
  LUM_ASSERT(source != nullptr, "Unit_PortableZLib");
  const int rc = inflateInit(&_z);
  if (rc != Z_OK) Raise(rc, _z);
}

TPortableZDecompressionStream::~TPortableZDecompressionStream() { inflateEnd(&_z); }

std::int32_t TPortableZDecompressionStream::Read(void* buffer, std::int32_t count) {
  if (count <= 0 || _ended) return 0;
  _z.next_out = static_cast<Bytef*>(buffer);
  _z.avail_out = static_cast<uInt>(count);
  while (_z.avail_out > 0 && !_ended) {
    if (_z.avail_in == 0) {
      if (_sourceEmpty) break;
      const std::int32_t got = _source->Read(_in, sizeof(_in));
      if (got <= 0) {
        // Remembered so that later Reads do not ask the source again. Data cut short shows up as a
        // short count, not as an exception.
        _sourceEmpty = true;
        break;
      }
      _z.next_in = _in;
      _z.avail_in = static_cast<uInt>(got);
    }
    const int rc = inflate(&_z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      _ended = true;
    } else if (rc == Z_NEED_DICT) {
      // Z_NEED_DICT is a positive code, not a zlib error, so it gets its own text.
      throw ECompressionError("zlib data needs a preset dictionary");
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      Raise(rc, _z);
    }
  }
  const std::int32_t produced = count - static_cast<std::int32_t>(_z.avail_out);
  _position += produced;
  return produced;
}

std::int32_t TPortableZDecompressionStream::Write(const void*, std::int32_t) {
  throw ECompressionError("Invalid stream operation");
}

std::int64_t TPortableZDecompressionStream::Seek(std::int64_t offset, int origin) {
  std::int64_t target = 0;
  if (origin == soBeginning) {
    target = offset;
  } else if (origin == soCurrent) {
    target = _position + offset;
  } else {
    throw ECompressionError("Invalid stream operation");
  }
  // Going back would mean inflating again from the start, so it is refused before anything is
  // read.
  if (target < _position) throw ECompressionError("Invalid stream operation");
  unsigned char scratch[4096];
  while (_position < target) {
    // From position 1000, a seek to 10000 discards 4096, 4096 and then 808 bytes. A short read
    // means the target lies past the end and raises EReadError, with _position left where the data
    // stopped.
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(target - _position, sizeof(scratch)));
    if (Read(scratch, n) < n) throw EReadError();
  }
  return _position;
}

void TPortableZDecompressionStream::SetSize(std::int64_t) { throw ECompressionError("Invalid stream operation"); }

std::int64_t TPortableZDecompressionStream::GetSize() { throw ECompressionError("Invalid stream operation"); }
