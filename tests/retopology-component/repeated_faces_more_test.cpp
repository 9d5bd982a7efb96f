// Closed inputs with repeated faces, the mixes of repeat, engine and unit
// that RetopologyRepeatedFaces.ClosedInputGivesTheQuadsItGivesWithoutTheRepeats
// leaves out, and a real sample: each gives the quads it gives without the
// repeats. A few seconds.
#include <gtest/gtest.h>

#include "repeated_faces_support.h"

namespace {

TEST(RetopologyRepeatedFacesMore, ClosedInputGivesTheQuadsItGivesWithoutTheRepeats) {
  using repeated_faces_support::Repeat;
  repeated_faces_support::expect_the_quads_without_the_repeats({
      {"cube", Repeat::OneFace, 1, 1, 150},
      {"cube", Repeat::OneFace, 2, 1, 150},
      {"cube", Repeat::OneFaceReversed, 0, 1e-3, 150},
      {"cube", Repeat::EveryHundredth, 2, 1e-3, 150},
      {"double-torus", Repeat::OneFace, 1, 1e-3, 300},
      {"double-torus", Repeat::OneFaceReversed, 0, 1, 300},
      {"cow", Repeat::EveryHundredth, 2, 1e-3, 200},
  });
}

}  // namespace
