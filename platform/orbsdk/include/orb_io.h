// Chunked scene streams: ISave writes nested chunks (16-bit id, 32-bit
// payload length, payload) into memory or a file; ILoad reads them back.
// Every read is checked against the bytes of the open chunk, so a
// truncated or corrupt stream yields IO_ERROR, never a read past the end.
// Thread safety: one stream per thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orb_export.h"

enum IOResult { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };

class ORBSDK_API ISave {
 public:
  void BeginChunk(USHORT id);
  IOResult EndChunk();
  IOResult Write(const void* buf, ULONG nbytes, ULONG* nwritten);
  // Convenience for plain values.
  template <typename T>
  IOResult WriteValue(const T& v) {
    ULONG n = 0;
    return Write(&v, sizeof(T), &n);
  }
  IOResult WriteWString(const wchar_t* s);
  int ChunkDepth() const { return static_cast<int>(_open.size()); }

  const std::vector<std::uint8_t>& Bytes() const { return _bytes; }
  // Writes the stream to a file; false when it cannot be written or a chunk
  // is still open.
  bool SaveToFile(const std::string& path) const;

 private:
  std::vector<std::uint8_t> _bytes;
  std::vector<std::size_t> _open;
};

class ORBSDK_API ILoad {
 public:
  ILoad() = default;
  explicit ILoad(std::vector<std::uint8_t> bytes) : _bytes(std::move(bytes)) {}
  bool LoadFromFile(const std::string& path);

  // Opens the next chunk inside the current one: IO_OK, IO_END when there is
  // none, IO_ERROR when its header is malformed.
  IOResult OpenChunk();
  USHORT CurChunkID() const;
  // Id of the next chunk inside the current one without opening it, or -1.
  int PeekNextChunkID() const;
  // Skips the rest of the open chunk.
  IOResult CloseChunk();
  IOResult Read(void* buf, ULONG nbytes, ULONG* nread);
  template <typename T>
  IOResult ReadValue(T& v) {
    ULONG n = 0;
    return Read(&v, sizeof(T), &n);
  }
  IOResult ReadWString(std::wstring& s);
  // Bytes left in the open chunk (or the stream when none is open).
  std::size_t Remaining() const;

 private:
  struct Open {
    USHORT id;
    std::size_t end;
  };
  std::size_t limit() const { return _open.empty() ? _bytes.size() : _open.back().end; }

  std::vector<std::uint8_t> _bytes;
  std::size_t _pos = 0;
  std::vector<Open> _open;
};
