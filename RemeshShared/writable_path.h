// Whether the remeshing tools can write their output file, asked before a
// long run: true when `path` can be opened for writing (a new file is made
// and removed again, an existing one is left unchanged); otherwise false
// with the system's reason ("Permission denied") in `why`.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace remesh_tools {

inline bool output_writable(const char* path, std::string& why) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(path);
    return true;
  }
  if (errno == EEXIST) fd = ::open(path, O_WRONLY);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  why = std::strerror(errno);
  return false;
}

}  // namespace remesh_tools
