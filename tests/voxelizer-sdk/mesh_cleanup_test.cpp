// Clean-up and repair of the triangle mesh: the flip pass of the table's
// clean-up slot, and the collapse, smoothing and repair operations of the
// mesh model itself.
#include <omp.h>

#include "mesh_table.h"
#include "trimesh.h"

using namespace meshtable;

namespace {

// Every live vertex's face list must hold exactly the live faces that use
// it, and the neighbour lists (read both ways) exactly the vertices it
// shares a live face with.
void ExpectRingsMatchFaces(const TriMesh& mesh) {
  const int nf = static_cast<int>(mesh.faces.size() / 3);
  std::vector<std::multiset<int32_t>> truthFaces(mesh.vertexCount);
  std::vector<std::set<int32_t>> truthAdjacent(mesh.vertexCount), ringAdjacent(mesh.vertexCount);
  for (int f = 0; f < nf; ++f) {
    if (mesh.IsFaceDeleted(f)) continue;
    const int32_t* c = mesh.GetFace(f);
    for (int k = 0; k < 3; ++k) {
      truthFaces[c[k]].insert(f);
      truthAdjacent[c[k]].insert(c[(k + 1) % 3]);
      truthAdjacent[c[(k + 1) % 3]].insert(c[k]);
    }
  }
  std::vector<int32_t> list;
  for (int v = 0; v < mesh.vertexCount; ++v) {
    if (mesh.IsVertexDeleted(v)) continue;
    mesh.RingNeighbors(v, list);
    for (int32_t w : list) {
      ringAdjacent[v].insert(w);
      ringAdjacent[w].insert(v);
    }
  }
  for (int v = 0; v < mesh.vertexCount; ++v) {
    if (mesh.IsVertexDeleted(v)) {
      EXPECT_TRUE(truthFaces[v].empty()) << "deleted vertex " << v << " still used";
      continue;
    }
    mesh.RingFaceList(v, list);
    EXPECT_EQ(std::multiset<int32_t>(list.begin(), list.end()), truthFaces[v]) << "faces of " << v;
    EXPECT_EQ(ringAdjacent[v], truthAdjacent[v]) << "neighbours of " << v;
  }
}

TriMesh* Build(const Arrays& a) {
  return new TriMesh(a.triangles(), a.corners.data(), a.vertices(), a.coords.data(), nullptr);
}

Arrays ReadMesh(const TriMesh& m) {
  Arrays a;
  a.corners.assign(m.faces.begin(), m.faces.begin() + 3 * m.faceCount);
  a.coords.assign(m.vertices, m.vertices + 3 * m.vertexCount);
  return a;
}

}  // namespace

// A thin rhombus split along its long diagonal (0-2):
//        3
//   0 ------- 2
//        1
TEST(TriMeshCleanup, ThinRhombusFlipsToTheShortDiagonal) {
  Arrays rhombus;
  rhombus.coords = {-10, 0, 0, 0, -1, 0, 10, 0, 0, 0, 1, 0};
  rhombus.corners = {0, 1, 2, 0, 2, 3};
  Mesh mesh(rhombus);
  Api().MeshClean(mesh.get(), 0.01);
  const Arrays a = mesh.Read();
  ASSERT_EQ(a.triangles(), 2);
  EXPECT_EQ(a.tags, (std::vector<int32_t>{0, 1}));
  for (int t = 0; t < 2; ++t) {
    std::set<double> ys;
    for (int k = 0; k < 3; ++k) ys.insert(a.point(a.corners[3 * t + k])[1]);
    EXPECT_TRUE(ys.count(-1.0) && ys.count(1.0)) << "face " << t << " does not use the short diagonal";
  }
  EXPECT_NEAR(SignedVolume(a), 0.0, 1e-12);
  EXPECT_TRUE(FiniteAndInRange(a));
  // Both faces still point up (+z): the signed area in xy is positive.
  for (int t = 0; t < 2; ++t) {
    const auto p = a.point(a.corners[3 * t]), q = a.point(a.corners[3 * t + 1]), r = a.point(a.corners[3 * t + 2]);
    EXPECT_GT((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]), 0.0);
  }
}

TEST(TriMeshCleanup, WellShapedMeshesAreLeftAlone) {
  for (const Arrays& shape : {Icosphere(3), Box(0, 1), Grid(4)}) {
    Mesh mesh(shape);
    const Arrays before = mesh.Read();
    Api().MeshClean(mesh.get(), 0.01);
    const Arrays after = mesh.Read();
    EXPECT_EQ(after.corners, before.corners);
    EXPECT_EQ(after.coords, before.coords);
  }
}

TEST(TriMeshCleanup, CleaningKeepsAClosedMeshClosedAtAnyThreadCount) {
  // The bunny with the vertices of every 5th face pulled together: slivers.
  Arrays bunny = FromSample("bunny.obj");
  const int threads = omp_get_max_threads();
  std::vector<Arrays> results;
  for (int n : {1, std::max(threads, 4)}) {
    omp_set_num_threads(n);
    Mesh mesh(bunny);
    Api().MeshClean(mesh.get(), 0.05);
    results.push_back(mesh.Read());
  }
  omp_set_num_threads(threads);
  EXPECT_EQ(results[0].corners, results[1].corners);
  EXPECT_TRUE(ClosedAndOriented(results[0]));
  EXPECT_EQ(results[0].triangles(), bunny.triangles());
}

void RepeatedCollapses(const MPoint& start, int padding);

// Repeated collapses into one vertex chain its rings through several
// merged blocks; the rings must still list every face and neighbour, also
// after the chained lists are compacted back.
TEST(TriMeshCleanup, RepeatedCollapsesAtOneVertexKeepTheRings) {
  // An inner vertex, and a boundary vertex whose one-way boundary edges
  // leave its block full, so that a link takes the block's last slot.
  for (const MPoint& start : {MPoint(3, 3, 0), MPoint(3, 0, 0), MPoint(0, 0, 0)})
    for (int padding : {0, 1}) {
      SCOPED_TRACE(testing::Message() << start.x << "," << start.y << " padding " << padding);
      RepeatedCollapses(start, padding);
    }
}

void RepeatedCollapses(const MPoint& start, int padding) {
  std::unique_ptr<TriMesh> mesh(Build(Grid(6)));
  mesh->BuildTopology(padding);
  mesh->ComputeFaceNormals();
  int keep = mesh->locator->FindPoint(start);
  ASSERT_GE(keep, 0);
  int collapsed = 0;
  for (int round = 0; round < 12; ++round) {
    std::vector<int32_t> around;
    mesh->RingNeighbors(keep, around);
    bool done = false;
    for (int32_t w : around) {
      const MPoint at = mesh->Vertex(keep);
      if (mesh->CollapseEdge(keep, w, &at, false)) {
        keep = std::min<int>(keep, w);  // the smaller index survives
        done = true;
        break;
      }
    }
    if (!done) break;
    ++collapsed;
    ASSERT_FALSE(mesh->topologyStale);
    ExpectRingsMatchFaces(*mesh);
  }
  EXPECT_GE(collapsed, 3);
  mesh->CompactAllRings();
  EXPECT_FALSE(mesh->topologyStale);
  ExpectRingsMatchFaces(*mesh);
  mesh->Compact(false);
  const Arrays a = ReadMesh(*mesh);
  EXPECT_TRUE(FiniteAndInRange(a));
  // No face folded over: all still face +z.
  for (int t = 0; t < a.triangles(); ++t) {
    const auto p = a.point(a.corners[3 * t]), q = a.point(a.corners[3 * t + 1]), r = a.point(a.corners[3 * t + 2]);
    EXPECT_GT((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]), 0.0);
  }
}

// Hand-made chains over the 4-slot blocks of a tetrahedron's rings: a
// list that fills its first block up to a link in the last slot must come
// back whole from compaction, and marking a vertex deleted must not cut a
// list that runs through its block's last slot.
TEST(TriMeshCleanup, ChainedListsSurviveCompactionAndDeletionMarks) {
  const Arrays tetra = Tetrahedron();
  std::unique_ptr<TriMesh> mesh(Build(tetra));
  mesh->BuildTopology(0);
  ASSERT_EQ(mesh->ringStart[1] - mesh->ringStart[0], 4);
  const int32_t F = RING_FREE;
  auto setBlocks = [&](std::vector<int32_t>& ring, std::vector<std::vector<int32_t>> blocks) {
    for (std::size_t b = 0; b < blocks.size(); ++b)
      std::copy(blocks[b].begin(), blocks[b].end(), ring.begin() + mesh->ringStart[b]);
  };
  // 0: [10 11 12 ->1], 1: [13 14 15 end]: six entries in two full blocks.
  setBlocks(mesh->ringFaces, {{10, 11, 12, -1}, {13, 14, 15, F}});
  mesh->CompactRing(0, mesh->ringFaces);
  std::vector<int32_t> list;
  mesh->RingFaceList(0, list);
  EXPECT_EQ(list, (std::vector<int32_t>{10, 11, 12, 13, 14, 15}));
  EXPECT_FALSE(mesh->topologyStale);

  // 0: [10 ->1 . .], 1: [11 12 13 ->2], 2: [14 end . .]; 1 is merged away.
  setBlocks(mesh->ringVertices, {{10, -1, F, F}, {11, 12, 13, -2}, {14, F, F, F}});
  const int deletedBefore = mesh->deletedVertexCount;
  mesh->MarkVertexDeleted(1, 0);
  EXPECT_TRUE(mesh->IsVertexDeleted(1));
  EXPECT_EQ(mesh->deletedVertexCount, deletedBefore + 1);
  mesh->RingNeighbors(0, list);
  EXPECT_EQ(list, (std::vector<int32_t>{10, 11, 12, 13, 14}));
  EXPECT_FALSE(mesh->topologyStale);
}

TEST(TriMeshCleanup, CollapseKeepsTheSmallerIndexAndRefusesThreeCommonNeighbours) {
  std::unique_ptr<TriMesh> mesh(Build(Grid(2)));
  mesh->BuildTopology(1);
  mesh->ComputeFaceNormals();
  const int centre = mesh->locator->FindPoint(MPoint(1, 1, 0));
  const int corner = mesh->locator->FindPoint(MPoint(2, 2, 0));  // joined to the centre by a diagonal
  const int liveBefore = mesh->GetLiveFaceCount();
  const MPoint at = mesh->Vertex(centre);
  ASSERT_TRUE(mesh->CollapseEdge(corner, centre, &at, false));
  EXPECT_TRUE(mesh->IsVertexDeleted(std::max(centre, corner)));
  EXPECT_FALSE(mesh->IsVertexDeleted(std::min(centre, corner)));
  EXPECT_EQ(mesh->GetLiveFaceCount(), liveBefore - 2);

  // Triangular bipyramid: the ends of an equator edge share the two apexes
  // and the third equator vertex, so the collapse is refused.
  Arrays bipyramid;
  bipyramid.coords = {0, 0, 1, 0, 0, -1, 1, 0, 0, -0.5, 0.87, 0, -0.5, -0.87, 0};
  bipyramid.corners = {0, 2, 3, 0, 3, 4, 0, 4, 2, 1, 3, 2, 1, 4, 3, 1, 2, 4};
  std::unique_ptr<TriMesh> solid(Build(bipyramid));
  solid->BuildTopology(1);
  solid->ComputeFaceNormals();
  const int a = solid->locator->FindPoint(MPoint(1, 0, 0));
  const int b = solid->locator->FindPoint(MPoint(-0.5, 0.87, 0));
  ASSERT_TRUE(solid->AreNeighbors(a, b));
  EXPECT_TRUE(solid->TooManyCommonNeighbors(a, b));
  const MPoint mid = solid->Vertex(a);
  EXPECT_FALSE(solid->CollapseEdge(a, b, &mid, false));
  EXPECT_EQ(solid->GetLiveFaceCount(), 6);
}

TEST(TriMeshCleanup, FlipIsRefusedWhenTheApexesAreJoined) {
  // In a tetrahedron the apexes of any two faces already share an edge.
  std::unique_ptr<TriMesh> mesh(Build(Tetrahedron()));
  mesh->BuildTopology(2);
  mesh->ComputeFaceNormals();
  const std::vector<int32_t> before = mesh->faces;
  std::array<int32_t, 4> quad;
  ASSERT_TRUE(mesh->FindEdgeNeighbor(0, 1, quad) || mesh->FindEdgeNeighbor(1, 0, quad));
  EXPECT_FALSE(mesh->FlipEdge(0, 1, quad));
  EXPECT_FALSE(mesh->TryFlip(0, 1, 1e10, 1e10));
  EXPECT_EQ(mesh->faces, before);
}

TEST(TriMeshCleanup, SmoothingNeverMovesBoundaryVertices) {
  // A flat grid with its inner vertices pushed about within the plane.
  Arrays grid = Grid(6);
  for (int v = 0; v < grid.vertices(); ++v) {
    const double x = grid.coords[3 * v], y = grid.coords[3 * v + 1];
    if (x > 0 && x < 6 && y > 0 && y < 6) {
      grid.coords[3 * v] += 0.3 * std::sin(7.0 * v);
      grid.coords[3 * v + 1] += 0.3 * std::cos(5.0 * v);
    }
  }
  std::unique_ptr<TriMesh> mesh(Build(grid));
  mesh->Smooth(30.0, 0.001);
  const Arrays a = ReadMesh(*mesh);
  EXPECT_TRUE(FiniteAndInRange(a));
  EXPECT_NEAR(Area(a), 36.0, 1e-9);
  for (int v = 0; v < a.vertices(); ++v) EXPECT_EQ(a.coords[3 * v + 2], 0.0);
  for (int v = 0; v < grid.vertices(); ++v) {
    const double x = grid.coords[3 * v], y = grid.coords[3 * v + 1];
    if (x > 0 && x < 6 && y > 0 && y < 6) continue;
    EXPECT_GE(mesh->locator->FindPoint(MPoint(x, y, 0)), 0) << "boundary vertex " << v << " moved";
  }
  EXPECT_TRUE(mesh->vertexState.empty());
}

TEST(TriMeshCleanup, RepairNonManifoldRemovesDanglingFacesAndClosesSmallHoles) {
  struct Case {
    const char* name;
    Arrays mesh;
    int faces;
  };
  // The box without its top (two triangles): a square hole of four edges.
  Arrays open = Box(0, 1);
  open.corners.erase(open.corners.begin() + 6, open.corners.begin() + 12);
  // A tetrahedron with a dangling triangle on its edge 0-1.
  Arrays dangling = Tetrahedron();
  dangling.coords.insert(dangling.coords.end(), {0.5, -1, 0.5});
  dangling.corners.insert(dangling.corners.end(), {1, 0, 4});
  const std::vector<Case> cases = {{"square hole", open, 12}, {"dangling triangle", dangling, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TriMesh> mesh(Build(c.mesh));
    mesh->RepairNonManifold();
    mesh->Compact(true);
    const Arrays a = ReadMesh(*mesh);
    EXPECT_EQ(a.triangles(), c.faces);
    EXPECT_TRUE(ClosedAndOriented(a));
  }
}

TEST(TriMeshCleanup, RepairFacePairFlipsOrCollapsesAFold) {
  // A needle pair: the shared edge 0-2 is long, the apexes 1 and 3 are close.
  Arrays pair;
  pair.coords = {-10, 0, 0, 0, -0.5, 0, 10, 0, 0, 0, 0.5, 0};
  pair.corners = {0, 1, 2, 0, 2, 3};
  std::unique_ptr<TriMesh> mesh(Build(pair));
  mesh->BuildTopology(1);
  mesh->ComputeFaceNormals();
  EXPECT_TRUE(mesh->RepairFacePair(0, 1));
  ExpectRingsMatchFaces(*mesh);
  EXPECT_FALSE(mesh->RepairFacePair(0, 0));
  EXPECT_FALSE(mesh->RepairFacePair(0, 7));
}
