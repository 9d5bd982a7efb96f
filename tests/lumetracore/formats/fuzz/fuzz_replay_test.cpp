// Replays the fuzz entries of the STL, QCM, USF, SLI and XML readers on
// inputs made from the samples and on damaged copies of them, and on every
// reproducer kept in tests/data/fuzz/<kind>/, so that each build runs what
// the fuzzers found. Also reads the polygon-face reproducers of the OBJ and
// VRML readers through the C importers.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_entries.h"
#include "outside_fuzz_entries.h"
#include "lumetracore.h"

namespace fs = std::filesystem;

namespace {

using Entry = int (*)(const std::uint8_t*, std::size_t);

std::string ReplayReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Run(Entry entry, const std::string& input) {
  entry(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// The input, cut at several places and with bytes overwritten.
void RunDamaged(Entry entry, const std::string& input) {
  SCOPED_TRACE(input.substr(0, 40));
  Run(entry, input);
  if (input.empty()) return;
  for (std::size_t cut : {std::size_t{1}, input.size() / 7, input.size() / 3, input.size() / 2, input.size() - 1})
    Run(entry, input.substr(0, cut));
  std::string damaged = input;
  for (std::size_t i = 11; i < damaged.size(); i += 97) damaged[i] = static_cast<char>(0xff - damaged[i]);
  Run(entry, damaged);
}

std::vector<std::string> FilesIn(const fs::path& folder, const std::string& extension = std::string()) {
  std::vector<std::string> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file() && (extension.empty() || e.path().extension() == extension) && e.file_size() < 100000)
      files.push_back(ReplayReadFile(e.path()));
  return files;
}

const fs::path kData = TEST_DATA_DIR;

struct ReplayCase {
  const char* Kind;
  Entry Function;
  std::vector<std::string> Seeds;
};

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<ReplayCase> Cases() {
  return {
      {"stl", &StlFuzzOne, Joined(FilesIn(kData, ".stl"), FilesIn(kData / "fuzz" / "stl"))},
      {"qcm", &QcmFuzzOne, FilesIn(kData / "fuzz" / "qcm")},
      {"usf", &UsfFuzzOne, FilesIn(kData / "fuzz" / "usf")},
      {"sli", &SliFuzzOne, FilesIn(kData / "fuzz" / "sli")},
      {"xml", &XmlFuzzOne, FilesIn(kData / "fuzz" / "xml")},
      {"meshdx", &MeshDxFuzzOne, FilesIn(kData / "fuzz" / "meshdx")},
      {"base64", &Base64FuzzOne, FilesIn(kData / "fuzz" / "base64")},
  };
}

TEST(FuzzReplay, SeedsDamagedSeedsAndReproducersEndCleanly) {
  for (const ReplayCase& c : Cases()) {
    SCOPED_TRACE(c.Kind);
    EXPECT_FALSE(c.Seeds.empty());
    for (const std::string& seed : c.Seeds) RunDamaged(c.Function, seed);
  }
}

// A polygon face is triangulated through the planar graph; its points were
// compared through references to unaligned coordinates.
TEST(FuzzReplay, PolygonFacesImportThroughThePlanarGraph) {
  LumetraCore_Context context = nullptr;
  ASSERT_EQ(lumetracore_createcontext(&context), 0);
  LumetraCore_MeshImporter importer = nullptr;
  ASSERT_EQ(lumetracore_context_createmeshimporter(context, &importer), 0);
  using Load = LumetraCoreResult (*)(LumetraCore_MeshImporter, LumetraCore_Mesh*, const char*);
  const std::pair<const char*, Load> files[] = {{"polygon-face.obj", &lumetracore_meshimporter_loadobj},
                                                {"polygon-face.wrl", &lumetracore_meshimporter_loadvrml}};
  for (const auto& [name, load] : files) {
    SCOPED_TRACE(name);
    LumetraCore_Mesh mesh = nullptr;
    ASSERT_EQ(load(importer, &mesh, (kData / "fuzz" / name).string().c_str()), 0);
    std::uint32_t nodes = 0, faces = 0;
    EXPECT_EQ(lumetracore_mesh_getvertexcount(mesh, &nodes), 0);
    EXPECT_EQ(lumetracore_mesh_getfacecount(mesh, &faces), 0);
    EXPECT_EQ(nodes, 5u);
    EXPECT_EQ(faces, 3u);  // the pentagon in three triangles
    lumetracore_releaseinstance(mesh);
  }
  lumetracore_releaseinstance(importer);
  lumetracore_releaseinstance(context);
}

}  // namespace
