// Output files of the command-line tools, written the way the Windows
// ReplaceFile facility replaces a file: the new content goes to a temporary
// file beside the target, which takes the target's place (and permissions)
// only once it is complete. A failed or abandoned write leaves the target
// as it was and removes only the temporary file it made.
//
//   CheckOutputPath(path, why)  asked before a long run: false, with the
//       reason in `why`, when `path` is not a regular file or a new name
//       (a directory: "Is a directory"; a device: "not a regular file (a
//       device)"; symbolic links followed), or when no file can be made beside it
//       or an existing one cannot be written ("Permission denied"). Changes
//       nothing on disk (a probe file is made and removed again).
//   OutputFile out; out.Begin(path, why)  makes the temporary file and
//       gives its name (TemporaryPath); the caller writes it by that name.
//   out.Commit(why)  flushes it to disk, gives it the mode of the file it
//       replaces (a new file: 0666 less the umask) and renames it over the
//       target. A symbolic link to a regular file stays a link: the file
//       it names is replaced.
//   The destructor removes the temporary file unless it was committed.
// The owner of a replaced file is not kept (that needs privileges).
// Thread safety: an OutputFile belongs to one thread; the functions keep no
// shared state.
#pragma once

#include <string>

namespace oscompat {

bool CheckOutputPath(const std::string& path, std::string& why);

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  bool Begin(const std::string& path, std::string& why);
  const std::string& TemporaryPath() const { return _temporary; }
  bool Commit(std::string& why);
  // Removes the temporary file now (the destructor does it otherwise).
  void Abandon();

 private:
  std::string _target;     // the file replaced (symbolic links resolved)
  std::string _temporary;  // empty when there is none
};

}  // namespace oscompat
