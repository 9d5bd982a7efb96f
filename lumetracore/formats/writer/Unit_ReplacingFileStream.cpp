/*
 * Opens a new, exclusively created file in the target's folder and passes its descriptor to the
 * base stream, so ordinary stream writes land there. CreateBeside settles both names once, before
 * the base is constructed; Commit and the destructor work only from those stored names. The
 * _committed flag picks the ending: renamed over the target, or unlinked.
 */
#include "Unit_ReplacingFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

[[noreturn]] void CreateFailed(const std::string& Target) {
  throw EFCreateError("Unable to create file \"" + Target + "\"");
}

// The file a save replaces: the end of a chain of symbolic links, so that
// the link stays and the file it names gets the new content.
std::string ResolvedTarget(const std::string& Target) {
  struct stat Link {};
  if (::lstat(Target.c_str(), &Link) != 0 || !S_ISLNK(Link.st_mode)) return Target;
  char* Resolved = ::realpath(Target.c_str(), nullptr);
  if (Resolved == nullptr) return Target;  // a dangling link is replaced itself
  std::string Name(Resolved);
  std::free(Resolved);
  return Name;
}

}  // namespace

TReplacingFileStream::TCreated TReplacingFileStream::CreateBeside(const std::string& Given) {
  const std::string Target = ResolvedTarget(Given);
  const std::size_t Slash = Target.find_last_of('/');
  // The slash stays with the folder: "out/part.stl" splits into "out/" and "part.stl". Staying in
  // that folder matters because rename cannot cross file systems.
  const std::string Folder = Slash == std::string::npos ? std::string() : Target.substr(0, Slash + 1);
  const std::string Base = Slash == std::string::npos ? Target : Target.substr(Slash + 1);
  if (Base.empty()) CreateFailed(Given);
  struct stat Existing {};
  const bool Replaces = ::stat(Target.c_str(), &Existing) == 0;
  if (Replaces && S_ISDIR(Existing.st_mode)) CreateFailed(Given);
  std::random_device Entropy;
  std::uniform_int_distribution<std::uint32_t> Draw;
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    char Suffix[16];
    std::snprintf(Suffix, sizeof Suffix, ".%08x.tmp", static_cast<unsigned>(Draw(Entropy)));
    std::string Name = Folder + "." + Base + Suffix;
    const int Handle = ::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Handle >= 0) {
      // The mode given to open is cut down by the umask, fchmod's is not, so only this step
      // reproduces the old permissions exactly.
      if (Replaces) (void)::fchmod(Handle, Existing.st_mode & 07777);
      return {Name, Target, Handle};
    }
    // Only a name already in use is worth another draw; other errors would recur with any name.
    if (errno != EEXIST) break;
  }
  CreateFailed(Given);
}

TReplacingFileStream::TReplacingFileStream(const std::string& Target)
    : TReplacingFileStream(Target, CreateBeside(Target)) {}

TReplacingFileStream::TReplacingFileStream(const std::string& Target, TCreated Created)
    : TUniCodeFileStream(Target, TOpenedHandle{Created.Handle}),
      _temporary(std::move(Created.Temporary)),
      _replaced(std::move(Created.Replaced)) {}

TReplacingFileStream::~TReplacingFileStream() {
  if (!_committed) ::unlink(_temporary.c_str());
}

void TReplacingFileStream::Commit() {
  if (_committed) return;
  if (::rename(_temporary.c_str(), _replaced.c_str()) != 0) CreateFailed(FileName);
  // Set only after a successful rename, so after a failed one the destructor still removes the
  // temporary file.
  _committed = true;
}
