/*
 * Gathers small writes in one buffer and passes them to the target in order. Write has three
 * paths: bypass the buffer, append to it, or fill it up, send it and keep the rest. _fill counts
 * the bytes still waiting.
 */
#include "Unit_BufferedStreamWriter.h"

#include <cstring>

#include "Unit_Assert.h"

namespace {
[[noreturn]] void WriteOnly() { throw EGeneralException("writer stream is write only"); }
}  // namespace

TBufferedStreamWriter::TBufferedStreamWriter(TStream* target, std::int32_t bufferSize)
    : _target(target), _bufferSize(bufferSize) {
  LUM_ASSERT(target != nullptr && bufferSize >= 1, "Unit_BufferedStreamWriter");
  _buffer.resize(static_cast<std::size_t>(bufferSize));
}

TBufferedStreamWriter::~TBufferedStreamWriter() {
  try {
    Flush();
  } catch (...) {
    // Destruction never throws; callers that care call Flush first.
  }
}

void TBufferedStreamWriter::Flush() {
  if (_fill == 0) return;
  const std::int32_t n = _fill;
  // Cleared before the write, so if that throws, the destructor's Flush does not send the same
  // bytes again.
  _fill = 0;
  _target->WriteBuffer(_buffer.data(), n);
}

std::int32_t TBufferedStreamWriter::Write(const void* data, std::int32_t count) {
  if (count > _bufferSize) {
    // Earlier buffered bytes must reach the target before this block, or the output order would
    // change.
    Flush();
    return _target->Write(data, count);
  }
  if (count <= 0) return 0;
  const auto* in = static_cast<const unsigned char*>(data);
  if (_fill + count <= _bufferSize) {
    std::memcpy(_buffer.data() + _fill, in, static_cast<std::size_t>(count));
    _fill += count;
    return count;
  }
  // With a buffer of 8, 6 bytes waiting and 5 arriving, 2 complete the buffer and 3 start the
  // next. The rest always fits, as count is at most the buffer size here.
  const std::int32_t room = _bufferSize - _fill;
  std::memcpy(_buffer.data() + _fill, in, static_cast<std::size_t>(room));
  _fill = 0;
  // A short write here would lose data silently: whole-buffer write.
  _target->WriteBuffer(_buffer.data(), _bufferSize);
  std::memcpy(_buffer.data(), in + room, static_cast<std::size_t>(count - room));
  _fill = count - room;
  return count;
}

std::int32_t TBufferedStreamWriter::Read(void*, std::int32_t) { WriteOnly(); }
std::int64_t TBufferedStreamWriter::Seek(std::int64_t, int) { WriteOnly(); }
void TBufferedStreamWriter::SetSize(std::int64_t) { WriteOnly(); }
std::int64_t TBufferedStreamWriter::GetPosition() { WriteOnly(); }
std::int64_t TBufferedStreamWriter::GetSize() { return _target->Size(); }
