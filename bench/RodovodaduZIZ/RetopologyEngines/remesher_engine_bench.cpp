// The Instant Meshes and QuadriFlow engines (input, cross field, quads)
// beside their bare facades on the same input in the same run: the bunny
// and its 1.2 M-face subdivision, 5000 quads wanted. The adapters should
// stay within 1.1x of the facades.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "InstantMeshes/Retopologizer.h"
#include "Mesh/mesh_topology.h"
#include "QuadriFlowLib/Retopologizer.h"
#include "RetopologyEngines/instant_meshes_engine.h"
#include "RetopologyEngines/quadriflow_engine.h"
#include "bench_support.h"

namespace {

// Shared by the engines and the bare facades so that both are asked for the same result.
constexpr int kTargetFaces = 5000;

// Converts the sample once per level and keeps it, so no benchmark times the conversion.
// References stay valid when a further level is added, since std::map does not move its elements.
const Nomo::MeshTopology& bunny(int levels) {
  static std::map<int, Nomo::MeshTopology> meshes;
  auto it = meshes.find(levels);
  if (it == meshes.end()) {
    const testsupport::SampleMesh& s = benchsupport::sample("bunny.obj", levels);
    Nomo::MeshTopology m;
    // Rings are switched on only after the last face, which avoids updating them for every face
    // added.
    m.set_maintain_vertex_neighbours(false);
    for (const auto& p : s.vertices) m.add_vertex(Nomo::GePoint3<float>(float(p[0]), float(p[1]), float(p[2])));
    for (const auto& f : s.faces) m.add_face(static_cast<int>(f.size()), f.data());
    m.set_maintain_vertex_neighbours(true);
    it = meshes.emplace(levels, std::move(m)).first;
  }
  return it->second;
}

// Works for either facade because both offer the same setters. Sizes are set before the elements
// they make room for. Only the first three corners of a face are passed on, so the mesh must
// consist of triangles. Callers run this inside the timed loop, as the counterpart of
// set_input_mesh in engine_run.
template <class Facade>
void load(Facade& facade, const Nomo::MeshTopology& mesh) {
  facade.set_num_vertices(mesh.num_vertices());
  for (int i = 0; i < mesh.num_vertices(); ++i)
    facade.set_vertex(i, mesh.vertex(i).x, mesh.vertex(i).y, mesh.vertex(i).z);
  facade.set_num_faces(mesh.num_faces());
  for (int j = 0; j < mesh.num_faces(); ++j) facade.set_face(j, mesh.face(j)[0], mesh.face(j)[1], mesh.face(j)[2]);
}

// Times an adapter from construction to destruction, including handing over the mesh. It is driven
// through the base class interface, while the parameters are of the engine's own type. A result
// code other than 0 is reported as a failed benchmark.
template <class Engine>
void engine_run(benchmark::State& state) {
  const Nomo::MeshTopology& mesh = bunny(static_cast<int>(state.range(0)));
  typename Engine::Parameters parameters;
  parameters.target_face_number = kTargetFaces;
  int faces = 0;
  for (auto _ : state) {
    Engine engine;
    Nomo::RetopologyEngineBase& base = engine;
    base.set_input_mesh(mesh);
    Nomo::MeshTopology quads;
    if (base.compute_quads(parameters, {}, quads).code != 0) state.SkipWithError("engine failed");
    faces = quads.num_faces();
  }
  state.counters["faces"] = faces;
}

void im_facade(benchmark::State& state) {
  const Nomo::MeshTopology& mesh = bunny(static_cast<int>(state.range(0)));
  // Settings come from the engine's own parameter defaults, with only the face target replaced, so
  // the facade runs with the values engine_run gives the adapter. A changed default then reaches
  // both sides.
  Nomo::InstantMeshesEngine::Parameters p;
  p.target_face_number = kTargetFaces;
  int faces = 0;
  for (auto _ : state) {
    InstantMeshes::Retopologizer facade;
    load(facade, mesh);
    std::vector<InstantMeshes::Retopologizer::Point3> v;
    std::vector<int> f;
    // The face target is handed over divided by four, 5000 becoming 1250. The calls must run in
    // the order preprocess, optimize, extract.
    facade.preprocess(p.target_edge_length, p.target_face_number / 4, p.target_vertex_number, p.crease_angle,
                      p.extrinsic, p.align_to_boundaries, p.smoothing_iterations, p.deterministic, nullptr, v, f);
    facade.optimize({});
    facade.extract(p.pure_quad, nullptr, v, f);
    // The list is flat with four indices per quad, so 20000 entries mean 5000 faces.
    faces = static_cast<int>(f.size() / 4);
  }
  state.counters["faces"] = faces;
}

// The QuadriFlow counterpart of im_facade. Here the face target is passed undivided and the
// options are spelled out as literals, so they do not follow a change in the engine's parameters.
void qf_facade(benchmark::State& state) {
  const Nomo::MeshTopology& mesh = bunny(static_cast<int>(state.range(0)));
  int faces = 0;
  for (auto _ : state) {
    QuadriFlow::Retopologizer facade;
    load(facade, mesh);
    std::vector<QuadriFlow::Retopologizer::Point3> v;
    std::vector<int> f;
    facade.preprocess(kTargetFaces, false, false, false, false, false, nullptr, v, f);
    facade.optimize({});
    facade.extract(nullptr, v, f);
    faces = static_cast<int>(f.size() / 4);
  }
  state.counters["faces"] = faces;
}

// Applied to every benchmark here so that adapter and facade run on the same two inputs. With a
// single iteration, each reported time is one complete run and not an average.
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
}

// Each facade is registered right before its engine, which puts the two times to compare next to
// each other in the output.
BENCHMARK(im_facade)->Apply(sizes);
BENCHMARK(engine_run<Nomo::InstantMeshesEngine>)->Apply(sizes);
BENCHMARK(qf_facade)->Apply(sizes);
BENCHMARK(engine_run<Nomo::QuadriFlowEngine>)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
