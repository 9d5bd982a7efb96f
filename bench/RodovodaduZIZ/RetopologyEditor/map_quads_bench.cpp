// Quads placed onto the input: map_quads_to_mesh of a 5 000-quad result (a
// quad sphere shrink-wrapped onto the bunny, every vertex held) onto the
// bunny (75 000 faces) and onto the bunny subdivided 1-to-4 twice (1.2 M
// faces). Beside it, CGAL's AABB tree over the same triangles (build
// included) answering the closest point of every quad vertex: with every
// vertex held the mapping amounts to two such projections.
// Range argument: subdivision levels of the bunny.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>
#include <vector>

#include "Programming/message.h"
#include "RetopologyEditor/proxy_tools.h"
#include "nomo_bench_support.h"

#ifdef WITH_CGAL
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>
#endif

namespace {

using Nomo::MeshTopology;
using P3 = Nomo::GePoint3<float>;

const MeshTopology& bunny(int levels) { return benchsupport::sample_topology("bunny.obj", levels); }

// About 5 000 quads around the bunny, every vertex moved onto its surface.
const MeshTopology& quads() {
  static const MeshTopology mesh = [] {
    MeshTopology target = bunny(0);
    target.build_bvh(5);
    P3 lo, hi;
    target.get_bounding_box(lo, hi);
    MeshTopology q;
    q.add_sphere(P3((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2), (hi.x - lo.x) * 0.6,
                 (hi.y - lo.y) * 0.6, (hi.z - lo.z) * 0.6, 100, false);
    for (int v = 0; v < q.num_vertices(); ++v) {
      int face = -1, sub = -1;
      P3 closest;
      Nomo::GeVector3<float> normal;
      float uv[2];
      target.find_closest_point(q.vertex(v), 1.0e30, face, sub, closest, normal, uv);
      q.set_vertex(v, closest);
    }
    return q;
  }();
  return mesh;
}

void BM_MapQuadsToMesh(benchmark::State& state) {
  Nomo::Message::set_print_callback([](Nomo::Message::PrintLevel, const char*) {});
  const MeshTopology& dst = bunny(static_cast<int>(state.range(0)));
  const MeshTopology& src = quads();
  MeshTopology out;
  for (auto _ : state) {
    const bool ok = Nomo::map_quads_to_mesh(dst, src.num_vertices(), src, 0, 100, 100, nullptr, out);
    if (!ok) state.SkipWithError("mapping failed");
    benchmark::DoNotOptimize(out);
  }
  state.counters["quads"] = src.num_faces();
  state.counters["faces"] = dst.num_faces();
  Nomo::Message::set_print_callback(nullptr);
}
BENCHMARK(BM_MapQuadsToMesh)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

#ifdef WITH_CGAL
using K = CGAL::Simple_cartesian<double>;
using Triangles = std::vector<K::Triangle_3>;
using Primitive = CGAL::AABB_triangle_primitive<K, Triangles::const_iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;

void BM_CgalClosestPoints(benchmark::State& state) {
  const MeshTopology& dst = bunny(static_cast<int>(state.range(0)));
  const MeshTopology& src = quads();
  Triangles triangles;
  triangles.reserve(static_cast<size_t>(dst.num_faces()));
  auto point = [&](int v) {
    const P3& p = dst.vertex(v);
    return K::Point_3(p.x, p.y, p.z);
  };
  for (int f = 0; f < dst.num_faces(); ++f)
    triangles.emplace_back(point(dst.face(f)[0]), point(dst.face(f)[1]), point(dst.face(f)[2]));
  for (auto _ : state) {
    Tree tree(triangles.begin(), triangles.end());
    tree.accelerate_distance_queries();
    double sum = 0.0;
    for (int v = 0; v < src.num_vertices(); ++v) {
      const P3& p = src.vertex(v);
      sum += tree.closest_point(K::Point_3(p.x, p.y, p.z)).x();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["faces"] = dst.num_faces();
}
BENCHMARK(BM_CgalClosestPoints)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
BENCHMARK_MAIN();
