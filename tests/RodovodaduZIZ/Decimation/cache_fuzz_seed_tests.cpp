// The seeds of the decimation cache's fuzz target (tests/data/fuzz/nomocache)
// through the target's own entry: the whole seed is served from the cache,
// so that the fuzzer starts inside the cache reader (header, mapping and the
// cached OBJ); the cut seeds miss and decimate afresh.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "outside_fuzz_entries.h"

namespace {

std::string seed(const std::string& name) {
  std::ifstream in(std::string(TEST_DATA_DIR) + "/fuzz/nomocache/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool hits(const std::string& input) {
  return NomoCacheFuzzHit(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(DecimationCacheFuzzSeeds, WholeSeedHitsAndCutSeedsMiss) {
  // A fresh seed hits: the entry and the cache agree.
  const std::string fresh = NomoCacheFuzzSeed();
  ASSERT_GT(fresh.size(), 4u + 39u);
  EXPECT_TRUE(hits(fresh));
  const std::string whole = seed("whole.bin");
  if (!hits(whole)) {
    // The cache's format or the decimation changed: the kept seed no longer
    // reaches the reader. The fresh one (left in the working folder)
    // replaces it, and the cut ones are made anew from it.
    const std::filesystem::path path = std::filesystem::absolute("nomocache-whole.bin");
    std::ofstream(path, std::ios::binary) << fresh;
    ADD_FAILURE() << "tests/data/fuzz/nomocache/whole.bin misses the cache; a fresh seed is in " << path.string();
  }
  for (const char* name : {"cut-in-header.bin", "cut-in-mapping.bin", "cut-in-obj.bin", "without-obj.bin"}) {
    const std::string input = seed(name);
    EXPECT_FALSE(input.empty()) << name;
    EXPECT_FALSE(hits(input)) << name;
  }
}

}  // namespace
