// OBJ files into the library on the bunny subdivided 1-to-4 (levels 0..2:
// 75 k, 300 k and 1.2 M triangles): lumetracore_meshimporter_loadobj (read,
// shared edges, mesh instance, release) and the reader alone
// (TQGM_Mesh_OBJFile::CreateFromFile), beside tinyobjloader (ParseFromFile,
// no triangulation) and assimp (ReadFile, no post-processing). Ours builds
// the full edge topology, the peers only index lists. Goal: loadobj at least
// as fast as the faster peer at level 2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Unit_QGM_Mesh_OBJ.h"
#include "../load_bench_support.h"
#include "bench_support.h"
#include "lumetracore.h"

#ifdef LUMETRA_BENCH_TINYOBJ
#include <tiny_obj_loader.h>
#endif

namespace {

// The subdivided bunny written as an OBJ file once per level.
const std::string& SampleFile(int level) {
  static std::map<int, std::string> files;
  auto it = files.find(level);
  if (it != files.end()) return it->second;
  const auto folder = std::filesystem::temp_directory_path() / "lumetra_obj_load_bench";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / ("bunny" + std::to_string(level) + ".obj")).string();
  const auto& mesh = benchsupport::sample("bunny.obj", level);
  FILE* out = std::fopen(path.c_str(), "wb");
  for (const auto& v : mesh.vertices) std::fprintf(out, "v %.6f %.6f %.6f\n", v[0], v[1], v[2]);
  for (const auto& f : mesh.faces) std::fprintf(out, "f %d %d %d\n", f[0] + 1, f[1] + 1, f[2] + 1);
  std::fclose(out);
  return files.emplace(level, path).first->second;
}

using loadbench::Faces;

void BM_LoadObjC(benchmark::State& state) {
  loadbench::LoadThroughC(state, SampleFile(static_cast<int>(state.range(0))), lumetracore_meshimporter_loadobj);
}
BENCHMARK(BM_LoadObjC)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_ObjReader(benchmark::State& state) {
  loadbench::ImportAlone<TQGM_Mesh_OBJFile>(state, SampleFile(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ObjReader)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#ifdef LUMETRA_BENCH_TINYOBJ
void BM_TinyObjLoader(benchmark::State& state) {
  const std::string& path = SampleFile(static_cast<int>(state.range(0)));
  tinyobj::ObjReaderConfig config;
  config.triangulate = false;
  config.vertex_color = false;
  double faces = 0;
  for (auto _ : state) {
    tinyobj::ObjReader reader;
    if (!reader.ParseFromFile(path, config)) {
      state.SkipWithError("tinyobjloader could not read the file");
      break;
    }
    faces = 0;
    for (const auto& shape : reader.GetShapes()) faces += static_cast<double>(shape.mesh.num_face_vertices.size());
  }
  Faces(state, faces);
}
BENCHMARK(BM_TinyObjLoader)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

#ifdef LUMETRA_BENCH_ASSIMP
void BM_Assimp(benchmark::State& state) {
  loadbench::LoadThroughAssimp(state, SampleFile(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Assimp)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
