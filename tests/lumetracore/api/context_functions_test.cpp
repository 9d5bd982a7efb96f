// Context functions and the last error, called as a client links them.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>

#include "lumetracore.h"

namespace {

// Owns one context handle for the length of a test. A test that releases the handle itself must
// set it to null afterwards, or the destructor releases it a second time.
struct Context {
  Context() { EXPECT_EQ(lumetracore_createcontext(&handle), 0); }
  ~Context() {
    if (handle) lumetracore_releaseinstance(handle);
  }
  LumetraCore_Context handle = nullptr;
};

struct LastError {
  bool hasError;
  uint32_t needed;
};

// A size of 0 without a buffer asks only for the length of the text. Both outputs start at 9, so a
// needed of 0 must have been written by the call.
LastError Last(void* handle) {
  uint8_t has = 9;
  uint32_t needed = 9;
  EXPECT_EQ(lumetracore_getlasterror(&has, handle, 0, &needed, nullptr), 0);
  return {has == 1, needed};
}

void Status(double, const char*) {}
void Cancel(uint8_t* abort) { *abort = 1; }

}  // namespace

TEST(LumetraCoreContext, ContextsAreIndependent) {
  Context a, b;
  ASSERT_NE(a.handle, nullptr);
  EXPECT_NE(a.handle, b.handle);
  EXPECT_FALSE(Last(a.handle).hasError);
  EXPECT_EQ(lumetracore_releaseinstance(a.handle), 0);
  // A handle that has already been released is refused with 4. It is set to null next so that the
  // destructor leaves it alone.
  EXPECT_EQ(lumetracore_releaseinstance(a.handle), 4);
  a.handle = nullptr;
  EXPECT_EQ(lumetracore_context_setstatuscallback(b.handle, &Status), 0);
  EXPECT_EQ(lumetracore_context_setstatuscallback(b.handle, nullptr), 0);
  EXPECT_FALSE(Last(b.handle).hasError);
}

TEST(LumetraCoreContext, CodedFailureLeavesAnEmptyLastError) {
  Context c;
  // The library name is matched by exact case: "LIB3MF" gives 3, while "lib3mf" below gives 0,
  // also when set twice.
  EXPECT_EQ(lumetracore_context_setdllpath(c.handle, "LIB3MF", "/opt/lib"), 3);
  const LastError e = Last(c.handle);
  EXPECT_TRUE(e.hasError);
  EXPECT_EQ(e.needed, 0u);
  char one = 'x';
  uint8_t has = 0;
  // One byte is enough for an empty text: the terminating zero replaces the 'x'. The length
  // pointer may be null as long as there is a buffer; with neither, the next call gives 3.
  EXPECT_EQ(lumetracore_getlasterror(&has, c.handle, 1, nullptr, &one), 0);
  EXPECT_EQ(one, '\0');
  EXPECT_EQ(lumetracore_getlasterror(&has, c.handle, 1, nullptr, nullptr), 3);
  EXPECT_EQ(lumetracore_context_setdllpath(c.handle, "lib3mf", "/opt/lib"), 0);
  EXPECT_EQ(lumetracore_context_setdllpath(c.handle, "lib3mf", "/opt/lib"), 0);
}

TEST(LumetraCoreContext, MeshFactoriesCheckTheirArguments) {
  Context c;
  void* out = nullptr;
  const float v[3] = {0, 0, 0};
  EXPECT_EQ(lumetracore_context_createmesh(c.handle, &out, 1, 0, 3, nullptr, 0, nullptr), 3);
  EXPECT_EQ(lumetracore_context_createmeshfromtriangles(c.handle, &out, 9, nullptr), 3);
  EXPECT_EQ(lumetracore_context_createemptymesh(c.handle, nullptr), 3);
  // With a real array in place of the null one, the missing output pointer is what remains to be
  // refused.
  EXPECT_EQ(lumetracore_context_createmesh(c.handle, nullptr, 1, 0, 3, v, 0, nullptr), 3);
  EXPECT_EQ(out, nullptr);
}

TEST(LumetraCoreContext, CallbacksCanBeSetAndRemoved) {
  Context c;
  EXPECT_EQ(lumetracore_context_setcancelcallback(c.handle, &Cancel), 0);
  EXPECT_EQ(lumetracore_context_setcancelcallback(c.handle, nullptr), 0);
  EXPECT_EQ(lumetracore_context_setstatuscallback(nullptr, &Status), 3);
  // A null handle gives 3, but the address of something that is no instance gives 4.
  int foreign = 0;
  EXPECT_EQ(lumetracore_context_setcancelcallback(&foreign, &Cancel), 4);
}

TEST(LumetraCoreContext, TheClientsLocaleIsLeftAlone) {
  // Copied into a string because later setlocale calls may overwrite the storage the returned
  // pointer refers to.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const std::string globalBefore = std::locale().name();
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8", "C"}) {
    const char* set = std::setlocale(LC_ALL, name);
    if (set == nullptr) continue;  // not installed here
    const std::string chosen = set;
    Context c;
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), chosen);
    // std::setlocale does not change the global C++ locale, so this is compared with the name from
    // before the loop, not with the chosen one.
    EXPECT_EQ(std::locale().name(), globalBefore);
  }
  // The locale belongs to the whole process, so later tests would inherit the last one set here.
  std::setlocale(LC_ALL, before.c_str());
}
