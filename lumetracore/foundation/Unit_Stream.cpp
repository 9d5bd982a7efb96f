/*
 * Builds the size, whole-buffer and copy operations on the virtual Read, Write and Seek. Transfers
 * go in bounded pieces, and a piece that moves short raises instead of being retried. CopyFrom
 * alternates ReadBuffer and WriteBuffer over one buffer.
 */
#include "Unit_Stream.h"

#include <cstring>
#include <vector>

EOSError::EOSError(int code)
    : EGeneralException("System error, (OS Code " + std::to_string(code) + "):\n" + std::strerror(code)),
      ErrorCode(code) {}

std::int64_t TStream::GetPosition() { return Seek(0, soCurrent); }

std::int64_t TStream::GetSize() {
  // The position is saved first because finding the end moves it.
  const std::int64_t pos = Seek(0, soCurrent);
  const std::int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    // Read takes a 32-bit count, so 2.5 GiB goes as pieces of 1, 1 and 0.5 GiB.
    const std::int32_t piece = count > (1 << 30) ? (1 << 30) : static_cast<std::int32_t>(count);
    if (Read(p, piece) != piece) throw EReadError();
    p += piece;
    count -= piece;
  }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  while (count > 0) {
    const std::int32_t piece = count > (1 << 30) ? (1 << 30) : static_cast<std::int32_t>(count);
    if (Write(p, piece) != piece) throw EWriteError();
    p += piece;
    count -= piece;
  }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const std::int64_t total = count;
  // At most 1 MiB is buffered; the one-byte minimum covers an empty source, where the loop is
  // skipped and 0 returned.
  std::vector<unsigned char> buf(static_cast<std::size_t>(count < (1 << 20) ? (count > 0 ? count : 1) : (1 << 20)));
  while (count > 0) {
    const auto piece = static_cast<std::int32_t>(count < static_cast<std::int64_t>(buf.size()) ? count : buf.size());
    source.ReadBuffer(buf.data(), piece);
    WriteBuffer(buf.data(), piece);
    count -= piece;
  }
  return total;
}
