// TPortableZCompressionStream: a write-only stream that deflates what it is
// given into Target (not owned) in the zlib format (RFC 1950) and reports the
// number of uncompressed bytes accepted as its position.
// Levels: 0 none, 1 fastest, 2 zlib's default, 3 maximum.
// Finish completes the zlib data (raises on a zlib or Target error); the
// destructor finishes too but never throws, so callers call Finish.
//
// TPortableZDecompressionStream: a read-only stream that inflates zlib data
// (RFC 1950) read from Source (not owned) from its current position. Its
// position is the number of uncompressed bytes handed out; it ends at the
// end of the zlib data (later source bytes are not read further than zlib's
// input buffer) or where the source ends. Damaged data (a bad header, a bad
// block, a wrong checksum) raises ECompressionError with zlib's text. Only
// forward seeks are allowed (they inflate and discard); the size is unknown.
// Thread safety: none; one thread at a time.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "Unit_Stream.h"

class ECompressionError : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

class TPortableZCompressionStream : public TStream {
 public:
  TPortableZCompressionStream(TStream* target, int level);
  ~TPortableZCompressionStream() override;

  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // Only the position query (offset 0 from the current position) is allowed.
  std::int64_t Seek(std::int64_t offset, int origin) override;
  void SetSize(std::int64_t newSize) override;
  std::int64_t GetPosition() override { return UncompressedCount; }
  std::int64_t GetSize() override { return UncompressedCount; }

  void Finish();

  std::int64_t UncompressedCount = 0;

 private:
  void Pump(int flush);

  TStream* _target;
  z_stream _z{};
  bool _finished = false;
  unsigned char _out[16384];
};

class TPortableZDecompressionStream : public TStream {
 public:
  explicit TPortableZDecompressionStream(TStream* source);
  ~TPortableZDecompressionStream() override;
  TPortableZDecompressionStream(const TPortableZDecompressionStream&) = delete;
  TPortableZDecompressionStream& operator=(const TPortableZDecompressionStream&) = delete;

  // Up to Count bytes; fewer only at the end of the data.
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  // Offsets from the beginning or the current position, never backwards.
  std::int64_t Seek(std::int64_t offset, int origin) override;
  void SetSize(std::int64_t newSize) override;
  std::int64_t GetPosition() override { return _position; }
  // Raises: the inflated size is not known in advance.
  std::int64_t GetSize() override;
  // True once the end of the zlib data was reached.
  bool AtEnd() const { return _ended; }

 private:
  TStream* _source;
  z_stream _z{};
  std::int64_t _position = 0;
  bool _ended = false;
  bool _sourceEmpty = false;
  unsigned char _in[16384];
};
