// Replays the fuzz entry on the sample VRML files and on damaged copies of
// them (cut at several places, bytes overwritten), so every build runs the
// entry's corpus seeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vrml_fuzz_entry.h"

namespace {

// Feeds whole, cut and overwritten VRML text to VRMLFuzzOne, which reports trouble by aborting the
// process, so its return value is not checked. ReadFile loads the sample files, one long
// hand-written scene joins them, and RunEntry passes on each variant of each seed.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RunEntry(const std::string& input) {
  VRMLFuzzOne(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(VRMLFuzzReplay, SeedsAndDamagedSeedsEndCleanly) {
  std::vector<std::string> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(TEST_DATA_DIR))
    if (entry.path().extension() == ".wrl" && entry.file_size() < 400000) seeds.push_back(ReadFile(entry.path()));
  seeds.push_back(
      "#VRML V2.0 utf8\nDEF T Transform { rotation 1 0 0 0.5 scale 2 2 2 scaleOrientation 0 1 0 1 center 1 1 1\n"
      "children [ Switch { whichChoice 0 choice [ Shape { appearance Appearance { material Material { "
      "diffuseColor 2 0.5 -1 } texture ImageTexture { url \"a/b.png\" } }\n"
      "geometry IndexedFaceSet { coord DEF C Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0, 0.5 0.5 1 ] }\n"
      "texCoord TextureCoordinate { point [ 0 0, 1 0, 1 1 ] } texCoordIndex [ 0 1 2 0 -1 0 1 2 -1 0 1 2 2 1 -1 ]\n"
      "color Color { color [ 1 0 0, 0 1 0 ] } colorIndex [ 0 1 0 1 -1 0 0 0 -1 1 1 1 1 1 -1 ]\n"
      "coordIndex [ 0 1 2 3 -1 0 1 4 -1 1 2 3 0 4 -1 ] } } ] } ] }\n"
      "Shape { geometry IndexedFaceSet { coord USE C colorPerVertex FALSE color Color { color [ 1 1 1 ] }"
      " coordIndex [ 0 0 0 -1 ] } }\n");
  // The hand-written scene counts as one, so this also demands at least one sample file from the
  // directory.
  ASSERT_GE(seeds.size(), 2u);
  for (const std::string& seed : seeds) {
    SCOPED_TRACE(seed.substr(0, 40));
    RunEntry(seed);
    // A seed of 700 bytes is cut to 100, 233, 350 and 699 bytes.
    for (std::size_t cut : {seed.size() / 7, seed.size() / 3, seed.size() / 2, seed.size() - 1}) RunEntry(seed.substr(0, cut));
    std::string damaged = seed;
    // 97 leaves 1 when divided by 12, so successive hits walk through the 12-character table in
    // order: byte 13 becomes }, byte 110 becomes [ and byte 207 becomes ].
    for (std::size_t i = 13; i < damaged.size(); i += 97) damaged[i] = static_cast<char>("{}[]-1 \n#\"9,"[i % 12]);
    RunEntry(damaged);
  }
}

}  // namespace
