// Meshes into the library through the C interface, against the mesh model's
// own calls and two other libraries, on the bunny subdivided 1-to-4 (levels
// 0..2: 75 k, 300 k and 1.2 M triangles):
//   - binary and ASCII STL files: lumetracore_meshimporter_loadstl (load,
//     weld, wrap in a mesh instance, release) beside QGM_LoadSTLFile (load,
//     weld, free), admesh (open, exact facet check, shared vertices) and
//     assimp (read with joined identical vertices; "ReadOnly" without);
//   - loose triangles in memory: lumetracore_context_createmeshfromtriangles
//     beside TMeshBuilder over the same facets.
// "Model" is the basic mesh alone; "ModelAdvanced" adds the editing layer
// (TQGM_Mesh_Advanced) with its per-node edge lists built at once. A mesh
// instance from the importer makes those lists on their first use, so a load
// through C costs about what Model does. The ratios of interest are C call /
// model call (goal: within 5 %) and ours / each peer at level 2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../mesh/stl_bench_support.h"
#include "Unit_QGM_MeshBuilder.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_STL.h"
#include "lumetracore.h"

#ifdef LUMETRA_BENCH_ADMESH
#include <admesh/stl.h>
#endif
#ifdef LUMETRA_BENCH_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

namespace {

// The inputs of one level, all derived from the same facets: paths of two STL files, the facets
// themselves and their corners as flat floats. A benchmark can take whichever form it needs and
// still measure the same geometry.
struct TSampleFiles {
  std::string Binary;
  std::string Ascii;
  std::vector<TSTLFacet> Facets;
  std::vector<float> Floats;  // nine per facet
};

// The static is created on the first call and lives until the program ends, so the returned
// reference stays valid.
const std::filesystem::path& BenchFolder() {
  static const stlbench::TBenchFolder Folder("lumetracore_mesh_load_bench_");
  return Folder.Path;
}

// The bunny at a subdivision level as facets, floats and both STL files.
const TSampleFiles& Sample(int Level) {
  // Filled on the first request for a level. The callers ask for their sample before their timed
  // loop, so subdividing and writing files is not measured. A std::map leaves its elements in
  // place when others are added, so references handed out for earlier levels stay valid.
  static std::map<int, TSampleFiles> Cache;
  auto It = Cache.find(Level);
  if (It != Cache.end()) return It->second;
  TSampleFiles F;
  F.Binary = (BenchFolder() / ("bunny" + std::to_string(Level) + ".stl")).string();
  F.Ascii = (BenchFolder() / ("bunny" + std::to_string(Level) + "_ascii.stl")).string();
  F.Facets = stlbench::SampleFacets("bunny.obj", Level);
  // V points at three coordinates, so the range V to V + 3 adds x, y and z of one corner, and a
  // facet adds nine floats, corner by corner.
  for (const TSTLFacet& T : F.Facets)
    for (const auto& V : T.Vertex) F.Floats.insert(F.Floats.end(), V, V + 3);
  stlbench::WriteBinarySTL(F.Binary, "bunny", F.Facets);
  stlbench::WriteAsciiSTL(F.Ascii, F.Facets);
  // The move empties F, so both files have to be written from F.Facets before this line.
  return Cache.emplace(Level, std::move(F)).first->second;
}

const std::string& FileOf(const TSampleFiles& F, bool Ascii) { return Ascii ? F.Ascii : F.Binary; }

// Call it after the timed loop, when the iteration count is final. Items are facets, so the
// reported rate reads as triangles per second. Nodes is the count from the last successful
// iteration, or 0 if there was none.
void Finish(benchmark::State& State, const TSampleFiles& F, double Nodes) {
  State.counters["nodes"] = Nodes;
  State.SetItemsProcessed(State.iterations() * static_cast<std::int64_t>(F.Facets.size()));
}

// One context with an importer for the whole run.
struct TClient {
  void* Context = nullptr;
  void* Importer = nullptr;
  TClient() {
    lumetracore_createcontext(&Context);
    lumetracore_context_createmeshimporter(Context, &Importer);
  }
  ~TClient() {
    // The importer was made from the context, so it is released first.
    lumetracore_releaseinstance(Importer);
    lumetracore_releaseinstance(Context);
  }
};
// Made on the first call and shared afterwards. Callers fetch it ahead of their timed loop, which
// keeps the creation of context and importer out of the measurement.
TClient& Client() {
  static TClient C;
  return C;
}

void ModelLoad(benchmark::State& State, bool Ascii) {
  const TSampleFiles& F = Sample(static_cast<int>(State.range(0)));
  double Nodes = 0;
  for (auto _ : State) {
    // The mesh is freed at the end of each pass, inside the timed region, so freeing counts here
    // just as the release does in CLoad.
    auto Mesh = QGM_LoadSTLFile(FileOf(F, Ascii));
    Nodes = Mesh->GetNodeCount();
  }
  Finish(State, F, Nodes);
}

void ModelAdvancedLoad(benchmark::State& State, bool Ascii) {
  const TSampleFiles& F = Sample(static_cast<int>(State.range(0)));
  double Nodes = 0;
  for (auto _ : State) {
    // release() ends the unique_ptr's hold on the loaded mesh, so the basic mesh passes to the
    // advanced one and is not freed here.
    auto Mesh = TQGM_Mesh_Advanced::CreateFromBasicMesh(QGM_LoadSTLFile(FileOf(F, Ascii)).release(), true);
    Nodes = Mesh->GetNodeCount();
  }
  Finish(State, F, Nodes);
}

void CLoad(benchmark::State& State, bool Ascii) {
  const TSampleFiles& F = Sample(static_cast<int>(State.range(0)));
  TClient& C = Client();
  std::uint32_t Nodes = 0;
  for (auto _ : State) {
    void* Mesh = nullptr;
    // A nonzero result means failure. SkipWithError does not leave the loop by itself, hence the
    // break; Finish still runs afterwards with the last node count.
    if (lumetracore_meshimporter_loadstl(C.Importer, &Mesh, FileOf(F, Ascii).c_str()) != 0) {
      State.SkipWithError("loadstl failed");
      break;
    }
    lumetracore_mesh_getvertexcount(Mesh, &Nodes);
    // Released within the pass, so meshes do not pile up over the iterations and the cost of
    // freeing is included.
    lumetracore_releaseinstance(Mesh);
  }
  Finish(State, F, Nodes);
}

// BENCHMARK registers a function that takes just the state, so these wrappers fix the file form
// and carry it in the reported name.
void BM_LoadSTL_Model_Binary(benchmark::State& State) { ModelLoad(State, false); }
void BM_LoadSTL_ModelAdvanced_Binary(benchmark::State& State) { ModelAdvancedLoad(State, false); }
void BM_LoadSTL_C_Binary(benchmark::State& State) { CLoad(State, false); }
void BM_LoadSTL_Model_Ascii(benchmark::State& State) { ModelLoad(State, true); }
void BM_LoadSTL_ModelAdvanced_Ascii(benchmark::State& State) { ModelAdvancedLoad(State, true); }
void BM_LoadSTL_C_Ascii(benchmark::State& State) { CLoad(State, true); }
// DenseRange(0, 2) runs the arguments 0, 1 and 2, which the functions read back through
// State.range(0) as the subdivision level.
BENCHMARK(BM_LoadSTL_Model_Binary)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSTL_ModelAdvanced_Binary)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSTL_C_Binary)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSTL_Model_Ascii)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSTL_ModelAdvanced_Ascii)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSTL_C_Ascii)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void ModelBuilder(benchmark::State& State, bool Advanced) {
  const TSampleFiles& F = Sample(static_cast<int>(State.range(0)));
  double Nodes = 0;
  for (auto _ : State) {
    // A new builder per pass, so no iteration profits from memory reserved by the one before. No
    // file is read here; the facets are already in memory.
    TMeshBuilder Builder;
    Builder.Reserve(static_cast<std::int64_t>(F.Facets.size()));
    Builder.AddSTLFacets(F.Facets.data(), static_cast<std::int64_t>(F.Facets.size()), TProgressEvent());
    auto Mesh = std::make_unique<TQGM_BasicMesh>();
    Builder.BuildMesh(Mesh.get(), nullptr);
    // Read before the next line, because release() leaves Mesh null.
    Nodes = Mesh->GetNodeCount();
    if (Advanced) TQGM_Mesh_Advanced::CreateFromBasicMesh(Mesh.release(), true);
  }
  Finish(State, F, Nodes);
}
void BM_Triangles_Model_Builder(benchmark::State& State) { ModelBuilder(State, false); }
void BM_Triangles_ModelAdvanced_Builder(benchmark::State& State) { ModelBuilder(State, true); }

void BM_Triangles_C_CreateMeshFromTriangles(benchmark::State& State) {
  const TSampleFiles& F = Sample(static_cast<int>(State.range(0)));
  TClient& C = Client();
  std::uint32_t Nodes = 0;
  for (auto _ : State) {
    void* Mesh = nullptr;
    // The size passed is the number of floats, not of triangles: two triangles would give 18. At
    // level 2, about 1.2 M triangles make some 10.8 M floats.
    if (lumetracore_context_createmeshfromtriangles(C.Context, &Mesh, F.Floats.size(), F.Floats.data()) != 0) {
      State.SkipWithError("createmeshfromtriangles failed");
      break;
    }
    lumetracore_mesh_getvertexcount(Mesh, &Nodes);
    lumetracore_releaseinstance(Mesh);
  }
  Finish(State, F, Nodes);
}
BENCHMARK(BM_Triangles_Model_Builder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Triangles_ModelAdvanced_Builder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Triangles_C_CreateMeshFromTriangles)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#ifdef LUMETRA_BENCH_ADMESH
void Admesh(benchmark::State& State, bool Ascii) {
  const TSampleFiles& F = Sample(static_cast<int>(State.range(0)));
  // A non-const copy, made once outside the loop, because stl_open is given a writable char
  // pointer through Name.data().
  std::string Name = FileOf(F, Ascii);
  double Nodes = 0;
  for (auto _ : State) {
    stl_file Stl{};
    stl_open(&Stl, Name.data());
    if (stl_get_error(&Stl)) {
      State.SkipWithError("admesh could not read the file");
      break;
    }
    // The exact check links facets that share an edge, and the next call walks those links to
    // number the shared vertices, so the order matters.
    stl_check_facets_exact(&Stl);
    stl_generate_shared_vertices(&Stl);
    // Taken before stl_close, which frees the data of Stl.
    Nodes = Stl.stats.shared_vertices;
    stl_close(&Stl);
  }
  Finish(State, F, Nodes);
}
void BM_LoadSTL_Admesh_Binary(benchmark::State& State) { Admesh(State, false); }
void BM_LoadSTL_Admesh_Ascii(benchmark::State& State) { Admesh(State, true); }
BENCHMARK(BM_LoadSTL_Admesh_Binary)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSTL_Admesh_Ascii)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

#ifdef LUMETRA_BENCH_ASSIMP
// The function shares its name with assimp's namespace. That compiles because a name before :: is
// looked up among namespaces and types, so Assimp::Importer still finds the library.
void Assimp(benchmark::State& State, bool Ascii, unsigned Steps) {
  const TSampleFiles& F = Sample(static_cast<int>(State.range(0)));
  double Nodes = 0;
  for (auto _ : State) {
    // The importer owns the scene it returns. Both go at the end of the pass, so freeing is timed
    // and Scene must not be used after it.
    Assimp::Importer Importer;
    const aiScene* Scene = Importer.ReadFile(FileOf(F, Ascii), Steps);
    if (Scene == nullptr || Scene->mNumMeshes == 0) {
      State.SkipWithError("assimp could not read the file");
      break;
    }
    // Counts the first mesh alone. With Steps 0 the corners stay separate for each facet, so this
    // number is far above that of the joined run.
    Nodes = Scene->mMeshes[0]->mNumVertices;
  }
  Finish(State, F, Nodes);
}
// Joining identical vertices is the counterpart of the weld in our own loaders.
void BM_LoadSTL_Assimp_Binary(benchmark::State& State) { Assimp(State, false, aiProcess_JoinIdenticalVertices); }
void BM_LoadSTL_Assimp_Ascii(benchmark::State& State) { Assimp(State, true, aiProcess_JoinIdenticalVertices); }
void BM_LoadSTL_AssimpReadOnly_Binary(benchmark::State& State) { Assimp(State, false, 0); }
void BM_LoadSTL_AssimpReadOnly_Ascii(benchmark::State& State) { Assimp(State, true, 0); }
BENCHMARK(BM_LoadSTL_Assimp_Binary)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSTL_Assimp_Ascii)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSTL_AssimpReadOnly_Binary)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSTL_AssimpReadOnly_Ascii)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
