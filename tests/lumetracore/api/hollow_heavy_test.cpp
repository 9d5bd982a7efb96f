// The bunny's hollowed part, outer offset and trapped powder (slow; a
// hollowed part whose inner surface reaches through the outer one runs in
// LumetraCoreHollow.BumpyBallHollowedPartDoesNotCrossItself, offsets of
// curved and tiny models in LumetraCoreHollow.ResultsDoNotDependOnTheUnit,
// trapped powder of solids and cavities in
// LumetraCoreTrappedPowder.AnswersDoNotDependOnTheUnit).
#include <gtest/gtest.h>

#include "hollow_bunny_fixture.h"
#include "hollow_result_checks.h"
#include "repairer_results_support.h"

// The bunny's hollowed part at 2% of the diagonal on a grid as coarse: the
// input plus an inverted inner shell, sound, of less volume than the input.
// There the inner surface reaches through the outer one at the thin parts
// (32 crossing pairs were handed out before the part became the difference
// of the two).
TEST(LumetraCoreHollow, BunnyOffsets) {
  apitest::HollowBunny b;
  ASSERT_GT(b.faces, 0u);
  apitest::ExpectSoundHollowedPart(b.repairer.h, b.bunny.h, 0.02f * b.diagonal, b.faces, b.volume);
}

// The outer offset by 2% of the diagonal on a 1% grid is a valid solid
// larger than the input, its box grown by the offset; the solid bunny traps
// no powder at a width of 5% of its diagonal.
TEST(LumetraCoreHollowHeavy, BunnyOuterOffsetAndTrappedPowder) {
  apitest::HollowBunny b;
  uint8_t inputOk = 0;
  ASSERT_EQ(lumetracore_mesh_isok(b.bunny.h, &inputOk), 0);
  ASSERT_EQ(inputOk, 1);
  const float d = b.diagonal;
  apitest::Handle outer;
  ASSERT_EQ(lumetracore_meshrepairer_hollow(b.repairer.h, &outer.h, b.bunny.h, 0.02f * d, 0.01f * d, "outeroffset"),
            0)
      << apitest::LastText(b.repairer.h);
  uint8_t ok = 0;
  float volume = 0;
  std::array<float, 3> lo{}, hi{};
  ASSERT_EQ(lumetracore_mesh_isok(outer.h, &ok), 0);
  ASSERT_EQ(lumetracore_mesh_volume(outer.h, &volume), 0);
  ASSERT_EQ(lumetracore_mesh_outbox(outer.h, lo.data(), hi.data()), 0);
  EXPECT_EQ(ok, 1);
  EXPECT_GT(volume, b.volume);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(lo[a], b.lo[a] - 0.02f * d, 0.01f * d);
    EXPECT_NEAR(hi[a], b.hi[a] + 0.02f * d, 0.01f * d);
  }

  apitest::Handle analyser;
  ASSERT_EQ(lumetracore_context_createmeshanalyser(b.context.h, &analyser.h), 0);
  uint8_t traps = 9;
  ASSERT_EQ(lumetracore_meshanalyser_trappedpowderanalysis(analyser.h, &traps, b.bunny.h, 0.05 * d), 0)
      << apitest::LastText(analyser.h);
  EXPECT_EQ(traps, 0);
}
