// TBufferedStreamReader: serves small reads from a buffer filled by one
// Source read of BufferSize bytes at a time (Source not owned, read forward
// only). EndReached becomes true once a read delivers fewer bytes than asked.
// SourceSize is the source position of the next byte handed out (64-bit).
// Input: Source non-null, BufferSize >= 1, Count >= 0 (assertions).
// Thread safety: none; one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_Stream.h"

class TBufferedStreamReader {
 public:
  TBufferedStreamReader(TStream* source, std::int32_t bufferSize);

  std::int32_t Read(void* buffer, std::int32_t count);
  bool EndReached() const { return _endReached; }
  std::int64_t SourceSize() const { return _readPosition; }

 private:
  std::int32_t _bufferSize;
  std::int32_t _bufferPos;
  std::int32_t _bufferFill = 0;
  std::int64_t _readPosition;
  TStream* _source;
  std::vector<unsigned char> _buffer;
  bool _endReached = false;
};
