// A file written through TReplacingFileStream replaces its target only when
// committed; otherwise the target and its folder stay as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Unit_ReplacingFileStream.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so comparing the result with real content
// also proves that the file exists.
std::string Content(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Anything left by an earlier run is removed first, because the tests count the exact number of
// entries in the folder.
fs::path FreshFolder(const std::string& Name) {
  const fs::path Folder = fs::path(::testing::TempDir()) / Name;
  fs::remove_all(Folder);
  fs::create_directories(Folder);
  return Folder;
}

}  // namespace

TEST(ReplacingFileStream, TargetChangesOnlyOnCommit) {
  const fs::path Folder = FreshFolder("replacing_stream");
  const fs::path Target = Folder / "part.stl";
  { std::ofstream(Target) << "old"; }
  ::chmod(Target.c_str(), 0640);
  {
    // This block ends without a commit, so leaving the scope has to discard what was written.
    TReplacingFileStream Stream(Target.string());
    EXPECT_EQ(Stream.FileName, Target.string());
    // The temporary file must lie beside the target, where a rename does not cross into another
    // file system.
    EXPECT_EQ(fs::path(Stream.GetTemporaryName()).parent_path(), Folder);
    Stream.WriteBuffer("new content", 11);
    EXPECT_EQ(Content(Target), "old");
  }
  EXPECT_EQ(Content(Target), "old");
  // One entry means that the target is there and the temporary file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 1);
  {
    TReplacingFileStream Stream(Target.string());
    Stream.WriteBuffer("new content", 11);
    Stream.Commit();
  }
  EXPECT_EQ(Content(Target), "new content");
  // The mode 0640 set on the old file must carry over to the replacement.
  EXPECT_EQ(fs::status(Target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 1);
}

TEST(ReplacingFileStream, UnusableTargetsAreCreateErrors) {
  const fs::path Folder = FreshFolder("replacing_stream_errors");
  fs::create_directories(Folder / "sub");
  // The three targets fail for different reasons: the parent folder is missing, the path is an
  // existing folder, and the path ends in a separator.
  for (const fs::path& Target : {Folder / "missing" / "a.stl", Folder / "sub", Folder / "sub/"}) {
    try {
      TReplacingFileStream Stream(Target.string());
      FAIL() << Target << " was accepted";
    } catch (const EFCreateError& E) {
      EXPECT_EQ(std::string(E.what()), "Unable to create file \"" + Target.string() + "\"");
    }
  }
  // The single entry is "sub", so the failed constructors left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 1);
}

TEST(ReplacingFileStream, LinkedTargetKeepsItsLink) {
  const fs::path Folder = FreshFolder("replacing_stream_link");
  fs::create_directories(Folder / "real");
  const fs::path Real = Folder / "real" / "part.stl";
  const fs::path Link = Folder / "link.stl";
  { std::ofstream(Real) << "old"; }
  fs::create_symlink(Real, Link);
  {
    TReplacingFileStream Stream(Link.string());
    // The stream keeps reporting the link's path although the content goes to the file behind it.
    EXPECT_EQ(Stream.FileName, Link.string());
    Stream.WriteBuffer("new", 3);
    Stream.Commit();
  }
  EXPECT_TRUE(fs::is_symlink(Link));
  EXPECT_EQ(Content(Real), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder / "real"), fs::directory_iterator()), 1);
}
