// TFastMemoryStream: an in-memory stream of fixed-size blocks that are
// allocated as it grows and never moved or copied. Byte i lives in block
// i / BlockSize at offset i % BlockSize. Shrinking keeps the blocks; new
// blocks are zeroed, so growing never exposes old heap contents.
// Input: BlockSize > 5 (assertion). Cost: one copy per touched block.
// Thread safety: none; one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_Stream.h"

class TFastMemoryStream : public TStream {
 public:
  explicit TFastMemoryStream(std::int32_t blockSize = 65536);
  ~TFastMemoryStream() override;

  std::int64_t GetSize() override { return _size; }
  void SetSize(std::int64_t newSize) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  // The 32-bit form: origins other than 0, 1, 2 return 0 and change nothing.
  std::int32_t Seek32(std::int32_t offset, int origin);

  std::int32_t BlockSize() const { return _blockSize; }
  std::size_t BlockCount() const { return _blocks.size(); }

 private:
  std::vector<unsigned char*> _blocks;
  std::int32_t _blockSize;
  std::int64_t _position = 0;
  std::int64_t _size = 0;
};
