// The retopology module loads like a host plug-in and answers its exports.
#include <gtest/gtest.h>

#include <cstdint>

#include "test_support.h"

namespace {
using NumberClassesFn = int (*)();
using ClassDescFn = void* (*)(int);
using VersionFn = std::uint32_t (*)();
using InitFn = int (*)();
}  // namespace

TEST(RetopologyPluginExports, AnswersTheHostEntryPoints) {
  // Loaded directly, without the host, so each entry point is called through a hand-written
  // signature that must match the module's.
  testsupport::Library lib(RETOPOLOGY_MODULE_PATH);
  // A missing export is reported here by name, before the calls below would jump through a null
  // pointer.
  for (const char* name : {"LibDescription", "LibNumberClasses", "LibClassDesc", "LibVersion", "LibInitialize", "LibShutdown"})
    EXPECT_NE(lib.symbol<void*>(name), nullptr) << name;
  EXPECT_EQ(lib.symbol<NumberClassesFn>("LibNumberClasses")(), 3);
  EXPECT_EQ(lib.symbol<VersionFn>("LibVersion")(), 0x55F03700u);
  EXPECT_EQ(lib.symbol<InitFn>("LibInitialize")(), 1);
  EXPECT_EQ(lib.symbol<InitFn>("LibShutdown")(), 1);
  auto class_desc = lib.symbol<ClassDescFn>("LibClassDesc");
  // Valid indices are 0 to 2. Both ends are tried, and after LibShutdown, so the range check must
  // not depend on the module being initialized.
  EXPECT_EQ(class_desc(3), nullptr);
  EXPECT_EQ(class_desc(-1), nullptr);
}
