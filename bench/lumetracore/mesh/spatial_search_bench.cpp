// Spatial index: 100 000 NearestFace and CastRay queries on the bunny
// subdivided once (about 300 k faces) at depths 5 and 7, timed together with
// building the tree; beside a brute-force scan over every face (fewer
// queries, compare the per-query rates in items_per_second) and, when CGAL is
// installed, CGAL's AABB tree (closest_point, first_intersection) on the same
// triangles and queries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "Unit_OctTree.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "bench_support.h"

#ifdef WITH_CGAL
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>
#endif

namespace {

// Times nearest-face and ray queries on an octree, the same questions answered by scanning every
// face, and optionally CGAL's tree. Mesh() builds one shared mesh on first use, and Queries()
// draws start points and directions from that mesh's outbox. The query benchmarks fetch the
// queries before their timed loop, so mesh and queries exist by then, while the trees are built
// inside it. Items are counted as queries, which makes passes of 100 000 and of 50 comparable as
// rates.
constexpr int kLevels = 1;
constexpr std::size_t kQueries = 100000;
constexpr std::size_t kBruteQueries = 50;

// The subdivided bunny as a record mesh, built once.
TQGM_BasicMesh& Mesh() {
  static std::unique_ptr<TQGM_BasicMesh> M = [] {
    const auto& S = benchsupport::sample("bunny.obj", kLevels);
    auto R = std::make_unique<TQGM_BasicMesh>();
    for (const auto& V : S.vertices) {
      // Nodes are added in vertex order, so that a sample's vertex index is also the node index;
      // the edge helper below relies on this when it calls GetNode.
      TQGM_Node* N = R->AddNode();
      N->x = static_cast<float>(V[0]);
      N->y = static_cast<float>(V[1]);
      N->z = static_cast<float>(V[2]);
    }
    std::map<std::pair<int, int>, TQGM_Edge*> Edges;
    auto Edge = [&](int A, int B) {
      // The smaller index comes first in the key, so a side shared by two faces gives one edge:
      // 7-3 and 3-7 both look up {3, 7}. A new key is inserted with a null pointer, and the
      // reference lets the next line fill that entry in place.
      TQGM_Edge*& E = Edges[{std::min(A, B), std::max(A, B)}];
      if (E == nullptr) E = R->AddEdge(R->GetNode(A), R->GetNode(B));
      return E;
    };
    // The edges follow the corners round the face. Only three corners are read, so the sample must
    // consist of triangles.
    for (const auto& F : S.faces) R->AddFace(Edge(F[0], F[1]), Edge(F[1], F[2]), Edge(F[2], F[0]));
    return R;
  }();
  return *M;
}

struct Query {
  TVector3f origin;
  TVector3f direction;
};

const std::vector<Query>& Queries() {
  static const std::vector<Query> Q = [] {
    TOutbox Box;
    Mesh().GetOutbox(Box, nullptr);
    // The fixed seed gives every benchmark and every run the same queries in the same order.
    std::mt19937 Random(1);
    std::vector<Query> R;
    std::normal_distribution<float> Normal;
    for (std::size_t i = 0; i < kQueries; ++i) {
      Query q;
      for (int k = 0; k < 3; ++k) {
        q.origin[k] = std::uniform_real_distribution<float>(Box.Lower[k], Box.Upper[k])(Random);
        // Three independent normal values, once scaled to unit length, favour no direction;
        // uniform values per axis would crowd towards the corners of a cube.
        q.direction[k] = Normal(Random);
      }
      VectorNormalize3f(q.direction);
      R.push_back(q);
    }
    return R;
  }();
  return Q;
}

// The caller owns the tree. In a timed loop its filling and its destruction at the end of the pass
// both count towards the time.
std::unique_ptr<TOctTree> BuildTree(int Depth) {
  auto Tree = TOctTree::CreateForMesh(Depth, &Mesh());
  for (std::int32_t i = 0; i < Mesh().GetFaceCount(); ++i) Tree->AddFace(Mesh().GetFace(i));
  return Tree;
}

void BM_TreeNearestFace(benchmark::State& state) {
  const auto& Q = Queries();
  for (auto _ : state) {
    auto Tree = BuildTree(static_cast<int>(state.range(0)));
    for (const Query& q : Q) benchmark::DoNotOptimize(Tree->NearestFace(q.origin));
  }
  // The rate spreads the build over the queries. To judge the queries alone, subtract the
  // BM_TreeBuild time at the same depth.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Q.size()));
  state.counters["faces"] = Mesh().GetFaceCount();
}
BENCHMARK(BM_TreeNearestFace)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TreeCastRay(benchmark::State& state) {
  const auto& Q = Queries();
  for (auto _ : state) {
    auto Tree = BuildTree(static_cast<int>(state.range(0)));
    for (const Query& q : Q) {
      // The call receives the ray's start only through Hit, so each query needs a fresh copy; the
      // shared queries are const and stay as they are.
      TVector3f Hit = q.origin;
      TVector3f Normal;
      benchmark::DoNotOptimize(Tree->CastRay(Hit, Normal, q.direction, q.direction, 2));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Q.size()));
}
BENCHMARK(BM_TreeCastRay)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TreeBuild(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BuildTree(static_cast<int>(state.range(0))));
}
// No iteration count is fixed here, so the library repeats the build until it has run long enough
// to be timed.
BENCHMARK(BM_TreeBuild)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_BruteNearestFace(benchmark::State& state) {
  const auto& Q = Queries();
  TQGM_BasicMesh& M = Mesh();
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBruteQueries; ++i) {
      // Starts above any distance a float mesh can give, so the first face measured becomes the
      // best. The strict comparison below keeps the earlier face on a tie.
      double Best = 1e300;
      TQGM_Face* BestFace = nullptr;
      for (std::int32_t f = 0; f < M.GetFaceCount(); ++f) {
        TVector3f C;
        const double D = TLocalization::PointFaceDistance(Q[i].origin, M.GetFace(f), C);
        if (D < Best) {
          Best = D;
          BestFace = M.GetFace(f);
        }
      }
      benchmark::DoNotOptimize(BestFace);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBruteQueries));
}
BENCHMARK(BM_BruteNearestFace)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BruteCastRay(benchmark::State& state) {
  const auto& Q = Queries();
  TQGM_BasicMesh& M = Mesh();
  TFastPointerList All(1024);
  for (std::int32_t f = 0; f < M.GetFaceCount(); ++f) All.Add(M.GetFace(f));
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBruteQueries; ++i) {
      // Every face whose plane the line meets inside the face, then the ray test.
      TFastPointerList Along(1024);
      for (std::int32_t f = 0; f < M.GetFaceCount(); ++f) {
        TVector3f H;
        // Along is created anew for each query, so faces gathered for one ray do not reach the
        // next.
        if (LocalizationLineHitsFace(M.GetFace(f), Q[i].origin, Q[i].direction, H)) Along.Add(M.GetFace(f));
      }
      TVector3f Hit;
      TVector3f Normal;
      benchmark::DoNotOptimize(TTree::RayCastFaceList(Hit, Normal, Q[i].origin, Q[i].direction, Q[i].direction,
                                                      &Along, 2, true));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBruteQueries));
}
BENCHMARK(BM_BruteCastRay)->Unit(benchmark::kMillisecond)->Iterations(1);

#ifdef WITH_CGAL
using K = CGAL::Simple_cartesian<double>;
using Triangles = std::vector<K::Triangle_3>;
using Primitive = CGAL::AABB_triangle_primitive<K, Triangles::const_iterator>;
using AabbTree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;

const Triangles& CgalTriangles() {
  // The primitives hold iterators into this vector, not copies of the triangles, so it must
  // outlive every tree and never be resized; static storage and the const reference see to that.
  static const Triangles T = [] {
    Triangles R;
    TQGM_BasicMesh& M = Mesh();
    for (std::int32_t f = 0; f < M.GetFaceCount(); ++f) {
      const TQGM_FaceNodes N = QGM_GetFaceNodes(M.GetFace(f));
      auto P = [&](int k) { return K::Point_3(N[k]->x, N[k]->y, N[k]->z); };
      R.emplace_back(P(0), P(1), P(2));
    }
    return R;
  }();
  return T;
}

void BM_CgalClosestPoint(benchmark::State& state) {
  const auto& Q = Queries();
  for (auto _ : state) {
    AabbTree Tree(CgalTriangles().begin(), CgalTriangles().end());
    // Prepares CGAL's extra search structure, which gives closest_point a near starting guess. It
    // stands inside the loop, so its cost is part of the result.
    Tree.accelerate_distance_queries();
    for (const Query& q : Q) benchmark::DoNotOptimize(Tree.closest_point(K::Point_3(q.origin[0], q.origin[1], q.origin[2])));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Q.size()));
}
BENCHMARK(BM_CgalClosestPoint)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CgalFirstIntersection(benchmark::State& state) {
  const auto& Q = Queries();
  for (auto _ : state) {
    AabbTree Tree(CgalTriangles().begin(), CgalTriangles().end());
    for (const Query& q : Q) {
      // A ray runs one way from its start, so faces behind the origin do not count as hits.
      const K::Ray_3 Ray(K::Point_3(q.origin[0], q.origin[1], q.origin[2]),
                         K::Vector_3(q.direction[0], q.direction[1], q.direction[2]));
      benchmark::DoNotOptimize(Tree.first_intersection(Ray));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Q.size()));
}
BENCHMARK(BM_CgalFirstIntersection)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

}  // namespace
BENCHMARK_MAIN();
