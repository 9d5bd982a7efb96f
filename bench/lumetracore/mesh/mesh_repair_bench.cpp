// Soup repair: the bunny subdivided 1-to-4 (levels 0..2, 75 k to 1.2 M
// triangles) with 1% of its facets repeated reversed, written once as a
// binary STL. Ours: STL load, RemoveDoubleFaces, SeparateMultipleEdges,
// SplitNonManifoldNodes, OrientFacesConsistently. Beside it (when CGAL is
// installed) repair_polygon_soup, orient_polygon_soup and
// polygon_soup_to_polygon_mesh on the same facets, read from the same file.
// The ratio of interest is ours / CGAL at level 2.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_STL.h"
#include "stl_bench_support.h"

#ifdef LUMETRA_BENCH_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace {

// Measures the whole way from a binary STL on disk to a consistently oriented mesh. File writes
// one damaged soup per subdivision level on first use and returns its path and facet count. Both
// pipelines read that same file inside the timed loop, so their facet rates include loading. Ours
// repairs a mesh built by the STL reader, while the CGAL path starts with three separate points
// per facet and leaves merging them to the soup repair.
struct TSoupFile {
  std::string Name;
  std::int64_t Facets = 0;
};

const TSoupFile& File(int Level) {
  static const stlbench::TBenchFolder Folder("lumetra_repair_bench_");
  static std::map<int, TSoupFile> Cache;
  auto It = Cache.find(Level);
  if (It != Cache.end()) return It->second;
  std::vector<TSTLFacet> Facets = stlbench::SampleFacets("bunny.obj", Level);
  // Every 100th facet once more, reversed.
  const std::size_t Original = Facets.size();
  // The bound is fixed before the loop because the loop appends to the vector it reads. With 250
  // facets, numbers 0, 100 and 200 are repeated, giving 253.
  for (std::size_t i = 0; i < Original; i += 100) {
    TSTLFacet T = Facets[i];
    float Corner[3];
    // Exchanging corners 1 and 2 turns the order 0, 1, 2 into 0, 2, 1, which reverses the winding;
    // the copy's other fields stay as they were.
    std::memcpy(Corner, T.Vertex[1], sizeof Corner);
    std::memcpy(T.Vertex[1], T.Vertex[2], sizeof Corner);
    std::memcpy(T.Vertex[2], Corner, sizeof Corner);
    Facets.push_back(T);
  }
  TSoupFile F;
  F.Name = (Folder.Path / ("bunny" + std::to_string(Level) + ".stl")).string();
  F.Facets = static_cast<std::int64_t>(Facets.size());
  stlbench::WriteBinarySTL(F.Name, "bunny soup", Facets);
  // References into a std::map survive later insertions, so callers may keep this one while other
  // levels are added.
  return Cache.emplace(Level, F).first->second;
}

void BM_Repair_Ours(benchmark::State& State) {
  const TSoupFile& F = File(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    // After release() the basic mesh is no longer owned here; it passes to CreateFromBasicMesh.
    auto Mesh = TQGM_Mesh_Advanced::CreateFromBasicMesh(QGM_LoadSTLFile(F.Name).release(), true);
    // Doubles go first, since a repeated facet puts one more face on each of its three edges and
    // those edges would otherwise reach the separation step overloaded. Orientation comes last
    // because it can only be consistent across edges with at most two faces.
    State.counters["doubles"] = Mesh->RemoveDoubleFaces();
    Mesh->SeparateMultipleEdges();
    Mesh->SplitNonManifoldNodes();
    Mesh->OrientFacesConsistently();
    benchmark::DoNotOptimize(Mesh->GetFaceCount());
  }
  State.SetItemsProcessed(State.iterations() * F.Facets);
}
BENCHMARK(BM_Repair_Ours)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#ifdef LUMETRA_BENCH_CGAL
void BM_Repair_CGAL(benchmark::State& State) {
  using TKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
  using TPoint = TKernel::Point_3;
  namespace PMP = CGAL::Polygon_mesh_processing;
  const TSoupFile& F = File(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    std::ifstream In(F.Name, std::ios::binary);
    char Header[84];
    In.read(Header, 84);
    std::uint32_t Count = 0;
    // The facet count follows the 80-byte header as a little-endian 32-bit number and is copied as
    // it stands, so the host must be little-endian too.
    std::memcpy(&Count, Header + 80, 4);
    std::vector<TSTLFacet> Facets(Count);
    // Records are read straight into the array, which relies on TSTLFacet being exactly 50 bytes
    // with no padding.
    In.read(reinterpret_cast<char*>(Facets.data()), static_cast<std::streamsize>(Count) * 50);
    std::vector<TPoint> Points;
    std::vector<std::vector<std::size_t>> Polygons;
    Points.reserve(3 * Facets.size());
    Polygons.reserve(Facets.size());
    for (const TSTLFacet& T : Facets) {
      std::vector<std::size_t> P;
      for (int k = 0; k < 3; ++k) {
        // The index is taken before the point is added, so it names that point: facet 2 gets 6, 7
        // and 8.
        P.push_back(Points.size());
        Points.emplace_back(T.Vertex[k][0], T.Vertex[k][1], T.Vertex[k][2]);
      }
      Polygons.push_back(std::move(P));
    }
    // Equal points must be merged first, as orientation works through edges that polygons share by
    // point index. The conversion to a mesh in turn needs the oriented soup.
    PMP::repair_polygon_soup(Points, Polygons);
    PMP::orient_polygon_soup(Points, Polygons);
    CGAL::Surface_mesh<TPoint> Mesh;
    PMP::polygon_soup_to_polygon_mesh(Points, Polygons, Mesh);
    benchmark::DoNotOptimize(Mesh.number_of_faces());
  }
  State.SetItemsProcessed(State.iterations() * F.Facets);
}
BENCHMARK(BM_Repair_CGAL)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
