// A scratch folder for tests that run outside programs, with PATH and TMPDIR
// saved on construction and restored on destruction.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qftest {

class ScratchEnvironment {
 public:
  ScratchEnvironment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qflow-test-XXXXXX").string();
    root_ = mkdtemp(pattern.data()) ? pattern : std::string();
    EXPECT_FALSE(root_.empty());
    save("PATH", path_);
    save("TMPDIR", tmpdir_);
  }
  ~ScratchEnvironment() {
    restore("PATH", path_);
    restore("TMPDIR", tmpdir_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // A new empty folder under the scratch root.
  std::string folder(const std::string& name) const {
    const std::string p = root_ + "/" + name;
    std::filesystem::create_directories(p);
    return p;
  }

  // An executable shell script `name` in `dir`.
  static void script(const std::string& dir, const std::string& name, const std::string& body) {
    const std::string p = dir + "/" + name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    chmod(p.c_str(), 0755);
  }

  static void set(const char* key, const std::string& value) { setenv(key, value.c_str(), 1); }

 private:
  struct Saved {
    bool present = false;
    std::string value;
  };
  static void save(const char* key, Saved& s) {
    const char* v = std::getenv(key);
    s.present = v != nullptr;
    s.value = v ? v : "";
  }
  static void restore(const char* key, const Saved& s) {
    if (s.present)
      setenv(key, s.value.c_str(), 1);
    else
      unsetenv(key);
  }

  std::string root_;
  Saved path_, tmpdir_;
};

inline bool folder_is_empty(const std::string& dir) {
  return std::filesystem::is_empty(dir);
}

}  // namespace qftest
