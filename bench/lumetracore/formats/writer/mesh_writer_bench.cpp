// STL writing of the bunny subdivided 1-to-4 (levels 0..2: 75 k, 300 k and
// 1.2 M triangles), ASCII and binary:
//   - lumetracore_meshexporter_savestl (ASCII, through a file beside the
//     target that replaces it at the end) and the writer classes on a plain
//     file stream (TQGM_MeshWriter_ASCIISTL, TQGM_MeshWriter_STL);
//   - admesh stl_write_ascii / stl_write_binary of the same file, loaded once;
//   - assimp's "stl" / "stlb" export of the same file, imported once.
// Goal: ours at least as fast as the faster peer at level 2.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../mesh/stl_bench_support.h"
#include "Unit_QGM_MeshWriter_STL.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_STL.h"
#include "Unit_UniCode.h"
#include "lumetracore.h"

#ifdef LUMETRA_BENCH_ADMESH
#include <admesh/stl.h>
#endif
#ifdef LUMETRA_BENCH_ASSIMP
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

namespace {

// Times saving one bunny mesh through the library's C interface, its two STL writer classes and,
// where the build enables them, admesh and assimp. Each benchmark fetches its input from a cache
// keyed by subdivision level, so the mesh is prepared before the timed loop, by whichever
// benchmark asks for that level first. The timed loops then write again and again to a fixed file
// name per variant, all in one shared folder. A common closing step turns the sample's face count
// into a triangle rate and reads the size of the last file written.
const std::filesystem::path& BenchFolder() {
  static const stlbench::TBenchFolder Folder("lumetra_mesh_writer_bench_");
  return Folder.Path;
}

std::string Output(const char* Name) { return (BenchFolder() / Name).string(); }

// The subdivided bunny as a binary STL file, a mesh of the model and a mesh
// instance of the C interface, made once per level.
struct TSample {
  // Path of the file on disk, not its bytes: QGM_LoadSTLFile, admesh and assimp each read it from
  // there.
  std::string Binary;
  std::unique_ptr<TQGM_BasicMesh> Mesh;
  // Made from the raw facet corners in the context of Client(), not from Mesh.
  void* Instance = nullptr;
  // Face count of Mesh after loading; it serves as the item count for the peers too.
  std::int64_t Faces = 0;
};

struct TClient {
  void* Context = nullptr;
  void* Exporter = nullptr;
  TClient() {
    lumetracore_createcontext(&Context);
    lumetracore_context_createmeshexporter(Context, &Exporter);
  }
};
// The static makes one context and exporter on first use, so that the mesh instances of all levels
// and the exporter come from the same context.
TClient& Client() {
  static TClient C;
  return C;
}

const TSample& Sample(int Level) {
  // A std::map does not move its elements when others are added, so a reference returned for one
  // level stays valid while further levels are built.
  static std::map<int, TSample> Cache;
  auto It = Cache.find(Level);
  if (It != Cache.end()) return It->second;
  TSample S;
  const std::vector<TSTLFacet> Facets = stlbench::SampleFacets("bunny.obj", Level);
  S.Binary = (BenchFolder() / ("bunny" + std::to_string(Level) + ".stl")).string();
  stlbench::WriteBinarySTL(S.Binary, "bunny", Facets);
  S.Mesh = QGM_LoadSTLFile(S.Binary);
  std::vector<float> Floats;
  // Corners are written out per facet without sharing, three floats each, so a facet takes nine.
  // The size passed to the next call counts floats, not triangles: 75 000 facets give 675 000.
  for (const TSTLFacet& T : Facets)
    for (const auto& V : T.Vertex) Floats.insert(Floats.end(), V, V + 3);
  lumetracore_context_createmeshfromtriangles(Client().Context, &S.Instance, Floats.size(), Floats.data());
  S.Faces = S.Mesh->GetFaceCount();
  // TSample holds a unique_ptr and cannot be copied, hence the move into the cache.
  return Cache.emplace(Level, std::move(S)).first->second;
}

// Call it after the timed loop, when the iteration count is final and the file is on disk. MB
// means 1e6 bytes: a binary STL of 75 000 triangles, at 50 bytes each, shows about 3.75.
void Finish(benchmark::State& State, const TSample& S, const std::string& File) {
  State.SetItemsProcessed(State.iterations() * S.Faces);
  State.counters["MB"] = static_cast<double>(std::filesystem::file_size(File)) / 1e6;
}

void BM_SaveSTL_C_Ascii(benchmark::State& State) {
  const TSample& S = Sample(static_cast<int>(State.range(0)));
  const std::string File = Output("c_ascii.stl");
  for (auto _ : State) {
    // Zero means success. SkipWithError does not leave the loop by itself, so the break has to
    // follow it.
    if (lumetracore_meshexporter_savestl(Client().Exporter, S.Instance, File.c_str()) != 0) {
      State.SkipWithError("savestl failed");
      break;
    }
  }
  Finish(State, S, File);
}

template <class TWriter>
void WriterToFile(benchmark::State& State, const char* Name) {
  const TSample& S = Sample(static_cast<int>(State.range(0)));
  const std::string File = Output(Name);
  for (auto _ : State) {
    // Stream and writer are built anew in each pass, so creating the file and destroying the
    // writer are part of the measured time.
    TWriter Writer(new TUniCodeFileStream(File, fmCreate), true, true, "mesh", "");
    Writer.BeginWrite();
    Writer.WriteMesh(S.Mesh.get(), nullptr, nullptr, TCancelQuery());
    Writer.EndWrite(nullptr);
  }
  Finish(State, S, File);
}
void BM_SaveSTL_Writer_Ascii(benchmark::State& State) {
  WriterToFile<TQGM_MeshWriter_ASCIISTL>(State, "writer_ascii.stl");
}
void BM_SaveSTL_Writer_Binary(benchmark::State& State) { WriterToFile<TQGM_MeshWriter_STL>(State, "writer.stl"); }

BENCHMARK(BM_SaveSTL_C_Ascii)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSTL_Writer_Ascii)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSTL_Writer_Binary)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#ifdef LUMETRA_BENCH_ADMESH
void Admesh(benchmark::State& State, bool Ascii) {
  const TSample& S = Sample(static_cast<int>(State.range(0)));
  // A copy, because the sample is const and data() on it would give only a const pointer.
  std::string Name = S.Binary;
  stl_file Stl{};
  stl_open(&Stl, Name.data());
  const std::string File = Output(Ascii ? "admesh_ascii.stl" : "admesh.stl");
  for (auto _ : State) {
    if (Ascii)
      stl_write_ascii(&Stl, File.c_str(), "mesh");
    else
      stl_write_binary(&Stl, File.c_str(), "mesh");
  }
  stl_close(&Stl);
  Finish(State, S, File);
}
void BM_SaveSTL_Admesh_Ascii(benchmark::State& State) { Admesh(State, true); }
void BM_SaveSTL_Admesh_Binary(benchmark::State& State) { Admesh(State, false); }
BENCHMARK(BM_SaveSTL_Admesh_Ascii)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSTL_Admesh_Binary)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

#ifdef LUMETRA_BENCH_ASSIMP
void Assimp(benchmark::State& State, bool Ascii) {
  const TSample& S = Sample(static_cast<int>(State.range(0)));
  Assimp::Importer Importer;
  // The importer owns the scene, so it must outlive the exports. Flags of 0 request no
  // post-processing.
  const aiScene* Scene = Importer.ReadFile(S.Binary, 0);
  const std::string File = Output(Ascii ? "assimp_ascii.stl" : "assimp.stl");
  Assimp::Exporter Exporter;
  for (auto _ : State) {
    // ReadFile returns null on failure; testing it here reports a failed import the same way as a
    // failed export.
    if (Scene == nullptr || Exporter.Export(Scene, Ascii ? "stl" : "stlb", File) != aiReturn_SUCCESS) {
      State.SkipWithError("assimp could not export");
      break;
    }
  }
  Finish(State, S, File);
}
void BM_SaveSTL_Assimp_Ascii(benchmark::State& State) { Assimp(State, true); }
void BM_SaveSTL_Assimp_Binary(benchmark::State& State) { Assimp(State, false); }
BENCHMARK(BM_SaveSTL_Assimp_Ascii)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSTL_Assimp_Binary)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
