// The boolean front end end to end: two overlapping unit cubes and other
// small solids snapped to a fine grid, classified by winding numbers.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

#include "Unit_CalculationThread.h"
#include "Unit_QGM_TopBoolean.h"
#include "Unit_TB_Exception.h"
#include "Unit_TB_SeedFinder.h"
#include "scene_test_support.h"

namespace {

using TKey = std::array<float, 3>;

// Sums the signed volumes of the tetrahedra that each valid face spans with the origin, a . (b x
// c) / 6. Outward shells count positive and inward ones negative, so the sign shows the
// orientation too: the face (1,0,0), (0,1,0), (0,0,1) alone gives 1/6. The sum is a volume
// independent of the origin just for a closed mesh, which is why the tests pair it with
// IsClosedByPositions.
double SignedVolume(TQGM_VirtualMesh& Mesh) {
  double v = 0;
  for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i) {
    TQGM_Face* f = Mesh.GetFace(i);
    if (!QGM_IsFaceValid(f)) continue;
    const TVector3f a = Corner(f, 0), b = Corner(f, 1), c = Corner(f, 2);
    v += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
          double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
          double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) / 6.0;
  }
  return v;
}

// Every directed edge (by corner positions) is matched by its reverse.
bool IsClosedByPositions(TQGM_VirtualMesh& Mesh) {
  // Keyed by exact float positions rather than vertex identity, so corners that should coincide
  // must be bitwise equal in value; a gap of one rounding step makes the mesh count as open.
  std::map<std::pair<TKey, TKey>, int> count;
  for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i) {
    TQGM_Face* f = Mesh.GetFace(i);
    if (!QGM_IsFaceValid(f)) continue;
    for (int k = 0; k < 3; ++k) {
      const TVector3f a = Corner(f, k), b = Corner(f, (k + 1) % 3);
      ++count[{TKey{a[0], a[1], a[2]}, TKey{b[0], b[1], b[2]}}];
    }
  }
  // Comparing counts instead of asking for exactly one use lets shells touch along an edge: two
  // cubes sharing an edge may use it twice in one direction and twice in the other. An empty mesh
  // has no edges and passes, which the cases with an empty answer rely on.
  for (const auto& [edge, n] : count) {
    auto back = count.find({edge.second, edge.first});
    if (back == count.end() || back->second != n) return false;
  }
  return true;
}

// Each entry is an offset and a scale applied to the shared cube points, and the cubes go into the
// mesh in list order. InvertLast affects the final cube alone.
std::unique_ptr<TQGM_BasicMesh> Cubes(const std::vector<std::pair<TVector3f, float>>& Placed, bool InvertLast) {
  auto mesh = std::make_unique<TQGM_BasicMesh>();
  for (std::size_t i = 0; i < Placed.size(); ++i) {
    std::vector<TVector3f> points;
    for (const TVector3f& p : CubePoints())
      points.push_back({Placed[i].first[0] + p[0] * Placed[i].second, Placed[i].first[1] + p[1] * Placed[i].second,
                        Placed[i].first[2] + p[2] * Placed[i].second});
    auto triangles = CubeTriangles();
    // Swapping two corners reverses the winding of the triangle, which turns the last shell inside
    // out without moving any point.
    if (InvertLast && i + 1 == Placed.size())
      for (auto& t : triangles) std::swap(t[1], t[2]);
    AddTriangles(*mesh, points, triangles);
  }
  return mesh;
}

// One row of the recipe table. Operation selects the path in RunRecipe: "sub" inverts the last
// cube, "intersect" extracts by level, and any other text takes the plain winding number path.
struct TBooleanCase {
  std::string Name;
  std::vector<std::pair<TVector3f, float>> Cubes;
  std::string Operation;
  double Volume;
  // Checked apart from Volume because leftover faces that cancel out would also sum to zero
  // volume.
  bool Empty;
};

// Runs the caller's recipe on the combined mesh; the difference inverts the
// second operand and weighs it by the shell count (2 here).
std::unique_ptr<TQGM_BasicMesh> RunRecipe(const TBooleanCase& C, bool MultiCore) {
  const bool sub = C.Operation == "sub";
  // The boolean gets a raw pointer to this mesh, so the mesh is declared first and is destroyed
  // after the boolean.
  auto mesh = Cubes(C.Cubes, sub);
  TQGM_TopBoolean boolean(0.0001f, mesh.get(), true, true);
  if (sub) boolean.SetSceneGroup(12, 2);
  // Both branches keep the same order: intersections first, then the triangulation, then the
  // extraction further down. The variants differ in threading alone, so the caller can compare
  // their results.
  if (MultiCore) {
    boolean.CalculateIntersectionsMultiCore(nullptr, nullptr);
    boolean.TriangulateMultiCore(nullptr, nullptr);
  } else {
    boolean.CalculateIntersections(nullptr, nullptr);
    boolean.Triangulate(nullptr, nullptr);
  }
  auto target = std::make_unique<TQGM_BasicMesh>();
  // Level 2 selects the space covered by both cubes: where two unit cubes overlap by half a side
  // the winding number is 2, elsewhere inside them it is 1. Two identical cubes have 2 throughout
  // and give the full volume 1.0.
  if (C.Operation == "intersect")
    boolean.ExtractByWindingLevel(target.get(), 2, nullptr, nullptr);
  else
    boolean.ExtractByWindingNumbers(target.get(), nullptr, nullptr);
  return target;
}

}  // namespace

TEST(TopBoolean, GridUnitForOutbox) {
  auto box = [](float d) {
    // Value initialisation zeroes both corners, so d is the extent along x and the other two
    // extents are zero.
    TOutbox b{};
    b.Upper[0] = d;
    return b;
  };
  EXPECT_FLOAT_EQ(TQGM_TopBoolean::GridUnitForOutbox(box(100)), 0.001f);
  EXPECT_FLOAT_EQ(TQGM_TopBoolean::GridUnitForOutbox(box(0.05f)), 0.000001f);
  EXPECT_FLOAT_EQ(TQGM_TopBoolean::GridUnitForOutbox(box(1e6f)), 1.0f);
  // A box without extent still gets a positive unit, the same as the one for extent 0.05, so a
  // degenerate mesh does not lead to a zero grid unit.
  EXPECT_FLOAT_EQ(TQGM_TopBoolean::GridUnitForOutbox(box(0)), 0.000001f);
}

TEST(TopBoolean, CubeRecipes) {
  const TVector3f o{0, 0, 0}, m{0.5f, 0.5f, 0.5f};
  // Cubes offset by 0.5 share 0.5^3 = 0.125, hence 1 + 1 - 0.125 = 1.875, 1 - 0.125 = 0.875 and
  // 0.125. The inner cube of side 0.5 also removes 0.125. In "edge add" the cubes touch just along
  // the line x = 1, y = 1, so nothing overlaps and the volumes add up to 2.
  const std::vector<TBooleanCase> cases = {
      {"add", {{o, 1}, {m, 1}}, "add", 1.875, false},
      {"sub", {{o, 1}, {m, 1}}, "sub", 0.875, false},
      {"intersect", {{o, 1}, {m, 1}}, "intersect", 0.125, false},
      {"same add", {{o, 1}, {o, 1}}, "add", 1.0, false},
      {"same sub", {{o, 1}, {o, 1}}, "sub", 0.0, true},
      {"same intersect", {{o, 1}, {o, 1}}, "intersect", 1.0, false},
      {"inner sub", {{o, 1}, {{0.25f, 0.25f, 0.25f}, 0.5f}}, "sub", 0.875, false},
      {"disjoint intersect", {{o, 1}, {{2, 2, 2}, 1}}, "intersect", 0.0, true},
      {"disjoint add", {{o, 1}, {{2, 2, 2}, 1}}, "add", 2.0, false},
      {"edge add", {{o, 1}, {{1, 1, 0}, 1}}, "add", 2.0, false},
  };
  for (const TBooleanCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto single = RunRecipe(c, false);
    EXPECT_NEAR(SignedVolume(*single), c.Volume, 1e-3);
    EXPECT_EQ(single->GetFaceCount() == 0, c.Empty);
    EXPECT_TRUE(IsClosedByPositions(*single));
    // The recipe rebuilds its mesh on each run, so the second result does not depend on the first.
    auto multi = RunRecipe(c, true);
    EXPECT_EQ(multi->GetFaceCount(), single->GetFaceCount());
    EXPECT_NEAR(SignedVolume(*multi), c.Volume, 1e-3);
  }
}

// Inside the reversed cube the winding number is -1, so no region counts as solid and the target
// stays empty. Wrap treats the same input differently and gives the volume back.
TEST(TopBoolean, InsideOutShellHasNoUnion) {
  auto mesh = Cubes({{{0, 0, 0}, 1}}, true);
  TQGM_TopBoolean boolean(0.0001f, mesh.get(), false, true);
  boolean.CalculateIntersections(nullptr, nullptr);
  boolean.Triangulate(nullptr, nullptr);
  TQGM_BasicMesh target;
  boolean.ExtractByWindingNumbers(&target, nullptr, nullptr);
  EXPECT_EQ(target.GetFaceCount(), 0);
}

TEST(TopBoolean, CancelDuringMultiCoreStep) {
  auto mesh = TwoCubes();
  TQGM_TopBoolean boolean(0.0001f, mesh.get(), false, true);
  // The callback asks to stop at its first call, and the exception has to arrive in the calling
  // thread.
  EXPECT_THROW(boolean.CalculateIntersectionsMultiCore(nullptr, [] { return true; }), ECalculationTerminated);
}

TEST(TopBoolean, EmptyMeshGivesEmptyTarget) {
  TQGM_BasicMesh mesh;
  TQGM_TopBoolean boolean(0.001f, &mesh, true, true);
  boolean.CalculateIntersections(nullptr, nullptr);
  boolean.Triangulate(nullptr, nullptr);
  TQGM_BasicMesh target;
  boolean.ExtractByWindingNumbers(&target, nullptr, nullptr);
  EXPECT_EQ(target.GetFaceCount(), 0);
}

// Nested cubes: the outer shell's seed looks out to infinity (kind 0 or 1);
// once it is done, an inner face's seed names an outer face beyond it.
TEST(SeedFinder, KindsOfOneAndOfNestedShells) {
  auto mesh = Cubes({{{0, 0, 0}, 1}, {{0.25f, 0.25f, 0.25f}, 0.5f}}, false);
  TQGM_TopBoolean boolean(0.0001f, mesh.get(), false, true);
  boolean.CalculateIntersections(nullptr, nullptr);
  boolean.Triangulate(nullptr, nullptr);
  TTB_Triangulation& t = *boolean.GetTriangulation();
  // At grid unit 0.0001 the outer cube spans 0..10000 and the inner one 2500..7500. A node on the
  // outer surface has at least one coordinate at 0 or 10000, so one node beyond 1000 or 9000
  // settles the question.
  auto isOuter = [](const TTB_TriangulationFace* f) {
    for (const auto* n : TB_GetFaceNodes(f))
      for (int k = 0; k < 3; ++k)
        if (n->Approx[k] < 1000 || n->Approx[k] > 9000) return true;
    return false;
  };
  TTB_SeedFinderNU finder(boolean.GetScene(), boolean.GetBucketTree(), boolean.GetUniverse(), &t);
  const TTB_TriangulationFace* outer = nullptr;
  const TTB_TriangulationFace* inner = nullptr;
  // Keeps the last face of either shell; which one it is does not matter to the checks below.
  for (std::int32_t i = 0; i < t.GetFaceCount(); ++i) (isOuter(t.GetFace(i)) ? outer : inner) = t.GetFace(i);
  ASSERT_TRUE(outer && inner);
  // The filter says which faces are still open. With all of them open, even a search that could
  // stop at the inner cube has to end on the outer shell, with nothing beyond it.
  const TTB_Seed first = finder.FindSeed(outer, [](const TTB_TriangulationFace*) { return true; });
  EXPECT_TRUE(isOuter(first.Face));
  EXPECT_EQ(first.Next, nullptr);
  EXPECT_TRUE(first.Kind == 0 || first.Kind == 1);
  EXPECT_EQ(first.Kind == 1, first.Negative);
  // Refusing outer faces plays the part of an outer shell already classified, so the seed must be
  // an inner face and Next the finished outer face behind it.
  const TTB_Seed second = finder.FindSeed(inner, [&](const TTB_TriangulationFace* f) { return !isOuter(f); });
  EXPECT_FALSE(isOuter(second.Face));
  ASSERT_NE(second.Next, nullptr);
  EXPECT_TRUE(isOuter(second.Next));
  EXPECT_GE(second.Kind, 2);
  EXPECT_LE(second.Kind, 5);
  // Outward shells: the outer face beyond an inner face faces the same way.
  EXPECT_TRUE(second.Kind == 4 || second.Kind == 3);
  // With no open face left there is no seed to return, and the finder throws instead of giving
  // back an empty one.
  EXPECT_THROW(finder.FindSeed(inner, [](const TTB_TriangulationFace*) { return false; }), ETBException);
}

// Wrap cases: (cubes, inverted last, expected volume, empty answer).
TEST(TopBoolean, WrapKeepsTheOuterEnvelope) {
  // The volumes are positive even for the inward shell, so Wrap must turn it outward. For the
  // hollow part the cavity is dropped: the answer is 1.0, not 1 - 0.125.
  const struct {
    const char* name;
    std::vector<std::pair<TVector3f, float>> cubes;
    bool invertLast;
    double volume;
  } cases[] = {
      {"inward shell", {{{0, 0, 0}, 1}}, true, 1.0},
      {"hollow part", {{{0, 0, 0}, 1}, {{0.25f, 0.25f, 0.25f}, 0.5f}}, true, 1.0},
      {"overlapping cubes", {{{0, 0, 0}, 1}, {{0.5f, 0.5f, 0.5f}, 1}}, false, 1.875},
      {"nested outward", {{{0, 0, 0}, 1}, {{0.25f, 0.25f, 0.25f}, 0.5f}}, false, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mesh = Cubes(c.cubes, c.invertLast);
    TQGM_TopBoolean boolean(0.0001f, mesh.get(), false, true);
    boolean.CalculateIntersections(nullptr, nullptr);
    boolean.Triangulate(nullptr, nullptr);
    TQGM_BasicMesh target;
    boolean.Wrap(&target, nullptr, nullptr);
    EXPECT_NEAR(SignedVolume(target), c.volume, 1e-3);
    EXPECT_TRUE(IsClosedByPositions(target));
  }
}

TEST(TopBoolean, WrapOfAnOpenSheetIsEmpty) {
  TQGM_BasicMesh mesh;
  // Two triangles form a flat unit square with open borders. It encloses no space, so there is no
  // envelope to keep.
  AddTriangles(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
  TQGM_TopBoolean boolean(0.0001f, &mesh, false, true);
  boolean.CalculateIntersections(nullptr, nullptr);
  boolean.Triangulate(nullptr, nullptr);
  TQGM_BasicMesh target;
  boolean.Wrap(&target, nullptr, nullptr);
  EXPECT_EQ(target.GetFaceCount(), 0);
}

namespace {

using TCorners = std::array<TInt32Vector, 3>;

// The corners of the first scene triangle lying in z = 0, in scene order.
const TTB_SceneTriangle* BottomTriangle(const TTB_Scene& Scene, TCorners& Corners) {
  for (std::int32_t t = 0; t < Scene.GetTriangleCount(); ++t) {
    const TTB_SceneTriangle* T = Scene.GetTriangle(t);
    // Overwritten for each triangle tried, so after a null return Corners holds the last candidate
    // and must not be used.
    for (int k = 0; k < 3; ++k) Corners[k] = *Scene.GetVertex(T->Vertices[k]);
    if (Corners[0][2] == 0 && Corners[1][2] == 0 && Corners[2][2] == 0) return T;
  }
  return nullptr;
}

}  // namespace

// The first ray of a box's bottom triangle c0 c1 c2 passes through
// c0 + (c1 - c0) / 11 + (c2 - c0) / 32003. A tetrahedron whose face stands
// on the line through c0 + (c1 - c0) / 11 along c2 - c0 cuts the triangle
// exactly there, so that ray lands on an edge of the re-triangulation: the
// finder counts it as a miss and takes the next prime pair.
TEST(SeedFinder, RayOnARetriangulationEdgeTakesTheNextPrimePair) {
  // Grid unit 1, not moved: scene coordinates are the mesh's.
  auto box = Cubes({{{0, 0, 0}, 110}}, false);
  TCorners c;
  {
    // Built just to read the corner order that the scene gives the bottom triangle, and destroyed
    // before the tetrahedron is added to the same mesh.
    TQGM_TopBoolean alone(1.0f, box.get(), false, false);
    ASSERT_NE(BottomTriangle(*alone.GetScene(), c), nullptr);
  }
  auto add = [](TInt32Vector a, const TInt32Vector& b, std::int32_t s) {
    for (int k = 0; k < 3; ++k) a[k] += s * b[k];
    return a;
  };
  TInt32Vector y, d;
  for (int k = 0; k < 3; ++k) {
    // Cube corners differ by 0 or 110 per axis, so both divisions are exact: 110 / 11 = 10 and 110
    // / 10 = 11. A rounded y would miss the ray. The ray meets the line at y + 10 / 32003 d, well
    // within the stretch from y - 1.5 d to y + 3 d.
    y[k] = c[0][k] + (c[1][k] - c[0][k]) / 11;
    d[k] = (c[2][k] - c[0][k]) / 10;
  }
  // The side vector is perpendicular to d in the plane and lifts the fourth corner to z = 5, so no
  // face of the tetrahedron lies in z = 0 and BottomTriangle cannot pick one.
  const TInt32Vector up{0, 0, 20}, side{-d[1], d[0], 5};
  // Face (p0, p1, p2) stands on the line; it meets z = 0 from y - 1.5 d to y + 3 d.
  std::vector<TInt32Vector> p = {add(add(y, d, -3), up, -1), add(add(y, d, 6), up, -1), add(y, up, 1),
                                 add(add(y, d, 2), side, 1)};
  auto volume6 = [&] {
    TInt32Vector u, v, w;
    for (int k = 0; k < 3; ++k) u[k] = p[1][k] - p[0][k], v[k] = p[2][k] - p[0][k], w[k] = p[3][k] - p[0][k];
    return std::int64_t{u[0]} * (std::int64_t{v[1]} * w[2] - std::int64_t{v[2]} * w[1]) -
           std::int64_t{u[1]} * (std::int64_t{v[0]} * w[2] - std::int64_t{v[2]} * w[0]) +
           std::int64_t{u[2]} * (std::int64_t{v[0]} * w[1] - std::int64_t{v[1]} * w[0]);
  };
  // The face list below winds outward just for a positive volume. Exchanging p0 and p1 flips the
  // sign yet leaves their face in the same plane, so the cut line stays put.
  if (volume6() < 0) std::swap(p[0], p[1]);
  std::vector<TVector3f> points;
  for (const TInt32Vector& q : p) points.push_back({float(q[0]), float(q[1]), float(q[2])});
  AddTriangles(*box, points, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}});

  TQGM_TopBoolean boolean(1.0f, box.get(), false, false);
  boolean.CalculateIntersections(nullptr, nullptr);
  boolean.Triangulate(nullptr, nullptr);
  TCorners again;
  const TTB_SceneTriangle* bottom = BottomTriangle(*boolean.GetScene(), again);
  ASSERT_NE(bottom, nullptr);
  // The line was computed from c; with another triangle or corner order the ray would not land on
  // the cut.
  ASSERT_EQ(again, c);  // the same triangle, corners in the same order
  TTB_Triangulation& t = *boolean.GetTriangulation();
  TTB_SeedFinderNU finder(boolean.GetScene(), boolean.GetBucketTree(), boolean.GetUniverse(), &t);
  std::vector<TTB_SeedFinderNU::THit> hits;
  std::int32_t axis = -1;
  EXPECT_FALSE(finder.CastRay(bottom, 32003, 11, axis, hits));
  finder.ReleaseHits(hits);
  // With 13 the ray passes at 110 / 13, about 8.5, instead of 10 along c1 - c0, clear of the cut.
  // The hits are released after either outcome before the vector is used again.
  EXPECT_TRUE(finder.CastRay(bottom, 32003, 13, axis, hits));
  finder.ReleaseHits(hits);
  const TTB_TriangulationFace* face = nullptr;
  for (std::int32_t i = 0; i < t.GetFaceCount() && face == nullptr; ++i)
    if (t.GetFace(i)->Data.SourceTriangle == bottom->Index) face = t.GetFace(i);
  ASSERT_NE(face, nullptr);
  const TTB_Seed seed = finder.FindSeed(face, [](const TTB_TriangulationFace*) { return true; });
  EXPECT_NE(seed.Face, nullptr);
  EXPECT_EQ(seed.Axis, 2);
  // The whole classification gets past that ray too.
  TQGM_BasicMesh target;
  boolean.ExtractByWindingNumbers(&target, nullptr, nullptr);
  EXPECT_TRUE(IsClosedByPositions(target));
  // The tetrahedron reaches down to z = -20, outside the box, so the union must be larger than the
  // box alone.
  EXPECT_GT(SignedVolume(target), 110.0 * 110.0 * 110.0);
}
