// The Kalvor engine end to end (cross field, then quads) on the bunny and its
// 1-to-4 subdivisions (level 2 is about 1.2 M faces) to about 5000 quads,
// beside the bare Instant Meshes facade on the same input in the same run.
// The engine's library computes an orientation field for the cross field and
// then runs the remesher for the map, so about twice the facade's cost is
// expected; counters give each part's seconds and the quad counts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <sstream>

#include "Retopologizer.h"
#include "RetopologyEngines/kalvor_engine.h"
#include "bench_support.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

const Nomo::MeshTopology& bunny(int levels) {
  static std::map<int, Nomo::MeshTopology> cache;
  auto it = cache.find(levels);
  if (it == cache.end()) {
    const auto& s = benchsupport::sample("bunny.obj", levels);
    Nomo::MeshTopology m;
    m.set_maintain_vertex_neighbours(false);
    for (const auto& v : s.vertices)
      m.add_vertex(Nomo::GePoint3<float>(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])));
    for (const auto& poly : s.faces)
      for (size_t i = 1; i + 1 < poly.size(); ++i) {
        const int t[3] = {poly[0], poly[i], poly[i + 1]};
        m.add_face(3, t);
      }
    m.set_maintain_vertex_neighbours(true);
    it = cache.emplace(levels, std::move(m)).first;
  }
  return it->second;
}

// Silences the remesher's and the engine's console output for one scope.
class Quiet {
 public:
  Quiet() : _old(std::cout.rdbuf(_sink.rdbuf())) {
    Nomo::Message::set_print_callback([](Nomo::Message::PrintLevel, const char*) {});
  }
  ~Quiet() {
    std::cout.rdbuf(_old);
    Nomo::Message::set_print_callback(nullptr);
  }

 private:
  std::ostringstream _sink;
  std::streambuf* _old;
};

void BM_KalvorEngineBunny(benchmark::State& state) {
  const Nomo::MeshTopology& mesh = bunny(static_cast<int>(state.range(0)));
  Quiet quiet;
  Nomo::KalvorEngine::Parameters p;
  p.use_target_face_number = true;
  p.target_face_number = 5000;
  double field = 0, quads_s = 0;
  int quads = 0;
  for (auto _ : state) {
    auto engine = Nomo::RetopologyEngineBase::create_retopology_engine(0);
    engine->set_input_mesh(mesh);
    auto t = std::chrono::steady_clock::now();
    engine->compute_cross_field(p);
    field += seconds_since(t);
    t = std::chrono::steady_clock::now();
    Nomo::MeshTopology out;
    engine->compute_quads(p, {}, out);
    quads_s += seconds_since(t);
    quads = out.num_faces();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["input_faces"] = mesh.num_faces();
  state.counters["quads"] = quads;
  state.counters["cross_field_s"] = field / n;
  state.counters["quads_s"] = quads_s / n;
}

void BM_InstantMeshesFacadeBunny(benchmark::State& state) {
  const Nomo::MeshTopology& mesh = bunny(static_cast<int>(state.range(0)));
  Quiet quiet;
  size_t quads = 0;
  for (auto _ : state) {
    InstantMeshes::Retopologizer r;
    r.set_num_vertices(mesh.num_vertices());
    for (int i = 0; i < mesh.num_vertices(); ++i) r.set_vertex(i, mesh.vertex(i).x, mesh.vertex(i).y, mesh.vertex(i).z);
    r.set_num_faces(mesh.num_faces());
    for (int f = 0; f < mesh.num_faces(); ++f) r.set_face(f, mesh.face(f)[0], mesh.face(f)[1], mesh.face(f)[2]);
    std::vector<InstantMeshes::Retopologizer::Point3> v;
    std::vector<int> faces;
    r.preprocess(-1, 5000 / 4, -1, -1, true, false, 2, true, nullptr, v, faces);
    r.optimize({});
    r.extract(true, nullptr, v, faces);
    quads = faces.size() / 4;
  }
  state.counters["input_faces"] = mesh.num_faces();
  state.counters["quads"] = static_cast<double>(quads);
}

}  // namespace

BENCHMARK(BM_InstantMeshesFacadeBunny)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_KalvorEngineBunny)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
