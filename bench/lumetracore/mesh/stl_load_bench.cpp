// STL reading with vertex welding: the bunny subdivided 1-to-4 (levels 0..2,
// 75 k to 1.2 M triangles) written once as binary and as ASCII STL, then
// loaded by QGM_LoadSTLFile, by admesh (open, exact facet check, shared
// vertices) and, for binary, by a plain read-and-hash-map loop. The ratio of
// interest is ours / admesh at level 2, both forms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_STL.h"
#include "bench_support.h"
#include "stl_bench_support.h"

#ifdef LUMETRA_BENCH_ADMESH
#include <admesh/stl.h>
#endif

namespace {

// Measures how fast STL files are read and their corners welded into shared nodes, by
// QGM_LoadSTLFile, by a plain hash-map loop and optionally by admesh. Files() writes the binary
// and ASCII forms of a level on first request and remembers their paths and facet count. Every
// benchmark calls it before its timed loop, so writing is not timed. All report facets as items
// and the welded node count as a counter, so both speed and result can be compared.
struct TSampleFiles {
  std::string Binary;
  std::string Ascii;
  std::int64_t Facets = 0;
};

const std::filesystem::path& BenchFolder() {
  // The static folder lives until the program exits, when its destructor deletes the files; the
  // cached paths stay valid for all benchmarks.
  static const stlbench::TBenchFolder Folder("lumetra_stl_bench_");
  return Folder.Path;
}

// The bunny at a subdivision level as a binary and an ASCII STL file.
const TSampleFiles& Files(int Level) {
  static std::map<int, TSampleFiles> Cache;
  auto It = Cache.find(Level);
  if (It != Cache.end()) return It->second;
  TSampleFiles F;
  F.Binary = (BenchFolder() / ("bunny" + std::to_string(Level) + ".stl")).string();
  F.Ascii = (BenchFolder() / ("bunny" + std::to_string(Level) + "_ascii.stl")).string();
  const std::vector<TSTLFacet> Facets = stlbench::SampleFacets("bunny.obj", Level);
  F.Facets = static_cast<std::int64_t>(Facets.size());
  stlbench::WriteBinarySTL(F.Binary, "bunny", Facets);
  stlbench::WriteAsciiSTL(F.Ascii, Facets);
  // References to std::map entries survive later insertions, so a caller may keep this one while
  // other levels are added.
  return Cache.emplace(Level, F).first->second;
}

void Load(benchmark::State& State, bool Ascii) {
  const TSampleFiles& F = Files(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    auto Mesh = QGM_LoadSTLFile(Ascii ? F.Ascii : F.Binary);
    benchmark::DoNotOptimize(Mesh->GetNodeCount());
    State.counters["nodes"] = Mesh->GetNodeCount();
  }
  State.SetItemsProcessed(State.iterations() * F.Facets);
}

void BM_STL_Ours_Binary(benchmark::State& State) { Load(State, false); }
void BM_STL_Ours_Ascii(benchmark::State& State) { Load(State, true); }
BENCHMARK(BM_STL_Ours_Binary)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_STL_Ours_Ascii)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Read the whole binary file, weld the corners by a hash map of rounded keys.
void BM_STL_PlainLoop_Binary(benchmark::State& State) {
  const TSampleFiles& F = Files(static_cast<int>(State.range(0)));
  // Corners weld when all three coordinates round to the same multiple of 0.0001. So 0.12336 and
  // 0.12344 both become 1234, while 0.12346 becomes 1235 and stays apart although it lies closer
  // to 0.12344.
  struct TKey {
    std::int64_t x, y, z;
    bool operator==(const TKey&) const = default;
  };
  struct THash {
    std::size_t operator()(const TKey& K) const {
      // Different keys may share a hash value; the map then compares them with operator==, so a
      // clash costs time but never welds distinct keys.
      return std::hash<std::int64_t>()(K.x * 73856093 ^ K.y * 19349663 ^ K.z * 83492791);
    }
  };
  for (auto _ : State) {
    std::ifstream In(F.Binary, std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    std::uint32_t Count = 0;
    // The count follows the 80-byte header, and the 50-byte records start at 84, so facet 2 begins
    // at byte 184. Copying with memcpy avoids reads from unaligned addresses.
    std::memcpy(&Count, Bytes.data() + 80, 4);
    std::unordered_map<TKey, std::int32_t, THash> Map;
    std::vector<std::int32_t> Corners(static_cast<std::size_t>(Count) * 3);
    for (std::uint32_t f = 0; f < Count; ++f) {
      TSTLFacet T;
      std::memcpy(&T, Bytes.data() + 84 + 50 * static_cast<std::size_t>(f), 50);
      for (int k = 0; k < 3; ++k) {
        const TKey Key{std::llrint(T.Vertex[k][0] * 10000.0f), std::llrint(T.Vertex[k][1] * 10000.0f),
                       std::llrint(T.Vertex[k][2] * 10000.0f)};
        // Map.size() is evaluated before the insertion, so new keys are numbered 0, 1, 2 and so
        // on, while a known key keeps its first number.
        Corners[3 * f + static_cast<std::uint32_t>(k)] =
            Map.try_emplace(Key, static_cast<std::int32_t>(Map.size())).first->second;
      }
    }
    benchmark::DoNotOptimize(Corners.data());
    State.counters["nodes"] = static_cast<double>(Map.size());
  }
  State.SetItemsProcessed(State.iterations() * F.Facets);
}
BENCHMARK(BM_STL_PlainLoop_Binary)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#ifdef LUMETRA_BENCH_ADMESH
void Admesh(benchmark::State& State, bool Ascii) {
  const TSampleFiles& F = Files(static_cast<int>(State.range(0)));
  // A non-const copy, so that data() gives a writable character pointer.
  std::string Name = Ascii ? F.Ascii : F.Binary;
  for (auto _ : State) {
    stl_file Stl{};
    stl_open(&Stl, Name.data());
    if (stl_get_error(&Stl)) {
      State.SkipWithError("admesh could not read the file");
      // SkipWithError does not leave the loop by itself, so the break is required.
      break;
    }
    // Must come before the shared vertices, which are found by walking the neighbour links that
    // this check sets.
    stl_check_facets_exact(&Stl);
    stl_generate_shared_vertices(&Stl);
    State.counters["nodes"] = Stl.stats.shared_vertices;
    stl_close(&Stl);
  }
  State.SetItemsProcessed(State.iterations() * F.Facets);
}
void BM_STL_Admesh_Binary(benchmark::State& State) { Admesh(State, false); }
void BM_STL_Admesh_Ascii(benchmark::State& State) { Admesh(State, true); }
BENCHMARK(BM_STL_Admesh_Binary)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_STL_Admesh_Ascii)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
