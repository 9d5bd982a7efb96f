// Helpers of the topology analysis tests: polygon lists from face lists and
// the invariants that every analyser run must leave in its tables.
#pragma once

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "manifold_analyzer.h"

namespace manifoldtest {

using Faces = std::vector<std::vector<int>>;

struct PolygonList {
  Tab<int> corners;
  Tab<int> offsets;
  int numVertices = 0;
};

inline PolygonList MakeList(const Faces& faces, int numVertices) {
  PolygonList list;
  list.numVertices = numVertices;
  list.offsets.Append(0);
  for (const auto& f : faces) {
    for (int v : f) list.corners.Append(v);
    list.offsets.Append(list.corners.Count());
  }
  return list;
}

struct AnalysisRun {
  ValidationResultList results;
  std::int64_t vertexCount = -1;
  std::int64_t edgeCount = -1;
};

inline AnalysisRun RunAnalyzer(ManifoldAnalyzer& an, bool repair) {
  AnalysisRun run;
  run.results = repair ? an.Repair(run.vertexCount, run.edgeCount) : an.Validate(run.vertexCount, run.edgeCount);
  return run;
}

inline int CountOf(const ValidationResultList& results, MeshValidationResults::ErrorType type) {
  int n = 0;
  for (const auto& r : results) n += r.errorType == type ? 1 : 0;
  return n;
}

// The run's findings agree with its counts, and every finding carries the
// fields of its kind.
inline void ExpectFindingsMatchCounts(const AnalysisRun& run) {
  EXPECT_EQ(CountOf(run.results, MeshValidationResults::MeshEdgeNonManifold), run.edgeCount);
  EXPECT_EQ(CountOf(run.results, MeshValidationResults::VertexNonManifold), run.vertexCount);
  EXPECT_EQ(static_cast<std::int64_t>(run.results.Count()), run.edgeCount + run.vertexCount);
  for (const auto& r : run.results) {
    EXPECT_EQ(r.faceIndex[0], -1);
    EXPECT_EQ(r.faceIndex[1], -1);
    EXPECT_EQ(r.mapChannel, -1000);
    if (r.errorType == MeshValidationResults::MeshEdgeNonManifold) {
      EXPECT_EQ(r.vertexIndex, -1);
    }
  }
}

// Invariants of the tables after a run that built them. `input` is the
// polygon list the analyser was given. With singleFans every vertex must
// have at most one fan (a repaired list), and consecutive faces of a ring
// must meet at an edge.
inline void ExpectTablesConsistent(const ManifoldAnalyzer& an, const PolygonList& input, bool singleFans) {
  ASSERT_TRUE(an.faceOffsets == input.offsets) << "every face keeps its corner count";
  const int corners = input.corners.Count();
  const int faces = input.offsets.Count() - 1;
  const int vertices = an.vertexOrigins.Count();
  ASSERT_EQ(an.vertexIndices.Count(), corners);
  ASSERT_EQ(an.cornerEdges.Count(), corners);
  ASSERT_EQ(static_cast<int>(an.vertexFaces.size()), vertices);
  ASSERT_EQ(static_cast<int>(an.vertexCorners.size()), vertices);
  for (int v = 0; v < vertices; ++v) {
    if (v < input.numVertices) {
      ASSERT_EQ(an.vertexOrigins[v], v);
    }
    ASSERT_GE(an.vertexOrigins[v], 0);
    ASSERT_LT(an.vertexOrigins[v], input.numVertices);
  }
  // Every corner keeps a copy of its input vertex; no face holds a vertex twice.
  for (int f = 0; f < faces; ++f) {
    std::map<int, int> seen;
    for (int c = input.offsets[f]; c < input.offsets[f + 1]; ++c) {
      const int v = an.vertexIndices[c];
      ASSERT_GE(v, 0);
      ASSERT_LT(v, vertices);
      ASSERT_EQ(an.vertexOrigins[v], input.corners[c]) << "corner " << c;
      ASSERT_EQ(++seen[v], 1) << "face " << f;
    }
  }
  auto at = [&](int f, int p) {
    const int deg = an.faceOffsets[f + 1] - an.faceOffsets[f];
    return an.vertexIndices[an.faceOffsets[f] + ((p % deg) + deg) % deg];
  };
  // Edges: each side sits at a corner whose edge it is; the two sides run
  // opposite ways; every corner is one side of exactly one edge.
  ASSERT_EQ(an.edges.Count() % 4, 0);
  std::vector<int> sides(static_cast<std::size_t>(corners), 0);
  for (int e = 0; e < an.edges.Count() / 4; ++e) {
    const int f0 = an.edges[e * 4], f1 = an.edges[e * 4 + 1], p0 = an.edges[e * 4 + 2], p1 = an.edges[e * 4 + 3];
    ASSERT_GE(f0, 0) << "no dead edge after the run";
    ASSERT_EQ(an.cornerEdges[an.faceOffsets[f0] + p0], e);
    ++sides[static_cast<std::size_t>(an.faceOffsets[f0] + p0)];
    if (f1 == -1) {
      ASSERT_EQ(p1, -1);
      continue;
    }
    ASSERT_EQ(an.cornerEdges[an.faceOffsets[f1] + p1], e);
    ++sides[static_cast<std::size_t>(an.faceOffsets[f1] + p1)];
    ASSERT_EQ(at(f1, p1), at(f0, p0 + 1)) << "edge " << e;
    ASSERT_EQ(at(f1, p1 + 1), at(f0, p0)) << "edge " << e;
  }
  for (int c = 0; c < corners; ++c) ASSERT_EQ(sides[static_cast<std::size_t>(c)], 1) << "corner " << c;
  // Rings: every corner once, in the ring of the vertex standing there.
  std::vector<int> listed(static_cast<std::size_t>(corners), 0);
  for (int v = 0; v < vertices; ++v) {
    const auto& rf = an.vertexFaces[static_cast<std::size_t>(v)];
    const auto& rc = an.vertexCorners[static_cast<std::size_t>(v)];
    ASSERT_EQ(rf.size(), rc.size());
    for (std::size_t i = 0; i < rf.size(); ++i) {
      ASSERT_EQ(at(rf[i], rc[i]), v);
      ++listed[static_cast<std::size_t>(an.faceOffsets[rf[i]] + rc[i])];
      if (singleFans && i + 1 < rf.size()) {
        const int entering = an.cornerEdges[an.faceOffsets[rf[i]] +
                                            (rc[i] + an.faceOffsets[rf[i] + 1] - an.faceOffsets[rf[i]] - 1) %
                                                (an.faceOffsets[rf[i] + 1] - an.faceOffsets[rf[i]])];
        ASSERT_EQ(an.cornerEdges[an.faceOffsets[rf[i + 1]] + rc[i + 1]], entering) << "vertex " << v;
      }
    }
  }
  for (int c = 0; c < corners; ++c) ASSERT_EQ(listed[static_cast<std::size_t>(c)], 1) << "corner " << c;
}

// Validates the repaired polygon list of `an` with a fresh analyser.
inline AnalysisRun RevalidateRepaired(const ManifoldAnalyzer& an) {
  ManifoldAnalyzer again(an.vertexIndices, an.faceOffsets, an.vertexOrigins.Count());
  return RunAnalyzer(again, false);
}

// Repairs `list` and checks the repaired tables and that they validate clean.
inline void ExpectRepairsClean(const PolygonList& list) {
  ManifoldAnalyzer an(list.corners, list.offsets, list.numVertices);
  const AnalysisRun run = RunAnalyzer(an, true);
  ExpectFindingsMatchCounts(run);
  ExpectTablesConsistent(an, list, true);
  EXPECT_EQ(RevalidateRepaired(an).results.Count(), 0);
}

// Every table and finding of two runs.
inline void ExpectSameRun(const ManifoldAnalyzer& a, const AnalysisRun& ra, const ManifoldAnalyzer& b, const AnalysisRun& rb) {
  EXPECT_TRUE(ra.results == rb.results);
  EXPECT_EQ(ra.vertexCount, rb.vertexCount);
  EXPECT_EQ(ra.edgeCount, rb.edgeCount);
  EXPECT_TRUE(a.vertexIndices == b.vertexIndices);
  EXPECT_TRUE(a.cornerEdges == b.cornerEdges);
  EXPECT_TRUE(a.edges == b.edges);
  EXPECT_TRUE(a.vertexOrigins == b.vertexOrigins);
  EXPECT_TRUE(a.vertexFaces == b.vertexFaces);
  EXPECT_TRUE(a.vertexCorners == b.vertexCorners);
}

}  // namespace manifoldtest
