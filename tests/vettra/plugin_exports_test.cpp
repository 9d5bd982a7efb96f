// The Vettra module loads like a host plug-in and answers its exports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <orb_classdesc.h>

#include "test_support.h"

namespace {
using NumberClassesFn = int (*)();
using ClassDescFn = void* (*)(int);
using VersionFn = std::uint32_t (*)();
using InitFn = int (*)();
using DescriptionFn = const wchar_t* (*)();
}  // namespace

// Each export is looked up by name and called through the matching function pointer alias above,
// so an alias that differs from the real signature would still compile.
TEST(VettraPluginExports, AnswersTheHostEntryPoints) {
  testsupport::Library lib(VETTRA_MODULE_PATH);
  EXPECT_EQ(lib.symbol<NumberClassesFn>("LibNumberClasses")(), 2);
  EXPECT_EQ(lib.symbol<VersionFn>("LibVersion")(), 0x55F03700u);
  EXPECT_EQ(lib.symbol<InitFn>("LibInitialize")(), 1);
  EXPECT_EQ(lib.symbol<InitFn>("LibShutdown")(), 1);
  auto class_desc = lib.symbol<ClassDescFn>("LibClassDesc");
  // With a count of 2 the valid indexes are 0 and 1. Index 2 is the first one past the end and -1
  // the one before the start, and both must give null.
  EXPECT_EQ(class_desc(2), nullptr);
  EXPECT_EQ(class_desc(-1), nullptr);
}

TEST(VettraPluginExports, HandsOutTheUtilityThenTheModifierWithTheirTexts) {
  testsupport::Library lib(VETTRA_MODULE_PATH);
  const wchar_t* description = lib.symbol<DescriptionFn>("LibDescription")();
  // Stops the test on null, because building a std::wstring from a null pointer is undefined
  // behaviour.
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(std::wstring(description), L"Vettra utility and Mesh Cleaner modifier (plugins)");
  auto class_desc = lib.symbol<ClassDescFn>("LibClassDesc");
  // The export returns void*, so the cast is unchecked. The order matters: index 0 is the utility,
  // index 1 the modifier.
  auto* utility = static_cast<ClassDesc*>(class_desc(0));
  auto* cleaner = static_cast<ClassDesc*>(class_desc(1));
  ASSERT_NE(utility, nullptr);
  ASSERT_NE(cleaner, nullptr);
  EXPECT_EQ(utility->ClassID(), Class_ID(0x640DF87D, 0xAD99BA27));
  EXPECT_EQ(utility->SuperClassID(), static_cast<SClass_ID>(0x1020));
  EXPECT_EQ(std::wstring(utility->InternalName()), L"Vettra");
  EXPECT_EQ(std::wstring(utility->NonLocalizedClassName()), L"Vettra");
  EXPECT_NE(utility->HInstance(), nullptr);
  EXPECT_EQ(utility->NumInterfaces(), 0);
  EXPECT_EQ(std::wstring(cleaner->NonLocalizedClassName()), L"Mesh Cleaner");
}

// Without its language file the module answers no description (null, not
// an empty or stale string); the utility keeps a name to show.
TEST(VettraPluginExports, AnswersNullTextsWithoutItsLanguageFile) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("vettra_exports_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path copy = dir / "Vettra.dlu";
  // Only the module file is copied, so its language file stays behind. Overwriting lets a leftover
  // copy from an earlier run be replaced.
  fs::copy_file(VETTRA_MODULE_PATH, copy, fs::copy_options::overwrite_existing);
  testsupport::Library lib(copy.c_str());
  EXPECT_EQ(lib.symbol<DescriptionFn>("LibDescription")(), nullptr);
  auto* utility = static_cast<ClassDesc*>(lib.symbol<ClassDescFn>("LibClassDesc")(0));
  ASSERT_NE(utility, nullptr);
  // Unlike LibDescription, these two must return non-null pointers even now, since each is turned
  // into a std::wstring.
  EXPECT_EQ(std::wstring(utility->ClassName()), L"Vettra");
  EXPECT_EQ(std::wstring(utility->Category()), L"");
}
