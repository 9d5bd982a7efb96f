// Cost of the host polygon mesh's topology operations on the bunny
// subdivided 1-to-4 several times (about 70k to 1.1M faces).
#include <benchmark/benchmark.h>

#include <orbsdk.h>

#include "bench_support.h"

namespace {

// Vertices and polygons of a cached sample are copied into an MNMesh, on which three costs are
// timed: FillInMesh, the ordering and collapse after faces are flagged dead, and a save and load
// through memory. The last two call FillInMesh before their loops, so its cost stays out of their
// times.
MNMesh to_mesh(const testsupport::SampleMesh& s) {
  MNMesh m;
  m.setNumVerts(static_cast<int>(s.vertices.size()));
  for (int i = 0; i < m.numv; ++i) {
    const auto& p = s.vertices[static_cast<std::size_t>(i)];
    m.v[i].p = Point3(p[0], p[1], p[2]);
  }
  m.setNumFaces(static_cast<int>(s.faces.size()));
  for (int i = 0; i < m.numf; ++i) {
    const auto& f = s.faces[static_cast<std::size_t>(i)];
    m.f[i].MakePoly(static_cast<int>(f.size()), f.data());
  }
  return m;
}

void BM_FillInMesh(benchmark::State& state) {
  MNMesh m = to_mesh(benchsupport::sample("bunny.obj", static_cast<int>(state.range(0))));
  for (auto _ : state) {
    m.FillInMesh();
    benchmark::DoNotOptimize(m.nume);
  }
  state.counters["faces"] = m.numf;
}
BENCHMARK(BM_FillInMesh)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

void BM_OrderAndCollapse(benchmark::State& state) {
  MNMesh base = to_mesh(benchsupport::sample("bunny.obj", static_cast<int>(state.range(0))));
  base.FillInMesh();
  // Faces 0, 7, 14 and so on are flagged, about one in seven, so the collapse has work in every
  // copy.
  for (int i = 0; i < base.numf; i += 7) base.f[i].SetFlag(MN_DEAD);
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs its own copy, since the timed calls change the mesh; the copying itself
    // is not timed.
    MNMesh m = base;
    state.ResumeTiming();
    m.OrderVerts();
    m.CollapseDeadStructs();
    benchmark::DoNotOptimize(m.numf);
  }
  state.counters["faces"] = base.numf;
}
BENCHMARK(BM_OrderAndCollapse)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

void BM_SaveLoad(benchmark::State& state) {
  MNMesh m = to_mesh(benchsupport::sample("bunny.obj", static_cast<int>(state.range(0))));
  m.FillInMesh();
  for (auto _ : state) {
    // A new stream per iteration keeps the saved bytes from piling up; building the streams and
    // the mesh is part of the time.
    ISave s;
    m.Save(&s);
    ILoad l(s.Bytes());
    MNMesh back;
    back.Load(&l);
    benchmark::DoNotOptimize(back.numf);
  }
  state.counters["faces"] = m.numf;
}
BENCHMARK(BM_SaveLoad)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
