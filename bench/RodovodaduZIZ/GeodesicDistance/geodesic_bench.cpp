// Exact geodesics between random vertex pairs of the bunny (fixed seed, a
// fresh start per pair, one thread), beside CGAL's exact surface shortest
// paths on the same pairs when CGAL is installed, and the edge-path finder.
// Counters: pairs, the mean path length, and (when CGAL ran first on the
// same input) the largest relative difference of our lengths from CGAL's. Grid: 1e-4 of the bounding-box
// diagonal. A size sweep runs fewer pairs on the bunny subdivided 1-to-4.
//
// With CGAL, GEODESIC_REFERENCE_OUT=<file> writes CGAL's lengths of the first
// 20 pairs (one "start target length" line each) for a test fixture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "Mesh/mesh_topology.h"
#include "bench_support.h"
#include "geodesic_distance.h"
#include "geodesic_edge_distance.h"

#ifdef WITH_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_shortest_path.h>
#endif

namespace {

using Nomo::MeshTopology;
using P3 = Nomo::GePoint3<float>;

// A triangle mesh prepared for path queries, with the vertex index pairs to measure. The two
// indices of a pair always differ.
struct Input {
  MeshTopology mesh;
  double diagonal = 0.0;
  std::vector<std::pair<int, int>> pairs;
};

// Returns the same object for the same (levels, count) every time. This matters beyond saving
// work: the CGAL results are filed under the address of the Input, so both benchmarks must get the
// identical object, and std::map keeps that address fixed as entries are added.
const Input& input(int levels, int count) {
  static std::map<std::pair<int, int>, Input> cache;
  auto it = cache.find({levels, count});
  if (it != cache.end()) return it->second;
  const auto sample = benchsupport::sample("bunny.obj", levels);
  Input in;
  // Ring upkeep is off while vertices and faces are added, then the rings are brought up to date
  // once for the finished mesh. The BVH also comes after the last face, since it has to cover them
  // all.
  in.mesh.set_maintain_vertex_neighbours(false);
  for (const auto& v : sample.vertices) in.mesh.add_vertex(P3(float(v[0]), float(v[1]), float(v[2])));
  for (const auto& f : sample.faces)
    for (std::size_t i = 1; i + 1 < f.size(); ++i) {
      const int t[3] = {f[0], f[i], f[i + 1]};
      in.mesh.add_face(3, t);
    }
  in.mesh.set_maintain_vertex_neighbours(true);
  in.mesh.update_vertex_neighbours();
  in.mesh.build_bvh(8);
  P3 lo, hi;
  in.mesh.get_bounding_box(lo, hi);
  in.diagonal = double((hi - lo).length());
  // The fixed seed makes the pairs repeatable for a given mesh, and a smaller count gives the
  // first pairs of a larger one.
  std::mt19937 random(20240);
  std::uniform_int_distribution<int> pick(0, in.mesh.num_vertices() - 1);
  for (int i = 0; i < count; ++i) {
    const int a = pick(random);
    // Redrawn until it differs from a, which needs a mesh of at least two vertices. Distinct ends
    // also keep the reference length above zero where it is later used as a divisor.
    int b = pick(random);
    while (b == a) b = pick(random);
    in.pairs.emplace_back(a, b);
  }
  return cache.emplace(std::make_pair(levels, count), std::move(in)).first->second;
}

// Returns one length per pair, in the order of in.pairs, which lets the results be compared with
// CGAL's index by index. A new GeodesicDistance for each pair means nothing computed for one start
// helps the next.
std::vector<double> our_lengths(const Input& in) {
  std::vector<double> lengths;
  for (const auto& [a, b] : in.pairs) {
    // The grid scales with the model: a diagonal of 2 gives 0.0002.
    Nomo::GeodesicDistance geodesic(in.mesh, 1e-4 * in.diagonal);
    geodesic.set_starting_point(in.mesh.vertex(a));
    lengths.push_back(Nomo::path_length(in.mesh, geodesic.compute_path(in.mesh.vertex(b), nullptr)));
  }
  return lengths;
}

double mean(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return v.empty() ? 0.0 : s / double(v.size());
}

#ifdef WITH_CGAL
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using CgalMesh = CGAL::Surface_mesh<Kernel::Point_3>;
using CgalTraits = CGAL::Surface_mesh_shortest_path_traits<Kernel, CgalMesh>;
using CgalShortestPath = CGAL::Surface_mesh_shortest_path<CgalTraits>;

// Vertices are added in order to an empty mesh, so CGAL's index i is our index i and the pairs can
// be used there unchanged. Reading three corners per face is enough because input() stores only
// triangles.
CgalMesh to_cgal(const MeshTopology& mesh) {
  CgalMesh out;
  std::vector<CgalMesh::Vertex_index> v;
  for (int i = 0; i < mesh.num_vertices(); ++i)
    v.push_back(out.add_vertex(Kernel::Point_3(mesh.vertex(i).x, mesh.vertex(i).y, mesh.vertex(i).z)));
  for (int f = 0; f < mesh.num_faces(); ++f) out.add_face(v[mesh.face(f)[0]], v[mesh.face(f)[1]], v[mesh.face(f)[2]]);
  return out;
}

std::vector<double> cgal_lengths(const Input& in, const CgalMesh& mesh) {
  std::vector<double> lengths;
  for (const auto& [a, b] : in.pairs) {
    // Built anew for each pair, as in our_lengths, so both sides pay for a fresh start every time.
    CgalShortestPath paths(mesh);
    paths.add_source_point(CgalMesh::Vertex_index(a));
    lengths.push_back(paths.shortest_distance_to_source_points(CgalMesh::Vertex_index(b)).first);
  }
  return lengths;
}

// CGAL's lengths of each input its benchmark ran on, for the comparison.
std::map<const Input*, std::vector<double>>& cgal_cache() {
  static std::map<const Input*, std::vector<double>> cache;
  return cache;
}

// Files the lengths under the address of the input for BM_GeodesicDistance to find. The optional
// text file is a side output: if the variable is unset or the file can't be opened, the lengths
// are still kept.
void keep_cgal_lengths(const Input& in, std::vector<double> lengths) {
  if (const char* out = std::getenv("GEODESIC_REFERENCE_OUT")) {
    if (FILE* f = std::fopen(out, "w")) {
      // Stops early when there are fewer than 20 lengths. Seventeen significant digits are enough
      // to read back exactly the same double.
      for (std::size_t i = 0; i < std::min<std::size_t>(20, lengths.size()); ++i)
        std::fprintf(f, "%d %d %.17g\n", in.pairs[i].first, in.pairs[i].second, lengths[i]);
      std::fclose(f);
    }
  }
  cgal_cache()[&in] = std::move(lengths);
}

void BM_CgalSurfaceShortestPath(benchmark::State& state) {
  const Input& in = input(int(state.range(0)), int(state.range(1)));
  const CgalMesh mesh = to_cgal(in.mesh);
  std::vector<double> lengths;
  // Converting the mesh is left out of the timing; only the searches for all pairs are inside.
  for (auto _ : state) lengths = cgal_lengths(in, mesh);
  state.counters["pairs"] = double(in.pairs.size());
  state.counters["mean_length"] = mean(lengths);
  keep_cgal_lengths(in, lengths);
}
// Benchmarks run in the order they are registered, so this one has to stay above
// BM_GeodesicDistance for its lengths to be there for the comparison. Its arguments must also
// match one of that benchmark's sets, here {0, 100}.
BENCHMARK(BM_CgalSurfaceShortestPath)->Args({0, 100})->Iterations(1)->Unit(benchmark::kSecond);
#endif

void BM_GeodesicDistance(benchmark::State& state) {
  const Input& in = input(int(state.range(0)), int(state.range(1)));
  std::vector<double> lengths;
  for (auto _ : state) lengths = our_lengths(in);
  state.counters["pairs"] = double(in.pairs.size());
  state.counters["mean_length"] = mean(lengths);
#ifdef WITH_CGAL
  // Nothing is found for {1, 10}, which CGAL does not run, or when a filter leaves the CGAL
  // benchmark out. The counter is then simply absent.
  const auto it = cgal_cache().find(&in);
  if (it != cgal_cache().end()) {
    double worst = 0.0;
    // Keeps the largest deviation relative to CGAL: lengths of 2.002 against 2.0 count as 0.001.
    for (std::size_t i = 0; i < lengths.size(); ++i)
      worst = std::max(worst, std::abs(lengths[i] - it->second[i]) / it->second[i]);
    state.counters["max_rel_diff_to_cgal"] = worst;
  }
#endif
}
BENCHMARK(BM_GeodesicDistance)->Args({0, 100})->Args({1, 10})->Iterations(1)->Unit(benchmark::kSecond);

// Follows the same pattern as our_lengths, with a new finder for every pair, but sums the lengths
// directly.
void BM_GeodesicEdgeDistance(benchmark::State& state) {
  const Input& in = input(int(state.range(0)), int(state.range(1)));
  double total = 0.0;
  for (auto _ : state) {
    // Cleared in each iteration because the benchmark library chooses how many to run; the mean
    // below divides by the pairs of a single pass.
    total = 0.0;
    for (const auto& [a, b] : in.pairs) {
      Nomo::GeodesicEdgeDistance finder(in.mesh);
      finder.set_starting_point(in.mesh.vertex(a));
      total += Nomo::path_length(in.mesh, finder.compute_path(in.mesh.vertex(b)));
    }
  }
  state.counters["pairs"] = double(in.pairs.size());
  state.counters["mean_length"] = total / double(in.pairs.size());
}
BENCHMARK(BM_GeodesicEdgeDistance)->Args({0, 100})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
