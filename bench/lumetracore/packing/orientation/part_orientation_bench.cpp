// The orientation search of the part orientator (lumetracore_partorientator_
// searchorientations, default parameters) beside a plain exhaustive search:
// 2000 Fibonacci down directions, the support area of each (the area of the
// faces whose normal lies within 45 degrees of down), and the minimum.
// Samples: bunny, camel, fandisk, and the bunny subdivided twice (1.2 M faces).
// Counters of the search: "area_ratio" is the plain support area of our best
// "support_area" solution over the exhaustive minimum (goal: at most 1),
// "time_ratio" our search time over the loop's (goal: within 3), each the
// best of kRounds alternating runs (wall clock).
// "reported_area" is the support area the orientator itself gives for that
// solution: without the face group that rests flat on the platform (a part
// standing on a flat face needs no support under it; the loop's directions
// never meet a face normal exactly, so its sums always count that face).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lumetracore.h"

namespace {

struct Case {
  const char* name;
  int levels;
};
constexpr int kRounds = 3;
constexpr Case kCases[] = {{"bunny.obj", 0}, {"camel.obj", 0}, {"fandisk.obj", 0}, {"bunny.obj", 2}};

struct Part {
  std::vector<float> triangles;                // loose triangles for the C interface
  std::vector<std::array<double, 3>> normals;  // unit face normals
  std::vector<double> areas;
};

const Part& PartOf(const Case& c) {
  static std::map<std::pair<std::string, int>, Part> cache;
  auto key = std::make_pair(std::string(c.name), c.levels);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const auto& mesh = benchsupport::sample(c.name, c.levels);
  Part part;
  for (const auto& f : mesh.faces)
    for (std::size_t i = 1; i + 1 < f.size(); ++i) {
      std::array<std::array<double, 3>, 3> p;
      const int corners[3] = {f[0], f[i], f[i + 1]};
      for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a) {
          p[k][a] = mesh.vertices[corners[k]][a];
          part.triangles.push_back(static_cast<float>(p[k][a]));
        }
      const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
      std::array<double, 3> n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (double& x : n) x = l > 0 ? x / l : 0;
      part.normals.push_back(n);
      part.areas.push_back(l / 2);
    }
  return cache.emplace(key, std::move(part)).first->second;
}

// The area of the faces that need support when Down points down.
double SupportArea(const Part& part, const std::array<double, 3>& down) {
  const double limit = std::cos(M_PI / 4);
  double sum = 0;
  for (std::size_t i = 0; i < part.areas.size(); ++i) {
    const auto& n = part.normals[i];
    if (n[0] * down[0] + n[1] * down[1] + n[2] * down[2] > limit) sum += part.areas[i];
  }
  return sum;
}

double ExhaustiveMinimum(const Part& part) {
  const int count = 2000;
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  double best = 1e300;
  for (int i = 0; i < count; ++i) {
    const double z = 1.0 - 2.0 * (i + 0.5) / count, r = std::sqrt(1.0 - z * z);
    best = std::min(best, SupportArea(part, {r * std::cos(golden * i), r * std::sin(golden * i), z}));
  }
  return best;
}

struct Exhaustive {
  double area = 0;
  double seconds = 0;
};

// The loop timed right where it is compared: the machine's load then weighs
// on both sides alike.
Exhaustive TimedLoop(const Part& part) {
  const auto start = std::chrono::steady_clock::now();
  Exhaustive e;
  e.area = ExhaustiveMinimum(part);
  e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return e;
}

void BM_ExhaustiveLoop(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const Part& part = PartOf(c);
  double area = 0;
  for (auto _ : state) benchmark::DoNotOptimize(area = ExhaustiveMinimum(part));
  state.SetLabel(std::string(c.name) + " x4^" + std::to_string(c.levels));
  state.counters["faces"] = static_cast<double>(part.areas.size());
  state.counters["area"] = area;
}

void BM_PartOrientator(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const Part& part = PartOf(c);
  Exhaustive loop;
  loop.seconds = 1e300;
  void* context = nullptr;
  void* mesh = nullptr;
  lumetracore_createcontext(&context);
  lumetracore_context_createmeshfromtriangles(context, &mesh, part.triangles.size(), part.triangles.data());
  double area = 0, seconds = 0;
  float reported = 0;
  int32_t solutions = 0;
  for (auto _ : state) {
    // Each side's best of a few alternating runs.
    seconds = 1e300;
    void* orientator = nullptr;
    for (int round = 0; round < kRounds; ++round) {
      const Exhaustive e = TimedLoop(part);
      loop.area = e.area;
      loop.seconds = std::min(loop.seconds, e.seconds);
      if (orientator != nullptr) lumetracore_releaseinstance(orientator);
      lumetracore_context_createpartorientator(context, &orientator);
      const auto start = std::chrono::steady_clock::now();
      if (lumetracore_partorientator_searchorientations(orientator, mesh) != 0) state.SkipWithError("search failed");
      seconds = std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    int32_t best = 0;
    float m[16];
    lumetracore_partorientator_getnumberofsolutions(orientator, &solutions);
    lumetracore_partorientator_getindexforbestsolutionfor(orientator, &best, "support_area");
    lumetracore_partorientator_getrotationmatrixforsolution(orientator, m, best);
    float volume = 0, height = 0, supportVolume = 0;
    lumetracore_partorientator_getinfoforsolution(orientator, best, &volume, &height, &reported, &supportVolume);
    // The mesh-frame direction that the placement turns to world down.
    area = SupportArea(part, {-m[8], -m[9], -m[10]});
    lumetracore_releaseinstance(orientator);
  }
  state.SetLabel(std::string(c.name) + " x4^" + std::to_string(c.levels));
  state.counters["faces"] = static_cast<double>(part.areas.size());
  state.counters["solutions"] = solutions;
  state.counters["area"] = area;
  state.counters["area_ratio"] = loop.area > 0 ? area / loop.area : (area == 0 ? 1.0 : 1e9);
  state.counters["time_ratio"] = seconds / loop.seconds;
  state.counters["loop_ms"] = loop.seconds * 1e3;
  state.counters["search_ms"] = seconds * 1e3;
  state.counters["reported_area"] = reported;
  lumetracore_releaseinstance(mesh);
  lumetracore_releaseinstance(context);
}

}  // namespace

BENCHMARK(BM_ExhaustiveLoop)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PartOrientator)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
