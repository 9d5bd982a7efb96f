// The input of a fuzz entry as a file, for readers that take a path.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "outside_fuzz_entries.h"

const char* FuzzInputFile(const std::uint8_t* data, std::size_t size, const char* extension) {
  static std::string path;
  const char* folder = std::getenv("TMPDIR");
  path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/fuzz-input-" +
         std::to_string(static_cast<long>(getpid())) + extension;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  return path.c_str();
}
