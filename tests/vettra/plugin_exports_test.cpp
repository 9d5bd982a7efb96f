// The Vettra module loads like a host plug-in and answers its exports.
#include <gtest/gtest.h>

#include <cstdint>

#include "test_support.h"

namespace {
using NumberClassesFn = int (*)();
using ClassDescFn = void* (*)(int);
using VersionFn = std::uint32_t (*)();
using InitFn = int (*)();
}  // namespace

TEST(VettraPluginExports, AnswersTheHostEntryPoints) {
  testsupport::Library lib(VETTRA_MODULE_PATH);
  EXPECT_EQ(lib.symbol<NumberClassesFn>("LibNumberClasses")(), 2);
  EXPECT_EQ(lib.symbol<VersionFn>("LibVersion")(), 0x55F03700u);
  EXPECT_EQ(lib.symbol<InitFn>("LibInitialize")(), 1);
  EXPECT_EQ(lib.symbol<InitFn>("LibShutdown")(), 1);
  auto class_desc = lib.symbol<ClassDescFn>("LibClassDesc");
  EXPECT_EQ(class_desc(2), nullptr);
  EXPECT_EQ(class_desc(-1), nullptr);
}
