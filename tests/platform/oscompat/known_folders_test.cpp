// The Documents folder lookup: XDG first, then $HOME/Documents when it
// exists, else none; and the committed-memory counter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>
#include <string>

#include <oscompat_known_folders.h>
#include <oscompat_process_memory.h>

namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied into a string, because setenv may invalidate the pointer that getenv
  // returned. No value means the variable is unset for the scope.
  ScopedEnv(const char* name, std::optional<std::string> value) : _name(name) {
    if (const char* old = std::getenv(name)) _old = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (_old) setenv(_name, _old->c_str(), 1);
    else unsetenv(_name);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass literals.
  const char* _name;
  std::optional<std::string> _old;
};

TEST(KnownFolders, DocumentsFolderByEnvironment) {
  const fs::path home = fs::path(testing::TempDir()) / "oscompat_home";
  fs::remove_all(home);
  fs::create_directories(home);
  const fs::path bare = fs::path(testing::TempDir()) / "oscompat_bare_home";
  fs::create_directories(bare);
  fs::create_directories(home / "Documents");

  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    bool found;
    std::string expected;
  };
  // An empty XDG value counts as unset, and a trailing slash is dropped from the result. With
  // neither variable usable the lookup fails and the path is empty.
  const Case cases[] = {
      {"/data/docs", home.string(), true, "/data/docs"},
      {"/data/docs/", home.string(), true, "/data/docs"},
      {std::nullopt, home.string(), true, (home / "Documents").string()},
      {"", home.string(), true, (home / "Documents").string()},
      {std::nullopt, bare.string(), false, ""},  // no Documents folder
      {std::nullopt, std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_DOCUMENTS_DIR", c.xdg);
    ScopedEnv h("HOME", c.home);
    // The old text shows that a failed lookup clears the path instead of leaving it alone.
    std::wstring path = L"stale";
    EXPECT_EQ(oscompat::GetDocumentsFolder(path), c.found) << c.expected;
    EXPECT_EQ(fs::path(path).string(), c.expected);
  }
}

TEST(ProcessMemory, CommittedBytesGrowWithAnAllocation) {
  const std::uint64_t before = oscompat::GetProcessCommittedBytes();
  EXPECT_GT(before, 0u);
  // Filling the block with ones writes to its pages. The check asks for only half of the 64 MiB,
  // which leaves room for other memory being given back meanwhile.
  std::vector<char> block(64u << 20, 1);
  EXPECT_GE(oscompat::GetProcessCommittedBytes(), before + (32u << 20));
  EXPECT_EQ(block[12345], 1);
}

}  // namespace
