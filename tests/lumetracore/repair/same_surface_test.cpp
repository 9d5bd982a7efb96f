// TB_SameSurfaceUpToRounding on a tetrahedron 1e6 from the origin (single
// values 1/16 apart there) and variants of it: a copy is the same surface
// only when each corner coordinate is the same value or the next one beside
// it and the faces match with their turning order; an unclear match (two
// corners a step apart) is no match.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_TB_SameSurface.h"

namespace {

struct TSameSurfaceShape {
  std::vector<TVector3f> points;
  std::vector<TTriangle> faces;
};

// A tetrahedron of edge 100 with its corner at Corner, faces outward.
TSameSurfaceShape SameSurfaceTetrahedron(float corner) {
  return {{{corner, corner, corner},
           {corner + 100, corner, corner},
           {corner, corner + 100, corner},
           {corner, corner, corner + 100}},
          {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}};
}

std::unique_ptr<TQGM_BasicMesh> SameSurfaceMesh(const TSameSurfaceShape& shape) {
  auto mesh = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*mesh, shape.points, shape.faces);
  return mesh;
}

float SameSurfaceStep(float v, int steps) {
  for (; steps > 0; --steps) v = std::nextafter(v, std::numeric_limits<float>::infinity());
  for (; steps < 0; ++steps) v = std::nextafter(v, -std::numeric_limits<float>::infinity());
  return v;
}

}  // namespace

TEST(TBSameSurface, CopiesWithinAStepMatchOthersDoNot) {
  const float far = 1e6f;
  struct Case {
    const char* name;
    TSameSurfaceShape a;
    std::function<void(TSameSurfaceShape&)> change;  // A into B
    bool same;
  };
  const Case cases[] = {
      {"identical", SameSurfaceTetrahedron(far), [](TSameSurfaceShape&) {}, true},
      {"coordinates a step up and down", SameSurfaceTetrahedron(far),
       [](TSameSurfaceShape& s) {
         s.points[0][0] = SameSurfaceStep(s.points[0][0], 1);
         s.points[1][2] = SameSurfaceStep(s.points[1][2], -1);
         s.points[3][1] = SameSurfaceStep(s.points[3][1], 1);
       },
       true},
      {"nodes, faces and corners in another order", SameSurfaceTetrahedron(far),
       [](TSameSurfaceShape& s) {
         std::swap(s.points[0], s.points[3]);
         s.faces = {{2, 0, 1}, {1, 3, 2}, {0, 3, 1}, {2, 3, 0}};
       },
       true},
      {"an extra node no face uses", SameSurfaceTetrahedron(far),
       [](TSameSurfaceShape& s) {
         s.points.push_back({0, 0, 0});
       },
       true},
      {"a zero coordinate as -0 and the value below it", SameSurfaceTetrahedron(0.0f),
       [](TSameSurfaceShape& s) {
         s.points[0][0] = -0.0f;
         s.points[0][1] = -std::numeric_limits<float>::denorm_min();
       },
       true},
      {"a coordinate two steps off", SameSurfaceTetrahedron(far),
       [](TSameSurfaceShape& s) { s.points[2][1] = SameSurfaceStep(s.points[2][1], 2); }, false},
      {"inside out", SameSurfaceTetrahedron(far),
       [](TSameSurfaceShape& s) {
         for (TTriangle& f : s.faces) std::swap(f[1], f[2]);
       },
       false},
      {"a face missing", SameSurfaceTetrahedron(far), [](TSameSurfaceShape& s) { s.faces.pop_back(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSameSurfaceShape b = c.a;
    c.change(b);
    auto meshA = SameSurfaceMesh(c.a), meshB = SameSurfaceMesh(b);
    EXPECT_EQ(TB_SameSurfaceUpToRounding(*meshA, *meshB), c.same);
    EXPECT_EQ(TB_SameSurfaceUpToRounding(*meshB, *meshA), c.same);
  }
}

// Two tetrahedra whose corners lie a step apart: the nodes of a copy have
// two candidates each, so no one-to-one map is claimed.
TEST(TBSameSurface, CornersAStepApartAreNoClearMatch) {
  TSameSurfaceShape a = SameSurfaceTetrahedron(1e6f);
  const TSameSurfaceShape second = SameSurfaceTetrahedron(SameSurfaceStep(1e6f, 1));
  for (const TVector3f& p : second.points) a.points.push_back(p);
  for (const TTriangle& f : second.faces) a.faces.push_back({f[0] + 4, f[1] + 4, f[2] + 4});
  auto meshA = SameSurfaceMesh(a), meshB = SameSurfaceMesh(a);
  EXPECT_FALSE(TB_SameSurfaceUpToRounding(*meshA, *meshB));
}
