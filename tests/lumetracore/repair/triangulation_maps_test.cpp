// Bookkeeping maps of the re-triangulation: per-triangle crossing records,
// label flood fill over a planar triangulation, and the export edge map.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Unit_TB_IntersectionMap.h"
#include "Unit_TB_PlanarTriangulationLookup.h"
#include "Unit_TB_TriangulationExportMap.h"
#include "tb_test_support.h"

namespace {

// Flattens the label chain into a set, so comparisons ignore chain order and would not notice a
// label stored twice.
std::set<std::int32_t> Labels(const TTB_LookupTriangle* T) {
  std::set<std::int32_t> out;
  for (auto* c = T->Labels; c != nullptr; c = c->Next) out.insert(c->Label);
  return out;
}

}  // namespace

TEST(IntersectionMap, CollectsRecordsNewestFirstAndIgnoresOutsideIndices) {
  TTB_Scene scene(0, 0, 12, 0);
  for (std::int32_t i = 0; i < 12; ++i) scene.GetTriangle(i)->Index = i;
  TTB_IntersectionContainer container;
  // Records 0..9; triangle 0 takes part in records 3, 7 and 9.
  for (std::int32_t r = 0; r < 10; ++r) {
    // Record r pairs triangle 0 or 1 with triangle r + 2, so each of the triangles 2..11 is in
    // exactly one record: record 3 is (0, 5), record 9 is (0, 11).
    const bool withZero = r == 3 || r == 7 || r == 9;
    container.Add(withZero ? 0 : 1, r + 2, 0, 0);
  }
  TTB_IntersectionMap map(&container, &scene);

  std::vector<const TTB_IntersectionEntry*> list;
  map.CollectIntersections(0, &list);
  ASSERT_EQ(list.size(), 3u);
  // Addresses are compared, not contents: the list has to point at the container's own entries, so
  // the container must outlive it.
  EXPECT_EQ(list[0], &container.GetEntry(9));
  EXPECT_EQ(list[1], &container.GetEntry(7));
  EXPECT_EQ(list[2], &container.GetEntry(3));
  EXPECT_TRUE(map.HasIntersections(0));
  EXPECT_TRUE(map.HasIntersections(11));  // record 9's second triangle

  // Appends, keeping what the list held.
  map.CollectIntersections(5, &list);
  // Triangle 5 is the second one of record 3, so that entry is now listed twice: a later call does
  // not drop what an earlier one already collected.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3], &container.GetEntry(3));

  // The nearest indices on either side of the valid range 0..11.
  for (std::int32_t index : {-1, 12}) {
    SCOPED_TRACE(index);
    const std::size_t before = list.size();
    map.CollectIntersections(index, &list);
    EXPECT_EQ(list.size(), before);
    EXPECT_FALSE(map.HasIntersections(index));
  }
}

TEST(IntersectionMap, EmptyContainerHasNoIntersections) {
  TTB_Scene scene(0, 0, 3, 0);
  TTB_IntersectionContainer container;
  TTB_IntersectionMap map(&container, &scene);
  std::vector<const TTB_IntersectionEntry*> list;
  // 0..2 are valid triangles without records, while -1 and 3 lie just outside the scene; both
  // kinds give the same empty answer.
  for (std::int32_t t = -1; t <= 3; ++t) {
    EXPECT_FALSE(map.HasIntersections(t));
    map.CollectIntersections(t, &list);
  }
  EXPECT_TRUE(list.empty());
}

// Strip of three triangles and one apart:
//   T0 -e1- T1 -e3- T2        T3 (own edges, labels {4})
TEST(PlanarTriangulationLookup, FloodFillTogglesEdgeLabelsAndSkipsUnreachable) {
  TTB_PlanarTriangulationLookup lookup;
  std::vector<TTB_LookupEdge*> e;
  for (std::int32_t i = 0; i < 10; ++i) e.push_back(lookup.AddEdge(i));
  TTB_LookupTriangle* t0 = lookup.AddTriangle(e[0], e[1], e[2]);
  TTB_LookupTriangle* t1 = lookup.AddTriangle(e[1], e[3], e[4]);
  TTB_LookupTriangle* t2 = lookup.AddTriangle(e[5], e[3], e[6]);
  TTB_LookupTriangle* t3 = lookup.AddTriangle(e[7], e[8], e[9]);
  // A label on an edge flips its membership when the fill crosses that edge. From the empty set of
  // t0, crossing e[1] gives {5}; crossing e[3] then removes 5 and adds 8, leaving {8} on t2.
  lookup.AddEdgeLabel(e[1], 5);
  lookup.AddEdgeLabel(e[3], 5);
  lookup.AddEdgeLabel(e[3], 8);
  lookup.AddTriangleLabel(t3, 4);

  // t3 shares no edge with the strip, so the fill neither visits it nor changes the label 4 set
  // beforehand.
  lookup.Propagate(t0);
  EXPECT_EQ(Labels(t0), std::set<std::int32_t>{});
  EXPECT_EQ(Labels(t1), std::set<std::int32_t>{5});
  EXPECT_EQ(Labels(t2), std::set<std::int32_t>{8});
  EXPECT_EQ(Labels(t3), std::set<std::int32_t>{4});
  EXPECT_EQ(t3->Visited, 0);
  EXPECT_NE(t2->Visited, 0);

  EXPECT_FALSE(TTB_PlanarTriangulationLookup::HasLabels(t0));
  // -1 stands for an empty chain, so HasLabels is the clear way to tell whether there are labels.
  EXPECT_EQ(TTB_PlanarTriangulationLookup::MaxLabel(t0), -1);
  EXPECT_EQ(TTB_PlanarTriangulationLookup::MaxLabel(t2), 8);
  lookup.AddTriangleLabel(t0, -3);
  lookup.AddTriangleLabel(t0, -2);
  // With labels {-3, -2}, a maximum search that started at -1 would wrongly return -1.
  EXPECT_EQ(TTB_PlanarTriangulationLookup::MaxLabel(t0), -2);  // negative tags are real labels

  EXPECT_EQ(lookup.TriangleCount(), 4);
  EXPECT_EQ(lookup.GetTriangle(2), t2);
  EXPECT_EQ(lookup.GetTriangle(4), nullptr);
  EXPECT_EQ(lookup.GetEdge(3), e[3]);
  EXPECT_EQ(lookup.GetEdge(-1), nullptr);
}

TEST(PlanarTriangulationLookup, ThirdTriangleOnEdgeIsRefusedWithoutTrace) {
  TTB_PlanarTriangulationLookup lookup;
  std::vector<TTB_LookupEdge*> e;
  for (std::int32_t i = 0; i < 7; ++i) e.push_back(lookup.AddEdge(i));
  lookup.AddTriangle(e[0], e[1], e[2]);
  lookup.AddTriangle(e[0], e[3], e[4]);
  // The full edge e[0] comes last on purpose: e[5] and e[6] still have room, so linking edges one
  // by one before checking them all would leave e[5] pointing at a refused triangle.
  ExpectTBError(21, [&] { lookup.AddTriangle(e[5], e[6], e[0]); });
  EXPECT_EQ(lookup.TriangleCount(), 2);
  EXPECT_EQ(e[5]->First, nullptr);
}

TEST(TriangulationExportMap, EdgesFacesAndFaceEdgeLookup) {
  TTB_TriangulationExportMap map;
  EXPECT_EQ(map.AddEdge(3, 4), 0);
  EXPECT_EQ(map.AddEdge(4, 5), 1);
  map.SetFaceEdge(10, 2, 0);
  map.SetFaceEdge(10, 3, 1);
  map.SetFaceEdge(10, 2, 1);  // replaces
  map.AddFace(2, 10, 11, 12, 7);

  EXPECT_EQ(map.EdgeCount(), 2);
  EXPECT_EQ(map.GetEdge(1)->NodeA, 4);
  EXPECT_EQ(map.GetEdge(2), nullptr);
  ASSERT_EQ(map.FaceCount(), 1);
  EXPECT_EQ(map.GetFace(0)->Edge1, 11);
  EXPECT_EQ(map.GetFace(0)->Tag, 7);
  EXPECT_EQ(map.FindFaceEdge(10, 2), 1);
  EXPECT_EQ(map.FindFaceEdge(10, 3), 1);
  // The first pair has a known edge with an unknown face. In the second, AddFace did name edge 11
  // for face 2, but only SetFaceEdge registers a pair, so the lookup still throws.
  for (auto [edge, face] : {std::pair{10, 4}, std::pair{11, 2}}) {
    try {
      map.FindFaceEdge(edge, face);
      ADD_FAILURE() << "missing pair found";
    } catch (const EGeneralException& E) {
      EXPECT_EQ(std::string(E.what()), "double edge not found!");
    }
  }
}
