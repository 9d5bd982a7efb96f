// Decimation of the bunny (as is and subdivided; arguments 0, 1, 2 are the
// subdivision levels), the cow (10) and the camel (11) to 1% of its faces, beside
// meshoptimizer's simplifier and OpenMesh's quadric decimater on the same
// input. Counters: faces reached and the largest deviation between input and
// result surfaces (both directions, sampled at vertices, edge midpoints and
// face centroids, exact closest points on the other surface).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "Decimation/decimate_mesh.h"
#include "Mesh/mesh_topology.h"
#include "Programming/message.h"
#include "bench_support.h"

#ifdef WITH_OTHER_SIMPLIFIERS
#include <meshoptimizer.h>

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>
#endif

namespace {

using Nomo::MeshTopology;
using P3 = Nomo::GePoint3<float>;

// Compares simplifiers on equal terms by passing all input and output through one plain form, a
// point list and index triples. Each benchmark takes a cached input, reduces it to a hundredth of
// its triangles and turns the result back into that form. The report then rebuilds topology meshes
// from both sides and measures how far the surfaces lie apart, outside the timed loops. The input
// cache hands out references that stay valid, because std::map does not move its elements on
// insertion.
struct Plain {
  std::vector<P3> points;
  std::vector<std::array<int, 3>> triangles;
};

// Argument: bunny subdivision levels 0 .. 9; 10 the cow, 11 the camel.
const Plain& input(int levels) {
  static std::map<int, Plain> cache;
  auto it = cache.find(levels);
  if (it != cache.end()) return it->second;
  const auto sample = levels == 10   ? benchsupport::sample("cow.obj")
                      : levels == 11 ? benchsupport::sample("camel.obj")
                                     : benchsupport::sample("bunny.obj", levels);
  Plain plain;
  for (const auto& v : sample.vertices) plain.points.emplace_back(float(v[0]), float(v[1]), float(v[2]));
  for (const auto& f : sample.faces)
    for (std::size_t i = 1; i + 1 < f.size(); ++i) plain.triangles.push_back({f[0], f[i], f[i + 1]});
  return cache.emplace(levels, std::move(plain)).first->second;
}

MeshTopology to_mesh(const Plain& plain) {
  MeshTopology mesh;
  // Neighbour upkeep is off while vertices and faces are added, and the lists are then built in
  // one go; they must be up to date before the mesh is returned.
  mesh.set_maintain_vertex_neighbours(false);
  for (const auto& p : plain.points) mesh.add_vertex(p);
  for (const auto& t : plain.triangles) mesh.add_face(3, t.data());
  mesh.set_maintain_vertex_neighbours(true);
  mesh.update_vertex_neighbours();
  return mesh;
}

// Largest distance from the sample points of `from` to the surface of `to`.
double one_sided(const Plain& from, MeshTopology& to) {
  // The search tree has to exist before the parallel queries below, and building it is why `to` is
  // not const.
  to.build_bvh(8);
  std::vector<P3> samples(from.points);
  for (const auto& t : from.triangles) {
    const P3 &a = from.points[t[0]], &b = from.points[t[1]], &c = from.points[t[2]];
    samples.push_back((a + b) * 0.5f);
    samples.push_back((a + b + c) / 3.0f);
  }
  double worst = 0.0;
  // The loop needs a count fixed in advance; the reduction gives each thread its own maximum and
  // merges them at the end.
  const int count = static_cast<int>(samples.size());
#pragma omp parallel for reduction(max : worst) schedule(static)
  for (int i = 0; i < count; ++i) {
    // The result variables are declared inside the loop so that each thread writes to its own.
    int face, sub;
    P3 closest;
    Nomo::GeVector3<float> normal;
    float uv[2];
    const double d = to.find_closest_point(samples[i], 1e30, face, sub, closest, normal, uv);
    worst = std::max(worst, d);
  }
  return worst;
}

double deviation(const Plain& a, const Plain& b) {
  MeshTopology ma = to_mesh(a), mb = to_mesh(b);
  // One direction is not enough: if the result loses a spike, its own samples may still lie on the
  // input, and only the input's samples show the gap. Distances of 0.1 and 0.3 give 0.3.
  return std::max(one_sided(a, mb), one_sided(b, ma));
}

void report(benchmark::State& state, const Plain& in, const Plain& out) {
  state.counters["faces_in"] = static_cast<double>(in.triangles.size());
  state.counters["faces_out"] = static_cast<double>(out.triangles.size());
  state.counters["max_dev"] = deviation(in, out);
  MeshTopology box = to_mesh(in);
  P3 lo, hi;
  box.get_bounding_box(lo, hi);
  // Dividing by the bounding box diagonal of the input makes models of different size comparable:
  // 0.02 on a diagonal of 4 is 0.005.
  state.counters["max_dev_rel"] = state.counters["max_dev"] / (hi - lo).length();
}

void BM_Ours(benchmark::State& state) {
  const Plain& in = input(static_cast<int>(state.range(0)));
  const MeshTopology source = to_mesh(in);
  // Integer division rounds down, so 75 408 triangles give a target of 754.
  const int target = static_cast<int>(in.triangles.size() / 100);
  Plain out;
  // An empty callback swallows the decimation messages during the timing; it is reset after the
  // loop.
  Nomo::Message::set_print_callback([](Nomo::Message::PrintLevel, const char*) {});
  for (auto _ : state) {
    Nomo::MeshDecimationMapping mapping;
    Nomo::Interrupter interrupter;
    MeshTopology working;
    // The mapping and the working copy are new in each iteration, since decimation changes both
    // while the source stays untouched.
    mapping.init(source);
    source.get_triangulated(working);
    Nomo::decimate_to_target(source, working, true, target, 0, nullptr, 2.0, interrupter, mapping);
    // Copying the result out is not timed; the report uses the copy from the last iteration.
    state.PauseTiming();
    out = Plain();
    for (int v = 0; v < working.num_vertices(); ++v) out.points.push_back(working.vertex(v));
    for (int f = 0; f < working.num_faces(); ++f)
      out.triangles.push_back({working.face_vertex_index(f, 0), working.face_vertex_index(f, 1),
                               working.face_vertex_index(f, 2)});
    state.ResumeTiming();
  }
  Nomo::Message::set_print_callback({});
  report(state, in, out);
}
BENCHMARK(BM_Ours)->Arg(10)->Arg(11)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);

#ifdef WITH_OTHER_SIMPLIFIERS
void BM_Meshoptimizer(benchmark::State& state) {
  const Plain& in = input(static_cast<int>(state.range(0)));
  std::vector<unsigned int> indices;
  for (const auto& t : in.triangles)
    for (int v : t) indices.push_back(static_cast<unsigned int>(v));
  // The target counts indices, not triangles. Dividing before multiplying keeps it a multiple of
  // three: 75 408 triangles give 754 * 3 = 2262.
  const std::size_t target = in.triangles.size() / 100 * 3;
  std::vector<unsigned int> result(indices.size());
  std::size_t count = 0;
  for (auto _ : state) {
    // The positions are read as three floats at the start of each P3, with sizeof(P3) as the
    // stride. The return value is the number of indices written, and only that part of `result` is
    // valid.
    count = meshopt_simplify(result.data(), indices.data(), indices.size(), &in.points[0].x, in.points.size(),
                             sizeof(P3), target, 1.0f, 0, nullptr);
  }
  Plain out;
  // The result indexes the original vertices, so all points are kept. Those no longer used still
  // become samples, but they lie on the input surface and so do not raise the deviation.
  out.points = in.points;
  for (std::size_t i = 0; i + 2 < count; i += 3)
    out.triangles.push_back({int(result[i]), int(result[i + 1]), int(result[i + 2])});
  report(state, in, out);
}
BENCHMARK(BM_Meshoptimizer)->Arg(10)->Arg(11)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);

void BM_OpenMesh(benchmark::State& state) {
  using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;
  const Plain& in = input(static_cast<int>(state.range(0)));
  const std::size_t target = in.triangles.size() / 100;
  Plain out;
  for (auto _ : state) {
    // Building the OpenMesh structure is not timed, as decimation consumes the mesh and each
    // iteration needs a new one.
    state.PauseTiming();
    Mesh mesh;
    std::vector<Mesh::VertexHandle> handles;
    for (const auto& p : in.points) handles.push_back(mesh.add_vertex(Mesh::Point(p.x, p.y, p.z)));
    for (const auto& t : in.triangles) mesh.add_face(handles[t[0]], handles[t[1]], handles[t[2]]);
    state.ResumeTiming();
    OpenMesh::Decimater::DecimaterT<Mesh> decimater(mesh);
    OpenMesh::Decimater::ModQuadricT<Mesh>::Handle quadric;
    // The quadric module must be added before initialize(), which prepares the registered modules.
    decimater.add(quadric);
    decimater.initialize();
    // The zero is the vertex target, which leaves the face count as the one that ends the run.
    decimater.decimate_to_faces(0, target);
    // Decimation only marks elements as deleted. Collecting them makes the vertex indices
    // contiguous again, so that idx() matches the position in out.points below.
    mesh.garbage_collection();
    state.PauseTiming();
    out = Plain();
    for (auto v : mesh.vertices()) {
      const auto p = mesh.point(v);
      out.points.emplace_back(p[0], p[1], p[2]);
    }
    for (auto f : mesh.faces()) {
      std::array<int, 3> t{};
      int k = 0;
      for (auto v : mesh.fv_range(f)) t[k++] = v.idx();
      out.triangles.push_back(t);
    }
    state.ResumeTiming();
  }
  report(state, in, out);
}
BENCHMARK(BM_OpenMesh)->Arg(10)->Arg(11)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);
#endif

}  // namespace
BENCHMARK_MAIN();
