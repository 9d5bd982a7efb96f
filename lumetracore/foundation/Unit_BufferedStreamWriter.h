// TBufferedStreamWriter: collects small writes into BufferSize bytes and
// hands full buffers to Target (not owned). Write only: Read, Seek, SetSize
// and position queries raise "writer stream is write only"; GetSize is the
// Target's size without the buffered bytes.
// Call Flush before using or closing Target: it writes the buffered bytes and
// raises "Stream write error" when Target takes fewer. The destructor flushes
// too but never throws (a failure there is lost, so callers flush).
// Input: Target non-null, BufferSize >= 1 (assertions).
// Thread safety: none; one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_Stream.h"

class TBufferedStreamWriter : public TStream {
 public:
  TBufferedStreamWriter(TStream* target, std::int32_t bufferSize);
  ~TBufferedStreamWriter() override;

  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  void SetSize(std::int64_t newSize) override;
  std::int64_t GetSize() override;
  std::int64_t GetPosition() override;

  void Flush();
  std::int32_t Fill() const { return _fill; }

 private:
  TStream* _target;
  std::int32_t _bufferSize;
  std::vector<unsigned char> _buffer;
  std::int32_t _fill = 0;
};
