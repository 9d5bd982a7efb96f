// Chunked scene streams: a chunk is a 16-bit id, a 32-bit payload length
// and the payload (data or nested chunks).
#include <cstring>
#include <fstream>

#include "orb_io.h"

namespace {
// Builds and reads nested chunks in memory, with whole-file transfer at either end. A writer
// brackets each payload with BeginChunk and EndChunk, which fills in the length afterwards, and
// saves once no chunk is open. A reader loads the file, then opens a chunk, reads from it and
// closes it, while _pos moves through the bytes and _open remembers where each open chunk ends.
// The header is two bytes of id and four of length, low byte first.
constexpr std::size_t kHeader = 6;
}

void ISave::BeginChunk(USHORT id) {
  _open.push_back(_bytes.size());
  _bytes.push_back(static_cast<std::uint8_t>(id & 0xFF));
  _bytes.push_back(static_cast<std::uint8_t>(id >> 8));
  // The length is unknown until EndChunk, so four zero bytes hold its place.
  _bytes.insert(_bytes.end(), 4, 0);
}

IOResult ISave::EndChunk() {
  if (_open.empty()) return IO_ERROR;
  const std::size_t at = _open.back();
  _open.pop_back();
  // Nested chunks count towards their parent: a chunk begun at offset 10 in a buffer now 24 bytes
  // long has 24 - 10 - 6 = 8 payload bytes.
  const std::size_t len = _bytes.size() - at - kHeader;
  if (len > 0xFFFFFFFFu) return IO_ERROR;
  for (int k = 0; k < 4; ++k) _bytes[at + 2 + k] = static_cast<std::uint8_t>((len >> (8 * k)) & 0xFF);
  return IO_OK;
}

IOResult ISave::Write(const void* buf, ULONG nbytes, ULONG* nwritten) {
  if (nwritten != nullptr) *nwritten = 0;
  if (nbytes == 0) return IO_OK;
  if (buf == nullptr) return IO_ERROR;
  const auto* p = static_cast<const std::uint8_t*>(buf);
  _bytes.insert(_bytes.end(), p, p + nbytes);
  if (nwritten != nullptr) *nwritten = nbytes;
  return IO_OK;
}

// Stores a character count, then four bytes per character, so the layout does not depend on the
// size of wchar_t. Null is written as an empty string.
IOResult ISave::WriteWString(const wchar_t* s) {
  const std::wstring text = s != nullptr ? s : L"";
  const auto n = static_cast<std::uint32_t>(text.size());
  if (WriteValue(n) != IO_OK) return IO_ERROR;
  for (wchar_t c : text)
    if (WriteValue(static_cast<std::uint32_t>(c)) != IO_OK) return IO_ERROR;
  return IO_OK;
}

bool ISave::SaveToFile(const std::string& path) const {
  // An open chunk still has a zero length in its header and could not be read back.
  if (!_open.empty()) return false;
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(_bytes.data()), static_cast<std::streamsize>(_bytes.size()));
  return static_cast<bool>(out);
}

bool ILoad::LoadFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Whole blocks at a time: a byte-wise stream iterator costs a call per byte.
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  std::size_t got = 0;
  _bytes.clear();
  do {
    _bytes.resize(got + kBlock);
    in.read(reinterpret_cast<char*>(_bytes.data() + got), static_cast<std::streamsize>(kBlock));
    got += static_cast<std::size_t>(in.gcount());
  } while (in);
  _bytes.resize(got);
  _pos = 0;
  _open.clear();
  return true;
}

IOResult ILoad::OpenChunk() {
  const std::size_t end = limit();
  if (_pos >= end) return IO_END;
  if (end - _pos < kHeader) return IO_ERROR;
  const USHORT id = static_cast<USHORT>(_bytes[_pos] | (_bytes[_pos + 1] << 8));
  std::uint32_t len = 0;
  for (int k = 0; k < 4; ++k) len |= static_cast<std::uint32_t>(_bytes[_pos + 2 + k]) << (8 * k);
  // A child that claims more bytes than its parent has left is refused before _pos moves.
  if (len > end - _pos - kHeader) return IO_ERROR;
  _pos += kHeader;
  _open.push_back({id, _pos + len});
  return IO_OK;
}

int ILoad::PeekNextChunkID() const {
  const std::size_t end = limit();
  if (_pos >= end || end - _pos < kHeader) return -1;
  return _bytes[_pos] | (_bytes[_pos + 1] << 8);
}

USHORT ILoad::CurChunkID() const { return _open.empty() ? 0 : _open.back().id; }

IOResult ILoad::CloseChunk() {
  if (_open.empty()) return IO_ERROR;
  // Jumps to the recorded end, so a reader may skip payload or nested chunks it does not know.
  _pos = _open.back().end;
  _open.pop_back();
  return IO_OK;
}

IOResult ILoad::Read(void* buf, ULONG nbytes, ULONG* nread) {
  if (nread != nullptr) *nread = 0;
  if (nbytes == 0) return IO_OK;
  if (buf == nullptr) return IO_ERROR;
  if (Remaining() < nbytes) return IO_ERROR;
  std::memcpy(buf, _bytes.data() + _pos, nbytes);
  _pos += nbytes;
  if (nread != nullptr) *nread = nbytes;
  return IO_OK;
}

IOResult ILoad::ReadWString(std::wstring& s) {
  std::uint32_t n = 0;
  if (ReadValue(n) != IO_OK) return IO_ERROR;
  // Checks the count before memory is reserved for it: with 20 bytes left, at most 5 characters
  // can follow.
  if (n > Remaining() / 4) return IO_ERROR;
  s.clear();
  s.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t c = 0;
    if (ReadValue(c) != IO_OK) return IO_ERROR;
    s += static_cast<wchar_t>(c);
  }
  return IO_OK;
}

std::size_t ILoad::Remaining() const {
  const std::size_t end = limit();
  return _pos < end ? end - _pos : 0;
}
