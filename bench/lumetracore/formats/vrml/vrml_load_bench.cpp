// VRML 2.0 files into the library on the bunny subdivided 1-to-4 (levels
// 0..2: 75 k, 300 k and 1.2 M triangles), written as one Shape with an
// IndexedFaceSet: lumetracore_meshimporter_loadvrml (scene, triangles, unit
// rule, weld, mesh instance, release) and the import alone
// (TQGM_Mesh_VRMLFile::CreateFromFile), beside Coin3D reading the same file
// (SoDB::readAll, then a SoCallbackAction counting the triangles so both
// sides build and walk the faces). Goal: loadvrml at least as fast as Coin3D
// at level 2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "Unit_QGM_Mesh_VRML.h"
#include "../load_bench_support.h"
#include "bench_support.h"
#include "lumetracore.h"

#ifdef LUMETRA_BENCH_COIN
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>
#endif

namespace {

// The subdivided bunny written as a VRML 2.0 file once per level.
const std::string& SampleFile(int level) {
  static std::map<int, std::string> files;
  auto it = files.find(level);
  if (it != files.end()) return it->second;
  const auto folder = std::filesystem::temp_directory_path() / "lumetra_vrml_load_bench";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / ("bunny" + std::to_string(level) + ".wrl")).string();
  const auto& mesh = benchsupport::sample("bunny.obj", level);
  FILE* out = std::fopen(path.c_str(), "wb");
  std::fprintf(out, "#VRML V2.0 utf8\n\nTransform {\n children [\n  Shape {\n   geometry IndexedFaceSet {\n"
                    "    coord Coordinate {\n     point [\n");
  for (const auto& v : mesh.vertices) std::fprintf(out, "      %.6f %.6f %.6f,\n", v[0], v[1], v[2]);
  std::fprintf(out, "     ]\n    }\n    coordIndex [\n");
  for (const auto& f : mesh.faces) std::fprintf(out, "     %d, %d, %d, -1,\n", f[0], f[1], f[2]);
  std::fprintf(out, "    ]\n   }\n  }\n ]\n}\n");
  std::fclose(out);
  return files.emplace(level, path).first->second;
}

using loadbench::Faces;

void BM_LoadVrmlC(benchmark::State& state) {
  loadbench::LoadThroughC(state, SampleFile(static_cast<int>(state.range(0))), lumetracore_meshimporter_loadvrml);
}
BENCHMARK(BM_LoadVrmlC)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_VrmlImport(benchmark::State& state) {
  loadbench::ImportAlone<TQGM_Mesh_VRMLFile>(state, SampleFile(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_VrmlImport)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#ifdef LUMETRA_BENCH_COIN
void CountTriangle(void* count, SoCallbackAction*, const SoPrimitiveVertex*, const SoPrimitiveVertex*,
                   const SoPrimitiveVertex*) {
  ++*static_cast<std::int64_t*>(count);
}

void BM_CoinReadAll(benchmark::State& state) {
  const std::string& path = SampleFile(static_cast<int>(state.range(0)));
  SoDB::init();
  std::int64_t triangles = 0;
  for (auto _ : state) {
    SoInput in;
    if (!in.openFile(path.c_str())) {
      state.SkipWithError("Coin3D cannot open the file");
      break;
    }
    SoSeparator* root = SoDB::readAll(&in);
    if (root == nullptr) {
      state.SkipWithError("Coin3D cannot read the file");
      break;
    }
    root->ref();
    triangles = 0;
    SoCallbackAction count;
    count.addTriangleCallback(SoShape::getClassTypeId(), CountTriangle, &triangles);
    count.apply(root);
    root->unref();
  }
  Faces(state, static_cast<double>(triangles));
}
BENCHMARK(BM_CoinReadAll)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
