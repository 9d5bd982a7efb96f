/*
 * Checks that an exception with a code keeps that code and its exact message when caught through
 * its base class.
 */
#include <gtest/gtest.h>

#include "Unit_LumetraException.h"

TEST(LumetraException, KeepsCodeAndMessageUnchanged) {
  try {
    // The outer spaces and the doubled percent sign would reveal any trimming or formatting.
    throw ELumetraException(255, "  exact text %%KEY ");
  } catch (const EGeneralException& e) {
    const auto* coded = dynamic_cast<const ELumetraException*>(&e);
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, 255);
    EXPECT_STREQ(e.what(), "  exact text %%KEY ");
  }
}
