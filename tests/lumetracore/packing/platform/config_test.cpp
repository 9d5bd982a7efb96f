// Configuration settings and the colour table.
#include <gtest/gtest.h>

#include "Unit_Assert.h"
#include "Unit_Config.h"

namespace {

TEST(ConfigColors, DefaultTableAndCaseFreeKeys) {
  // This handler is shared by the whole program, so the test only reads it. The tests that change
  // settings build their own.
  const TColorManager& Colors = GetConfigHandler().ColorManager;
  EXPECT_EQ(Colors.GetCount(), 165);
  // Upper, lower and mixed case find the same entry. An unknown key gives 0, which is also a valid
  // colour, so the value alone does not tell whether the key exists.
  struct {
    const char* Key;
    std::int32_t Color;
  } const Cases[] = {{"background", 0xFFFFFF}, {"platform", 0x84C1FF}, {"collisions", 0x0000FF},
                     {"SLICES_X", 0xE88517},   {"slices_y", 0x59B621},  {"Slices_Z", 0x4BA316},
                     {"no_such_key", 0}};
  for (const auto& Case : Cases) EXPECT_EQ(Colors.GetColor(Case.Key), Case.Color) << Case.Key;
  const TColorManagerEntry* Arrow = Colors.Find("mesh_compare_arrowcolor");
  ASSERT_NE(Arrow, nullptr);
  EXPECT_EQ(Arrow->Name, "mesh_compare_arrowcolor");
  EXPECT_EQ(Colors.Find("partorientation_selectioncolor")->Category, 12);
}

TEST(ConfigColors, SetColorKeepsTheCategoryOfAnExistingKey) {
  TConfigHandler Handler;
  // The key exists under another spelling. Its colour changes, but the category passed here, 9, is
  // ignored and stays 2.
  Handler.ColorManager.SetColor("ZQ_DEFAULT", 0x123456, 9);
  EXPECT_EQ(Handler.ColorManager.GetColor("zq_default"), 0x123456);
  EXPECT_EQ(Handler.ColorManager.Find("zq_default")->Category, 2);
  Handler.ColorManager.SetColor("New_Key", 7, 4);
  EXPECT_EQ(Handler.ColorManager.Find("new_key")->Category, 4);
  // The existing key was updated in place, so the default 165 entries grew by the new one alone.
  EXPECT_EQ(Handler.ColorManager.GetCount(), 166);
}

TEST(ConfigSettings, DefaultsAndUpdates) {
  TConfigHandler Handler;
  TConfigSettingGroup* Language = Handler.FindGroup("language", true);
  ASSERT_EQ(Language->GetSettingCount(), 3);
  EXPECT_EQ(Language->FindSetting("installer_lang", true)->Value, "en-us");
  // Changes the current value and leaves the default, so the setting could still be put back to
  // "2".
  Handler.SetSetting("language", "language", "7");
  TConfigSetting* Setting = Language->FindSetting("language", false);
  EXPECT_EQ(Setting->Value, "7");
  EXPECT_EQ(Setting->DefaultValue, "2");
  // Neither the group nor the setting exists yet; both are created, which makes two groups.
  Handler.SetSetting("view", "zoom", "3");
  EXPECT_EQ(Handler.GetGroupCount(), 2);
  EXPECT_EQ(Handler.FindGroup("View", false), nullptr);  // names match exactly
  // Written out instead of EXPECT_THROW because the message is checked as well; FAIL catches the
  // case that nothing is thrown.
  try {
    Handler.FindGroup("missing", true);
    FAIL() << "no exception";
  } catch (const EGeneralException& E) {
    EXPECT_STREQ(E.what(), "Setting group not found: missing");
  }
  // The second argument decides what a missing name means: true throws, false gives null.
  EXPECT_THROW(Language->FindSetting("missing", true), EGeneralException);
  EXPECT_EQ(Language->FindSetting("missing", false), nullptr);
  EXPECT_THROW(Handler.AddGroup(nullptr), EAssertionFailed);
  EXPECT_THROW(TConfigSetting(nullptr, "a", "b"), EAssertionFailed);
}

}  // namespace
