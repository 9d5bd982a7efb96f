// Out-of-line code of oscompat_output_file.h.
#include "oscompat_output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace oscompat {

namespace {

// The file a path names: symbolic links followed, or the path itself when
// it names nothing yet. False (with the reason) for a link to nothing.
bool resolve(const std::string& path, std::string& resolved, std::string& why) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
    resolved = path;
    return true;
  }
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    why = "not a regular file (a symbolic link to nothing)";
    return false;
  }
  resolved = real;
  std::free(real);
  return true;
}

// Whether an existing path can be replaced; a new name always can.
bool replaceable(const std::string& path, bool& exists, std::string& why) {
  struct stat st {};
  exists = false;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    why = std::strerror(errno);
    return false;
  }
  exists = true;
  if (S_ISDIR(st.st_mode)) {
    why = std::strerror(EISDIR);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "not a regular file (a device)"
          : S_ISFIFO(st.st_mode)                     ? "not a regular file (a pipe)"
                                                     : "not a regular file";
    return false;
  }
  // Opening without truncating changes nothing.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

// Makes a new empty file ".<name>.<random>.tmp" beside `target` (mode 0666
// less the umask); its name in `made`.
bool make_temporary(const std::string& target, std::string& made, int& error) {
  const auto slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::random_device seed;
  std::mt19937_64 pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[24];
    std::snprintf(tag, sizeof tag, "%012llx", static_cast<unsigned long long>(pick() & 0xffffffffffffULL));
    const std::string candidate = folder + "." + name + "." + tag + ".tmp";
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      made = candidate;
      return true;
    }
    if (errno != EEXIST) {
      error = errno;
      return false;
    }
  }
  error = EEXIST;
  return false;
}

}  // namespace

bool CheckOutputPath(const std::string& path, std::string& why) {
  // A temporary file made and dropped again: the same checks as a write.
  OutputFile probe;
  return probe.Begin(path, why);
}

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Abandon() {
  if (!_temporary.empty()) ::unlink(_temporary.c_str());
  _temporary.clear();
}

bool OutputFile::Begin(const std::string& path, std::string& why) {
  Abandon();
  bool exists = false;
  if (path.empty()) {
    why = std::strerror(ENOENT);
    return false;
  }
  if (!resolve(path, _target, why) || !replaceable(_target, exists, why)) return false;
  int error = 0;
  if (!make_temporary(_target, _temporary, error)) {
    why = exists ? std::string("no file can be made in its folder: ") + std::strerror(error) : std::strerror(error);
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string& why) {
  if (_temporary.empty()) {
    why = "nothing written";
    return false;
  }
  const int fd = ::open(_temporary.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && ::fsync(fd) == 0;
  int error = errno;
  if (fd >= 0) ::close(fd);
  struct stat st {};
  if (ok && ::stat(_target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    ok = ::chmod(_temporary.c_str(), st.st_mode & 07777) == 0;
    error = errno;
  }
  if (ok) {
    ok = ::rename(_temporary.c_str(), _target.c_str()) == 0;
    error = errno;
  }
  if (!ok) {
    why = std::strerror(error);
    Abandon();
    return false;
  }
  _temporary.clear();
  return true;
}

}  // namespace oscompat
