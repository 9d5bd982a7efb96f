// Gives every test process a scratch folder of its own. CTest runs the cases
// of one executable side by side, each in its own process, so fixed file
// names under the shared temporary folder would race. The folder is handed
// on through TEST_TMPDIR (testing::TempDir) and TMPDIR
// (std::filesystem::temp_directory_path); child processes inherit it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr const char* kOwnerVariable = "PROJECT_TEST_SCRATCH_OWNER";

class ScratchFolder {
 public:
  ScratchFolder() {
    if (std::getenv(kOwnerVariable) != nullptr) return;  // a child of a test process
    std::string base = "/tmp";
    for (const char* name : {"TEST_TMPDIR", "TMPDIR"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && value[0] != '\0') {
        base = value;
        break;
      }
    }
    std::string pattern = base + "/project-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;  // keep the shared folder
    folder_ = pattern;
    owner_ = ::getpid();
    setenv("TEST_TMPDIR", folder_.c_str(), 1);
    setenv("TMPDIR", folder_.c_str(), 1);
    setenv(kOwnerVariable, std::to_string(owner_).c_str(), 1);
  }
  ~ScratchFolder() {
    // Forked children run static destructors too; only the owner cleans up.
    if (folder_.empty() || ::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
  pid_t owner_ = 0;
};

// Before any other static object of the test, which may already ask for it.
__attribute__((init_priority(101))) ScratchFolder scratch_folder;

}  // namespace
