// Slicing the bunny (scaled by 100, subdivided 1-to-4 up to 1.2 M triangles)
// into 500 layers: the topological slicer with its USF writer into a memory
// stream, beside a plain plane-triangle intersection loop that only collects
// loose segments per layer (no grid, no chaining, no reduction, no file),
// once over flat triangle arrays and once over the same mesh records.
// The slicer runs on one thread, two threads and one per processor (wall
// time); "read_ms" is the part spent in the constructor (the mesh passes),
// "faults" the page faults per iteration, which are costly on some virtual
// machines.
// Goal: the slicer within 1.5x of the loop's time at 1.2 M triangles.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QTC_TopologicalSlicer.h"
#include "bench_support.h"

namespace {

// Minor page faults of the process so far.
double PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

constexpr int kLayers = 500;
constexpr float kScale = 100.0f;

struct Input {
  std::unique_ptr<TQGM_BasicMesh> mesh;
  std::vector<std::array<float, 9>> triangles;
  float zMin = 0, zMax = 0;
};

const Input& BunnyInput(int levels) {
  static std::unique_ptr<Input> cache[3];
  std::unique_ptr<Input>& in = cache[levels];
  if (in) return *in;
  in = std::make_unique<Input>();
  const benchsupport::SampleMesh& sample = benchsupport::sample("bunny.obj", levels);
  in->mesh = std::make_unique<TQGM_BasicMesh>();
  TQGM_BasicMesh& mesh = *in->mesh;
  for (const auto& v : sample.vertices) {
    TQGM_Node* n = mesh.AddNode();
    n->x = static_cast<float>(v[0]) * kScale;
    n->y = static_cast<float>(v[1]) * kScale;
    n->z = static_cast<float>(v[2]) * kScale;
  }
  std::unordered_map<std::uint64_t, TQGM_Edge*> edges;
  edges.reserve(sample.faces.size() * 2);
  auto edge = [&](int a, int b) {
    const std::uint64_t key = (static_cast<std::uint64_t>(std::min(a, b)) << 32) | static_cast<std::uint32_t>(std::max(a, b));
    TQGM_Edge*& e = edges[key];
    if (e == nullptr) e = mesh.AddEdge(mesh.GetNode(a), mesh.GetNode(b));
    return e;
  };
  for (const auto& f : sample.faces) {
    for (std::size_t i = 1; i + 1 < f.size(); ++i) {
      const int t[3] = {f[0], f[i], f[i + 1]};
      mesh.AddFace(edge(t[0], t[1]), edge(t[1], t[2]), edge(t[2], t[0]));
      std::array<float, 9> tri;
      for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) tri[3 * k + c] = static_cast<float>(sample.vertices[t[k]][c]) * kScale;
      in->triangles.push_back(tri);
    }
  }
  TOutbox box;
  mesh.GetOutbox(box, nullptr);
  in->zMin = box.Lower[2];
  in->zMax = box.Upper[2];
  return *in;
}

// Range 1: the thread count (0: one per processor).
void BM_TopologicalSlicerToUSF(benchmark::State& state) {
  const Input& in = BunnyInput(static_cast<int>(state.range(0)));
  const float h = (in.zMax - in.zMin) / kLayers;
  std::int32_t threads = 0;
  double reading = 0;
  const double faults = PageFaults();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TQTCTopologySlicer slicer(h, 0.001f, in.mesh.get(), nullptr, in.zMin, in.zMax, 100, 0.005f, 64,
                              static_cast<std::int32_t>(state.range(1)));
    reading += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    threads = slicer.ThreadCount();
    TFastMemoryStream stream(65536);
    slicer.SliceToUSF(&stream, nullptr, TCancelQuery());
    benchmark::DoNotOptimize(stream.Size());
  }
  state.counters["triangles"] = static_cast<double>(in.triangles.size());
  state.counters["threads"] = threads;
  state.counters["read_ms"] = benchmark::Counter(reading, benchmark::Counter::kAvgIterations);
  state.counters["faults"] = benchmark::Counter(PageFaults() - faults, benchmark::Counter::kAvgIterations);
}

using TCorners = std::array<std::array<float, 3>, 3>;

// Every triangle against the planes its z range spans: one loose segment
// each. Corners(t) gives the corners of triangle t.
template <class Corners>
void LooseSegments(benchmark::State& state, const Input& in, std::size_t count, Corners&& corners) {
  const float h = (in.zMax - in.zMin) / kLayers;
  const double faults = PageFaults();
  for (auto _ : state) {
    std::vector<std::vector<std::array<float, 4>>> layers(kLayers);
    for (std::size_t t = 0; t < count; ++t) {
      const TCorners c = corners(t);
      const float lo = std::min({c[0][2], c[1][2], c[2][2]}), hi = std::max({c[0][2], c[1][2], c[2][2]});
      const int first = std::max(0, static_cast<int>(std::ceil((lo - in.zMin) / h)));
      const int last = std::min(kLayers - 1, static_cast<int>(std::floor((hi - in.zMin) / h)));
      for (int l = first; l <= last; ++l) {
        const float z = in.zMin + static_cast<float>(l) * h;
        float seg[4];
        int n = 0;
        for (std::size_t k = 0; k < 3 && n < 4; ++k) {
          const auto& a = c[k];
          const auto& b = c[(k + 1) % 3];
          if ((a[2] < z) == (b[2] < z)) continue;
          const float s = (z - a[2]) / (b[2] - a[2]);
          seg[n++] = a[0] + s * (b[0] - a[0]);
          seg[n++] = a[1] + s * (b[1] - a[1]);
        }
        if (n == 4) layers[static_cast<std::size_t>(l)].push_back({seg[0], seg[1], seg[2], seg[3]});
      }
    }
    benchmark::DoNotOptimize(layers.data());
  }
  state.counters["triangles"] = static_cast<double>(count);
  state.counters["faults"] = benchmark::Counter(PageFaults() - faults, benchmark::Counter::kAvgIterations);
}

// Over flat triangle arrays.
void BM_PlaneTriangleLoop(benchmark::State& state) {
  const Input& in = BunnyInput(static_cast<int>(state.range(0)));
  LooseSegments(state, in, in.triangles.size(), [&](std::size_t t) {
    const auto& v = in.triangles[t];
    return TCorners{{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, {v[6], v[7], v[8]}}};
  });
}

// Over the mesh records the slicer reads.
void BM_PlaneTriangleLoopOnMesh(benchmark::State& state) {
  const Input& in = BunnyInput(static_cast<int>(state.range(0)));
  TQGM_BasicMesh& mesh = *in.mesh;
  LooseSegments(state, in, static_cast<std::size_t>(mesh.GetFaceCount()), [&](std::size_t t) {
    const TQGM_FaceNodes n = QGM_GetFaceNodes(mesh.GetFace(static_cast<std::int32_t>(t)));
    return TCorners{{{n[0]->x, n[0]->y, n[0]->z}, {n[1]->x, n[1]->y, n[1]->z}, {n[2]->x, n[2]->y, n[2]->z}}};
  });
}

}  // namespace

BENCHMARK(BM_PlaneTriangleLoopOnMesh)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopologicalSlicerToUSF)
    ->ArgsProduct({{0, 1, 2}, {1, 2, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaneTriangleLoop)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
