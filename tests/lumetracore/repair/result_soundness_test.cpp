// The final soundness check of a finished mesh on tiny closed meshes: the
// faults it must find (faces touching at a point, distinct nodes at one
// position, a face of no area, an open or empty surface) and the sound
// cases it must pass, with the crossing count of the older check beside.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Unit_CrossingFaces.h"
#include "Unit_ResultSoundness.h"
#include "repair_mesh_support.h"

namespace {

// The unit-corner tetrahedron, outward faces, its nodes from Base.
std::vector<TTriangle> TetraFaces(std::int32_t base) {
  return {{base, base + 2, base + 1}, {base, base + 1, base + 3}, {base, base + 3, base + 2}, {base + 1, base + 2, base + 3}};
}

std::vector<TVector3f> Moved(const std::vector<TVector3f>& points, const TVector3f& by) {
  std::vector<TVector3f> moved;
  for (const TVector3f& p : points) moved.push_back({p[0] + by[0], p[1] + by[1], p[2] + by[2]});
  return moved;
}

// Two tetrahedra, the second moved by By (its nodes after the first's).
std::unique_ptr<TQGM_Mesh_Advanced> TwoTetras(const TVector3f& by) {
  std::vector<TVector3f> points = TetraPoints();
  const std::vector<TVector3f> second = Moved(TetraPoints(), by);
  points.insert(points.end(), second.begin(), second.end());
  std::vector<TTriangle> faces = TetraFaces(0);
  const std::vector<TTriangle> more = TetraFaces(4);
  faces.insert(faces.end(), more.begin(), more.end());
  return MakeAdvanced(points, faces);
}

struct SoundnessCase {
  const char* name;
  std::unique_ptr<TQGM_Mesh_Advanced> mesh;
  TSplitNodes split;
  std::int64_t crossings, flat, shared;
  std::string surface;
  std::int64_t olderCount;  // CountCrossingFaces (nodes at one position as one, faces of no area left out)
};

}  // namespace

TEST(ResultSoundness, FindsTouchingFlatAndSharedPositionFaults) {
  // Tetrahedron 0-1-2-3 whose edge 0-1 runs through node 4 (its middle) on
  // the side of face 0-1-3 (split at 4): face 0-1-4 has no area, and node 4
  // touches face 0-2-1 on its edge.
  //   3
  //   | .
  //   0--4--1   (face 0-1-4 lies on the edge)
  std::vector<TVector3f> flatPoints = TetraPoints();
  flatPoints.push_back({0.5f, 0.0f, 0.0f});
  const std::vector<TTriangle> flatFaces = {{0, 2, 1}, {0, 4, 3}, {4, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 1, 4}};
  std::vector<TTriangle> open = TetraFaces(0);
  open.pop_back();

  SoundnessCase cases[] = {
      {"tetrahedron", MakeAdvanced(TetraPoints(), TetraFaces(0)), TSplitNodes::Fault, 0, 0, 0, "", 0},
      {"apart", TwoTetras({2.0f, 0.0f, 0.0f}), TSplitNodes::Fault, 0, 0, 0, "", 0},
      // The second's corner 0 on the first's slanted face: three pairs touch.
      {"corner on a face", TwoTetras({0.25f, 0.25f, 0.5f}), TSplitNodes::Fault, 3, 0, 0, "", 3},
      // The second's corner 0 at the first's corner 1, a node of its own.
      {"corners at one position", TwoTetras({1.0f, 0.0f, 0.0f}), TSplitNodes::Fault, 9, 0, 1, "", 0},
      {"corners at one position, split nodes allowed", TwoTetras({1.0f, 0.0f, 0.0f}), TSplitNodes::Allowed, 0, 0, 0,
       "", 0},
      {"a face of no area", MakeAdvanced(flatPoints, flatFaces), TSplitNodes::Fault, 2, 1, 0, "", 2},
      {"open", MakeAdvanced(TetraPoints(), open), TSplitNodes::Fault, 0, 0, 0, "open (an edge has one face)", 0},
      {"empty", MakeAdvanced({}, {}), TSplitNodes::Fault, 0, 0, 0, "empty", 0},
  };
  for (SoundnessCase& k : cases) {
    SCOPED_TRACE(k.name);
    const TResultSoundness check = CheckResultSoundness(*k.mesh, k.split);
    EXPECT_EQ(check.Surface, k.surface);
    EXPECT_EQ(check.CrossingPairs, k.crossings);
    EXPECT_EQ(check.FlatFaces, k.flat);
    EXPECT_EQ(check.SharedPositions, k.shared);
    const bool sound = k.surface.empty() && k.crossings == 0 && k.flat == 0 && k.shared == 0;
    EXPECT_EQ(check.Sound(), sound);
    EXPECT_EQ(check.Text().empty(), sound) << check.Text();
    if (k.surface.empty()) {
      EXPECT_EQ(CountCrossingFaces(*k.mesh), k.olderCount);
    }
  }
}

TEST(ResultSoundness, TextSaysWhatAndWhere) {
  auto mesh = TwoTetras({0.25f, 0.25f, 0.5f});
  const TResultSoundness check = CheckResultSoundness(*mesh);
  EXPECT_EQ(check.Text(), "3 crossing or touching face pairs (near 1 0 0)");
}

namespace {

// Tetrahedra of corner Lo and side Side, each outward or turned inward,
// their nodes one after another.
struct NestedTetra {
  float lo, side;
  bool inward;
};
std::unique_ptr<TQGM_Mesh_Advanced> NestedTetras(const std::vector<NestedTetra>& tetras) {
  std::vector<TVector3f> points;
  std::vector<TTriangle> faces;
  for (const NestedTetra& t : tetras) {
    const auto base = static_cast<std::int32_t>(points.size());
    for (const TVector3f& p : TetraPoints())
      points.push_back({t.lo + t.side * p[0], t.lo + t.side * p[1], t.lo + t.side * p[2]});
    for (TTriangle f : TetraFaces(base)) {
      if (t.inward) std::swap(f[1], f[2]);
      faces.push_back(f);
    }
  }
  return MakeAdvanced(points, faces);
}

}  // namespace

// Every shell faces outward unless it lies inside another (a cavity): the
// shells around it wind 0 for an outward shell and 1 for an inward one.
TEST(ResultSoundness, ShellsFaceTheWayTheirNestingAsks) {
  struct Case {
    const char* name;
    std::vector<NestedTetra> tetras;
    std::int64_t misdirected;
  } cases[] = {
      {"outward", {{0, 1, false}}, 0},
      {"inward", {{0, 1, true}}, 1},
      {"two apart, one inward", {{0, 1, false}, {3, 1, true}}, 1},
      {"a cavity", {{0, 4, false}, {0.5f, 1, true}}, 0},
      {"a cavity facing outward", {{0, 4, false}, {0.5f, 1, false}}, 1},
      {"inward around outward", {{0, 4, true}, {0.5f, 1, false}}, 2},
      {"an island in a cavity", {{0, 8, false}, {0.5f, 4, true}, {0.75f, 1, false}}, 0},
      {"an inward shell in a cavity", {{0, 8, false}, {0.5f, 4, true}, {0.75f, 1, true}}, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mesh = NestedTetras(c.tetras);
    const TResultSoundness check = CheckResultSoundness(*mesh);
    EXPECT_EQ(check.MisdirectedShells, c.misdirected);
    EXPECT_EQ(check.Sound(), c.misdirected == 0) << check.Text();
    EXPECT_EQ(check.CrossingPairs, 0);
  }
  auto inward = NestedTetras({{0, 1, true}});
  EXPECT_EQ(CheckResultSoundness(*inward).Text(),
            "1 shells facing the wrong way (inward where no other shell encloses them, or outward inside another) "
            "(near 0 0 0)");
  std::array<float, 3> where{};
  EXPECT_EQ(CountOuterInwardShells(*inward, &where), 1);
  auto cavity = NestedTetras({{0, 4, false}, {0.5f, 1, true}});
  EXPECT_EQ(CountOuterInwardShells(*cavity), 0);
}

namespace {

// Mesh's faces and node positions as a crossing search would hand them on.
TCrossingFreeFaces JudgedFrom(TQGM_VirtualMesh& mesh) {
  TCrossingFreeFaces judged;
  for (std::int32_t i = 0; i < mesh.GetNodeCount(); ++i) {
    TQGM_Node* n = mesh.GetNode(i);
    n->tag = i;
    judged.Points.push_back({n->x, n->y, n->z});
  }
  for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i) {
    const TQGM_FaceNodes n = QGM_GetFaceNodes(mesh.GetFace(i));
    judged.Faces.push_back({n[0]->tag, n[1]->tag, n[2]->tag});
  }
  return judged;
}

}  // namespace

// An earlier search's answer stands only for the faces it judged at the
// positions it judged, or at those scaled exactly by a power of two: the
// answer handed over here is wrong (the tetrahedra touch), so a check that
// takes it reports no crossing, and one that searches reports all three.
TEST(ResultSoundness, CrossingAnswerHandedOverStandsOnlyForTheJudgedFaces) {
  auto mesh = TwoTetras({0.25f, 0.25f, 0.5f});
  const TCrossingFreeFaces same = JudgedFrom(*mesh);
  auto scaled = [&](float by) {
    TCrossingFreeFaces j = same;
    for (auto& p : j.Points)
      for (float& x : p) x *= by;
    return j;
  };
  TCrossingFreeFaces nudged = same, reordered = same, fewer = same;
  nudged.Points[5][1] = std::nextafter(nudged.Points[5][1], 1.0f);
  std::swap(reordered.Faces[0], reordered.Faces[1]);
  fewer.Faces.pop_back();
  const struct {
    const char* name;
    TCrossingFreeFaces judged;
    std::int64_t crossings;
  } cases[] = {
      {"the same", same, 0},
      {"judged at half the size", scaled(0.5f), 0},
      {"judged at 1024 times the size", scaled(1024.0f), 0},
      {"judged at a third of the size", scaled(1.0f / 3.0f), 3},
      {"judged at a negated place", scaled(-1.0f), 3},
      {"a node a unit in the last place off", nudged, 3},
      {"faces in another order", reordered, 3},
      {"a face fewer", fewer, 3},
      {"nothing judged", TCrossingFreeFaces{}, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const TResultSoundness check = CheckResultSoundness(*mesh, TSplitNodes::Fault, TSurfaceFacing::Outward, &k.judged);
    EXPECT_EQ(check.CrossingPairs, k.crossings);
  }
}
