// Mesh copies and many-coincident-facet loads through the C interface:
//   - lumetracore_mesh_duplicate of the bunny subdivided twice (1.2 M faces)
//     beside a flat copy of the same record arrays (nodes, edges, faces);
//   - lumetracore_meshimporter_loadstl of the closed bunny (75 k facets)
//     repeated 14 times in one binary STL (1.06 M facets), once at one place
//     (every edge shared by 28 facets) and once side by side (14 closed
//     shells), beside admesh (open, exact facet check, shared vertices).
// Goals: duplicate within 3x the flat copy; the coincident file no slower
// than admesh.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../mesh/stl_bench_support.h"
#include "Unit_QGM_Mesh.h"
#include "lumetracore.h"

#ifdef LUMETRA_BENCH_ADMESH
#include <admesh/stl.h>
#endif

namespace {

const std::filesystem::path& BenchFolder() {
  static const stlbench::TBenchFolder Folder("lumetracore_mesh_copy_bench_");
  return Folder.Path;
}

struct TClient {
  void* Context = nullptr;
  void* Importer = nullptr;
  TClient() {
    lumetracore_createcontext(&Context);
    lumetracore_context_createmeshimporter(Context, &Importer);
  }
  ~TClient() {
    lumetracore_releaseinstance(Importer);
    lumetracore_releaseinstance(Context);
  }
};
TClient& Client() {
  static TClient C;
  return C;
}

// The bunny subdivided twice as a mesh instance.
void* BigMesh() {
  static void* Mesh = [] {
    const std::string Name = (BenchFolder() / "bunny2.stl").string();
    stlbench::WriteBinarySTL(Name, "bunny", stlbench::SampleFacets("bunny.obj", 2));
    void* M = nullptr;
    lumetracore_meshimporter_loadstl(Client().Importer, &M, Name.c_str());
    return M;
  }();
  return Mesh;
}

void BM_Duplicate_C(benchmark::State& State) {
  void* Mesh = BigMesh();
  std::uint32_t Faces = 0;
  for (auto _ : State) {
    void* Copy = nullptr;
    if (lumetracore_mesh_duplicate(Mesh, &Copy) != 0) {
      State.SkipWithError("duplicate failed");
      break;
    }
    lumetracore_mesh_getfacecount(Copy, &Faces);
    lumetracore_releaseinstance(Copy);
  }
  State.counters["faces"] = Faces;
}
BENCHMARK(BM_Duplicate_C)->Unit(benchmark::kMillisecond);

// The same records as flat arrays, copied into fresh arrays each iteration.
void BM_Duplicate_FlatCopy(benchmark::State& State) {
  std::uint32_t NodeCount = 0, EdgeCount = 0, FaceCount = 0;
  lumetracore_mesh_getvertexcount(BigMesh(), &NodeCount);
  lumetracore_mesh_getedgecount(BigMesh(), &EdgeCount);
  lumetracore_mesh_getfacecount(BigMesh(), &FaceCount);
  const std::vector<TQGM_Node> Nodes(NodeCount, TQGM_Node{1.0f, 2.0f, 3.0f, 4});
  const std::vector<TQGM_Edge> Edges(EdgeCount, TQGM_Edge{});
  const std::vector<TQGM_Face> Faces(FaceCount, TQGM_Face{});
  for (auto _ : State) {
    std::vector<TQGM_Node> N(Nodes);
    std::vector<TQGM_Edge> E(Edges);
    std::vector<TQGM_Face> F(Faces);
    benchmark::DoNotOptimize(N.data());
    benchmark::DoNotOptimize(E.data());
    benchmark::DoNotOptimize(F.data());
  }
  State.counters["faces"] = static_cast<double>(Faces.size());
}
BENCHMARK(BM_Duplicate_FlatCopy)->Unit(benchmark::kMillisecond);

// Arg 0: all copies at one place; 1: copies side by side.
const std::string& TiledFile(bool Apart) {
  static std::string Names[2];
  std::string& Name = Names[Apart ? 1 : 0];
  if (!Name.empty()) return Name;
  std::vector<TSTLFacet> One = stlbench::SampleFacets("bunny.obj", 0);
  std::vector<TSTLFacet> All;
  for (int k = 0; k < 14; ++k)
    for (TSTLFacet T : One) {
      if (Apart)
        for (auto& V : T.Vertex) V[0] += 1000.0f * static_cast<float>(k);
      All.push_back(T);
    }
  Name = (BenchFolder() / (Apart ? "tiled_apart.stl" : "tiled_coincident.stl")).string();
  stlbench::WriteBinarySTL(Name, "tiled", All);
  return Name;
}

void BM_LoadTiledSTL_C(benchmark::State& State) {
  const std::string& Name = TiledFile(State.range(0) != 0);
  std::uint32_t Faces = 0;
  for (auto _ : State) {
    void* Mesh = nullptr;
    if (lumetracore_meshimporter_loadstl(Client().Importer, &Mesh, Name.c_str()) != 0) {
      State.SkipWithError("loadstl failed");
      break;
    }
    lumetracore_mesh_getfacecount(Mesh, &Faces);
    lumetracore_releaseinstance(Mesh);
  }
  State.counters["faces"] = Faces;
}
BENCHMARK(BM_LoadTiledSTL_C)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

#ifdef LUMETRA_BENCH_ADMESH
void BM_LoadTiledSTL_Admesh(benchmark::State& State) {
  std::string Name = TiledFile(State.range(0) != 0);
  double Nodes = 0;
  for (auto _ : State) {
    stl_file Stl{};
    stl_open(&Stl, Name.data());
    if (stl_get_error(&Stl)) {
      State.SkipWithError("admesh could not read the file");
      break;
    }
    stl_check_facets_exact(&Stl);
    stl_generate_shared_vertices(&Stl);
    Nodes = Stl.stats.shared_vertices;
    stl_close(&Stl);
  }
  State.counters["nodes"] = Nodes;
}
BENCHMARK(BM_LoadTiledSTL_Admesh)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
