#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "../Foundation/capture.h"
#include "../Foundation/mesh_fixtures.h"
#include "MeshPathUtils/subdivided_mesh_remapper.h"
#include "MeshPathUtils/vertex_shortest_path.h"
#include "path_test_meshes.h"

namespace {

using namespace path_test;  // grid, P3
using Nomo::MeshTopology;
using foundation_test::Capture;
using Paths = std::vector<std::vector<int>>;

// The bunny and the remapper onto its 2-segment subdivision (source
// vertices first, one new vertex at the middle of every edge).
class SubdividedMeshRemapperBunny : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = new MeshTopology(foundation_test::read_sample("bunny.obj"));
    remapper_ = new Nomo::SubdividedMeshRemapper();
    MeshTopology fine;
    source_->get_subdivided(fine, 2);
    ASSERT_TRUE(remapper_->init(*source_, std::move(fine)));
  }
  static void TearDownTestSuite() {
    delete remapper_;
    delete source_;
    remapper_ = nullptr;
    source_ = nullptr;
  }

  // The new vertex in the middle of source edge (a, b): their only common
  // neighbour in the subdivided mesh.
  static int midpoint(int a, int b) {
    const MeshTopology& fine = remapper_->subdivided_mesh();
    int found = -1;
    for (const auto& e : fine.vertex_neighbours(a))
      if (has_edge(fine, e.vertex, b)) {
        EXPECT_EQ(found, -1) << a << " " << b;
        found = e.vertex;
      }
    EXPECT_GE(found, source_->num_vertices());
    return found;
  }

  // Source vertex v and two of its neighbours further on: v, ring[0] of v,
  // and a neighbour of that which is not v.
  static std::vector<int> chain(int v) {
    const int b = source_->vertex_neighbours(v)[0].vertex;
    int c = -1;
    for (const auto& e : source_->vertex_neighbours(b))
      if (e.vertex != v) c = e.vertex;
    return {v, b, c};
  }

  static MeshTopology* source_;
  static Nomo::SubdividedMeshRemapper* remapper_;
};

MeshTopology* SubdividedMeshRemapperBunny::source_ = nullptr;
Nomo::SubdividedMeshRemapper* SubdividedMeshRemapperBunny::remapper_ = nullptr;

TEST_F(SubdividedMeshRemapperBunny, EdgesBecomeTheirSubdividedChains) {
  ASSERT_TRUE(remapper_->has_source_mesh());
  ASSERT_FALSE(remapper_->is_identity());
  for (const int v : {0, 777, 12345, 30000, source_->num_vertices() - 1}) {
    SCOPED_TRACE(v);
    const std::vector<int> abc = chain(v);
    const int a = abc[0], b = abc[1], c = abc[2];
    const int ab = midpoint(a, b), bc = midpoint(b, c);
    const P3 &A = source_->vertex(a), &B = source_->vertex(b);
    EXPECT_NEAR(remapper_->subdivided_mesh().vertex(ab).x, 0.5f * (A.x + B.x), 1e-7);
    const Paths out = remapper_->remap_paths({{a, b}, abc, {b, a}, {}, {a}});
    const Paths expected = {{a, ab, b}, {a, ab, b, bc, c}, {b, ab, a}, {}, {}};
    EXPECT_EQ(out, expected);
  }
}

TEST(SubdividedMeshRemapper, IdentityCopiesPaths) {
  const MeshTopology m = grid(3);
  Nomo::SubdividedMeshRemapper remapper;
  EXPECT_FALSE(remapper.has_source_mesh());
  const Paths paths = {{}, {5}, {1, 2, 6}, {0, 5, 10, 15, 14}};
  EXPECT_EQ(remapper.remap_paths(paths), paths);  // uninitialised: identity
  ASSERT_TRUE(remapper.init(m, m.num_vertices(), m.num_faces()));
  EXPECT_TRUE(remapper.has_source_mesh());
  EXPECT_TRUE(remapper.is_identity());
  EXPECT_EQ(remapper.remap_paths(paths), paths);
  EXPECT_EQ(remapper.subdivided_mesh().num_vertices(), 0);

  // Initialised once: a second source is ignored.
  Capture capture;
  MeshTopology fine;
  m.get_subdivided(fine, 2);
  EXPECT_FALSE(remapper.init(m, std::move(fine)));
  EXPECT_TRUE(remapper.is_identity());
  EXPECT_NE(capture.text().find("already initialised"), std::string::npos);
}

TEST(SubdividedMeshRemapper, CountsBelowTheSourceAreRefused) {
  const MeshTopology m = grid(3);
  struct Case {
    int vertices, triangles;
    const char* message;
  } cases[] = {{15, 18, "num_dst_vertices >= num_src_vertices"}, {16, 17, "num_dst_triangles >= num_src_triangles"}};
  for (const Case& c : cases) {
    Capture capture;
    Nomo::SubdividedMeshRemapper remapper;
    EXPECT_FALSE(remapper.init(m, c.vertices, c.triangles));
    EXPECT_FALSE(remapper.has_source_mesh());
    EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
  }
}

// A path edge with no chain in the corridor stays as it is and is reported;
// a path with an index outside the source becomes empty.
TEST_F(SubdividedMeshRemapperBunny, BadPathsAreReported) {
  const int a = 0;
  int far = 0;
  for (int v = 0; v < source_->num_vertices(); ++v)
    if ((source_->vertex(v) - source_->vertex(a)).length() > (source_->vertex(far) - source_->vertex(a)).length())
      far = v;
  EXPECT_TRUE(remapper_->shortest_paths().find_path(a, far).empty());
  Capture capture;
  const std::vector<int> abc = chain(a);
  const Paths out = remapper_->remap_paths({{abc[1], a, far}, {a, source_->num_vertices()}, {-1, a}});
  const Paths expected = {{abc[1], midpoint(abc[1], a), a, far}, {}, {}};
  EXPECT_EQ(out, expected);
  EXPECT_NE(capture.text().find("no chain joins"), std::string::npos) << capture.text();
  EXPECT_NE(capture.text().find("outside the source"), std::string::npos) << capture.text();
}

TEST_F(SubdividedMeshRemapperBunny, GenerationWrapKeepsResults) {
  Nomo::VertexShortestPath search;
  search.set_mesh(remapper_->subdivided_mesh());
  std::vector<std::vector<int>> queries;
  for (const int v : {3, 500, 9000, 21000}) {
    const std::vector<int> abc = chain(v);
    queries.push_back({abc[0], abc[1]});
    queries.push_back({abc[2], abc[1]});
    queries.push_back({abc[0], abc[0]});
  }
  Paths plain;
  for (const auto& q : queries) plain.push_back(search.find_path(q[0], q[1]));
  EXPECT_EQ(plain[2], std::vector<int>{3});
  // Counters one and two queries before their end: both wrap during the run.
  search.set_generations(INT_MAX - 1, INT_MAX - 2);
  for (size_t i = 0; i < queries.size(); ++i)
    EXPECT_EQ(search.find_path(queries[i][0], queries[i][1]), plain[i]) << i;
  EXPECT_LT(search.entry_generation(), 100);
  EXPECT_LT(search.in_list_generation(), 100);
}

// Corridor around the line a-b, on a diamond of four triangles:
//        t
//   a    c    b      c = (1, offset); t and s one unit above and below
//        s
// a-c-b is the only way that can stay near the line.
TEST(VertexShortestPath, CorridorAroundTheLine) {
  auto diamond = [](float offset) {
    return foundation_test::make_mesh({P3(0, 0, 0), P3(1, offset, 0), P3(2, 0, 0), P3(1, 1, 0), P3(1, -1, 0)},
                                      {{0, 1, 3}, {1, 2, 3}, {0, 4, 1}, {4, 2, 1}});
  };
  const double corridor = 0.001 * diamond(0).average_edge_length();
  struct Case {
    double offset;  // in corridor widths
    std::vector<int> expected;
  } cases[] = {{0.0, {0, 1, 2}}, {0.5, {0, 1, 2}}, {-0.9, {0, 1, 2}}, {2.0, {}}, {-3.0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const MeshTopology m = diamond(float(c.offset * corridor));
    Nomo::VertexShortestPath search;
    search.set_mesh(m);
    EXPECT_EQ(search.find_path(0, 2), c.expected);
    std::vector<int> back = c.expected;
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(search.find_path(2, 0), back);
    EXPECT_EQ(search.find_path(3, 4), (std::vector<int>{3, 1, 4}));  // c is always on the line t-s
  }
}

TEST(VertexShortestPath, BadQueries) {
  // Two triangles whose shared corner is doubled: vertices 1 and 4 lie at
  // the same point.
  const MeshTopology m =
      foundation_test::make_mesh({P3(0, 0, 0), P3(1, 0, 0), P3(0, 1, 0), P3(1, 1, 0), P3(1, 0, 0)},
                                 {{0, 1, 2}, {4, 3, 2}});
  Nomo::VertexShortestPath unbound;
  Capture capture;
  EXPECT_TRUE(unbound.find_path(0, 1).empty());
  Nomo::VertexShortestPath search;
  search.set_mesh(m);
  EXPECT_TRUE(search.find_path(1, 4).empty());
  EXPECT_TRUE(search.find_path(-1, 2).empty());
  EXPECT_TRUE(search.find_path(0, 5).empty());
  EXPECT_EQ(search.find_path(4, 4), std::vector<int>{4});
  EXPECT_EQ(search.find_path(0, 1), (std::vector<int>{0, 1}));
  EXPECT_NE(capture.text().find("no mesh is bound"), std::string::npos);
  EXPECT_NE(capture.text().find("is not a vertex of the mesh"), std::string::npos);
}

}  // namespace
