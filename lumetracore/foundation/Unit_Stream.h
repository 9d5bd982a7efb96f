// TStream: the abstract byte stream every stream of the mesh library derives
// from. Read and Write move up to Count bytes and return how many moved;
// Seek takes a 64-bit offset and an origin (0 beginning, 1 current, 2 end)
// and returns the new position. ReadBuffer and WriteBuffer move the whole
// buffer or raise "Stream read error" / "Stream write error".
// Thread safety: none; a stream is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "Unit_Exceptions.h"

class EStreamError : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};
class EReadError : public EStreamError {
 public:
  EReadError() : EStreamError("Stream read error") {}
};
class EWriteError : public EStreamError {
 public:
  EWriteError() : EStreamError("Stream write error") {}
};
// An operating-system failure: "System error, (OS Code %d):" + line break + the system's text.
class EOSError : public EGeneralException {
 public:
  explicit EOSError(int code);
  int ErrorCode;
};

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
 public:
  virtual ~TStream() = default;

  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
  virtual std::int64_t GetSize();
  virtual void SetSize(std::int64_t newSize) = 0;
  virtual std::int64_t GetPosition();

  std::int64_t Position() { return GetPosition(); }
  void SetPosition(std::int64_t pos) { Seek(pos, soBeginning); }
  std::int64_t Size() { return GetSize(); }

  // Whole-buffer transfers; any count (also above 2 GiB) is split internally.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies Count bytes from Source's position; Count 0 copies the whole Source
  // from its beginning. Returns the bytes copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};
