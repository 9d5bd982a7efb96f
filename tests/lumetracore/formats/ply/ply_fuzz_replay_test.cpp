// Replays the PLY fuzz entry on the sample PLY files, a binary seed and
// damaged copies of them (cut, bytes overwritten), so every build runs the
// entry's corpus seeds, and on the reproducers in tests/data/fuzz/ply.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ply_fuzz_entry.h"

namespace {

std::string ReadPlySeed(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RunPlyEntry(const std::string& input) { PlyFuzzOne(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()); }

// A binary square of two triangles with an edge element between vertices
// and faces.
std::string BinarySeed() {
  std::string s =
      "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
      "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nelement edge 1\n"
      "property int vertex1\nproperty int vertex2\nelement face 1\nproperty list uchar int vertex_indices\n"
      "end_header\n";
  const float xyz[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (const auto& p : xyz) {
    s.append(reinterpret_cast<const char*>(p), sizeof p);
    s.append("\x10\x20\x30", 3);
  }
  const std::int32_t edge[2] = {0, 1}, quad[4] = {0, 1, 2, 3};
  s.append(reinterpret_cast<const char*>(edge), sizeof edge);
  s.push_back(4);
  s.append(reinterpret_cast<const char*>(quad), sizeof quad);
  return s;
}

TEST(PLYFuzzReplay, SeedsAndDamagedSeedsEndCleanly) {
  std::vector<std::string> seeds{BinarySeed()};
  for (const auto& entry : std::filesystem::directory_iterator(TEST_DATA_DIR))
    if (entry.path().extension() == ".ply" && entry.file_size() < 200000) seeds.push_back(ReadPlySeed(entry.path()));
  ASSERT_GE(seeds.size(), 3u);
  for (const std::string& seed : seeds) {
    SCOPED_TRACE(seed.substr(0, 40));
    RunPlyEntry(seed);
    for (std::size_t cut : {seed.size() / 7, seed.size() / 3, seed.size() / 2, seed.size() - 1}) RunPlyEntry(seed.substr(0, cut));
    for (std::size_t step : {std::size_t{7}, std::size_t{97}, std::size_t{997}}) {
      std::string damaged = seed;
      for (std::size_t i = 13; i < damaged.size(); i += step) damaged[i] = "\xff-0 \n\r#9\x80"[i % 9];
      RunPlyEntry(damaged);
    }
  }
}

// The reproducers the fuzzer found, kept in tests/data/fuzz/ply.
TEST(PLYFuzzReplay, ReproducersEndCleanly) {
  const std::filesystem::path folder = std::filesystem::path(TEST_DATA_DIR) / "fuzz" / "ply";
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    RunPlyEntry(ReadPlySeed(entry.path()));
    ++n;
  }
  EXPECT_GT(n, 0u);
}

}  // namespace
