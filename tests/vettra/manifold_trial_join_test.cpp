// A trial join of the edge repair that is refused must leave every table
// exactly as it was. Refusals are rare in practice (no random soup of the
// analyser tests meets one), so this test makes and undoes a trial at every
// corner of prepared analyser states through a probe of the private steps.
#include <gtest/gtest.h>

#include "manifold_analyzer_work.h"
#include "manifold_test_support.h"
#include "test_support.h"

using namespace manifoldtest;

struct ManifoldAnalyzerTestProbe {
  struct Outcome {
    int trials = 0;
    int splitEdges = 0;
  };

  // Runs the repair's steps up to the edge sets and the spare vertex, then
  // tries and undoes a join at every corner.
  static Outcome TrialsAtEveryCorner(ManifoldAnalyzer& an) {
    ManifoldAnalyzer::Work work;
    an.CheckInput();
    an.vertexOrigins.SetCount(an.numVertices);
    for (int i = 0; i < an.numVertices; ++i) an.vertexOrigins[i] = i;
    an.BuildHalfEdges(work);
    ValidationResultList results;
    an.FindDuplicates(work, results);
    if (work.duplicateCount != 0) an.DetachDuplicates(work);
    an.BuildEdgeTable(work);
    an.BuildEdgeSets(work);
    const int spare = an.vertexOrigins.Count();
    an.vertexOrigins.Append(-1);
    for (int v = 0; v <= spare; ++v) work.edgeSets.get(v, 0);

    const Tab<int> corners = an.vertexIndices, cornerEdges = an.cornerEdges, edges = an.edges,
                   origins = an.vertexOrigins;
    const auto sets = work.edgeSets.sets();
    Outcome outcome;
    const bool failedBefore = ::testing::Test::HasFailure();
    for (int g = 0; g + 1 < an.faceOffsets.Count(); ++g)
      for (int k = 0; k < an.faceOffsets[g + 1] - an.faceOffsets[g]; ++k) {
        const int u = an.vertexIndices[an.faceOffsets[g] + k];
        const ManifoldAnalyzer::Trial trial = an.TryJoin(work, g, k, spare);
        EXPECT_EQ(an.vertexIndices[an.faceOffsets[g] + k], spare);
        EXPECT_EQ(an.vertexOrigins[spare], an.vertexOrigins[u]);
        EXPECT_EQ(work.edgeSets.get(spare, 0).size(), 1);
        EXPECT_EQ(work.edgeSets.get(spare, 1).size(), 1);
        outcome.splitEdges += (an.edges.Count() - edges.Count()) / 4;
        an.UndoJoin(work, trial, spare);
        ++outcome.trials;
        EXPECT_TRUE(an.vertexIndices == corners);
        EXPECT_TRUE(an.cornerEdges == cornerEdges);
        EXPECT_TRUE(an.edges == edges);
        EXPECT_TRUE(an.vertexOrigins == origins);
        EXPECT_TRUE(work.edgeSets.sets() == sets);
        if (::testing::Test::HasFailure() && !failedBefore) return outcome;
      }
    return outcome;
  }
};

TEST(VettraManifoldAnalyzer, RefusedTrialJoinLeavesEveryTableAsItWas) {
  struct Case {
    const char* name;
    PolygonList list;
    int splitEdges;  // interior edges split by the trials (two per interior corner)
  };
  const Case cases[] = {
      // Closed quads: every trial splits both edges at the corner.
      {"quad cube", MakeList(testsupport::read_obj(testsupport::data_path("cube-quad.obj")).faces, 8), 48},
      // Detached copies with boundary edges and one interior edge (0-4).
      {"detached pair", MakeList({{0, 1, 2}, {0, 1, 3}, {0, 4, 5}, {4, 0, 6}}, 7), -1},
      {"three on one edge", MakeList({{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, 5), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManifoldAnalyzer an(c.list.corners, c.list.offsets, c.list.numVertices);
    const auto outcome = ManifoldAnalyzerTestProbe::TrialsAtEveryCorner(an);
    EXPECT_EQ(outcome.trials, c.list.corners.Count());
    if (c.splitEdges >= 0) {
      EXPECT_EQ(outcome.splitEdges, c.splitEdges);
    } else {
      EXPECT_GT(outcome.splitEdges, 0);
    }
  }
}
