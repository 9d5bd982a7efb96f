// Replays the fuzz entry on the sample OBJ files and on damaged copies of
// them (cut at several places, bytes overwritten, a material library
// appended), so every build runs the entry's corpus seeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "obj_fuzz_entry.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RunEntry(const std::string& input) {
  ObjFuzzOne(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(OBJFuzzReplay, SeedsAndDamagedSeedsEndCleanly) {
  std::vector<std::string> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(TEST_DATA_DIR))
    if (entry.path().extension() == ".obj" && entry.file_size() < 200000) seeds.push_back(ReadFile(entry.path()));
  seeds.push_back(
      "mtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 1\nusemtl m\nf 1/1 2/2 3/1 4/2\n"
      "f 1 2 3 4 1 3\nf -1 -2 -3\n" +
      std::string(1, '\0') + "newmtl m\nKd 0.5 1 0\nmap_Kd x.png\nmap_Kd\nKd\n");
  ASSERT_GE(seeds.size(), 2u);
  for (const std::string& seed : seeds) {
    SCOPED_TRACE(seed.substr(0, 40));
    RunEntry(seed);
    for (std::size_t cut : {seed.size() / 7, seed.size() / 3, seed.size() / 2, seed.size() - 1}) RunEntry(seed.substr(0, cut));
    std::string damaged = seed;
    for (std::size_t i = 13; i < damaged.size(); i += 997) damaged[i] = static_cast<char>("/-0 \n\r#f9"[i % 9]);
    RunEntry(damaged);
    RunEntry(seed.substr(0, seed.size() / 2) + std::string(1, '\0') + "newmtl \nKd 1 1 1\n");
  }
}

}  // namespace
