// The packing option text of one part: parsing, reading, messages, copying.
#include <gtest/gtest.h>

#include <string>

#include "Unit_Assert.h"
#include "Unit_PackingPartsOption.h"

namespace {

// The message of the EPackerException that Call raises (code 10), or "".
template <class Call>
std::string PackerMessage(Call&& call) {
  // Another exception type passes straight through and fails the calling test. When nothing is
  // raised the result is "", which can match none of the expected texts, so a missing exception
  // shows up as a message mismatch.
  try {
    call();
  } catch (const EPackerException& e) {
    // The code is checked here once for all callers. EXPECT rather than ASSERT lets the function
    // go on and hand the message back even when the code is wrong.
    EXPECT_EQ(e.Code, 10);
    return e.Message();
  }
  return "";
}

// Each row feeds one bad key or value to a new object and then compares all five settable options
// with a copy taken before the call, so a setter that writes first and checks later would fail.
TEST(PackingPartOptions, RejectedValuesRaiseTheirOwnMessageAndKeepTheOption) {
  struct Case {
    const char* key;
    const char* value;
    const char* message;
  };
  // The rows pin exact, case-sensitive matching with no trimming: " locked" and "5 " are refused.
  // 4294967297 is 2^32 + 1, which would wrap to the valid priority 1 if it were cut to 32 bits.
  // The messages name "rotation" and "type" although the keys are "rotate" and "itemtype", and
  // "state" is refused here although it can be read.
  const Case cases[] = {
      {"restriction", "Locked", "Invalid value for \"restriction\". Use locked or norestriction."},
      {"restriction", " locked", "Invalid value for \"restriction\". Use locked or norestriction."},
      {"priority", "11", "Invalid packing priority for part: \"11\". Must be in [0, 10]."},
      {"priority", "-1", "Invalid packing priority for part: \"-1\". Must be in [0, 10]."},
      {"priority", "abc", "Invalid packing priority for part: \"abc\". Must be in [0, 10]."},
      {"priority", "", "Invalid packing priority for part: \"\". Must be in [0, 10]."},
      {"priority", "99999999999", "Invalid packing priority for part: \"99999999999\". Must be in [0, 10]."},
      {"priority", "4294967297", "Invalid packing priority for part: \"4294967297\". Must be in [0, 10]."},
      {"priority", "5 ", "Invalid packing priority for part: \"5 \". Must be in [0, 10]."},
      {"rotate", "Default", "Invalid value for \"rotation\". Use default or arbitrary or forbidden or zaxis."},
      {"itemtype", "zone", "Invalid value for \"type\". Use part or nobuildzone."},
      {"attachedto", "wall", "Invalid value for \"attachedto\". Use none, floor or top."},
      {"state", "packed",
       "Unknown packing option for part: \"state\". Use restriction, priority, rotate, itemtype, attachedto."},
      {"Priority", "1",
       "Unknown packing option for part: \"Priority\". Use restriction, priority, rotate, itemtype, attachedto."},
  };
  for (const Case& c : cases) {
    TPackingPartOptions options;
    // A new object has priority 1, so 7 exposes both a partly stored value and a silent reset to
    // the default.
    options.Priority = 7;
    const TPackingPartOptions before = options;
    EXPECT_EQ(PackerMessage([&] { options.SetOptionValue(c.key, c.value); }), c.message) << c.key << c.value;
    EXPECT_EQ(options.Restriction, before.Restriction);
    EXPECT_EQ(options.Priority, 7);
    EXPECT_EQ(options.Rotate, before.Rotate);
    EXPECT_EQ(options.ItemType, before.ItemType);
    EXPECT_EQ(options.AttachedTo, before.AttachedTo);
  }
}

// Checks both directions of the text conversion: text to the stored number, and then back to the
// same text.
TEST(PackingPartOptions, EveryValueRoundTripsWithItsFixedNumber) {
  struct Case {
    const char* key;
    const char* value;
    int stored;
  };
  // The numbers are part of what is tested, so reordering an enumeration breaks these rows. Note
  // that "default" for rotate is 3, not 0; 0 is "arbitrary".
  const Case cases[] = {
      {"restriction", "locked", 1}, {"restriction", "norestriction", 0}, {"rotate", "arbitrary", 0},
      {"rotate", "zaxis", 1},       {"rotate", "forbidden", 2},          {"rotate", "default", 3},
      {"itemtype", "nobuildzone", 1}, {"itemtype", "part", 0},           {"attachedto", "floor", 1},
      {"attachedto", "top", 2},     {"attachedto", "none", 0},           {"priority", "10", 10},
      {"priority", "0", 0},         {"priority", "+3", 3},
  };
  for (const Case& c : cases) {
    TPackingPartOptions options;
    options.SetOptionValue(c.key, c.value);
    const std::string key = c.key;
    // The last branch takes any key not named before it. A row with a new key needs its own branch
    // here, or it would be compared with Priority.
    const int stored = key == "restriction" ? options.Restriction
                       : key == "rotate"    ? options.Rotate
                       : key == "itemtype"  ? options.ItemType
                       : key == "attachedto" ? options.AttachedTo
                                             : options.Priority;
    EXPECT_EQ(stored, c.stored) << c.key << "=" << c.value;
    // "+3" is stored as plain 3, so its sign is lost and the original text cannot be expected
    // back. This row only has its stored number checked.
    if (key != "priority" || c.value[0] != '+') {
      EXPECT_EQ(options.GetOptionValue(c.key), c.value);
    }
  }
}

TEST(PackingPartOptions, ReadingCoversTheStateAndNamesUnknownKeysItsOwnWay) {
  TPackingPartOptions options;
  // These are the values of an untouched object, including "state", which can be read but not set
  // through text.
  const std::pair<const char*, const char*> fresh[] = {{"restriction", "norestriction"}, {"priority", "1"},
                                                       {"rotate", "default"},         {"state", "indefinite"},
                                                       {"itemtype", "part"},          {"attachedto", "none"}};
  for (const auto& [key, value] : fresh) EXPECT_EQ(options.GetOptionValue(key), value) << key;

  // The position in this list is the number of the state: index 0 is "indefinite" and index 6 is
  // "ignored". The cast in the loop depends on that order.
  const char* states[] = {"indefinite", "packed", "leftover", "colliding", "not_packable", "excluded", "ignored"};
  for (int s = 0; s < 7; ++s) {
    options.State = static_cast<TPackingState>(s);
    EXPECT_EQ(options.GetOptionValue("state"), states[s]);
  }
  // A stored value outside its enumeration reads as unknown, never crashes.
  options.State = static_cast<TPackingState>(7);
  // Both values lie past the last named one: states end at 6 and rotations at 3.
  options.Rotate = static_cast<TPackingRotation>(200);
  EXPECT_EQ(options.GetOptionValue("state"), "Unknown packing option");
  EXPECT_EQ(options.GetOptionValue("rotate"), "Unknown packing option");

  // An unknown key raises an exception, unlike an out-of-range stored value, which only returns a
  // text. The key list in this message differs from the one given when setting, and the test fixes
  // that wording as it stands.
  EXPECT_EQ(PackerMessage([&] { options.GetOptionValue("Locked"); }),
            "Unknown packing option for part: \"Locked\". Use locked, priority, rotateinz, rotateinxy or state.");
}

// Every setting on the source is moved away from its default, so a setting that Assign leaves out
// would still read as the default on the target and fail the loop.
TEST(PackingPartOptions, AssignCopiesTheSettingsButNotTheState) {
  TPackingPartOptions source;
  source.SetOptionValue("restriction", "locked");
  source.SetOptionValue("priority", "9");
  source.SetOptionValue("rotate", "forbidden");
  source.SetOptionValue("itemtype", "nobuildzone");
  source.SetAttachedTo(paTop);
  source.State = psPacked;
  TPackingPartOptions target;
  // This state differs from the source's "packed" and from the initial "indefinite", so both
  // copying the state and resetting it would be noticed.
  target.State = psLeftover;
  target.Assign(&source);
  for (const char* key : {"restriction", "priority", "rotate", "itemtype", "attachedto"})
    EXPECT_EQ(target.GetOptionValue(key), source.GetOptionValue(key)) << key;
  EXPECT_EQ(target.GetOptionValue("state"), "leftover");
  EXPECT_THROW(target.Assign(nullptr), EAssertionFailed);
}

}  // namespace
