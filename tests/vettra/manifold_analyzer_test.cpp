// Topology analysis: findings, counts and tables of Validate and Repair on
// real samples and small polygon lists, thread-count independence, and
// clear errors on input that breaks the analysis's requirements.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include "manifold_test_support.h"
#include "test_support.h"

using namespace manifoldtest;
using R = MeshValidationResults;

namespace {

PolygonList FromSample(const testsupport::SampleMesh& mesh) {
  // The vertex count comes from the sample's vertex list, not from the largest corner, so vertices
  // that no face uses are still counted.
  return MakeList(mesh.faces, static_cast<int>(mesh.vertices.size()));
}

// The file is read on the first call and the one mesh is shared by the tests, so a caller that
// wants to damage it must copy the faces first.
const testsupport::SampleMesh& Bunny() {
  static const testsupport::SampleMesh mesh = testsupport::read_obj(testsupport::data_path("bunny.obj"));
  return mesh;
}

// The bunny with every hundredth face (from 37) repeated at the end and
// every hundredth face (from 71) reversed.
PolygonList DamagedBunny() {
  Faces faces = Bunny().faces;
  // The count is taken before anything is appended, so the second loop picks only from the
  // original faces. Reversed indices end in 71 and repeated ones in 37, so no face is both.
  const std::size_t n = faces.size();
  for (std::size_t i = 71; i < n; i += 100) std::reverse(faces[i].begin(), faces[i].end());
  for (std::size_t i = 37; i < n; i += 100) faces.push_back(faces[i]);
  return MakeList(faces, static_cast<int>(Bunny().vertices.size()));
}

// Fails the test (and ends the process) when fn does not return in time.
void ExpectReturnsWithin(std::chrono::seconds limit, std::function<void()> fn) {
  // The promise is shared between this function and the detached thread, so it lives until the
  // later of the two lets go of it.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([fn = std::move(fn), done] {
    // An exception leaving a thread function would call std::terminate. Catching it lets the
    // promise be fulfilled, which therefore says only that fn ended, not how.
    try {
      fn();
    } catch (...) {
    }
    done->set_value();
  }).detach();
  // A detached thread cannot be stopped, and fn may refer to the caller's locals. After a timeout
  // the process ends here rather than returning and destroying what the thread still uses.
  if (finished.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the analysis did not return";
    std::abort();
  }
}

}  // namespace

TEST(VettraManifoldAnalyzer, ClosedQuadCubeHasNoFindings) {
  const PolygonList cube = FromSample(testsupport::read_obj(testsupport::data_path("cube-quad.obj")));
  for (bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repair" : "validate");
    ManifoldAnalyzer an(cube.corners, cube.offsets, cube.numVertices);
    const AnalysisRun run = RunAnalyzer(an, repair);
    EXPECT_EQ(run.results.Count(), 0);
    EXPECT_EQ(run.vertexCount, 0);
    EXPECT_EQ(run.edgeCount, 0);
    EXPECT_TRUE(an.vertexIndices == cube.corners);
    // Six quads have 24 corners, and on a closed surface two corners share an edge, which gives 12
    // records of four ints: the two faces, then the position of the edge in each.
    ASSERT_EQ(an.edges.Count(), 12 * 4);
    // Pins the numbering of the first face's edges, which ExpectTablesConsistent leaves open: it
    // accepts any numbering that agrees between the tables.
    for (int p = 0; p < 4; ++p) EXPECT_EQ(an.cornerEdges[p], p);
    for (int e = 0; e < 12; ++e) EXPECT_NE(an.edges[e * 4 + 1], -1) << "closed: no boundary edge";
    ASSERT_EQ(an.vertexOrigins.Count(), 8);
    for (int v = 0; v < 8; ++v) EXPECT_EQ(an.vertexFaces[static_cast<std::size_t>(v)].size(), 3u);
    ExpectTablesConsistent(an, cube, true);
  }
}

TEST(VettraManifoldAnalyzer, SmallListsValidatedAndRepaired) {
  struct Case {
    const char* name;
    Faces faces;
    int numVertices;
    // Counts repeated directed edges, not surplus faces: with a->b and b->a both used twice there
    // are two findings. Validation and repair must report the same number.
    int edgeFindings;
    int vertexFindings;      // in validation
    std::vector<int> flagged;  // vertices of the VertexNonManifold findings
    // Left empty where only the general invariants are checked and the exact corners and edges are
    // not compared.
    Faces repaired;           // corner lists after Repair
    // The input vertex that each new vertex copies, in order of creation: the first entry belongs
    // to vertex numVertices, the next to numVertices + 1.
    std::vector<int> addedOrigins;
    // Edge records after Repair. Without an interior edge this equals the corner count; the zipped
    // case has 9 corners but 8 edges, because two corners share one.
    int repairedEdges;
  };
  // a=0, b=1, c=2, d=3, e=4, f=5
  const Case cases[] = {
      // Two triangles meeting only at a (a bow tie).
      {"bow tie", {{0, 1, 2}, {0, 3, 4}}, 5, 0, 1, {0}, {{0, 1, 2}, {5, 3, 4}}, {0}, 6},
      // Both triangles run a->b: the second moves to two new vertices.
      {"same direction twice", {{0, 1, 2}, {0, 1, 3}}, 4, 1, 0, {}, {{0, 1, 2}, {4, 5, 3}}, {0, 1}, 6},
      // Three faces on a->b, b->a, a->b: the reverse keeps the input vertices.
      {"three on one edge",
       {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}},
       5,
       1,
       0,
       {},
       {{5, 6, 2}, {1, 0, 3}, {7, 8, 4}},
       {0, 1, 0, 1},
       9},
      // A fourth face b->a repeats the reverse direction too.
      {"four on one edge", {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {1, 0, 5}}, 6, 2, 0, {}, {}, {}, 0},
      // The second triangle detaches; the third is zipped onto a'.
      {"rejoined by zipping",
       {{0, 1, 2}, {0, 1, 3}, {0, 3, 4}},
       5,
       1,
       0,
       {},
       {{0, 1, 2}, {5, 6, 3}, {5, 3, 4}},
       {0, 1},
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PolygonList list = MakeList(c.faces, c.numVertices);
    ManifoldAnalyzer checker(list.corners, list.offsets, list.numVertices);
    const AnalysisRun validation = RunAnalyzer(checker, false);
    ExpectFindingsMatchCounts(validation);
    EXPECT_EQ(validation.edgeCount, c.edgeFindings);
    EXPECT_EQ(validation.vertexCount, c.vertexFindings);
    // The flagged vertices are matched against the tail of the results, in order. For the bow tie
    // that is index 1 - 1 + 0 = 0.
    for (std::size_t i = 0; i < c.flagged.size(); ++i)
      EXPECT_EQ(validation.results[validation.results.Count() - static_cast<int>(c.flagged.size()) + static_cast<int>(i)]
                    .vertexIndex,
                c.flagged[i]);
    EXPECT_TRUE(checker.vertexIndices == list.corners);
    // A repeated directed edge leaves validation without edge or ring tables, so the consistency
    // check can run only in the other branch. There singleFans is false, since the bow tie still
    // has two fans at vertex 0.
    if (c.edgeFindings > 0) {
      EXPECT_EQ(checker.edges.Count(), 0) << "no edge table after repeated directed edges";
      EXPECT_TRUE(checker.vertexFaces.empty());
    } else {
      ExpectTablesConsistent(checker, list, false);
    }

    // Repair gets its own analyser on the same input list, so nothing the validation left in its
    // tables can influence the result.
    ManifoldAnalyzer fixer(list.corners, list.offsets, list.numVertices);
    const AnalysisRun repair = RunAnalyzer(fixer, true);
    ExpectFindingsMatchCounts(repair);
    EXPECT_EQ(repair.edgeCount, c.edgeFindings);
    ExpectTablesConsistent(fixer, list, true);
    const AnalysisRun again = RevalidateRepaired(fixer);
    EXPECT_EQ(again.results.Count(), 0);
    if (c.repaired.empty()) continue;
    // Only the corners of the expected list are compared, so its vertex count does not matter and
    // is given as 0.
    EXPECT_TRUE(fixer.vertexIndices == MakeList(c.repaired, 0).corners);
    ASSERT_EQ(fixer.vertexOrigins.Count(), c.numVertices + static_cast<int>(c.addedOrigins.size()));
    for (std::size_t i = 0; i < c.addedOrigins.size(); ++i)
      EXPECT_EQ(fixer.vertexOrigins[c.numVertices + static_cast<int>(i)], c.addedOrigins[i]);
    EXPECT_EQ(fixer.edges.Count(), c.repairedEdges * 4);
  }
}

TEST(VettraManifoldAnalyzer, BowTieVertexFindingAndSplitRings) {
  const PolygonList list = MakeList({{0, 1, 2}, {0, 3, 4}}, 5);
  ManifoldAnalyzer an(list.corners, list.offsets, list.numVertices);
  const AnalysisRun run = RunAnalyzer(an, true);
  ASSERT_EQ(run.results.Count(), 1);
  // The finding names the input vertex, not the copy that the repair makes of it.
  EXPECT_EQ(run.results[0], ValidationResult::OfVertex(R::VertexNonManifold, 0));
  EXPECT_EQ(run.vertexCount, 1);
  EXPECT_EQ(an.vertexFaces[0], std::vector<int>{0});
  EXPECT_EQ(an.vertexFaces[5], std::vector<int>{1});
  // vertexCorners holds positions within a face, not indices into the corner list: the copy stands
  // at position 0 of face 1, which is corner 3 of the whole list.
  EXPECT_EQ(an.vertexCorners[5], std::vector<int>{0});
}

TEST(VettraManifoldAnalyzer, ZippedCopyHoldsOneFanOfTwoTriangles) {
  const PolygonList list = MakeList({{0, 1, 2}, {0, 1, 3}, {0, 3, 4}}, 5);
  ManifoldAnalyzer an(list.corners, list.offsets, list.numVertices);
  const AnalysisRun run = RunAnalyzer(an, true);
  EXPECT_EQ(run.vertexCount, 0);
  EXPECT_EQ(an.vertexFaces[0], std::vector<int>{0});
  // A ring runs from a face to the one that shares the edge entering the vertex. Face 1 is now
  // (5,6,3) and enters 5 from 3; face 2 is (5,3,4) and leaves 5 towards 3, so it follows.
  EXPECT_EQ(an.vertexFaces[5], (std::vector<int>{1, 2}));
  // The joined edge a'-d is interior: faces 1 and 2 on its two sides.
  int joined = 0;
  for (int e = 0; e < an.edges.Count() / 4; ++e)
    if (an.edges[e * 4 + 1] != -1) {
      ++joined;
      // Taking the smaller and the larger face leaves open which of the two is stored as the first
      // side.
      EXPECT_EQ(std::min(an.edges[e * 4], an.edges[e * 4 + 1]), 1);
      EXPECT_EQ(std::max(an.edges[e * 4], an.edges[e * 4 + 1]), 2);
    }
  EXPECT_EQ(joined, 1);
}

TEST(VettraManifoldAnalyzer, FansAndEmptyLists) {
  // Open fan around 0 over the ring 1-2-3-4; the middle face comes first
  // and holds the smallest leaving edge:
  //   1---2---3---4      faces (0,2,3) (0,1,2) (0,3,4)
  //    \  |   |  /
  //     \ |   | /
  //        0
  {
    const PolygonList list = MakeList({{0, 2, 3}, {0, 1, 2}, {0, 3, 4}}, 5);
    ManifoldAnalyzer an(list.corners, list.offsets, list.numVertices);
    const AnalysisRun run = RunAnalyzer(an, false);
    EXPECT_EQ(run.results.Count(), 0);
    // An open fan has to start at the face whose leaving edge is a boundary, here face 1 with
    // 0->1. A walk begun at face 0, which has the smallest leaving edge, would go on to face 2 and
    // miss face 1.
    EXPECT_EQ(an.vertexFaces[0], (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(an.vertexCorners[0], (std::vector<int>{0, 0, 0}));
    ExpectTablesConsistent(an, list, true);
  }
  // A single triangle: three boundary edges, one open fan per vertex; the
  // unused vertex 3 has no fan and is not reported.
  {
    const PolygonList list = MakeList({{0, 1, 2}}, 4);
    ManifoldAnalyzer an(list.corners, list.offsets, list.numVertices);
    const AnalysisRun run = RunAnalyzer(an, true);
    EXPECT_EQ(run.results.Count(), 0);
    ASSERT_EQ(an.edges.Count(), 12);
    // A second face of -1 marks a boundary edge.
    for (int e = 0; e < 3; ++e) EXPECT_EQ(an.edges[e * 4 + 1], -1);
    for (int v = 0; v < 3; ++v) EXPECT_EQ(an.vertexFaces[static_cast<std::size_t>(v)], std::vector<int>{0});
    EXPECT_TRUE(an.vertexFaces[3].empty());
  }
  // No faces at all.
  for (const PolygonList& list : {MakeList({}, 3), PolygonList{{}, {}, 3}}) {
    // The first list has the single offset 0 and the second has no offsets at all; both count as
    // zero faces as long as there are no corners either.
    ManifoldAnalyzer an(list.corners, list.offsets, list.numVertices);
    const AnalysisRun run = RunAnalyzer(an, true);
    EXPECT_EQ(run.results.Count(), 0);
    EXPECT_EQ(run.vertexCount, 0);
    EXPECT_EQ(run.edgeCount, 0);
    // Even without faces the per-vertex tables cover all three input vertices: each is its own
    // origin and has an empty ring.
    EXPECT_TRUE(an.vertexOrigins == (Tab<int>{0, 1, 2}));
    EXPECT_EQ(an.vertexFaces.size(), 3u);
    for (const auto& ring : an.vertexFaces) EXPECT_TRUE(ring.empty());
  }
}

TEST(VettraManifoldAnalyzer, HighValenceVertexAndLargeFace) {
  // A closed drum: n triangles fanned around vertex 0 and the n-gon of the
  // rim as lid, run the other way; then the same with the lid repeated.
  const int n = 3000;
  Faces faces;
  // The remainder closes the fan: i = 3000 gives 3000 % 3000 + 1 = 1, so the last triangle is
  // (0,3000,1).
  for (int i = 1; i <= n; ++i) faces.push_back({0, i, i % n + 1});
  std::vector<int> lid;
  // Counting down makes the lid run i -> i-1 where the triangles run i-1 -> i, so each rim edge is
  // used once in each direction and the drum is closed.
  for (int i = n; i >= 1; --i) lid.push_back(i);
  faces.push_back(lid);
  for (bool repeatedLid : {false, true}) {
    SCOPED_TRACE(repeatedLid ? "repeated lid" : "closed");
    // The faces carry over from the first pass, so the closed drum has to be tested before the
    // second lid is added.
    if (repeatedLid) faces.push_back(lid);
    const PolygonList list = MakeList(faces, n + 1);
    ManifoldAnalyzer checker(list.corners, list.offsets, list.numVertices);
    const AnalysisRun validation = RunAnalyzer(checker, false);
    // The second lid repeats each of the lid's n directed edges once, which makes 3000 findings.
    EXPECT_EQ(validation.edgeCount, repeatedLid ? n : 0);
    EXPECT_EQ(validation.vertexCount, 0);
    if (!repeatedLid) {
      ExpectTablesConsistent(checker, list, true);
      EXPECT_EQ(checker.vertexFaces[0].size(), static_cast<std::size_t>(n));
      // A rim vertex touches its two neighbouring triangles and the lid.
      EXPECT_EQ(checker.vertexFaces[1].size(), 3u);
      // There are n spokes and n rim edges, so 6000 edges of four ints each.
      EXPECT_EQ(checker.edges.Count(), 2 * n * 4);
    }
    ExpectRepairsClean(list);
  }
}

TEST(VettraManifoldAnalyzer, DamagedBunnyRepairsCleanAtAnyThreadCount) {
  const PolygonList list = DamagedBunny();
  std::unique_ptr<ManifoldAnalyzer> first;
  AnalysisRun firstRun;
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    // The limit holds only while this object lives, so it must stay in scope until all runs of
    // this pass are done.
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    ManifoldAnalyzer checker(list.corners, list.offsets, list.numVertices);
    const AnalysisRun validation = RunAnalyzer(checker, false);
    ExpectFindingsMatchCounts(validation);
    EXPECT_GT(validation.edgeCount, 3 * 754) << "each repeated or reversed face repeats three directed edges";
    EXPECT_EQ(validation.vertexCount, 0);

    // The analyser is held by pointer so that the one-thread run can outlive its pass and serve as
    // the reference for the run with eight threads.
    auto an = std::make_unique<ManifoldAnalyzer>(list.corners, list.offsets, list.numVertices);
    const AnalysisRun run = RunAnalyzer(*an, true);
    EXPECT_EQ(run.edgeCount, validation.edgeCount);
    ExpectFindingsMatchCounts(run);
    ExpectTablesConsistent(*an, list, true);
    const AnalysisRun again = RevalidateRepaired(*an);
    EXPECT_EQ(again.results.Count(), 0);
    if (first) {
      ExpectSameRun(*first, firstRun, *an, run);
    } else {
      first = std::move(an);
      firstRun = run;
    }
  }
}

TEST(VettraManifoldAnalyzer, ValidationIsTheSameAtAnyThreadCount) {
  // Clean bunny (full tables) and a bunny with bow ties made by gluing the
  // first vertex of every 500th face onto vertex 0.
  Faces glued = Bunny().faces;
  // Faces that already contain vertex 0 are skipped, because a face holding a vertex twice is
  // rejected as invalid input.
  for (std::size_t i = 250; i < glued.size(); i += 500)
    if (std::find(glued[i].begin(), glued[i].end(), 0) == glued[i].end()) glued[i][0] = 0;
  const int nv = static_cast<int>(Bunny().vertices.size());
  for (const PolygonList& list : {MakeList(Bunny().faces, nv), MakeList(glued, nv)}) {
    std::unique_ptr<ManifoldAnalyzer> first;
    AnalysisRun firstRun;
    for (int threads : {1, 8}) {
      tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
      for (bool repair : {false, true}) {
        auto an = std::make_unique<ManifoldAnalyzer>(list.corners, list.offsets, list.numVertices);
        const AnalysisRun run = RunAnalyzer(*an, repair);
        ExpectFindingsMatchCounts(run);
        // Repair runs are checked on their own and leave before the comparison, so first always
        // holds a validation run and like is compared with like.
        if (repair) {
          ExpectTablesConsistent(*an, list, true);
          EXPECT_EQ(RevalidateRepaired(*an).results.Count(), 0);
          continue;
        }
        if (first) {
          ExpectSameRun(*first, firstRun, *an, run);
        } else {
          // Several fans at vertex 0 are expected in the glued list, so singleFans is false. The
          // check needs built tables, so it also fails if the gluing ever repeats a directed edge.
          ExpectTablesConsistent(*an, list, false);
          first = std::move(an);
          firstRun = run;
        }
      }
    }
  }
}

TEST(VettraManifoldAnalyzer, RandomDamageAlwaysRepairsToACleanList) {
  // Patches of the bunny with faces repeated, reversed, glued at a vertex
  // and fanned around one edge; every repair must leave consistent tables
  // that validate clean, including those where trial joins were refused.
  const auto& bunny = Bunny();
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // The patch has 12 to 39 faces, and the start stays more than 40 faces short of the end at the
    // latest, so the range never runs past the list.
    const std::size_t start = rng() % (bunny.faces.size() - 40);
    Faces faces(bunny.faces.begin() + static_cast<std::ptrdiff_t>(start),
                bunny.faces.begin() + static_cast<std::ptrdiff_t>(start + 12 + rng() % 28));
    std::map<int, int> compact;
    // Renumbers the vertices in order of first appearance. emplace receives the size from before
    // the insertion and leaves a known key alone, so corners 812, 40, 812 become 0, 1, 0.
    for (auto& f : faces)
      for (int& v : f) v = compact.emplace(v, static_cast<int>(compact.size())).first->second;
    // Two vertices beyond the patch are reserved for the damage below, which can use them as third
    // corners without putting a vertex twice in a face.
    const int nv = static_cast<int>(compact.size()) + 2;
    // Faces are picked only from the slots of the patch, not from those appended later, though a
    // slot may already have been overwritten by the gluing case.
    const std::size_t base = faces.size();
    for (int k = 0, n = 1 + static_cast<int>(rng() % 8); k < n; ++k) {
      // The face is copied, since reversing it must not alter the original and appending may move
      // the list's storage.
      auto f = faces[rng() % base];
      switch (rng() % 4) {
        case 0:
          faces.push_back(f);
          break;
        case 1:
          std::reverse(f.begin(), f.end());
          faces.push_back(f);
          break;
        case 2:
          // Overwrites a random slot with a triangle on the picked face's first edge, in the same
          // direction, so that edge is repeated unless the picked slot itself is overwritten.
          faces[rng() % base] = {f[0], f[1], nv - 1 - static_cast<int>(rng() % 2)};
          break;
        default:
          // Adds one face in each direction on the picked edge, so together with the picked face
          // at least three faces meet there.
          faces.push_back({f[1], f[0], nv - 1});
          faces.push_back({f[0], f[1], nv - 2});
          break;
      }
    }
    ExpectRepairsClean(MakeList(faces, nv));
  }
}

TEST(VettraManifoldAnalyzer, RandomTriangleSoupsRepairToACleanList) {
  // Dense soups: few vertices, many triangles (and some quads), so that
  // edges are shared by several faces in both directions.
  for (unsigned seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Five to eight vertices carry three to twelve faces.
    const int nv = 5 + static_cast<int>(rng() % 4);
    Faces faces;
    for (int k = 0, n = 3 + static_cast<int>(rng() % 10); k < n; ++k) {
      // Shuffling all vertices and keeping the first three or four gives a face without repeated
      // vertices. As nv is at least 5, resize only ever shortens.
      std::vector<int> face(static_cast<std::size_t>(nv));
      for (int i = 0; i < nv; ++i) face[static_cast<std::size_t>(i)] = i;
      std::shuffle(face.begin(), face.end(), rng);
      face.resize(rng() % 4 == 0 ? 4 : 3);
      faces.push_back(face);
    }
    ExpectRepairsClean(MakeList(faces, nv));
  }
}

TEST(VettraManifoldAnalyzer, BrokenInputRaisesAClearError) {
  struct Case {
    const char* name;
    PolygonList list;
    bool outOfRange;  // the SDK's out-of-range exception, else invalid_argument
  };
  // A corner outside 0 to numVertices - 1 raises the out-of-range exception, such as 4 with four
  // vertices. Faults in the offsets, the face sizes or the vertex count, and a vertex repeated in
  // a face, raise invalid_argument.
  const Case cases[] = {
      {"corner equal to the vertex count", MakeList({{0, 1, 2}, {2, 1, 4}}, 4), true},
      {"negative corner", MakeList({{0, 1, 2}, {2, 1, -1}}, 4), true},
      {"vertex twice in a face", MakeList({{0, 1, 0, 2}}, 3), false},
      {"face of two corners", MakeList({{0, 1, 2}, {1, 2}}, 3), false},
      {"offsets past the corners", PolygonList{Tab<int>{0, 1, 2}, Tab<int>{0, 3, 6}, 3}, false},
      {"offsets not from zero", PolygonList{Tab<int>{0, 1, 2}, Tab<int>{1, 3}, 3}, false},
      {"decreasing offsets", PolygonList{Tab<int>{0, 1, 2, 0, 2, 3}, Tab<int>{0, 3, 2, 6}, 4}, false},
      {"corners without offsets", PolygonList{Tab<int>{0, 1, 2}, Tab<int>{}, 3}, false},
      {"negative vertex count", PolygonList{Tab<int>{}, Tab<int>{0}, -1}, false},
  };
  for (const Case& c : cases) {
    for (bool repair : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (repair ? " (repair)" : " (validate)"));
      // The time limit turns an endless loop on broken input into a reported failure. Capturing by
      // reference works because the call returns only after the lambda has ended.
      ExpectReturnsWithin(std::chrono::seconds(20), [&] {
        ManifoldAnalyzer an(c.list.corners, c.list.offsets, c.list.numVertices);
        std::int64_t vertices = 0, edges = 0;
        if (c.outOfRange) {
          EXPECT_THROW(repair ? an.Repair(vertices, edges) : an.Validate(vertices, edges),
                       OrbSDK::Util::TabOutOfRangeException);
        } else {
          EXPECT_THROW(repair ? an.Repair(vertices, edges) : an.Validate(vertices, edges), std::invalid_argument);
        }
      });
    }
  }
}
