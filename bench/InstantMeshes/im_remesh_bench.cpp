// Instant Meshes end to end through the facade: the bunny and its 1-to-4
// subdivisions (level 2 is about 1.2 M faces) to about 5000 quads, pure-quad
// mode. Counters report each phase's seconds per run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <sstream>

#include "Retopologizer.h"
#include "bench_support.h"

namespace {

// Runs the remesher from raw triangles to extracted quads and splits the time by phase. Each
// iteration loads a fresh Retopologizer, then calls preprocess, optimize and extract in that
// order, since each phase continues from the state the previous one left in the object. A steady
// clock is restarted before each phase and the seconds are summed over the iterations.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_RemeshBunny(benchmark::State& state) {
  const auto& s = benchsupport::sample("bunny.obj", static_cast<int>(state.range(0)));
  std::ostringstream sink;
  auto* old = std::cout.rdbuf(sink.rdbuf());
  double pre = 0, opt = 0, ext = 0;
  size_t quads = 0;
  for (auto _ : state) {
    // Loading the mesh counts towards the benchmark's own time, but towards none of the three
    // phase counters.
    InstantMeshes::Retopologizer r;
    r.set_num_vertices(static_cast<int>(s.vertices.size()));
    for (size_t i = 0; i < s.vertices.size(); ++i)
      r.set_vertex(static_cast<int>(i), s.vertices[i][0], s.vertices[i][1], s.vertices[i][2]);
    r.set_num_faces(static_cast<int>(s.num_triangles()));
    int f = 0;
    for (const auto& poly : s.faces)
      for (size_t i = 1; i + 1 < poly.size(); ++i) r.set_face(f++, poly[0], poly[i], poly[i + 1]);
    std::vector<InstantMeshes::Retopologizer::Point3> v;
    std::vector<int> faces;
    auto t = std::chrono::steady_clock::now();
    // The target goes in as 5000 / 4 = 1250 for about 5000 quads in the output, a factor of four.
    r.preprocess(-1, 5000 / 4, -1, -1, true, false, 2, true, nullptr, v, faces);
    pre += seconds_since(t);
    t = std::chrono::steady_clock::now();
    r.optimize({});
    opt += seconds_since(t);
    t = std::chrono::steady_clock::now();
    r.extract(true, nullptr, v, faces);
    ext += seconds_since(t);
    // Four indices make a face, so 20000 indices are 5000 quads; the counter keeps the value of
    // the last iteration.
    quads = faces.size() / 4;
    // Drops the captured log text so that it does not pile up over the iterations.
    sink.str("");
  }
  std::cout.rdbuf(old);
  // The phase sums become means per run: 3 s over 2 iterations is reported as 1.5 s.
  const double n = static_cast<double>(state.iterations());
  state.counters["input_faces"] = static_cast<double>(s.num_triangles());
  state.counters["quads"] = static_cast<double>(quads);
  state.counters["preprocess_s"] = pre / n;
  state.counters["optimize_s"] = opt / n;
  state.counters["extract_s"] = ext / n;
}

}  // namespace

BENCHMARK(BM_RemeshBunny)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
