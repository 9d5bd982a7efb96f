/*
 * Stores a byte stream in separate fixed-size blocks, with one position shared by reading, writing
 * and seeking. Reads and writes both split their range at block borders through ForEachPiece,
 * which copies piece by piece. A write past the end first grows the stream through SetSize, while
 * a read there is cut short.
 */
#include "Unit_FastMemoryStream.h"

#include <cstring>

#include "Unit_Assert.h"

namespace {

// Calls copy(address, length) for each piece of the byte range [pos, pos +
// count) that lies within one block, in order.
template <typename Copy>
void ForEachPiece(const std::vector<unsigned char*>& blocks, std::int32_t blockSize, std::int64_t pos,
                  std::int32_t count, Copy&& copy) {
  std::int32_t left = count;
  while (left > 0) {
    const auto block = static_cast<std::size_t>(pos / blockSize);
    const auto offset = static_cast<std::int32_t>(pos % blockSize);
    // Takes the rest of the block or the rest of the request, whichever is smaller. With blocks of
    // 10, position 7 and count 8, the pieces are 3 bytes at offset 7 of block 0, then 5 at the
    // start of block 1.
    const std::int32_t piece = left < blockSize - offset ? left : blockSize - offset;
    copy(blocks[block] + offset, static_cast<std::size_t>(piece));
    pos += piece;
    left -= piece;
  }
}

}  // namespace

TFastMemoryStream::TFastMemoryStream(std::int32_t blockSize) : _blockSize(blockSize) {
  LUM_ASSERT(blockSize > 5, "Unit_FastMemoryStream");
}

TFastMemoryStream::~TFastMemoryStream() {
  for (auto* b : _blocks) delete[] b;
}

void TFastMemoryStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) newSize = 0;
  // The + 1 covers a partly filled last block; an exact multiple gets one spare block, so size 20
  // with blocks of 10 holds 3.
  const auto needed = static_cast<std::size_t>(newSize / _blockSize + 1);
  while (_blocks.size() < needed) _blocks.push_back(new unsigned char[static_cast<std::size_t>(_blockSize)]());
  // The position is not adjusted, so after a shrink it can lie past the end, and Read raises an
  // error until a Seek brings it back.
  _size = newSize;
}

std::int32_t TFastMemoryStream::Read(void* buffer, std::int32_t count) {
  if (count < 0) throw EGeneralException("Negative Read Count!");
  if (_position < 0 || _position > _size) throw EGeneralException("Invalid Read Position");
  // At the end of the stream this gives 0, which is returned as a normal result.
  if (_position + count > _size) count = static_cast<std::int32_t>(_size - _position);
  if (count == 0) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  ForEachPiece(_blocks, _blockSize, _position, count, [&out](unsigned char* at, std::size_t piece) {
    std::memcpy(out, at, piece);
    out += piece;
  });
  _position += count;
  return count;
}

std::int32_t TFastMemoryStream::Write(const void* buffer, std::int32_t count) {
  if (count == 0) return 0;
  if (count < 0) throw EGeneralException("Negative Write Count!");
  // Must come before the copy, because ForEachPiece indexes the blocks without checking that they
  // exist.
  if (_position + count > _size) SetSize(_position + count);
  const auto* in = static_cast<const unsigned char*>(buffer);
  ForEachPiece(_blocks, _blockSize, _position, count, [&in](unsigned char* at, std::size_t piece) {
    std::memcpy(at, in, piece);
    in += piece;
  });
  _position += count;
  return count;
}

std::int64_t TFastMemoryStream::Seek(std::int64_t offset, int origin) {
  switch (origin) {
    case soBeginning: _position = offset; break;
    case soCurrent: _position += offset; break;
    case soEnd: _position = _size + offset; break;
    // An unknown origin ignores the offset, but the position is still clamped to 0.._size below.
    default: break;
  }
  if (_position < 0) _position = 0;
  if (_position > _size) _position = _size;
  return _position;
}

std::int32_t TFastMemoryStream::Seek32(std::int32_t offset, int origin) {
  if (origin < 0 || origin > 2) return 0;
  return static_cast<std::int32_t>(Seek(offset, origin));
}
