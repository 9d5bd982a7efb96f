// TGenericRecordBuffer: fixed-size opaque records (RecordSize >= 1 bytes) in
// blocks of BlockSize (>= 16) records that never move; NewRecord hands out a
// zeroed record whose address stays valid until Clear, LoadFromStream or
// destruction. Stream form: the Count records back to back, no header.
// SaveToStream raises "Stream write error" on a short write; LoadFromStream
// raises "Stream read error" when the stream ends early (Count is then 0).
// Blocks come zeroed from calloc, so memory fresh from the system is not
// cleared a second time; a power-of-two BlockSize is addressed by shifts.
// Cost: NewRecord O(1); Sort O(n log n) in place. Thread safety: none.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Unit_Stream.h"

class TGenericRecordBuffer {
 public:
  using TCompare = std::int32_t (*)(void* context, const void* a, const void* b);

  TGenericRecordBuffer(std::int32_t recordSize, std::int32_t blockSize);
  virtual ~TGenericRecordBuffer() = default;

  void* NewRecord() {
    if (_fill >= BlockSize) AddBlock();
    void* r = _blocks.back().get() + static_cast<std::size_t>(_fill) * static_cast<std::size_t>(RecordSize);
    ++_fill;
    ++Count;
    return r;
  }
  // Null outside 0..Count-1.
  void* GetRecord(std::int32_t index) const {
    if (index < 0 || index >= Count) return nullptr;
    return Address(index);
  }
  void Clear();
  void Sort(TCompare compareFn, bool ascending, void* context = nullptr);
  void SaveToStream(TStream* stream) const;
  void LoadFromStream(TStream* stream, std::int32_t count);

  std::int32_t Count = 0;
  const std::int32_t RecordSize;
  const std::int32_t BlockSize;
  std::size_t BlockCount() const { return _blocks.size(); }

 private:
  struct TFree {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  using TBlock = std::unique_ptr<unsigned char[], TFree>;

  // i >= 0.
  unsigned char* Address(std::int32_t i) const {
    const auto u = static_cast<std::uint32_t>(i);
    const std::uint32_t block = _shift >= 0 ? u >> _shift : u / static_cast<std::uint32_t>(BlockSize);
    const std::uint32_t slot = _shift >= 0 ? u & _mask : u % static_cast<std::uint32_t>(BlockSize);
    return _blocks[block].get() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(RecordSize);
  }
  // Appends a zeroed block and starts filling it.
  void AddBlock();
  TBlock NewBlock() const;

  std::vector<TBlock> _blocks;
  std::int32_t _fill;
  std::int32_t _shift = -1;  // log2 BlockSize when it is a power of two
  std::uint32_t _mask = 0;
  std::vector<unsigned char> _swap;
};
