// Both remeshers end to end through their facades on the same input, in one
// run: the bunny (75 408 faces) and its 1-to-4 subdivision to 5000 quads,
// then every closed or open sample of tests/data to 5000 quads (the
// `Samples` pairs, run one after the other so that both see the same load),
// the open sample with holes to 8000 quads (`HighTarget`), a hollow ball
// (two close sheets) to 1000 and 4000 quads, where a failure is a result
// too (`HollowBall`, counter `failed`),
// Instant Meshes run as im_remesh runs it (pure quads). Counters: seconds
// per phase, quads, field singularities from get_singularities and the
// interior vertices of valence other than 4 in the output. The thread count
// is the process's (taskset for both, OMP_NUM_THREADS for QuadriFlow).
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "InstantMeshes/Retopologizer.h"
#include "QuadriFlowLib/Retopologizer.h"
#include "bench_support.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Interior vertices (on no boundary edge) whose valence is not 4; a face
// whose last two indices repeat is a triangle.
int irregular_interior_vertices(size_t vertex_count, const std::vector<int>& faces) {
  std::map<std::pair<int, int>, int> directed;
  std::vector<int> valence(vertex_count, 0);
  for (size_t f = 0; f + 3 < faces.size(); f += 4) {
    const int n = faces[f + 2] == faces[f + 3] ? 3 : 4;
    for (int k = 0; k < n; ++k) {
      ++directed[{faces[f + k], faces[f + (k + 1) % n]}];
      ++valence[faces[f + k]];
    }
  }
  std::vector<char> boundary(vertex_count, 0);
  for (const auto& [e, count] : directed)
    if (!directed.count({e.second, e.first})) boundary[e.first] = boundary[e.second] = 1;
  int irregular = 0;
  for (size_t v = 0; v < vertex_count; ++v) irregular += !boundary[v] && valence[v] > 0 && valence[v] != 4;
  return irregular;
}

template <class Remesher, class Mesh>
void load(Remesher& r, const Mesh& s) {
  r.set_num_vertices(static_cast<int>(s.vertices.size()));
  for (size_t i = 0; i < s.vertices.size(); ++i)
    r.set_vertex(static_cast<int>(i), s.vertices[i][0], s.vertices[i][1], s.vertices[i][2]);
  r.set_num_faces(static_cast<int>(s.num_triangles()));
  int f = 0;
  for (const auto& poly : s.faces)
    for (size_t i = 1; i + 1 < poly.size(); ++i) r.set_face(f++, poly[0], poly[i], poly[i + 1]);
}

struct Totals {
  double pre = 0, opt = 0, ext = 0;
  size_t quads = 0, singularities = 0;
  int irregular = 0;
  bool failed = false;
  template <class Mesh>
  void report(benchmark::State& state, const Mesh& s) const {
    const double n = static_cast<double>(state.iterations());
    state.counters["input_faces"] = static_cast<double>(s.num_triangles());
    state.counters["preprocess_s"] = pre / n;
    state.counters["optimize_s"] = opt / n;
    state.counters["extract_s"] = ext / n;
    state.counters["quads"] = static_cast<double>(quads);
    state.counters["singularities"] = static_cast<double>(singularities);
    state.counters["irregular"] = irregular;
    state.counters["failed"] = failed ? 1 : 0;
  }
};

void run_quadriflow(benchmark::State& state, const benchsupport::SampleMesh& s, int target = 5000,
                    bool boundary = false) {
  Totals t;
  for (auto _ : state) {
    QuadriFlow::Retopologizer r;
    load(r, s);
    std::vector<QuadriFlow::Retopologizer::Point3> v;
    std::vector<int> faces;
    std::vector<QuadriFlow::Retopologizer::Singularity> singular;
    auto clock = std::chrono::steady_clock::now();
    r.preprocess(target, false, boundary, false, false, false, nullptr, v, faces);
    t.pre += seconds_since(clock);
    clock = std::chrono::steady_clock::now();
    r.optimize({});
    t.opt += seconds_since(clock);
    r.get_singularities(singular);
    clock = std::chrono::steady_clock::now();
    try {
      r.extract(nullptr, v, faces);
    } catch (const std::runtime_error&) {
      faces.clear();
      t.failed = true;
    }
    t.ext += seconds_since(clock);
    t.quads = faces.size() / 4;
    t.singularities = singular.size();
    t.irregular = irregular_interior_vertices(v.size(), faces);
  }
  t.report(state, s);
}

void run_instant_meshes(benchmark::State& state, const benchsupport::SampleMesh& s, int target = 5000) {
  std::ostringstream sink;
  auto* old = std::cout.rdbuf(sink.rdbuf());
  Totals t;
  for (auto _ : state) {
    InstantMeshes::Retopologizer r;
    load(r, s);
    std::vector<InstantMeshes::Retopologizer::Point3> v;
    std::vector<int> faces;
    std::vector<InstantMeshes::Retopologizer::Singularity> singular;
    auto clock = std::chrono::steady_clock::now();
    r.preprocess(-1, target / 4, -1, -1, true, false, 2, true, nullptr, v, faces);
    t.pre += seconds_since(clock);
    clock = std::chrono::steady_clock::now();
    r.optimize({});
    t.opt += seconds_since(clock);
    r.get_singularities(singular);
    clock = std::chrono::steady_clock::now();
    r.extract(true, nullptr, v, faces);
    t.ext += seconds_since(clock);
    t.quads = faces.size() / 4;
    t.singularities = singular.size();
    t.irregular = irregular_interior_vertices(v.size(), faces);
    sink.str("");
  }
  std::cout.rdbuf(old);
  t.report(state, s);
}

void BM_QuadriFlow(benchmark::State& state) {
  run_quadriflow(state, benchsupport::sample("bunny.obj", static_cast<int>(state.range(0))));
}

void BM_InstantMeshes(benchmark::State& state) {
  run_instant_meshes(state, benchsupport::sample("bunny.obj", static_cast<int>(state.range(0))));
}

}  // namespace

BENCHMARK(BM_InstantMeshes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_QuadriFlow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
  for (const char* name : {"anchor.obj", "bunny.obj", "camel.obj", "cow.obj", "double-torus.obj", "elephant.obj",
                           "fandisk.obj", "holes.obj"}) {
    const std::string sample = name;
    benchmark::RegisterBenchmark(("Samples/InstantMeshes/" + sample).c_str(),
                                 [sample](benchmark::State& state) {
                                   run_instant_meshes(state, benchsupport::sample(sample));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark(("Samples/QuadriFlow/" + sample).c_str(),
                                 [sample](benchmark::State& state) { run_quadriflow(state, benchsupport::sample(sample)); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  // The open sample with holes at a high target, QuadriFlow aligned to its
  // border as qf_remesh runs it there.
  benchmark::RegisterBenchmark("HighTarget/InstantMeshes/holes.obj/8000",
                               [](benchmark::State& state) {
                                 run_instant_meshes(state, benchsupport::sample("holes.obj"), 8000);
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("HighTarget/QuadriFlow/holes.obj/8000",
                               [](benchmark::State& state) {
                                 run_quadriflow(state, benchsupport::sample("holes.obj"), 8000, true);
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  // A hollow ball (wall 3 % of the radius, 28 320 triangles): the time to
  // the quads or to the failure.
  for (const int target : {1000, 4000})
    benchmark::RegisterBenchmark(("HollowBall/QuadriFlow/" + std::to_string(target)).c_str(),
                                 [target](benchmark::State& state) {
                                   static const benchsupport::SampleMesh ball = testsupport::hollow_ball(60, 120, 0.03, 1);
                                   run_quadriflow(state, ball, target);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
