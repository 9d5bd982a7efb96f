/*
 * Wraps one file descriptor as a stream: the constructor opens or adopts it, the transfer methods
 * use it and the destructor closes it. Read and Write report trouble through a short count,
 * whereas Seek and SetSize raise EOSError.
 */
#include "Unit_UniCode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr std::int32_t kPiece = 1048576;

int OpenFile(const std::string& name, std::uint16_t mode) {
  if (mode >= fmCreate) return ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int flags = O_RDONLY;
  // Masks off the share bits, so 0x0042 gives 2 and opens for reading and writing. The value 3
  // falls back to reading only.
  switch (mode & 3) {
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: break;
  }
  return ::open(name.c_str(), flags | O_CLOEXEC);
}
}  // namespace

TUniCodeFileStream::TUniCodeFileStream(const std::string& fileName, std::uint16_t mode)
    : FileName(fileName), _handle(OpenFile(fileName, mode)) {
  if (_handle < 0) {
    if (mode == fmCreate) throw EFCreateError("Unable to create file \"" + fileName + "\"");
    throw EFOpenError("Unable to open file \"" + fileName + "\"");
  }
}

TUniCodeFileStream::TUniCodeFileStream(const std::string& fileName, TOpenedHandle handle)
    : FileName(fileName), _handle(handle.Handle) {}

TUniCodeFileStream::~TUniCodeFileStream() {
  if (_handle >= 0) ::close(_handle);
}

std::int32_t TUniCodeFileStream::Read(void* buffer, std::int32_t count) {
  auto* p = static_cast<char*>(buffer);
  std::int32_t total = 0;
  while (total < count) {
    // A request of 2621440 bytes goes out as two full pieces and one of 524288.
    const std::int32_t want = count - total < kPiece ? count - total : kPiece;
    ssize_t got;
    do got = ::read(_handle, p + total, static_cast<std::size_t>(want));
    while (got < 0 && errno == EINTR);
    if (got <= 0) break;
    total += static_cast<std::int32_t>(got);
    // A short piece is taken as the end of the data. An error also ends the loop, and the bytes
    // read before it still count.
    if (got < want) break;
  }
  return total;
}

std::int32_t TUniCodeFileStream::Write(const void* buffer, std::int32_t count) {
  const auto* p = static_cast<const char*>(buffer);
  std::int32_t total = 0;
  while (total < count) {
    const std::int32_t want = count - total < kPiece ? count - total : kPiece;
    ssize_t put;
    do put = ::write(_handle, p + total, static_cast<std::size_t>(want));
    while (put < 0 && errno == EINTR);
    if (put <= 0) break;
    total += static_cast<std::int32_t>(put);
    // A partial write of a regular file is retried for the rest of the piece;
    // a write that moves nothing ends the loop.
  }
  return total;
}

std::int64_t TUniCodeFileStream::Seek(std::int64_t offset, int origin) {
  int whence = origin == soCurrent ? SEEK_CUR : origin == soEnd ? SEEK_END : SEEK_SET;
  off_t r = ::lseek(_handle, static_cast<off_t>(offset), whence);
  if (r < 0) throw EOSError(errno);
  return static_cast<std::int64_t>(r);
}

void TUniCodeFileStream::SetSize(std::int64_t newSize) {
  // Leaves the position at the new end, so after shrinking it does not point past the file.
  Seek(newSize, soBeginning);
  if (::ftruncate(_handle, static_cast<off_t>(newSize)) != 0) throw EOSError(errno);
}

bool FileExistsUTF8Name(const std::string& fileName) {
  struct stat st;
  // Follows symbolic links, so a link whose target is gone counts as missing.
  return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DeleteFileUTF8Name(const std::string& fileName) { return ::unlink(fileName.c_str()) == 0; }
