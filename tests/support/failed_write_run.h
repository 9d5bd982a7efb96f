// A tool's output write that fails part way, as on a full disk: the tool
// runs with files limited to 512 bytes (the file-size limit, its signal
// ignored, so that a write past it fails with "File too large"). The
// target exists beforehand with its own content and mode; the tool must
// exit with 1 saying "cannot write <target>: File too large" and leave the
// target as it was, with nothing else left in its folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace testsupport {

// `command(target)` gives the shell command line that writes `target`
// (paths quoted by the caller); stdout is dropped. The run happens in a
// fresh `folder`, the target in its subfolder "out".
inline void expect_failed_write_keeps_target(const std::filesystem::path& folder,
                                             const std::function<std::string(const std::string&)>& command,
                                             const std::string& target_name = "out.obj") {
  namespace fs = std::filesystem;
  fs::remove_all(folder);
  fs::create_directories(folder / "out");
  const fs::path target = folder / "out" / target_name, err = folder / "stderr.txt";
  const std::string before = "an earlier result\n";
  std::ofstream(target) << before;
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Only files are limited: stderr and the status go through a pipe.
  const std::string line = "( ulimit -f 1; trap '' XFSZ; " + command(target.string()) +
                           " > /dev/null; echo \"exit status $?\" >&2 ) 2>&1 | cat > '" + err.string() + "'";
  ASSERT_EQ(std::system(line.c_str()), 0);
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  const std::string said = text.str();
  EXPECT_NE(said.find("cannot write " + target.string() + ": File too large\n"), std::string::npos) << said;
  EXPECT_NE(said.find("exit status 1\n"), std::string::npos) << said;
  ASSERT_TRUE(fs::is_regular_file(target)) << said;
  std::ifstream kept(target);
  std::stringstream content;
  content << kept.rdbuf();
  EXPECT_EQ(content.str(), before);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(folder / "out")) entries += entry.path() == target ? 0 : 1;
  EXPECT_EQ(entries, 0) << "a temporary file is left beside the target";
}

}  // namespace testsupport
