// The default repair through the C interface on the punched bunny (1.2 M
// faces, 200 holes, scaled by 100 before the repair), beside admesh's full repair of the same binary STL
// (every fix on). The counter "closed" is 1 when the result has no border.
#include <benchmark/benchmark.h>

#include <string>

#include "lumetracore.h"
#include "punched_bunny.h"

#ifdef LUMETRA_BENCH_ADMESH
#include <admesh/stl.h>
#endif

namespace {

void BM_DefaultRepair_Ours(benchmark::State& State) {
  const std::string& File = repairbench::PunchedBunny();
  LumetraCore_Context Context = nullptr;
  LumetraCore_MeshImporter Importer = nullptr;
  LumetraCore_MeshRepairer Repairer = nullptr;
  if (lumetracore_createcontext(&Context) != 0 || lumetracore_context_createmeshimporter(Context, &Importer) != 0 ||
      lumetracore_context_createmeshrepairer(Context, &Repairer) != 0) {
    State.SkipWithError("no context");
    return;
  }
  for (auto _ : State) {
    State.PauseTiming();
    LumetraCore_Mesh Mesh = nullptr;
    if (lumetracore_meshimporter_loadstl(Importer, &Mesh, File.c_str()) != 0) {
      State.SkipWithError("loadstl failed");
      break;
    }
    // In millimetres, as printed parts are: the bunny's edges then stay far
    // above the repair's grid of 0.002.
    const float Factors[3] = {100, 100, 100};
    lumetracore_mesh_scale(Mesh, Factors);
    State.ResumeTiming();
    const LumetraCoreResult Code = lumetracore_meshrepairer_defaultrepair(Repairer, Mesh);
    State.PauseTiming();
    uint32_t Faces = 0;
    uint8_t Ok = 0;
    lumetracore_mesh_getfacecount(Mesh, &Faces);
    lumetracore_mesh_isok(Mesh, &Ok);
    State.counters["result"] = Code;
    State.counters["faces"] = Faces;
    State.counters["closed"] = Ok;
    lumetracore_releaseinstance(Mesh);
    State.ResumeTiming();
  }
  lumetracore_releaseinstance(Repairer);
  lumetracore_releaseinstance(Importer);
  lumetracore_releaseinstance(Context);
}
BENCHMARK(BM_DefaultRepair_Ours)->Iterations(2)->Unit(benchmark::kMillisecond);

#ifdef LUMETRA_BENCH_ADMESH
void BM_FullRepair_Admesh(benchmark::State& State) {
  std::string File = repairbench::PunchedBunny();
  for (auto _ : State) {
    State.PauseTiming();
    stl_file Stl{};
    stl_open(&Stl, File.data());
    if (stl_get_error(&Stl)) {
      State.SkipWithError("admesh could not read the file");
      break;
    }
    State.ResumeTiming();
    // fixall, exact, tolerance (off), increment (off), nearby, 2 iterations,
    // unconnected, holes, normal directions and values, no reversal, quiet.
    stl_repair(&Stl, 1, 1, 0, 0.0f, 0, 0.0f, 1, 2, 1, 1, 1, 1, 0, 0);
    State.PauseTiming();
    State.counters["faces"] = Stl.stats.number_of_facets;
    State.counters["closed"] = Stl.stats.connected_facets_3_edge == Stl.stats.number_of_facets ? 1 : 0;
    stl_close(&Stl);
    State.ResumeTiming();
  }
}
BENCHMARK(BM_FullRepair_Admesh)->Iterations(2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
BENCHMARK_MAIN();
