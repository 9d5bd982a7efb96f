// Hole triangulation of vertex rings as decimation prices them: the rings
// of every vertex of the bunny (0), the cow (10) and the camel (11), as
// loaded and after decimation to 25 % and to 5 % of the faces (second
// argument: 100, 25, 5), with the diagonals that are edges already
// forbidden. BM_HoleTriangulation times triangulate_vertex_hole per ring;
// BM_FanDeviation the exact deviation of every diagonal of every ring.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>
#include <vector>

#include "Decimation/decimate_mesh.h"
#include "Geometry/optimal_3d_polygon_triangulation.h"
#include "Mesh/mesh_topology.h"
#include "Programming/message.h"
#include "bench_support.h"

namespace {

using Nomo::MeshTopology;
using P3 = Nomo::GePoint3<float>;

// Gathers the neighbour rings around mesh vertices and times two operations on them. A model is
// loaded, decimated if asked, and turned into rings that are cached by model and percentage, so
// the timed loops see ready data only. In `kinds`, entry [j][k] with j < k is 1 where a diagonal
// may be used and 0 where it is forbidden. The hole benchmark passes that table on, while the
// deviation benchmark walks the same index pairs without consulting it.
struct Ring {
  std::vector<int> ids;
  std::vector<P3> points;
  P3 centre;
  bool closed = true;
  std::vector<std::vector<int>> kinds;
};

MeshTopology load(int model) {
  const auto& sample = model == 10   ? benchsupport::sample("cow.obj")
                       : model == 11 ? benchsupport::sample("camel.obj")
                                     : benchsupport::sample("bunny.obj");
  MeshTopology mesh;
  // Neighbour lists are not maintained while the mesh grows; they are built once at the end,
  // before any ring is read from them.
  mesh.set_maintain_vertex_neighbours(false);
  for (const auto& v : sample.vertices) mesh.add_vertex(P3(float(v[0]), float(v[1]), float(v[2])));
  for (const auto& f : sample.faces)
    for (std::size_t i = 1; i + 1 < f.size(); ++i) {
      const int t[3] = {f[0], f[i], f[i + 1]};
      mesh.add_face(3, t);
    }
  mesh.set_maintain_vertex_neighbours(true);
  mesh.update_vertex_neighbours();
  return mesh;
}

// A linear scan of the neighbours of `a`, short enough because it is as long as the ring of that
// vertex.
bool neighbours(const MeshTopology& mesh, int a, int b) {
  for (const auto& e : mesh.vertex_neighbours(a))
    if (e.vertex == b) return true;
  return false;
}

// Rings of the model decimated to `percent` of its faces.
const std::vector<Ring>& rings(int model, int percent) {
  static std::map<std::pair<int, int>, std::vector<Ring>> cache;
  const auto key = std::make_pair(model, percent);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const MeshTopology source = load(model);
  MeshTopology working;
  source.get_triangulated(working);
  // At 100 the triangulated copy is used as it is, without a decimation run.
  if (percent < 100) {
    Nomo::Message::set_print_callback([](Nomo::Message::PrintLevel, const char*) {});
    Nomo::MeshDecimationMapping mapping;
    Nomo::Interrupter interrupter;
    mapping.init(source);
    Nomo::decimate_to_target(source, working, true, source.num_faces() * percent / 100, 0, nullptr, 2.0,
                             interrupter, mapping);
    Nomo::Message::set_print_callback({});
  }
  std::vector<Ring> out;
  for (int v = 0; v < working.num_vertices(); ++v) {
    Ring r;
    for (const auto& e : working.vertex_neighbours(v)) r.ids.push_back(e.vertex);
    const int n = static_cast<int>(r.ids.size());
    // A ring of three vertices has no diagonal, so there is nothing to choose.
    if (n < 4) continue;
    for (int w : r.ids) r.points.push_back(working.vertex(w));
    r.centre = working.vertex(v);
    // A vertex without open fans is surrounded by faces, so its ring closes; otherwise the ring is
    // an open chain.
    r.closed = working.num_open_fans(v) == 0;
    // The table starts with everything forbidden, so pairs that the loop below skips, such as ring
    // edges, stay 0.
    r.kinds.assign(static_cast<std::size_t>(n - 1), std::vector<int>(static_cast<std::size_t>(n), 0));
    // Starting at j + 2 skips the ring edges, and the shorter range for j = 0 skips the pair (0, n
    // - 1) that joins the ends. For n = 5 this leaves (0,2), (0,3), (1,3), (1,4) and (2,4). A pair
    // already joined by a mesh edge gets 0, as a second edge between the same vertices must not
    // arise.
    for (int j = 0; j + 1 < n; ++j)
      for (int k = j + 2; k < (j == 0 ? n - 1 : n); ++k) r.kinds[j][k] = neighbours(working, r.ids[j], r.ids[k]) ? 0 : 1;
    out.push_back(std::move(r));
  }
  return cache.emplace(key, std::move(out)).first->second;
}

void BM_HoleTriangulation(benchmark::State& state) {
  const std::vector<Ring>& all = rings(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<std::array<int, 3>> out;
  int closed = 0;
  for (auto _ : state) {
    // Restarted in each pass so that the counter gives the rings triangulated with success in one
    // pass, not a sum over the iterations.
    closed = 0;
    for (const Ring& r : all)
      closed += Nomo::triangulate_vertex_hole(r.ids, r.points, r.centre, r.closed, r.kinds, 2.0, out) ? 1 : 0;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["rings"] = static_cast<double>(all.size());
  state.counters["closed"] = closed;
  // The inverted rate is the time per ring: 1000 rings in 10 iterations over 2 s give 0.2 ms.
  state.counters["per_ring"] =
      benchmark::Counter(static_cast<double>(all.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_HoleTriangulation)
    ->ArgsProduct({{0, 10, 11}, {100, 25, 5}})
    ->Unit(benchmark::kMillisecond);

void BM_FanDeviation(benchmark::State& state) {
  const std::vector<Ring>& all = rings(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // One object serves all rings; reset() has to load a ring before its diagonals are measured.
  Nomo::FanDeviation fan;
  double sum = 0.0;
  long count = 0;
  for (auto _ : state) {
    count = 0;
    for (const Ring& r : all) {
      const int n = static_cast<int>(r.points.size());
      fan.reset(n, r.points.data(), r.closed, r.centre);
      for (int j = 0; j + 2 < n; ++j)
        for (int k = j + 2; k < (j == 0 ? n - 1 : n); ++k, ++count) sum += fan.segment_deviation(r.points[j], r.points[k]);
    }
    // The sum has no meaning of its own; using it keeps the compiler from dropping the deviation
    // calls.
    benchmark::DoNotOptimize(sum);
  }
  // The count comes from a single pass, and the flag scales it by the iterations, so the inverted
  // value is the time per diagonal.
  state.counters["per_diagonal"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FanDeviation)->ArgsProduct({{0, 10, 11}, {100, 5}})->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
