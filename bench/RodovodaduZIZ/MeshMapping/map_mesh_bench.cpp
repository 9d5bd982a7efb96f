// Mesh-to-mesh mapping onto the bunny (75 000 faces) and onto the bunny
// subdivided 1-to-4 twice (1.2 M faces), as on the editor's road: a coarse
// quad proxy shaped like the bunny (a quad sphere shrink-wrapped onto it),
// subdivided, with the coarse corners constrained, 100 3-D iterations.
// Range arguments: subdivision levels of the bunny, segments of each proxy edge.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>

#include "MeshMapping/map_mesh.h"
#include "Programming/message.h"
#include "nomo_bench_support.h"

namespace {

using Nomo::MeshTopology;
using P3 = Nomo::GePoint3<float>;

const MeshTopology& bunny(int levels) { return benchsupport::sample_topology("bunny.obj", levels); }

// Quad sphere around the bunny with its corners moved onto the surface,
// subdivided into `segments` per edge; the corners come first.
std::pair<MeshTopology, int> proxy(const MeshTopology& target, int segments) {
  P3 lo, hi;
  target.get_bounding_box(lo, hi);
  MeshTopology coarse;
  coarse.add_sphere(P3((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2), (hi.x - lo.x) * 0.6,
                    (hi.y - lo.y) * 0.6, (hi.z - lo.z) * 0.6, 24, false);
  for (int v = 0; v < coarse.num_vertices(); ++v) {
    int face = -1, sub = -1;
    P3 closest;
    Nomo::GeVector3<float> normal;
    float uv[2];
    target.find_closest_point(coarse.vertex(v), 1.0e30, face, sub, closest, normal, uv);
    coarse.set_vertex(v, closest);
  }
  MeshTopology fine;
  coarse.get_subdivided(fine, segments);
  return {std::move(fine), coarse.num_vertices()};
}

void BM_MapMeshOntoBunny(benchmark::State& state) {
  Nomo::Message::set_print_callback([](Nomo::Message::PrintLevel, const char*) {});
  const MeshTopology& dst = bunny(static_cast<int>(state.range(0)));
  const auto [src, num_constrained] = proxy(dst, static_cast<int>(state.range(1)));
  MeshTopology out;
  for (auto _ : state) {
    const bool ok = Nomo::map_mesh(dst, src, num_constrained, 0, 100, 0.0, nullptr, out);
    benchmark::DoNotOptimize(ok);
  }
  Nomo::Message::set_print_callback(nullptr);
  state.counters["dst_faces"] = dst.num_faces();
  state.counters["src_vertices"] = src.num_vertices();
}

BENCHMARK(BM_MapMeshOntoBunny)->Args({0, 4})->Args({2, 4})->Args({2, 12})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
