// Meshes made from caller arrays do not depend on the model's unit: a
// closed box split into a fine grid on each side keeps its nodes, edges and
// faces and stays closed whether it is 1, 1e-3 or 1e-5 across.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "api_test_meshes.h"
#include "api_test_support.h"
#include "lumetracore.h"

namespace {

using apitest::Handle;

constexpr int kCells = 16;  // grid cells along each box edge

// The box [0, Side]^3, each side an N x N grid of quads split in two,
// outward. Each side has its own grid points, so the corners along the box
// edges come twice and must be merged.
struct GridBox {
  std::vector<float> vertices;
  std::vector<uint32_t> triangles;
};

GridBox MakeGridBox(float side) {
  GridBox box;
  // side: fixed axis, its value (0 or 1), and the two running axes in an
  // order that makes the triangles face outward.
  struct Side {
    int fixed, value, u, v;
  };
  const Side sides[6] = {{2, 0, 1, 0}, {2, 1, 0, 1}, {1, 0, 0, 2}, {1, 1, 2, 0}, {0, 0, 2, 1}, {0, 1, 1, 2}};
  for (const Side& s : sides) {
    const auto base = static_cast<uint32_t>(box.vertices.size() / 3);
    for (int j = 0; j <= kCells; ++j) {
      for (int i = 0; i <= kCells; ++i) {
        std::array<float, 3> p{};
        p[s.fixed] = static_cast<float>(s.value) * side;
        p[s.u] = side * static_cast<float>(i) / kCells;
        p[s.v] = side * static_cast<float>(j) / kCells;
        box.vertices.insert(box.vertices.end(), p.begin(), p.end());
      }
    }
    for (int j = 0; j < kCells; ++j) {
      for (int i = 0; i < kCells; ++i) {
        const uint32_t a = base + j * (kCells + 1) + i, b = a + 1, c = a + kCells + 1, d = c + 1;
        box.triangles.insert(box.triangles.end(), {a, b, d, a, d, c});
      }
    }
  }
  return box;
}

// The same triangles as nine floats each.
std::vector<float> LooseTriangles(const GridBox& box) {
  std::vector<float> floats;
  for (uint32_t corner : box.triangles)
    floats.insert(floats.end(), box.vertices.begin() + 3 * corner, box.vertices.begin() + 3 * corner + 3);
  return floats;
}

TEST(MeshCreationScale, TinyModelsKeepTheirShapeThroughEitherCreationCall) {
  Handle context;
  ASSERT_EQ(lumetracore_createcontext(&context.h), 0);
  constexpr uint32_t kFaces = 12 * kCells * kCells;
  constexpr uint32_t kEdges = 18 * kCells * kCells;
  constexpr uint32_t kNodes = 6 * kCells * kCells + 2;
  for (float side : {1.0f, 1e-3f, 1e-5f, 1e-7f}) {
    const GridBox box = MakeGridBox(side);
    const std::vector<float> loose = LooseTriangles(box);
    for (bool indexed : {true, false}) {
      SCOPED_TRACE(testing::Message() << "side " << side << (indexed ? " indexed" : " loose"));
      Handle mesh;
      if (indexed) {
        ASSERT_EQ(lumetracore_context_createmesh(context.h, &mesh.h, static_cast<uint32_t>(box.vertices.size() / 3),
                                                 static_cast<uint32_t>(box.triangles.size() / 3),
                                                 box.vertices.size(), box.vertices.data(), box.triangles.size(),
                                                 box.triangles.data()),
                  0);
      } else {
        ASSERT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &mesh.h, loose.size(), loose.data()), 0);
      }
      const apitest::Counts m = apitest::Measure(mesh.h);
      EXPECT_EQ(m.faces, kFaces);
      EXPECT_EQ(m.edges, kEdges);
      EXPECT_EQ(m.vertices, kNodes);
      EXPECT_EQ(m.ok, 1);
      const float cube = side * side * side;
      EXPECT_NEAR(m.volume, cube, 1e-4f * cube);
      // Nodes keep the caller's coordinates exactly: every one is a grid point.
      uint64_t needed = 0;
      ASSERT_EQ(lumetracore_mesh_getvertices(mesh.h, 0, &needed, nullptr), 0);
      std::vector<float> nodes(needed);
      ASSERT_EQ(lumetracore_mesh_getvertices(mesh.h, needed, &needed, nodes.data()), 0);
      for (float x : nodes) {
        bool onGrid = false;
        for (int i = 0; i <= kCells && !onGrid; ++i) onGrid = x == side * static_cast<float>(i) / kCells;
        EXPECT_TRUE(onGrid) << x;
      }
    }
  }
}

}  // namespace
