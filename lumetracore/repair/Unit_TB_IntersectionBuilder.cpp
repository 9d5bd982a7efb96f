/*
 * Turns a scene's triangle pairs into crossing records. At construction the corners, plane and
 * edge range of each triangle are copied into a flat array, which several builders can share.
 * Execute lets the tree name the candidate pairs and tests each one from that array, while
 * TestPair reads the scene itself. Both paths put their crossings in the same container, which
 * ExtractContainer hands out and replaces.
 */
#include "Unit_TB_IntersectionBuilder.h"

#include <algorithm>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_TB_Exception.h"
#include "Unit_TB_IntersectionTest.h"

namespace {

constexpr const char* kUnit = "Unit_TB_IntersectionBuilder";

// Pairs of equal vertex numbers, corner against corner.
std::int32_t SharedVertexCount(const TTB_CandidateTriangle& A, const TTB_CandidateTriangle& B) {
  std::int32_t count = 0;
  // Triangles with vertices 4, 7, 9 and 7, 4, 2 give 2, a common edge.
  for (const std::int32_t a : A.Vertices) count += (a == B.Vertices[0]) + (a == B.Vertices[1]) + (a == B.Vertices[2]);
  return count;
}

}  // namespace

TTB_IntersectionBuilder::TTB_IntersectionBuilder(TTB_Scene* Scene, bool OwnsScene, TTB_SceneBucketTree* Tree,
                                                 bool OwnsTree)
    : TTB_IntersectionBuilder(Scene, OwnsScene, Tree, OwnsTree, CandidateTriangles(Scene)) {}

TTB_IntersectionBuilder::TTB_IntersectionBuilder(TTB_Scene* Scene, bool OwnsScene, TTB_SceneBucketTree* Tree,
                                                 bool OwnsTree,
                                                 std::shared_ptr<const std::vector<TTB_CandidateTriangle>> Triangles)
    : _scene(Scene),
      _ownsScene(OwnsScene),
      _container(std::make_unique<TTB_IntersectionContainer>()),
      _tree(Tree),
      _ownsTree(OwnsTree),
      _triangles(std::move(Triangles)) {
  LUM_ASSERT(Scene != nullptr && Tree != nullptr, kUnit);
  LUM_ASSERT(Tree->GetScene() == Scene, kUnit);
  // Record i stands for scene triangle i, so a shared array must have exactly one record per
  // triangle.
  LUM_ASSERT(_triangles != nullptr && _triangles->size() == static_cast<std::size_t>(Scene->GetTriangleCount()), kUnit);
}

std::shared_ptr<const std::vector<TTB_CandidateTriangle>> TTB_IntersectionBuilder::CandidateTriangles(
    const TTB_Scene* Scene) {
  LUM_ASSERT(Scene != nullptr, kUnit);
  const std::int32_t count = Scene->GetTriangleCount();
  auto triangles = std::make_shared<std::vector<TTB_CandidateTriangle>>(static_cast<std::size_t>(std::max(count, 0)));
  for (std::int32_t i = 0; i < count; ++i) {
    const TTB_SceneTriangle* T = Scene->GetTriangle(i);
    TTB_CandidateTriangle& record = (*triangles)[static_cast<std::size_t>(i)];
    for (std::int32_t k = 0; k < 3; ++k) {
      // These are copies: a vertex or plane changed later in the scene would reach TestPair but
      // not TestCandidatePair.
      record.Corners[k] = *Scene->GetVertex(T->Vertices[k]);
      record.Vertices[k] = T->Vertices[k];
    }
    record.Plane = T->Plane;
    record.InRange = TB_TriangleEdgesInRange(record.Corners[0], record.Corners[1], record.Corners[2]);
  }
  return triangles;
}

TTB_IntersectionBuilder::~TTB_IntersectionBuilder() {
  // The tree goes first, while the scene it was built on still exists.
  if (_ownsTree) delete _tree;
  if (_ownsScene) delete _scene;
}

void TTB_IntersectionBuilder::TestPair(std::int32_t I, std::int32_t J) {
  const TTB_SceneTriangle* A = _scene->GetTriangle(I);
  const TTB_SceneTriangle* B = _scene->GetTriangle(J);
  if (A->Plane == B->Plane) return;
  const TTB_Scene& scene = *_scene;
  std::uint8_t T1 = 0, T2 = 1;
  const std::int32_t result = TB_TriangleTriangleIntersection(
      *scene.GetVertex(A->Vertices[0]), *scene.GetVertex(A->Vertices[1]), *scene.GetVertex(A->Vertices[2]),
      *scene.GetVertex(B->Vertices[0]), *scene.GetVertex(B->Vertices[1]), *scene.GetVertex(B->Vertices[2]), T1, T2);
  if (result == 1) _container->Add(I, J, T1, T2);
}

void TTB_IntersectionBuilder::TestCandidatePair(std::int32_t I, std::int32_t J) {
  // The records, not the scene: two reads in place of eight scattered ones.
  const std::size_t count = _triangles->size();
  // A negative index becomes a huge unsigned value in the cast, so one comparison covers both ends
  // of the range.
  LUM_ASSERT(static_cast<std::size_t>(I) < count && static_cast<std::size_t>(J) < count, kUnit);
  const TTB_CandidateTriangle* triangles = _triangles->data();
  const TTB_CandidateTriangle& A = triangles[I];
  const TTB_CandidateTriangle& B = triangles[J];
  if (A.Plane == B.Plane) return;
  // Checked before the shared-vertex shortcut, so that neighbours with an overlong edge raise here
  // just as they do in TestPair.
  if (!A.InRange || !B.InRange) throw ETBException(2);
  // Most candidates are neighbours on one surface: two common vertices are
  // two common corners, which the exact test answers with 4 (an edge), and
  // that records nothing.
  if (SharedVertexCount(A, B) >= 2) return;
  std::uint8_t T1 = 0, T2 = 1;
  const std::int32_t result = TB_OverlappingTriangleIntersection(A.Corners[0], A.Corners[1], A.Corners[2], B.Corners[0],
                                                                 B.Corners[1], B.Corners[2], T1, T2);
  if (result == 1) _container->Add(I, J, T1, T2);
}

TTB_IntersectionContainer* TTB_IntersectionBuilder::ExtractContainer() {
  TTB_IntersectionContainer* result = _container.release();
  // Later tests need a container to record into. The new one knows none of the earlier pairs, so
  // testing a pair again records it again.
  _container = std::make_unique<TTB_IntersectionContainer>();
  return result;
}

void TTB_IntersectionBuilderImplementation::Execute(TProgressHandler* Progress, const TCancelQuery& Cancel) {
  _tree->ForEachCandidatePair([this](std::int32_t I, std::int32_t J) { TestCandidatePair(I, J); }, Progress, Cancel);
}
