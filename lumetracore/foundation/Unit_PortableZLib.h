// TPortableZCompressionStream: a write-only stream that deflates what it is
// given into Target (not owned) in the zlib format (RFC 1950) and reports the
// number of uncompressed bytes accepted as its position.
// Levels: 0 none, 1 fastest, 2 zlib's default, 3 maximum.
// Finish completes the zlib data (raises on a zlib or Target error); the
// destructor finishes too but never throws, so callers call Finish.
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
