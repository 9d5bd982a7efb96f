// The union, difference and intersection of the bunny with a copy moved by a
// fifth of its box on every axis, through the C interface, and (when CGAL is
// installed) CGAL's corefinement of the same triangles, each on every
// processor the process may use and again with the calling thread pinned to
// one of them (the library's worker threads inherit that); the wrap of the
// bunny through the C interface beside CGAL's alpha wrap (alpha = box
// diagonal / 100, offset = diagonal / 3000).
// Each benchmark runs one operation per repetition, three repetitions; the
// "_min" rows are the fastest. Times are wall clock; CPU is the whole
// process's. Counters: the processors the run may use and the library's
// worker threads, round(1.5 x processors); whether each result is closed and
// manifold; peak_MB, the growth of the resident memory over the run above
// what was resident when it started (inputs built, free heap given back), and
// the same in kB per input face (the faces of both operands; for the wraps,
// of the bunny). Without a peak reset from the kernel there is no memory
// counter and a note on stderr says so. A table of ours against CGAL's
// fastest runs closes the output.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lumetracore.h"

#ifdef WITH_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/alpha_wrap_3.h>
#endif

namespace {

struct TPair {
  benchsupport::SampleMesh A, B;
};

const TPair& Bunnies() {
  static const TPair pair = [] {
    TPair p;
    p.A = benchsupport::sample("bunny.obj");
    std::array<double, 3> lo = p.A.vertices[0], hi = p.A.vertices[0];
    for (const auto& v : p.A.vertices)
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], v[i]);
        hi[i] = std::max(hi[i], v[i]);
      }
    p.B = p.A;
    for (auto& v : p.B.vertices)
      for (int i = 0; i < 3; ++i) v[i] += 0.2 * (hi[i] - lo[i]);
    return p;
  }();
  return pair;
}

double PairFaces() { return static_cast<double>(Bunnies().A.faces.size() + Bunnies().B.faces.size()); }

// The processors this process may run on.
double Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

// Pins the calling thread, when asked, to one processor of its allowed set
// (the one it runs on) until the end of the scope, then gives the set back.
// Threads created meanwhile inherit the single processor.
class TProcessorScope {
 public:
  explicit TProcessorScope(bool OneProcessor) {
    if (!OneProcessor) return;
    CPU_ZERO(&_allowed);
    if (sched_getaffinity(0, sizeof(_allowed), &_allowed) != 0) return;
    int processor = sched_getcpu();
    if (processor < 0 || processor >= CPU_SETSIZE || !CPU_ISSET(processor, &_allowed)) {
      processor = 0;
      while (processor < CPU_SETSIZE && !CPU_ISSET(processor, &_allowed)) ++processor;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    _pinned = sched_setaffinity(0, sizeof(one), &one) == 0;
    _failed = !_pinned;
  }
  ~TProcessorScope() {
    if (_pinned) sched_setaffinity(0, sizeof(_allowed), &_allowed);
  }
  TProcessorScope(const TProcessorScope&) = delete;
  TProcessorScope& operator=(const TProcessorScope&) = delete;
  bool Failed() const { return _failed; }

 private:
  cpu_set_t _allowed;
  bool _pinned = false;
  bool _failed = false;
};

// A line of /proc/self/status in kB ("VmHWM:"), or -1.
double StatusKb(const char* Key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(Key, 0) == 0) return std::strtod(line.c_str() + std::strlen(Key), nullptr);
  return -1;
}

// The growth of the resident memory over a stretch of work: Start gives the
// free heap of every arena back to the system and resets the kernel's peak
// (VmHWM) to the resident size of the moment; GrowthKb is the peak since then
// less that size. Start is false when the kernel refuses the reset.
class TPeakMemory {
 public:
  bool Start() {
    malloc_trim(0);
    const int file = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (file < 0) return false;
    const bool reset = write(file, "5", 1) == 1;
    close(file);
    _baseKb = reset ? StatusKb("VmHWM:") : -1;
    return _baseKb >= 0;
  }
  double GrowthKb() const { return std::max(0.0, StatusKb("VmHWM:") - _baseKb); }

 private:
  double _baseKb = -1;
};

// The memory counters of a benchmark, the largest growth over its iterations.
class TMemoryCounters {
 public:
  // Paused time: call between PauseTiming and ResumeTiming.
  void Start() {
    _available = _available && _peak.Start();
    if (!_available) NoteOnce();
  }
  void Stop() {
    if (_available) _growthKb = std::max(_growthKb, _peak.GrowthKb());
  }
  void Report(benchmark::State& State, double InputFaces) const {
    if (!_available) return;
    State.counters["peak_MB"] = _growthKb / 1024;
    State.counters["kB_per_face"] = _growthKb / InputFaces;
  }
  double GrowthKb() const { return _available ? _growthKb : -1; }

 private:
  static void NoteOnce() {
    static const bool noted = (std::fprintf(stderr, "note: no peak memory: the kernel refused to reset the peak RSS "
                                                    "(/proc/self/clear_refs)\n"),
                               true);
    (void)noted;
  }
  TPeakMemory _peak;
  bool _available = true;
  double _growthKb = 0;
};

// The fastest run and largest memory growth of each operation, for the table.
struct TFigures {
  double Milliseconds = -1;
  double PeakKb = -1;
};
std::map<std::string, TFigures>& Figures() {
  static std::map<std::string, TFigures> figures;
  return figures;
}
void Record(const std::string& Key, double Milliseconds, double PeakKb) {
  TFigures& f = Figures()[Key];
  if (f.Milliseconds < 0 || Milliseconds < f.Milliseconds) f.Milliseconds = Milliseconds;
  f.PeakKb = std::max(f.PeakKb, PeakKb);
}

// Wall time of one call, in ms.
template <class TCall>
double Milliseconds(TCall&& Call) {
  const auto start = std::chrono::steady_clock::now();
  Call();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::vector<float> Floats(const benchsupport::SampleMesh& m) {
  std::vector<float> f;
  for (const auto& t : m.faces)
    for (int k : {t[0], t[1], t[2]})
      for (double c : m.vertices[static_cast<std::size_t>(k)]) f.push_back(static_cast<float>(c));
  return f;
}

const char* const kOperations[] = {"add", "sub", "intersect"};
const char* const kOperationNames[] = {"Union", "Difference", "Intersection"};

std::string FigureKey(const char* Library, int Operation, bool OneProcessor) {
  return std::string(Library) + " " + kOperationNames[Operation] + (OneProcessor ? " one" : " all");
}

// The boolean kOperations[Operation] through the C interface.
void LumetraBoolean(benchmark::State& state, int Operation, bool OneProcessor) {
  const TProcessorScope processors(OneProcessor);
  if (processors.Failed()) {
    state.SkipWithError("could not pin the thread to one processor");
    return;
  }
  void* context = nullptr;
  void* repairer = nullptr;
  void* a = nullptr;
  void* b = nullptr;
  lumetracore_createcontext(&context);
  lumetracore_context_createmeshrepairer(context, &repairer);
  const std::vector<float> fa = Floats(Bunnies().A), fb = Floats(Bunnies().B);
  lumetracore_context_createmeshfromtriangles(context, &a, fa.size(), fa.data());
  lumetracore_context_createmeshfromtriangles(context, &b, fb.size(), fb.data());
  TMemoryCounters memory;
  uint8_t ok = 0;
  uint32_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    memory.Start();
    state.ResumeTiming();
    void* out = nullptr;
    LumetraCoreResult result = 0;
    const double ms = Milliseconds(
        [&] { result = lumetracore_meshrepairer_boolean(repairer, &out, a, b, kOperations[Operation]); });
    state.PauseTiming();
    memory.Stop();
    if (result == 0) {
      lumetracore_mesh_isok(out, &ok);
      lumetracore_mesh_getfacecount(out, &faces);
      lumetracore_releaseinstance(out);
    }
    state.ResumeTiming();
    if (result != 0) {
      state.SkipWithError("boolean failed");
      break;
    }
    Record(FigureKey("ours", Operation, OneProcessor), ms, memory.GrowthKb());
  }
  state.counters["closed_manifold"] = ok;
  state.counters["faces"] = faces;
  state.counters["cpus"] = Processors();
  state.counters["threads"] = std::nearbyint(1.5 * Processors());
  memory.Report(state, PairFaces());
  lumetracore_releaseinstance(a);
  lumetracore_releaseinstance(b);
  lumetracore_releaseinstance(repairer);
  lumetracore_releaseinstance(context);
}

void BM_LumetraWrap(benchmark::State& state) {
  void* context = nullptr;
  void* repairer = nullptr;
  lumetracore_createcontext(&context);
  lumetracore_context_createmeshrepairer(context, &repairer);
  const std::vector<float> fa = Floats(Bunnies().A);
  TMemoryCounters memory;
  uint8_t ok = 0;
  uint32_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    void* mesh = nullptr;
    lumetracore_context_createmeshfromtriangles(context, &mesh, fa.size(), fa.data());
    memory.Start();
    state.ResumeTiming();
    const LumetraCoreResult result = lumetracore_meshrepairer_wrap(repairer, mesh);
    state.PauseTiming();
    memory.Stop();
    lumetracore_mesh_isok(mesh, &ok);
    lumetracore_mesh_getfacecount(mesh, &faces);
    lumetracore_releaseinstance(mesh);
    state.ResumeTiming();
    if (result != 0) {
      state.SkipWithError("wrap failed");
      break;
    }
  }
  state.counters["closed_manifold"] = ok;
  state.counters["faces"] = faces;
  memory.Report(state, static_cast<double>(Bunnies().A.faces.size()));
  lumetracore_releaseinstance(repairer);
  lumetracore_releaseinstance(context);
}

#ifdef WITH_CGAL
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;

SurfaceMesh ToSurfaceMesh(const benchsupport::SampleMesh& mesh) {
  SurfaceMesh m;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (const auto& p : mesh.vertices) v.push_back(m.add_vertex({p[0], p[1], p[2]}));
  for (const auto& f : mesh.faces) m.add_face(v[f[0]], v[f[1]], v[f[2]]);
  return m;
}

// CGAL's corefinement for kOperations[Operation]; it changes its operands,
// so they are built anew for every run.
void CgalCorefine(benchmark::State& state, int Operation, bool OneProcessor) {
  namespace PMP = CGAL::Polygon_mesh_processing;
  const TProcessorScope processors(OneProcessor);
  if (processors.Failed()) {
    state.SkipWithError("could not pin the thread to one processor");
    return;
  }
  TMemoryCounters memory;
  bool closed = false;
  double faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SurfaceMesh a = ToSurfaceMesh(Bunnies().A), b = ToSurfaceMesh(Bunnies().B), out;
    memory.Start();
    state.ResumeTiming();
    bool valid = false;
    const double ms = Milliseconds([&] {
      valid = Operation == 0   ? PMP::corefine_and_compute_union(a, b, out)
              : Operation == 1 ? PMP::corefine_and_compute_difference(a, b, out)
                               : PMP::corefine_and_compute_intersection(a, b, out);
    });
    state.PauseTiming();
    memory.Stop();
    closed = valid && CGAL::is_closed(out);
    faces = static_cast<double>(out.number_of_faces());
    Record(FigureKey("CGAL", Operation, OneProcessor), ms, memory.GrowthKb());
    state.ResumeTiming();
  }
  state.counters["closed_manifold"] = closed;
  state.counters["faces"] = faces;
  state.counters["cpus"] = Processors();
  state.counters["threads"] = 1;
  memory.Report(state, PairFaces());
}

void BM_CgalAlphaWrap(benchmark::State& state) {
  const SurfaceMesh input = ToSurfaceMesh(Bunnies().A);
  const CGAL::Bbox_3 box = CGAL::Polygon_mesh_processing::bbox(input);
  const double diagonal = std::sqrt(CGAL::square(box.xmax() - box.xmin()) + CGAL::square(box.ymax() - box.ymin()) +
                                    CGAL::square(box.zmax() - box.zmin()));
  TMemoryCounters memory;
  bool closed = false;
  double faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SurfaceMesh out;
    memory.Start();
    state.ResumeTiming();
    CGAL::alpha_wrap_3(input, diagonal / 100, diagonal / 3000, out);
    state.PauseTiming();
    memory.Stop();
    closed = CGAL::is_closed(out) && CGAL::is_triangle_mesh(out);
    faces = static_cast<double>(out.number_of_faces());
    state.ResumeTiming();
  }
  state.counters["closed_manifold"] = closed;
  state.counters["faces"] = faces;
  memory.Report(state, static_cast<double>(Bunnies().A.faces.size()));
}
#endif

// One operation per repetition, three repetitions, reported with their fastest.
benchmark::internal::Benchmark* Shape(benchmark::internal::Benchmark* Benchmark, bool ProcessCpu) {
  Benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->DisplayAggregatesOnly();
  Benchmark->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  if (ProcessCpu) Benchmark->MeasureProcessCPUTime();
  return Benchmark;
}

// Ours and CGAL's side by side for each operation, on every processor, then on one.
const bool kRegistered = [] {
  for (int operation = 0; operation < 3; ++operation)
    for (bool one : {false, true}) {
      const std::string suffix = one ? "/one_cpu" : "";
#ifdef WITH_CGAL
      Shape(benchmark::RegisterBenchmark(("BM_CgalCorefine" + std::string(kOperationNames[operation]) + suffix).c_str(),
                                         CgalCorefine, operation, one),
            true);
#endif
      Shape(benchmark::RegisterBenchmark(("BM_LumetraBoolean" + std::string(kOperationNames[operation]) + suffix).c_str(),
                                         LumetraBoolean, operation, one),
            true);
    }
  Shape(benchmark::RegisterBenchmark("BM_LumetraWrap", BM_LumetraWrap), false);
#ifdef WITH_CGAL
  Shape(benchmark::RegisterBenchmark("BM_CgalAlphaWrap", BM_CgalAlphaWrap), false);
#endif
  return true;
}();

// Ours against CGAL: the fastest run of each, their ratio and memory growth.
void PrintComparison() {
#ifdef WITH_CGAL
  const auto& figures = Figures();
  const auto perFace = [](double Kb) {
    char text[32] = "-";
    if (Kb >= 0) std::snprintf(text, sizeof(text), "%.2f", Kb / PairFaces());
    return std::string(text);
  };
  bool header = false;
  for (int operation = 0; operation < 3; ++operation)
    for (bool one : {false, true}) {
      const auto ours = figures.find(FigureKey("ours", operation, one));
      const auto cgal = figures.find(FigureKey("CGAL", operation, one));
      if (ours == figures.end() || cgal == figures.end()) continue;
      if (!header) {
        std::printf("\nours against CGAL: fastest run, largest memory growth in kB per input face (%.0f faces)\n",
                    PairFaces());
        std::printf("%-13s %5s %10s %10s %7s %10s %10s\n", "operation", "cpus", "ours ms", "CGAL ms", "ratio",
                    "ours kB/f", "CGAL kB/f");
        header = true;
      }
      std::printf("%-13s %5d %10.1f %10.1f %7.2f %10s %10s\n", kOperationNames[operation],
                  one ? 1 : static_cast<int>(Processors()), ours->second.Milliseconds, cgal->second.Milliseconds,
                  ours->second.Milliseconds / cgal->second.Milliseconds, perFace(ours->second.PeakKb).c_str(),
                  perFace(cgal->second.PeakKb).c_str());
    }
#endif
}

// True unless another output format than the console's is asked for (the
// table would break it).
bool ConsoleFormat(int argc, char** argv) {
  const std::string flag = "--benchmark_format=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(flag, 0) == 0 && arg.substr(flag.size()) != "console") return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool console = ConsoleFormat(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (console) PrintComparison();
  benchmark::Shutdown();
  return 0;
}
