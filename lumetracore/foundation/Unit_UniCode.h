// TUniCodeFileStream: a byte stream over an operating-system file named in
// UTF-8. Modes: below 0xFF00 open an existing file, low two bits 0 read,
// 1 write, 2 read/write (share bits 4..6 are accepted and ignored: Linux has
// no mandatory locking); 0xFF00 creates or truncates for read/write.
// Open failure raises EFOpenError "Unable to open file \"<name>\"", create
// failure EFCreateError "Unable to create file \"<name>\"".
// Read and Write go to the system in pieces of at most 1 MiB and return the
// bytes moved (a short count is reported by TStream::ReadBuffer/WriteBuffer).
// Thread safety: none; one thread at a time per stream.
#pragma once

#include <cstdint>
#include <string>

#include "Unit_Stream.h"

constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareCompat = 0x0000;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;
constexpr std::uint16_t fmCreate = 0xFF00;

class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class TUniCodeFileStream : public TStream {
 public:
  TUniCodeFileStream(const std::string& fileName, std::uint16_t mode);
  ~TUniCodeFileStream() override;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  void SetSize(std::int64_t newSize) override;

  const std::string FileName;
  int Handle() const { return _handle; }

 protected:
  struct TOpenedHandle {
    int Handle;
  };
  // Takes an already opened descriptor (owned from here on).
  TUniCodeFileStream(const std::string& fileName, TOpenedHandle handle);

 private:
  int _handle;
};

// True when an entry of that name exists and is not a directory.
bool FileExistsUTF8Name(const std::string& fileName);
// Deletes the file; true when it was deleted.
bool DeleteFileUTF8Name(const std::string& fileName);
