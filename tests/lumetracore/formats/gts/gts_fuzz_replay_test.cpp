// Replays the GTS fuzz entry on a seed and damaged copies of it (cut, bytes
// overwritten), so every build runs the entry's corpus seed.
#include <gtest/gtest.h>

#include <string>

#include "gts_fuzz_entry.h"

namespace {

void GtsRunEntry(const std::string& input) { GtsFuzzOne(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()); }

TEST(GTSFuzzReplay, SeedAndDamagedSeedsEndCleanly) {
  const std::string seed =
      "4 6 4\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 2\n2 3\n3 1\n1 4\n2 4\n3 4\n# faces\n1 3 2\n1 5 4\n2 6 5\n3 4 6\n";
  GtsRunEntry(seed);
  for (std::size_t cut = 0; cut < seed.size(); ++cut) GtsRunEntry(seed.substr(0, cut));
  for (std::size_t at = 0; at < seed.size(); ++at)
    for (char c : {'0', '9', ' ', '\n', '-', '#'}) {
      std::string damaged = seed;
      damaged[at] = c;
      GtsRunEntry(damaged);
    }
}

}  // namespace
