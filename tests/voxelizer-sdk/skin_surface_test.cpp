// Skin surfaces through the function table: the outer skin of a nested
// cube, the level setting, keep boxes with and without inversion, the bunny
// and a second build.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "mesh_table.h"
#include "skin_surfaces.h"

namespace {

using meshtable::Api;
using meshtable::Arrays;

SkinSurfaces* Internals(OZI_Surface* h) { return static_cast<SkinSurfaces*>(reinterpret_cast<ApiObject*>(h)); }

// A triangle as the sorted set of its corner positions.
using Corners = std::set<std::array<double, 3>>;
Corners TriangleCorners(const Arrays& a, int t) {
  Corners c;
  for (int k = 0; k < 3; ++k) c.insert(a.point(a.corners[3 * t + k]));
  return c;
}

// The surface's output; the mesh slots never destroy a surface's own mesh.
Arrays Output(OZI_Surface* h) { return meshtable::Mesh(Api().SurfaceGetMesh(h)).Read(); }

// Every output triangle is one of the input's; returns how many.
int CountInputTriangles(const Arrays& input, const Arrays& out) {
  std::set<Corners> given;
  for (int t = 0; t < input.triangles(); ++t) given.insert(TriangleCorners(input, t));
  int found = 0;
  for (int t = 0; t < out.triangles(); ++t) found += given.count(TriangleCorners(out, t)) ? 1 : 0;
  return found;
}

// A 10 mm cube holding a smaller cube whose faces point inwards.
Arrays NestedCubes() {
  Arrays inner = meshtable::Box(3, 7);
  for (int t = 0; t < inner.triangles(); ++t) std::swap(inner.corners[3 * t], inner.corners[3 * t + 1]);
  return meshtable::Append(meshtable::Box(0, 10), inner);
}

TEST(SkinSurface, LevelSetting) {
  const Arrays cube = meshtable::Box(0, 10);
  OZI_Surface* h = Api().CreateSkinSurface(cube.triangles(), cube.corners.data(), cube.vertices(), cube.coords.data());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Internals(h)->level, 5);
  EXPECT_EQ(Internals(h)->invert, 0);
  struct Case {
    int32_t given, level, invert;
  } cases[] = {{10, 10, 0}, {11, 1, 1}, {15, 5, 1}, {3, 3, 0}, {-2, -2, 0}};
  for (const auto& c : cases) {
    Api().SkinSetLevel(h, c.given);
    EXPECT_EQ(Internals(h)->level, c.level) << c.given;
    EXPECT_EQ(Internals(h)->invert, c.invert) << c.given;
  }
  const OZI_SkinBox bad = {{0, std::nan(""), 0}, {1, 1, 1}}, good = {{0, 0, 0}, {1, 1, 1}};
  Api().SkinAddRecord(h, &bad);
  Api().SkinAddRecord(h, nullptr);
  Api().SkinAddRecord(h, &good);
  EXPECT_EQ(Internals(h)->keepBoxes.size(), 1u);
  Api().SkinSetLevel(nullptr, 3);
  Api().SkinAddRecord(nullptr, &good);
  Api().DestroySurface(h);
  EXPECT_EQ(Api().CreateSkinSurface(0, nullptr, 0, nullptr), nullptr);
}

// The inner cube lies in deep voxels, not in surface voxels: the skin and the
// keep boxes reach only the outer cube's triangles, inversion only the inner.
TEST(SkinSurface, OuterSkinOfNestedCubes) {
  const Arrays nested = NestedCubes();
  const Arrays given = nested;
  struct Case {
    const char* name;
    int32_t level;
    bool box;
    double lo, hi;  // the cube whose twelve triangles stay
  } cases[] = {{"level 5", 5, false, 0, 10},
               {"level 1, patch vote", 1, false, 0, 10},
               {"level 2, across edges", 2, false, 0, 10},
               {"level 3, around vertices", 3, false, 0, 10},
               {"level 4, components", 4, false, 0, 10},
               {"level 5, keep box", 5, true, 0, 10},
               {"inverted", 15, false, 3, 7},
               {"inverted, keep box", 15, true, 3, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OZI_Surface* h = Api().CreateSkinSurface(nested.triangles(), nested.corners.data(), nested.vertices(),
                                             nested.coords.data());
    ASSERT_NE(h, nullptr);
    Api().SkinSetLevel(h, c.level);
    if (c.box) {
      const OZI_SkinBox all = {{-1, -1, -1}, {11, 11, 11}};
      Api().SkinAddRecord(h, &all);
    }
    ASSERT_TRUE(Api().SurfaceBuild(h, 6, 64));
    const Arrays out = Output(h);
    EXPECT_EQ(out.triangles(), 12);
    EXPECT_EQ(CountInputTriangles(nested, out), out.triangles());
    for (int32_t corner : out.corners)
      for (double x : out.point(corner)) EXPECT_TRUE(x == c.lo || x == c.hi) << x;
    EXPECT_TRUE(meshtable::ClosedAndOriented(out));
    EXPECT_EQ(nested.corners, given.corners);
    Api().DestroySurface(h);
  }
}

TEST(SkinSurface, BunnyKeepsItsOwnTriangles) {
  const Arrays bunny = meshtable::FromSample("bunny.obj");
  ASSERT_GT(bunny.triangles(), 1000);
  OZI_Surface* h = Api().CreateSkinSurface(bunny.triangles(), bunny.corners.data(), bunny.vertices(),
                                           bunny.coords.data());
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(Api().SurfaceBuild(h, 6, 128));
  const Arrays first = Output(h);
  EXPECT_GE(first.triangles(), 0.9 * bunny.triangles());
  EXPECT_EQ(CountInputTriangles(bunny, first), first.triangles());
  // A second build starts again from the caller's input.
  ASSERT_TRUE(Api().SurfaceBuild(h, 3, 128));
  const Arrays second = Output(h);
  EXPECT_EQ(second.corners, first.corners);
  EXPECT_EQ(second.coords, first.coords);
  Api().DestroySurface(h);
}

}  // namespace
