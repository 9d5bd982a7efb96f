// TGenericRecordBuffer: fixed-size opaque records (RecordSize >= 1 bytes) in
// blocks of BlockSize (>= 16) records that never move; NewRecord hands out a
// zeroed record whose address stays valid until Clear, LoadFromStream or
// destruction. Stream form: the Count records back to back, no header.
// SaveToStream raises "Stream write error" on a short write; LoadFromStream
// raises "Stream read error" when the stream ends early (Count is then 0).
// Cost: NewRecord O(1); Sort O(n log n) in place. Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_Stream.h"

class TGenericRecordBuffer {
 public:
  using TCompare = std::int32_t (*)(void* context, const void* a, const void* b);

  TGenericRecordBuffer(std::int32_t recordSize, std::int32_t blockSize);
  virtual ~TGenericRecordBuffer() = default;

  void* NewRecord();
  // Null outside 0..Count-1.
  void* GetRecord(std::int32_t index) const;
  void Clear();
  void Sort(TCompare compareFn, bool ascending, void* context = nullptr);
  void SaveToStream(TStream* stream) const;
  void LoadFromStream(TStream* stream, std::int32_t count);

  std::int32_t Count = 0;
  const std::int32_t RecordSize;
  const std::int32_t BlockSize;
  std::size_t BlockCount() const { return _blocks.size(); }

 private:
  unsigned char* Address(std::int32_t i) const {
    return _blocks[static_cast<std::size_t>(i / BlockSize)].get() +
           static_cast<std::size_t>(i % BlockSize) * static_cast<std::size_t>(RecordSize);
  }

  std::vector<std::unique_ptr<unsigned char[]>> _blocks;
  std::int32_t _fill;
  std::vector<unsigned char> _swap;
};
