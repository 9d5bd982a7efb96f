// The quad mesher through the function table: pairing, no face paired
// twice (also on a second run), the mesh read slots on the quad mesh, and
// refused handles.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <set>

#include "mesh_table.h"
#include "quad_mesher.h"

namespace {

using namespace meshtable;

struct Quads {
  std::vector<int32_t> corners;  // four per quad
  int vertexCount = 0;
  int count() const { return static_cast<int>(corners.size() / 4); }
};

Quads ReadQuads(OZI_QuadMesh* handle) {
  auto* mesh = reinterpret_cast<OZI_TriMesh*>(handle);
  Quads q;
  const int64_t n = Api().MeshGetTriangleCount(mesh);
  const int32_t* c = Api().MeshGetTriangles(mesh);
  q.vertexCount = static_cast<int>(Api().MeshGetVertexCount(mesh));
  if (n > 0 && c != nullptr) q.corners.assign(c, c + 4 * n);
  return q;
}

// Every corner in range, no quad with a repeated corner, no edge in more
// than two quads; returns the largest number of quads on one edge.
int CheckQuads(const Quads& q) {
  std::map<std::pair<int, int>, int> uses;
  for (int i = 0; i < q.count(); ++i) {
    const int32_t* c = &q.corners[4 * i];
    EXPECT_EQ(std::set<int>(c, c + 4).size(), 4u) << "quad " << i;
    for (int k = 0; k < 4; ++k) {
      EXPECT_GE(c[k], 0);
      EXPECT_LT(c[k], q.vertexCount);
      ++uses[std::minmax(c[k], c[(k + 1) % 4])];
    }
  }
  int most = 0;
  for (const auto& [e, n] : uses) most = std::max(most, n);
  return most;
}

class QuadMesherHandle {
 public:
  explicit QuadMesherHandle(OZI_TriMesh* source) : handle_(Api().CreateQuadMesher(source)) {}
  ~QuadMesherHandle() { Api().DestroyQuadMesher(handle_); }
  QuadMesherHandle(const QuadMesherHandle&) = delete;
  QuadMesherHandle& operator=(const QuadMesherHandle&) = delete;
  OZI_QuadMesher* get() const { return handle_; }

 private:
  OZI_QuadMesher* handle_;
};

TEST(QuadMesher, SquareOfTwoTrianglesGivesOneQuad) {
  // 3---2
  // | / |
  // 0---1
  Arrays square;
  square.coords = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  square.corners = {0, 1, 2, 0, 2, 3};
  Mesh source(square);
  QuadMesherHandle mesher(source.get());
  ASSERT_NE(mesher.get(), nullptr);
  OZI_QuadMesh* quads = Api().QuadMesherRun(mesher.get());
  ASSERT_NE(quads, nullptr);
  const Quads q = ReadQuads(quads);
  ASSERT_EQ(q.count(), 1);
  EXPECT_EQ(CheckQuads(q), 1);
  auto* asMesh = reinterpret_cast<OZI_TriMesh*>(quads);
  EXPECT_NEAR(Api().MeshGetArea(asMesh), 1.0, 1e-12);
  double box[6] = {};
  Api().MeshGetBounds(asMesh, box);
  EXPECT_NEAR(box[3] - box[0], 1.0, 1e-12);
  const int32_t* tags = Api().MeshGetFaceTags(asMesh);
  ASSERT_NE(tags, nullptr);
  // The quad mesh belongs to its mesher: the mesh destroy slot leaves it.
  Api().DestroyTriMesh(asMesh);
  EXPECT_EQ(Api().MeshGetTriangleCount(asMesh), 1);
}

TEST(QuadMesher, QuadQualityOfShapes) {
  struct Case {
    const char* name;
    std::vector<double> coords;
    double quality;
  };
  const Case cases[] = {
      {"square", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, 1.0},
      {"rectangle", {0, 0, 0, 3, 0, 0, 3, 1, 0, 0, 1, 0}, 1.0},
      // Corners of 45, 135, 90 and 90 degrees.
      {"right trapezoid", {0, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 0}, 0.5},
      // Two corners at one point: a zero-length side counts as 180 degrees.
      {"collapsed side", {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t tri[6] = {0, 1, 2, 0, 2, 3};
    TriMesh mesh;
    mesh.vertices = const_cast<double*>(c.coords.data());
    mesh.vertexCount = 4;
    mesh.faces.assign(tri, tri + 6);
    EXPECT_NEAR(QuadMesher::QuadQuality(mesh, {0, 1, 2, 3}), c.quality, 1e-4);
    mesh.vertices = nullptr;
  }
}

TEST(QuadMesher, RemeshedFandiskPairsEachFaceOnce) {
  const Arrays fandisk = FromSample("fandisk.obj");
  Mesh source(fandisk);
  double mean = 0.0;
  for (int t = 0; t < fandisk.triangles(); ++t)
    for (int k = 0; k < 3; ++k) {
      const auto p = fandisk.point(fandisk.corners[3 * t + k]), r = fandisk.point(fandisk.corners[3 * t + (k + 1) % 3]);
      mean += std::sqrt((p[0] - r[0]) * (p[0] - r[0]) + (p[1] - r[1]) * (p[1] - r[1]) + (p[2] - r[2]) * (p[2] - r[2]));
    }
  mean /= 3.0 * fandisk.triangles();
  Mesh remeshed(Api().RemeshTriMesh(source.get(), 0.5 * mean));
  ASSERT_NE(remeshed.get(), nullptr);
  const Arrays tri = remeshed.Read();
  QuadMesherHandle mesher(remeshed.get());
  ASSERT_NE(mesher.get(), nullptr);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "second run");
    OZI_QuadMesh* quads = Api().QuadMesherRun(mesher.get());
    ASSERT_NE(quads, nullptr);
    const Quads q = ReadQuads(quads);
    EXPECT_GE(q.count(), static_cast<int>(0.4 * tri.triangles()));
    EXPECT_LE(CheckQuads(q), 2);
    const double area = Api().MeshGetArea(reinterpret_cast<OZI_TriMesh*>(quads));
    EXPECT_GT(area, 0.5 * Area(tri));
    EXPECT_LT(area, 1.01 * Area(tri));
  }
  // The source of the mesher is left as it was.
  EXPECT_EQ(remeshed.Read().corners, tri.corners);
}

TEST(QuadMesher, FlatGridKeepsItsBorderAndPlane) {
  const Arrays grid = Grid(6);
  Mesh source(grid);
  QuadMesherHandle mesher(source.get());
  OZI_QuadMesh* quads = Api().QuadMesherRun(mesher.get());
  ASSERT_NE(quads, nullptr);
  const Quads q = ReadQuads(quads);
  EXPECT_GE(q.count(), 18);
  EXPECT_LE(CheckQuads(q), 2);
  auto* asMesh = reinterpret_cast<OZI_TriMesh*>(quads);
  const double* p = Api().MeshGetVertices(asMesh);
  ASSERT_NE(p, nullptr);
  // Smoothing stays in the plane and inside the square; border corners
  // (on the patch border) never move.
  for (int32_t v : q.corners) {
    EXPECT_NEAR(p[3 * v + 2], 0.0, 1e-12);
    EXPECT_GE(p[3 * v], -1e-12);
    EXPECT_LE(p[3 * v], 6.0 + 1e-12);
  }
  const std::set<std::pair<double, double>> corners = {{0, 0}, {6, 0}, {6, 6}, {0, 6}};
  std::set<std::pair<double, double>> found;
  for (int32_t v : q.corners)
    if (corners.count({p[3 * v], p[3 * v + 1]}) > 0) found.insert({p[3 * v], p[3 * v + 1]});
  EXPECT_EQ(found, corners);
  EXPECT_LE(Api().MeshGetArea(asMesh), 36.0 + 1e-9);
}

TEST(QuadMesher, SharpTetrahedronGivesNoQuads) {
  // Every face is a patch of its own: no tree has a second node.
  Mesh source(Tetrahedron());
  QuadMesherHandle mesher(source.get());
  OZI_QuadMesh* quads = Api().QuadMesherRun(mesher.get());
  ASSERT_NE(quads, nullptr);
  EXPECT_EQ(ReadQuads(quads).count(), 0);
  EXPECT_EQ(Api().MeshGetTriangles(reinterpret_cast<OZI_TriMesh*>(quads)), nullptr);
}

TEST(QuadMesher, RefusedHandles) {
  EXPECT_EQ(Api().CreateQuadMesher(nullptr), nullptr);
  EXPECT_EQ(Api().QuadMesherRun(nullptr), nullptr);
  Api().DestroyQuadMesher(nullptr);
  // An empty mesh gives an empty quad mesh.
  Mesh empty(Arrays{});
  ASSERT_NE(empty.get(), nullptr);
  QuadMesherHandle none(empty.get());
  ASSERT_NE(none.get(), nullptr);
  OZI_QuadMesh* nothing = Api().QuadMesherRun(none.get());
  ASSERT_NE(nothing, nullptr);
  EXPECT_EQ(ReadQuads(nothing).count(), 0);
  Mesh box(Box(0.0, 1.0));
  QuadMesherHandle mesher(box.get());
  ASSERT_NE(mesher.get(), nullptr);
  // Handles of the wrong kind are refused both ways.
  EXPECT_EQ(Api().CreateQuadMesher(reinterpret_cast<OZI_TriMesh*>(mesher.get())), nullptr);
  EXPECT_EQ(Api().QuadMesherRun(reinterpret_cast<OZI_QuadMesher*>(box.get())), nullptr);
  Api().DestroyQuadMesher(reinterpret_cast<OZI_QuadMesher*>(box.get()));
  EXPECT_EQ(Api().MeshGetTriangleCount(box.get()), 12);
  OZI_QuadMesh* quads = Api().QuadMesherRun(mesher.get());
  ASSERT_NE(quads, nullptr);
  // The twelve triangles of a box pair up into its six faces.
  const Quads q = ReadQuads(quads);
  EXPECT_EQ(q.count(), 6);
  EXPECT_EQ(CheckQuads(q), 2);
  EXPECT_NEAR(Api().MeshGetVolume(reinterpret_cast<OZI_TriMesh*>(quads)), 1.0, 1e-9);
}

}  // namespace
