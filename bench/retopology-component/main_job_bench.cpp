// The main job through the stand-in host in-process: the bunny and its
// 1-to-4 subdivision to 5000 quads with engine 0. Counters give the
// seconds per run of the plug-in's own phases (first evaluation: split,
// hard edges, areas, conversion for the editors; the final evaluation that
// selects the stored mesh) and of the compute command (engine work, store).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <orb_core.h>
#include <orb_host.h>

#include "bench_support.h"

namespace {

using OrbSDK::Host::Host;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string sample_obj(int level) {
  const auto& s = benchsupport::sample("bunny.obj", level);
  const std::string path = "/tmp/retopology_bench_bunny_" + std::to_string(level) + ".obj";
  std::ofstream out(path);
  for (const auto& v : s.vertices) out << "v " << v[0] << ' ' << v[1] << ' ' << v[2] << '\n';
  for (const auto& f : s.faces) {
    out << 'f';
    for (auto i : f) out << ' ' << i + 1;
    out << '\n';
  }
  return path;
}

void BM_MainJobEngine0(benchmark::State& state) {
  Host& host = Host::Get();
  std::string error;
  if (host.Modules().empty() && !host.LoadPlugin(RETOPOLOGY_MODULE_PATH, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string path = sample_obj(static_cast<int>(state.range(0)));
  std::ostringstream sink;
  auto* old = std::cout.rdbuf(sink.rdbuf());
  double prepare = 0, compute = 0, output = 0;
  int faces = 0;
  for (auto _ : state) {
    host.ResetScene();
    INode* node = host.AddNodeFromObj(path, L"bunny", true, &error);
    Modifier* mod = host.ApplyModifier(node, L"Retopology", &error);
    host.SetParameter(mod, L"numFacesTarget", 5000, &error);
    auto t = std::chrono::steady_clock::now();
    node->EvalWorldState(0);
    prepare += seconds_since(t);
    FPInterface* fpi = host.FindInterface(L"retopologyInterface", mod);
    t = std::chrono::steady_clock::now();
    host.Call(fpi, L"ComputeRetopology", {}, {});
    compute += seconds_since(t);
    t = std::chrono::steady_clock::now();
    const ObjectState& os = node->EvalWorldState(0);
    output += seconds_since(t);
    if (auto* p = dynamic_cast<PolyObject*>(os.obj)) faces = p->mm.numf;
  }
  std::cout.rdbuf(old);
  host.ResetScene();
  const double n = static_cast<double>(state.iterations());
  state.counters["prepare_s"] = prepare / n;
  state.counters["compute_s"] = compute / n;
  state.counters["output_s"] = output / n;
  state.counters["plugin_share"] = (prepare + output) / (prepare + compute + output);
  state.counters["quads"] = faces;
}
BENCHMARK(BM_MainJobEngine0)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
