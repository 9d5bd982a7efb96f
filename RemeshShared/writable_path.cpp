// Out-of-line code of writable_path.h.
#include "RemeshShared/writable_path.h"

namespace remesh_tools {

bool output_writable(const char* path, std::string& why) {
  // O_EXCL lets this open succeed for a new file alone, so the unlink below does not delete one
  // that was already there.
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
