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
  std::map<std::pair<TKey, TKey>, int> count;
  for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i) {
    TQGM_Face* f = Mesh.GetFace(i);
    if (!QGM_IsFaceValid(f)) continue;
    for (int k = 0; k < 3; ++k) {
      const TVector3f a = Corner(f, k), b = Corner(f, (k + 1) % 3);
      ++count[{TKey{a[0], a[1], a[2]}, TKey{b[0], b[1], b[2]}}];
    }
  }
  for (const auto& [edge, n] : count) {
    auto back = count.find({edge.second, edge.first});
    if (back == count.end() || back->second != n) return false;
  }
  return true;
}

std::unique_ptr<TQGM_BasicMesh> Cubes(const std::vector<std::pair<TVector3f, float>>& Placed, bool InvertLast) {
  auto mesh = std::make_unique<TQGM_BasicMesh>();
  for (std::size_t i = 0; i < Placed.size(); ++i) {
    std::vector<TVector3f> points;
    for (const TVector3f& p : CubePoints())
      points.push_back({Placed[i].first[0] + p[0] * Placed[i].second, Placed[i].first[1] + p[1] * Placed[i].second,
                        Placed[i].first[2] + p[2] * Placed[i].second});
    auto triangles = CubeTriangles();
    if (InvertLast && i + 1 == Placed.size())
      for (auto& t : triangles) std::swap(t[1], t[2]);
    AddTriangles(*mesh, points, triangles);
  }
  return mesh;
}

struct TBooleanCase {
  std::string Name;
  std::vector<std::pair<TVector3f, float>> Cubes;
  std::string Operation;
  double Volume;
  bool Empty;
};

// Runs the caller's recipe on the combined mesh; the difference inverts the
// second operand and weighs it by the shell count (2 here).
std::unique_ptr<TQGM_BasicMesh> RunRecipe(const TBooleanCase& C, bool MultiCore) {
  const bool sub = C.Operation == "sub";
  auto mesh = Cubes(C.Cubes, sub);
  TQGM_TopBoolean boolean(0.0001f, mesh.get(), true, true);
  if (sub) boolean.SetSceneGroup(12, 2);
  if (MultiCore) {
    boolean.CalculateIntersectionsMultiCore(nullptr, nullptr);
    boolean.TriangulateMultiCore(nullptr, nullptr);
  } else {
    boolean.CalculateIntersections(nullptr, nullptr);
    boolean.Triangulate(nullptr, nullptr);
  }
  auto target = std::make_unique<TQGM_BasicMesh>();
  if (C.Operation == "intersect")
    boolean.ExtractByWindingLevel(target.get(), 2, nullptr, nullptr);
  else
    boolean.ExtractByWindingNumbers(target.get(), nullptr, nullptr);
  return target;
}

}  // namespace

TEST(TopBoolean, GridUnitForOutbox) {
  auto box = [](float d) {
    TOutbox b{};
    b.Upper[0] = d;
    return b;
  };
  EXPECT_FLOAT_EQ(TQGM_TopBoolean::GridUnitForOutbox(box(100)), 0.001f);
  EXPECT_FLOAT_EQ(TQGM_TopBoolean::GridUnitForOutbox(box(0.05f)), 0.000001f);
  EXPECT_FLOAT_EQ(TQGM_TopBoolean::GridUnitForOutbox(box(1e6f)), 1.0f);
  EXPECT_FLOAT_EQ(TQGM_TopBoolean::GridUnitForOutbox(box(0)), 0.000001f);
}

TEST(TopBoolean, CubeRecipes) {
  const TVector3f o{0, 0, 0}, m{0.5f, 0.5f, 0.5f};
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
    auto multi = RunRecipe(c, true);
    EXPECT_EQ(multi->GetFaceCount(), single->GetFaceCount());
    EXPECT_NEAR(SignedVolume(*multi), c.Volume, 1e-3);
  }
}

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
  auto isOuter = [](const TTB_TriangulationFace* f) {
    for (const auto* n : TB_GetFaceNodes(f))
      for (int k = 0; k < 3; ++k)
        if (n->Approx[k] < 1000 || n->Approx[k] > 9000) return true;
    return false;
  };
  TTB_SeedFinderNU finder(boolean.GetScene(), boolean.GetBucketTree(), boolean.GetUniverse(), &t);
  const TTB_TriangulationFace* outer = nullptr;
  const TTB_TriangulationFace* inner = nullptr;
  for (std::int32_t i = 0; i < t.GetFaceCount(); ++i) (isOuter(t.GetFace(i)) ? outer : inner) = t.GetFace(i);
  ASSERT_TRUE(outer && inner);
  const TTB_Seed first = finder.FindSeed(outer, [](const TTB_TriangulationFace*) { return true; });
  EXPECT_TRUE(isOuter(first.Face));
  EXPECT_EQ(first.Next, nullptr);
  EXPECT_TRUE(first.Kind == 0 || first.Kind == 1);
  EXPECT_EQ(first.Kind == 1, first.Negative);
  const TTB_Seed second = finder.FindSeed(inner, [&](const TTB_TriangulationFace* f) { return !isOuter(f); });
  EXPECT_FALSE(isOuter(second.Face));
  ASSERT_NE(second.Next, nullptr);
  EXPECT_TRUE(isOuter(second.Next));
  EXPECT_GE(second.Kind, 2);
  EXPECT_LE(second.Kind, 5);
  // Outward shells: the outer face beyond an inner face faces the same way.
  EXPECT_TRUE(second.Kind == 4 || second.Kind == 3);
  EXPECT_THROW(finder.FindSeed(inner, [](const TTB_TriangulationFace*) { return false; }), ETBException);
}

// Wrap cases: (cubes, inverted last, expected volume, empty answer).
TEST(TopBoolean, WrapKeepsTheOuterEnvelope) {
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
  AddTriangles(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
  TQGM_TopBoolean boolean(0.0001f, &mesh, false, true);
  boolean.CalculateIntersections(nullptr, nullptr);
  boolean.Triangulate(nullptr, nullptr);
  TQGM_BasicMesh target;
  boolean.Wrap(&target, nullptr, nullptr);
  EXPECT_EQ(target.GetFaceCount(), 0);
}
