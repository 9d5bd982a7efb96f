// PLY files into the library on the bunny subdivided 1-to-4 (levels 0..2:
// 75 k, 300 k and 1.2 M triangles), written once as binary little-endian
// and once as ASCII (float x y z; uchar-counted int vertex_indices):
// lumetracore_meshimporter_loadply (import, mesh instance, release) and the
// import alone (TQGM_Mesh_PLYFile::CreateFromFile), beside assimp reading the
// same file (ReadFile, no post-processing). Arguments: level, binary (1) or
// ASCII (0). Goal: loadply at least as fast as assimp at level 2, both forms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "Unit_QGM_Mesh_PLY.h"
#include "../load_bench_support.h"
#include "bench_support.h"
#include "lumetracore.h"

namespace {

// The subdivided bunny written as a PLY file once per level and form.
const std::string& SampleFile(int level, bool binary) {
  static std::map<std::pair<int, bool>, std::string> files;
  const auto key = std::make_pair(level, binary);
  auto it = files.find(key);
  if (it != files.end()) return it->second;
  const auto folder = std::filesystem::temp_directory_path() / "lumetra_ply_load_bench";
  std::filesystem::create_directories(folder);
  const std::string path =
      (folder / ("bunny" + std::to_string(level) + (binary ? "_binary" : "_ascii") + ".ply")).string();
  const auto& mesh = benchsupport::sample("bunny.obj", level);
  FILE* out = std::fopen(path.c_str(), "wb");
  std::fprintf(out, "ply\nformat %s 1.0\nelement vertex %zu\nproperty float x\nproperty float y\n"
                    "property float z\nelement face %zu\nproperty list uchar int vertex_indices\nend_header\n",
               binary ? "binary_little_endian" : "ascii", mesh.vertices.size(), mesh.faces.size());
  for (const auto& v : mesh.vertices) {
    const float p[3] = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    if (binary)
      std::fwrite(p, sizeof p, 1, out);  // the machine is little-endian
    else
      std::fprintf(out, "%.7g %.7g %.7g\n", p[0], p[1], p[2]);
  }
  for (const auto& f : mesh.faces) {
    if (binary) {
      const std::uint8_t n = 3;
      const std::int32_t c[3] = {f[0], f[1], f[2]};
      std::fwrite(&n, 1, 1, out);
      std::fwrite(c, sizeof c, 1, out);
    } else {
      std::fprintf(out, "3 %d %d %d\n", f[0], f[1], f[2]);
    }
  }
  std::fclose(out);
  return files.emplace(key, path).first->second;
}

const std::string& FileOf(const benchmark::State& state) {
  return SampleFile(static_cast<int>(state.range(0)), state.range(1) != 0);
}

using loadbench::Faces;

void Sizes(benchmark::internal::Benchmark* b) {
  for (int binary : {1, 0})
    for (int level = 0; level <= 2; ++level) b->Args({level, binary});
  b->ArgNames({"level", "binary"})->Unit(benchmark::kMillisecond);
}

void BM_LoadPlyC(benchmark::State& state) {
  loadbench::LoadThroughC(state, FileOf(state), lumetracore_meshimporter_loadply);
}
BENCHMARK(BM_LoadPlyC)->Apply(Sizes);

void BM_PlyImport(benchmark::State& state) {
  loadbench::ImportAlone<TQGM_Mesh_PLYFile>(state, FileOf(state));
}
BENCHMARK(BM_PlyImport)->Apply(Sizes);

#ifdef LUMETRA_BENCH_ASSIMP
void BM_Assimp(benchmark::State& state) { loadbench::LoadThroughAssimp(state, FileOf(state)); }
BENCHMARK(BM_Assimp)->Apply(Sizes);
#endif

}  // namespace

BENCHMARK_MAIN();
