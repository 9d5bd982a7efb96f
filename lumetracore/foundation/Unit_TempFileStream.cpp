/*
 * Creates a uniquely named file, then hands its open descriptor to the base stream and keeps the
 * name for deletion in the destructor.
 */
#include "Unit_TempFileStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <utility>

#include "Unit_Assert.h"

namespace {

std::string TempFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string folder = env && *env ? env : "/tmp";
  LUM_ASSERT(!folder.empty() && folder.size() <= 2048, "Unit_TempFileStream");
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::pair<std::string, int> CreateUniqueFile() {
  const std::string folder = TempFolder();
  std::random_device entropy;
  std::uniform_int_distribution<std::uint32_t> draw(0, 9999999);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = folder + "lumetra" + std::to_string(draw(entropy)) + ".temp";
    // O_EXCL makes an existing name fail with EEXIST, which leads to another draw, up to 1000
    // attempts; other errors raise at once.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return {name, fd};
    if (errno != EEXIST) throw EFCreateError("Unable to create file \"" + name + "\"");
  }
  throw EFCreateError("Unable to create file \"" + folder + "lumetra.temp\"");
}

}  // namespace

TTempFileStream::TTempFileStream() : TTempFileStream(CreateUniqueFile()) {}

// Taking the pair as a parameter lets one created file supply both the base's descriptor and the
// stored name.
TTempFileStream::TTempFileStream(std::pair<std::string, int> created)
    : TUniCodeFileStream(created.first, TOpenedHandle{created.second}), TempFileName(created.first) {}

// This body runs before the base destructor, so the name is deleted before the base part is
// destroyed.
TTempFileStream::~TTempFileStream() { DeleteFileUTF8Name(TempFileName); }
