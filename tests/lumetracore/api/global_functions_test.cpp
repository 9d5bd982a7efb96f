// Global functions of the C interface, called as a client links them.
#include <gtest/gtest.h>

#include "lumetracore.h"

// Pins the version to 1.0.0 and the null-pointer answer to 3; outputs are preset to 7, so a
// skipped write in the first test or a stray one in the second shows.
TEST(LumetraCoreGlobal, LibraryVersion) {
  uint32_t major = 7, minor = 7, micro = 7;
  ASSERT_EQ(lumetracore_getlibraryversion(&major, &minor, &micro), 0);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(micro, 0u);
}

TEST(LumetraCoreGlobal, LibraryVersionRejectsNullPointersAndWritesNothing) {
  uint32_t a = 7, b = 7;
  EXPECT_EQ(lumetracore_getlibraryversion(nullptr, &a, &b), 3);
  EXPECT_EQ(lumetracore_getlibraryversion(&a, nullptr, &b), 3);
  EXPECT_EQ(lumetracore_getlibraryversion(&a, &b, nullptr), 3);
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(b, 7u);
}
