// OBJ reading of the bunny and of the bunny subdivided 1-to-4 twice (1.2 M
// faces) with 1 and 8 threads, beside tinyobjloader on the same file when it
// is installed, and the neighbour-ring rebuild of the same meshes with 1 and
// 8 threads. Wall-clock times; freeing what was read is not timed.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "Mesh/mesh_topology.h"
#include "bench_support.h"

#ifdef WITH_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif

namespace {

// The sample written once as an OBJ file; removed at exit.
const std::string& sample_file(int levels) {
  // Paths are cached per level, so the file is written once and every benchmark and thread count
  // at that level reads the same one.
  static std::map<int, std::string> files;
  auto it = files.find(levels);
  if (it != files.end()) return it->second;
  const auto& mesh = benchsupport::sample("bunny.obj", levels);
  char name[] = "/tmp/nomo_obj_bench_XXXXXX";
  // mkstemp creates the file and overwrites the X's in name, which is why name is a writable array
  // and not a pointer to a literal. The descriptor is closed at once because the file is reopened
  // by name for buffered writing.
  const int fd = mkstemp(name);
  close(fd);
  FILE* f = std::fopen(name, "w");
  for (const auto& v : mesh.vertices) std::fprintf(f, "v %.6f %.6f %.6f\n", v[0], v[1], v[2]);
  for (const auto& face : mesh.faces) {
    std::fputs("f", f);
    // OBJ counts vertices from 1, so stored index 0 is written as 1.
    for (int i : face) std::fprintf(f, " %d", i + 1);
    std::fputs("\n", f);
  }
  std::fclose(f);
  struct Remover {
    explicit Remover(std::string p) : path(std::move(p)) {}
    ~Remover() { std::remove(path.c_str()); }
    std::string path;
  };
  // The objects are held by pointer because a growing vector of plain Remover values would copy
  // them and destroy the old ones, deleting files still in use. Each keeps its own copy of the
  // path and so does not depend on the files map at exit.
  static std::vector<std::unique_ptr<Remover>> removers;
  removers.push_back(std::make_unique<Remover>(name));
  return files.emplace(levels, name).first->second;
}

void BM_ObjRead(benchmark::State& state) {
  const std::string& path = sample_file(static_cast<int>(state.range(0)));
  // The OpenMP thread count outlives this function, so the previous value is saved here and put
  // back after the loop. Otherwise the next benchmark would inherit it.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(1)));
  int faces = 0;
  for (auto _ : state) {
    // Allocated on the heap so that reset() can destroy the mesh at a chosen moment, while the
    // timer is paused. A local object would be destroyed at the end of the loop body, with the
    // timer running.
    auto mesh = std::make_unique<Nomo::MeshTopology>();
    mesh->set_maintain_vertex_neighbours(false);  // reading only; rings timed below
    if (!mesh->read(path)) state.SkipWithError("read failed");
    faces = mesh->num_faces();
    // Freeing is not reading (for both readers).
    state.PauseTiming();
    mesh.reset();
    state.ResumeTiming();
  }
  omp_set_num_threads(threads);
  state.counters["faces"] = faces;
  state.counters["faces/s"] = benchmark::Counter(double(faces) * state.iterations(), benchmark::Counter::kIsRate);
}

// Times only the switch that turns neighbour rings on, plus one look at the ring of vertex 0. The
// file is read once beforehand with rings off, and every iteration works on a new copy of that
// ringless mesh, because a mesh whose rings were already built would not show the full cost.
// Copying and freeing happen with the timer paused.
void BM_RingBuild(benchmark::State& state) {
  const std::string& path = sample_file(static_cast<int>(state.range(0)));
  const int threads = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(1)));
  Nomo::MeshTopology mesh;
  mesh.set_maintain_vertex_neighbours(false);
  mesh.read(path);
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<Nomo::MeshTopology>(mesh);
    state.ResumeTiming();
    copy->set_maintain_vertex_neighbours(true);
    benchmark::DoNotOptimize(copy->vertex_neighbours(0).size());
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
  omp_set_num_threads(threads);
  state.counters["vertices"] = mesh.num_vertices();
}

#ifdef WITH_TINYOBJLOADER
void BM_TinyObjRead(benchmark::State& state) {
  const std::string& path = sample_file(static_cast<int>(state.range(0)));
  tinyobj::ObjReaderConfig config;
  // Polygons stay as they are in the file, so the face count is comparable with the one from
  // BM_ObjRead.
  config.triangulate = false;
  config.vertex_color = false;
  std::size_t faces = 0;
  for (auto _ : state) {
    auto reader = std::make_unique<tinyobj::ObjReader>();
    if (!reader->ParseFromFile(path, config)) state.SkipWithError("read failed");
    // Reset in each iteration so that the counter describes one read, not the sum of all of them.
    // num_face_vertices holds one entry per face, and the faces may be spread over several shapes.
    faces = 0;
    for (const auto& shape : reader->GetShapes()) faces += shape.mesh.num_face_vertices.size();
    state.PauseTiming();
    reader.reset();
    state.ResumeTiming();
  }
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["faces/s"] = benchmark::Counter(double(faces) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TinyObjRead)->Arg(0)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// Each pair is {subdivision levels, threads}. Real time is needed because CPU time is by default
// that of the main thread and would leave out the work of the other OpenMP threads.
BENCHMARK(BM_ObjRead)->Args({0, 1})->Args({0, 8})->Args({2, 1})->Args({2, 8})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingBuild)->Args({0, 1})->Args({0, 8})->Args({2, 1})->Args({2, 8})->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
