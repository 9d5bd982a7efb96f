// Meshes through the exports: made from caller arrays, queried, transformed,
// duplicated, given support data.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Unit_QGM_MeshInformation.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "api_test_support.h"
#include "api_test_meshes.h"
#include "lumetracore.h"
#include "lumetracore_impl_mesh.h"

namespace {

using apitest::Faces;
using apitest::Handle;
using apitest::Vertices;

// The handle is kept in the inherited h, so c.h can be passed wherever an export wants a context.
// Google Test does not allow ASSERT macros in a constructor, so a failed creation is recorded with
// EXPECT and the test runs on.
struct Context : Handle {
  Context() { EXPECT_EQ(lumetracore_createcontext(&h), 0); }
};

// The defaulted comparison covers the three counts together, so one EXPECT_EQ settles vertices,
// edges and faces.
struct Counts {
  uint32_t vertices, edges, faces;
  bool operator==(const Counts&) const = default;
};

// The fields start at 99, a count no case here expects, so an export that returned 0 without
// writing its answer would show up as a mismatch.
Counts CountsOf(void* mesh) {
  Counts c{99, 99, 99};
  EXPECT_EQ(lumetracore_mesh_getvertexcount(mesh, &c.vertices), 0);
  EXPECT_EQ(lumetracore_mesh_getedgecount(mesh, &c.edges), 0);
  EXPECT_EQ(lumetracore_mesh_getfacecount(mesh, &c.faces), 0);
  return c;
}

// The flag starts at 9 and has becomes true for exactly 1, so a flag the export left alone does
// not pass for a reported error. The zeroed buffer makes the returned text empty when nothing is
// written.
std::string LastTextAndFlag(void* handle, bool& has) {
  uint8_t flag = 9;
  uint32_t needed = 0;
  char buffer[256] = {};
  EXPECT_EQ(lumetracore_getlasterror(&flag, handle, sizeof buffer, &needed, buffer), 0);
  has = flag == 1;
  return buffer;
}

// The unit tetrahedron, corners ordered so that every face points outwards.
const std::vector<float> kTetrahedron = {
    0, 0, 0, 0, 1, 0, 1, 0, 0,  // z = 0
    0, 0, 0, 1, 0, 0, 0, 0, 1,  // y = 0
    0, 0, 0, 0, 0, 1, 0, 1, 0,  // x = 0
    1, 0, 0, 0, 1, 0, 0, 0, 1,  // slanted face
};

// Turns every triangle over by swapping its second and third corners: (0,0,0) (1,0,0) (0,1,0)
// becomes (0,0,0) (0,1,0) (1,0,0). The length must be a multiple of 9, since floats t + 3 to t + 8
// are touched for each t. The argument is a copy, so the shared constants keep their order.
std::vector<float> Reversed(std::vector<float> floats) {
  for (size_t t = 0; t < floats.size(); t += 9)
    for (size_t i = 0; i < 3; ++i) std::swap(floats[t + 3 + i], floats[t + 6 + i]);
  return floats;
}

// The unit square at z = 0, cut along the diagonal from (1,0,0) to (0,1,0). Its six corners lie on
// four positions, and the two triangles share one of five edges.
const std::vector<float> kTwoTriangles = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

// The first list is taken by value and grown, so constants such as kTetrahedron can be joined
// repeatedly without changing.
std::vector<float> Joined(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The slanted face of the tetrahedron, as stored there.
const std::vector<float> kSlanted(kTetrahedron.end() - 9, kTetrahedron.end());
// The slanted face moved by 5 along each axis, so that it shares no corner with the tetrahedron
// and adds its own three nodes and three edges.
const std::vector<float> kFarSlanted = {6, 5, 5, 5, 6, 5, 5, 5, 6};

// The size passed is the number of floats, nine per triangle, not the number of triangles. A
// failure is recorded but does not stop the caller, which can then receive a null mesh.
void* FromTriangles(void* context, const std::vector<float>& floats) {
  void* mesh = nullptr;
  EXPECT_EQ(lumetracore_context_createmeshfromtriangles(context, &mesh, floats.size(), floats.data()), 0);
  return mesh;
}

}  // namespace

// Every case runs through the same five queries, so the table ties the welded counts, the
// soundness flag and the signed measures of one input together.
TEST(LumetraCoreMesh, LooseTrianglesGiveTheirMeshAndMeasures) {
  Context c;
  struct Case {
    const char* name;
    std::vector<float> floats;
    Counts counts;
    uint8_t ok;
    float volume, area;
  };
  // The slanted face is equilateral with side sqrt(2), so its area is sqrt(3) / 4 * 2 = 0.866. The
  // other three faces have 0.5 each, which gives the 1.5 + side of the whole tetrahedron.
  const float side = std::sqrt(3.0f) / 2.0f;
  // In the last case four faces meet on each slanted edge. The expected 15 edges are the three at
  // the origin, shared by two faces each, plus one for each of the 12 face sides on the slanted
  // edges. The pair set apart adds plain sums instead: 4 + 3 nodes, 6 + 3 edges, 4 + 2 faces. A
  // face and its reverse cancel in the volume but both count in the area.
  const Case cases[] = {
      {"outward tetrahedron", kTetrahedron, {4, 6, 4}, 1, 1.0f / 6.0f, 1.5f + side},
      {"inward tetrahedron", Reversed(kTetrahedron), {4, 6, 4}, 0, -1.0f / 6.0f, 1.5f + side},
      {"two triangles on an edge", kTwoTriangles, {4, 5, 2}, 0, 0.0f, 1.0f},
      {"nothing", {}, {0, 0, 0}, 1, 0.0f, 0.0f},
      // Repeated faces (either orientation): no sound solid, even when every
      // edge has two faces in opposite directions.
      {"a triangle and its reverse", Joined(kSlanted, Reversed(kSlanted)), {3, 3, 2}, 0, 0.0f, 2.0f * side},
      {"a triangle twice", Joined(kSlanted, kSlanted), {3, 3, 2}, 0, 0.0f, 2.0f * side},
      {"tetrahedron and a triangle with its reverse apart", Joined(kTetrahedron, Joined(kFarSlanted, Reversed(kFarSlanted))),
       {7, 9, 6}, 0, 1.0f / 6.0f, 1.5f + 3.0f * side},
      {"tetrahedron with its slanted face doubled back to back",
       Joined(kTetrahedron, Joined(kSlanted, Reversed(kSlanted))), {4, 15, 6}, 0, 1.0f / 6.0f, 1.5f + 3.0f * side},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Handle mesh;
    mesh.h = FromTriangles(c.h, k.floats);
    // Stops here on a null mesh, because the queries below would only repeat the failure of the
    // creation.
    ASSERT_NE(mesh.h, nullptr);
    EXPECT_EQ(CountsOf(mesh.h), k.counts);
    // 9 is neither answer of isok, and 99 is far from every expected measure, so an output left
    // unwritten cannot match.
    uint8_t ok = 9;
    float volume = 99, area = 99;
    EXPECT_EQ(lumetracore_mesh_isok(mesh.h, &ok), 0);
    EXPECT_EQ(lumetracore_mesh_volume(mesh.h, &volume), 0);
    EXPECT_EQ(lumetracore_mesh_area(mesh.h, &area), 0);
    EXPECT_EQ(ok, k.ok);
    EXPECT_NEAR(volume, k.volume, 1e-6);
    EXPECT_NEAR(area, k.area, 1e-6);
  }
}

// Five vertices are handed in but the triangles use the first four. Whether the fifth lies apart
// or on top of the first, the mesh must end with four nodes.
TEST(LumetraCoreMesh, IndexedArraysAreWeldedByPosition) {
  Context c;
  const uint32_t triangles[6] = {0, 1, 2, 1, 3, 2};
  struct Case {
    const char* name;
    float fifth[3];
  };
  const Case cases[] = {{"fifth vertex unused", {5, 5, 5}}, {"fifth vertex on the first", {0, 0, 0}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The fifth vertex comes from the case; the rest is the unit square again, this time indexed.
    // The sizes passed below count array elements: 15 floats for 5 vertices and 6 indices for 2
    // triangles.
    const float vertices[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, k.fifth[0], k.fifth[1], k.fifth[2]};
    Handle mesh;
    ASSERT_EQ(lumetracore_context_createmesh(c.h, &mesh.h, 5, 2, 15, vertices, 6, triangles), 0);
    EXPECT_EQ(CountsOf(mesh.h), (Counts{4, 5, 2}));
    // Every face corner names a node at the position the caller gave it.
    const std::vector<float> v = Vertices(mesh.h);
    const std::vector<uint32_t> f = Faces(mesh.h);
    ASSERT_EQ(f.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
      // The bound is fatal because the next line uses the index to read v, which holds four nodes.
      ASSERT_LT(f[i], 4u);
      // Positions are compared rather than indices, so the test does not depend on how the welded
      // nodes are numbered.
      for (size_t a = 0; a < 3; ++a) EXPECT_EQ(v[3 * f[i] + a], vertices[3 * triangles[i] + a]);
    }
  }
}

// The createmesh cases share the answer 3. The null out pointer is checked after each, since a
// refused call must not hand back a half-built mesh.
TEST(LumetraCoreMesh, FaultyArraysAreRefusedAndNothingIsBuilt) {
  Context c;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float vertices[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 2};
  const float withNaN[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, nan, 0};
  const uint32_t triangles[6] = {0, 1, 2, 1, 3, 2};
  // With five vertices the highest valid index is 4, so 5 is the first one past the end.
  const uint32_t outOfRange[6] = {0, 1, 2, 1, 5, 2};
  struct Case {
    const char* name;
    uint32_t vertexCount, triangleCount;
    uint64_t vertexSize;
    const float* v;
    uint64_t triangleSize;
    const uint32_t* t;
  };
  // Five vertices need 15 floats and two triangles need 6 indices, so sizes 14 and 5 are each
  // short by one. With the huge counts the needed size is 3 * 4294967295 = 12884901885, more than
  // 32 bits hold; it must be refused from the sizes, before the arrays are read that far.
  const Case cases[] = {
      {"index 5 of 5 vertices", 5, 2, 15, vertices, 6, outOfRange},
      {"vertex buffer of 14", 5, 2, 14, vertices, 6, triangles},
      {"triangle buffer of 5", 5, 2, 15, vertices, 5, triangles},
      {"NaN coordinate", 4, 2, 12, withNaN, 6, triangles},
      {"huge counts, small buffers", 0xFFFFFFFFu, 0xFFFFFFFFu, 15, vertices, 6, triangles},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    void* out = nullptr;
    EXPECT_EQ(lumetracore_context_createmesh(c.h, &out, k.vertexCount, k.triangleCount, k.vertexSize, k.v,
                                             k.triangleSize, k.t),
              3);
    EXPECT_EQ(out, nullptr);
  }
  void* out = nullptr;
  std::vector<float> infinite = kTetrahedron;
  // Element 4 is the y of the second corner; one infinite coordinate is enough to refuse the whole
  // array.
  infinite[4] = inf;
  EXPECT_EQ(lumetracore_context_createmeshfromtriangles(c.h, &out, infinite.size(), infinite.data()), 3);
  // Ten floats are not a whole number of triangles, which has its own code, 11, apart from the 3
  // for bad values.
  EXPECT_EQ(lumetracore_context_createmeshfromtriangles(c.h, &out, 10, kTetrahedron.data()), 11);
  EXPECT_EQ(out, nullptr);
  bool has = false;
  // These refusals leave the error flag set on the context but with an empty text, so a caller has
  // to go by the return code.
  EXPECT_EQ(LastTextAndFlag(c.h, has), "");
  EXPECT_TRUE(has);
}

// Sizes are counted in array elements, not in nodes or faces. The fill values -7 and 77 show
// whether a refused call wrote part of its answer.
TEST(LumetraCoreMesh, ArraysAskForTheirSizeAndRefuseSmallBuffers) {
  Context c;
  Handle mesh;
  mesh.h = FromTriangles(c.h, kTwoTriangles);
  uint64_t needed = 0;
  // A null buffer with size 0 asks for the size: 4 nodes of 3 coordinates make 12.
  EXPECT_EQ(lumetracore_mesh_getvertices(mesh.h, 0, &needed, nullptr), 0);
  EXPECT_EQ(needed, 12u);
  std::vector<float> v(12, -7.0f);
  needed = 0;
  // One element too few gives 5, and the next check proves that the buffer was not partly filled.
  EXPECT_EQ(lumetracore_mesh_getvertices(mesh.h, 11, &needed, v.data()), 5);
  EXPECT_EQ(v, std::vector<float>(12, -7.0f));
  EXPECT_EQ(lumetracore_mesh_getvertices(mesh.h, 12, nullptr, v.data()), 0);
  // The nodes come in the order in which their positions first appear among the triangle corners,
  // which is also why the faces below read 0 1 2 and 1 3 2.
  EXPECT_EQ(v, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}));
  // A null buffer is a size query only together with size 0. With a size of 12 it is a bad
  // argument, whether or not there is a place for the needed size.
  EXPECT_EQ(lumetracore_mesh_getvertices(mesh.h, 12, nullptr, nullptr), 3);
  EXPECT_EQ(lumetracore_mesh_getvertices(mesh.h, 12, &needed, nullptr), 3);
  std::vector<uint32_t> f(6, 77);
  EXPECT_EQ(lumetracore_mesh_getfaces(mesh.h, 5, &needed, f.data()), 5);
  EXPECT_EQ(f, std::vector<uint32_t>(6, 77));
  EXPECT_EQ(lumetracore_mesh_getfaces(mesh.h, 6, &needed, f.data()), 0);
  EXPECT_EQ(needed, 6u);
  EXPECT_EQ(f, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
  float lo[3], hi[3];
  EXPECT_EQ(lumetracore_mesh_outbox(mesh.h, nullptr, hi), 3);
  EXPECT_EQ(lumetracore_mesh_outbox(mesh.h, lo, nullptr), 3);
  // Out arguments are checked before the handle.
  EXPECT_EQ(lumetracore_mesh_getvertexcount(c.h, nullptr), 3);
  // Here f[0] is merely a valid place for the count. With the output in order, the context handle
  // is found to be the wrong kind and gives 4, where the null output on the same handle gave 3.
  EXPECT_EQ(lumetracore_mesh_getvertexcount(c.h, &f[0]), 4);
}

TEST(LumetraCoreMesh, TransformsMoveTheNodes) {
  Context c;
  // The arrays are static because the lambdas below must capture nothing to convert to plain
  // function pointers; a captureless lambda can still use static variables.
  static const float zAxis[3] = {0, 0, 1};
  static const float factors[3] = {2, 3, 4};
  static const float offset[3] = {-1, 5, 0.5f};
  static const float* matrix = nullptr;
  // The matrix is stored row by row with the translation at the end of the first three rows,
  // elements 3, 7 and 11, so it moves by (1, 2, 3).
  float identityMoved[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
  // Same upper rows, but 5 6 7 8 in the fourth. The expected nodes do not change, so that row must
  // have no influence and no perspective division may take place.
  float fourthRowChanged[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 5, 6, 7, 8};
  struct Case {
    const char* name;
    int32_t (*apply)(void* mesh);
    std::vector<float> vertices;  // of the unit triangle (0,0,0) (1,0,0) (0,1,0) afterwards
  };
  // The expected quarter turn takes (1,0,0) to (0,-1,0) and (0,1,0) to (1,0,0). That is clockwise
  // when seen from +z, the opposite of the right-hand rule.
  const Case cases[] = {
      {"quarter turn about +z", [](void* m) { return lumetracore_mesh_rotate(m, zAxis, 3.14159265358979f / 2); },
       {0, 0, 0, 0, -1, 0, 1, 0, 0}},
      {"matrix translation", [](void* m) { return lumetracore_mesh_apply4times4matrix(m, matrix); },
       {1, 2, 3, 2, 2, 3, 1, 3, 3}},
      {"scale", [](void* m) { return lumetracore_mesh_scale(m, factors); }, {0, 0, 0, 2, 0, 0, 0, 3, 0}},
      {"move", [](void* m) { return lumetracore_mesh_move(m, offset); }, {-1, 5, 0.5f, 0, 5, 0.5f, -1, 6, 0.5f}},
  };
  const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Only the matrix case reads this pointer; the other three simply run twice. A fresh mesh is
  // made for each case, so the transforms do not add up.
  for (float* m : {identityMoved, fourthRowChanged}) {
    matrix = m;
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      Handle mesh;
      mesh.h = FromTriangles(c.h, triangle);
      ASSERT_EQ(k.apply(mesh.h), 0);
      const std::vector<float> v = Vertices(mesh.h);
      ASSERT_EQ(v.size(), 9u);
      for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(v[i], k.vertices[i], 1e-6) << i;
    }
  }
}

// A mirroring scale or matrix would turn a closed mesh inside out (isok 0,
// volume negated): the faces are reversed with it.
TEST(LumetraCoreMesh, MirroringTransformsKeepAClosedMeshFacingOut) {
  Context c;
  // The factors multiply to -1, -1 and -2. Three mirrored axes together are still a mirror, which
  // is why scaling by -1 on all of them needs the faces turned as well.
  static const float mirrorX[3] = {-1, 1, 1}, mirrorAll[3] = {-1, -1, -1}, stretchMirror[3] = {-2, 1, 1};
  static const float plain[3] = {2, 1, 1}, zAxis[3] = {0, 0, 1};
  // x and y swapped (a mirror in the plane x = y), moved by (0, 0, 5).
  static const float swapXY[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 5, 0, 0, 0, 1};
  // The expected volume is 1/6 times the size of the determinant, without its sign: -2 gives 2/6.
  // The last two rows do not mirror, and check that the faces are not turned needlessly.
  const struct {
    const char* name;
    int32_t (*apply)(void* mesh);
    float volume;
  } cases[] = {
      {"scale -1 1 1", [](void* m) { return lumetracore_mesh_scale(m, mirrorX); }, 1.0f / 6},
      {"scale -1 -1 -1", [](void* m) { return lumetracore_mesh_scale(m, mirrorAll); }, 1.0f / 6},
      {"scale -2 1 1", [](void* m) { return lumetracore_mesh_scale(m, stretchMirror); }, 2.0f / 6},
      {"matrix swapping x and y", [](void* m) { return lumetracore_mesh_apply4times4matrix(m, swapXY); }, 1.0f / 6},
      {"scale 2 1 1", [](void* m) { return lumetracore_mesh_scale(m, plain); }, 2.0f / 6},
      {"rotation", [](void* m) { return lumetracore_mesh_rotate(m, zAxis, 1.0f); }, 1.0f / 6},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Handle mesh;
    mesh.h = FromTriangles(c.h, kTetrahedron);
    ASSERT_EQ(k.apply(mesh.h), 0);
    uint8_t ok = 0;
    EXPECT_EQ(lumetracore_mesh_isok(mesh.h, &ok), 0);
    EXPECT_EQ(ok, 1);
    float volume = 0;
    EXPECT_EQ(lumetracore_mesh_volume(mesh.h, &volume), 0);
    EXPECT_NEAR(volume, k.volume, 1e-6f);
    // Twice mirrored is the mesh as it was, faces included.
    ASSERT_EQ(k.apply(mesh.h), 0);
    EXPECT_EQ(lumetracore_mesh_isok(mesh.h, &ok), 0);
    EXPECT_EQ(ok, 1);
  }
}

// The corners span (2,3,4) to (5,7,9), so with the lower corner at the origin the upper one is the
// box size, (3,4,5).
TEST(LumetraCoreMesh, MovesToOriginAndRefusesAZeroAxis) {
  Context c;
  Handle mesh;
  mesh.h = FromTriangles(c.h, {2, 3, 4, 5, 3, 4, 2, 7, 9});
  ASSERT_EQ(lumetracore_mesh_movestoorigin(mesh.h), 0);
  float lo[3] = {9, 9, 9}, hi[3] = {9, 9, 9};
  ASSERT_EQ(lumetracore_mesh_outbox(mesh.h, lo, hi), 0);
  EXPECT_EQ(std::vector<float>(lo, lo + 3), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(std::vector<float>(hi, hi + 3), (std::vector<float>{3, 4, 5}));

  const float zero[3] = {0, 0, 0};
  // A zero axis has no direction. The call fails while running, with code 6 and a text on the
  // mesh, whereas the null pointers below are argument errors with code 3.
  EXPECT_EQ(lumetracore_mesh_rotate(mesh.h, zero, 1.0f), 6);
  bool has = false;
  EXPECT_EQ(LastTextAndFlag(mesh.h, has), "tried to normalize Zero vector");
  EXPECT_EQ(lumetracore_mesh_rotate(mesh.h, nullptr, 1.0f), 3);
  EXPECT_EQ(lumetracore_mesh_scale(mesh.h, nullptr), 3);
  EXPECT_EQ(lumetracore_mesh_move(mesh.h, nullptr), 3);
  EXPECT_EQ(lumetracore_mesh_apply4times4matrix(mesh.h, nullptr), 3);

  // An empty mesh has no box to move, yet the move succeeds. Its outbox is written as zeros; hi
  // still held 3, 4, 5 from above, so an output left alone would be noticed.
  Handle empty;
  ASSERT_EQ(lumetracore_context_createemptymesh(c.h, &empty.h), 0);
  EXPECT_EQ(lumetracore_mesh_movestoorigin(empty.h), 0);
  ASSERT_EQ(lumetracore_mesh_outbox(empty.h, lo, hi), 0);
  EXPECT_EQ(std::vector<float>(hi, hi + 3), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(CountsOf(empty.h), (Counts{0, 0, 0}));
}

TEST(LumetraCoreMesh, DuplicateIsIndependent) {
  Context c;
  Handle source, copy;
  source.h = FromTriangles(c.h, kTetrahedron);
  EXPECT_EQ(lumetracore_mesh_duplicate(source.h, nullptr), 3);
  ASSERT_EQ(lumetracore_mesh_duplicate(source.h, &copy.h), 0);
  ASSERT_NE(copy.h, source.h);
  // Taken before the copy is moved, so the later comparison shows whether the two meshes share
  // their nodes.
  const std::vector<float> before = Vertices(source.h);
  const float offset[3] = {10, 0, 0};
  ASSERT_EQ(lumetracore_mesh_move(copy.h, offset), 0);
  EXPECT_EQ(Vertices(source.h), before);
  EXPECT_EQ(CountsOf(copy.h), CountsOf(source.h));
  EXPECT_EQ(Faces(copy.h), Faces(source.h));
  const std::vector<float> moved = Vertices(copy.h);
  // Every third float is an x, and the offset is (10, 0, 0), so x grows by 10 while y and z stay.
  for (size_t i = 0; i < moved.size(); ++i) EXPECT_FLOAT_EQ(moved[i], before[i] + (i % 3 == 0 ? 10.0f : 0.0f));
}

TEST(LumetraCoreMesh, SupportInfoKeepsTheLastText) {
  Context c;
  Handle mesh;
  mesh.h = FromTriangles(c.h, kTetrahedron);
  EXPECT_EQ(lumetracore_mesh_addsupportinfo(mesh.h, nullptr), 3);
  ASSERT_EQ(lumetracore_mesh_addsupportinfo(mesh.h, "<first support text/>"), 0);
  ASSERT_EQ(lumetracore_mesh_addsupportinfo(mesh.h, "<second/>"), 0);
  // The text is read from the object behind the handle. The cast gives null for an instance that
  // is not a mesh, hence the fatal check before it is used.
  auto* instance = dynamic_cast<TLumetraCoreMesh*>(FindLiveInstance(mesh.h));
  ASSERT_NE(instance, nullptr);
  auto* support = instance->Mesh().GetInformationHandler()->GetInformationOf<TQGM_MeshInformation_SupportInformation>();
  ASSERT_NE(support, nullptr);
  TStream* stream = support->GetSupportStream();
  ASSERT_NE(stream, nullptr);
  // The string takes the stream's full size, so a second text appended to the first, or a shorter
  // one leaving the tail of a longer one behind, would fail the comparison.
  std::string text(static_cast<size_t>(stream->Size()), '\0');
  // Rewound first, because reading starts at the stream's current position, which need not be the
  // beginning.
  stream->SetPosition(0);
  stream->ReadBuffer(text.data(), stream->Size());
  EXPECT_EQ(text, "<second/>");
  TStream* auxiliary = support->GetAuxiliaryStream();
  EXPECT_TRUE(auxiliary == nullptr || auxiliary->Size() == 0);
}
