#include "Unit_TB_IntersectionBuilder.h"

#include <algorithm>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_TB_Exception.h"
#include "Unit_TB_IntersectionTest.h"

namespace {
constexpr const char* kUnit = "Unit_TB_IntersectionBuilder";
}

TTB_IntersectionBuilder::TTB_IntersectionBuilder(TTB_Scene* Scene, bool OwnsScene, TTB_SceneBucketTree* Tree,
                                                 bool OwnsTree)
    : TTB_IntersectionBuilder(Scene, OwnsScene, Tree, OwnsTree, EdgeRanges(Scene)) {}

TTB_IntersectionBuilder::TTB_IntersectionBuilder(TTB_Scene* Scene, bool OwnsScene, TTB_SceneBucketTree* Tree,
                                                 bool OwnsTree, std::shared_ptr<const std::vector<char>> Ranges)
    : _scene(Scene),
      _ownsScene(OwnsScene),
      _container(std::make_unique<TTB_IntersectionContainer>()),
      _tree(Tree),
      _ownsTree(OwnsTree),
      _inRange(std::move(Ranges)) {
  LUM_ASSERT(Scene != nullptr && Tree != nullptr, kUnit);
  LUM_ASSERT(Tree->GetScene() == Scene, kUnit);
  LUM_ASSERT(_inRange != nullptr && _inRange->size() == static_cast<std::size_t>(Scene->GetTriangleCount()), kUnit);
}

std::shared_ptr<const std::vector<char>> TTB_IntersectionBuilder::EdgeRanges(const TTB_Scene* Scene) {
  LUM_ASSERT(Scene != nullptr, kUnit);
  const std::int32_t count = Scene->GetTriangleCount();
  auto ranges = std::make_shared<std::vector<char>>(static_cast<std::size_t>(std::max(count, 0)));
  for (std::int32_t i = 0; i < count; ++i) {
    const TTB_SceneTriangle* T = Scene->GetTriangle(i);
    (*ranges)[static_cast<std::size_t>(i)] = TB_TriangleEdgesInRange(
        *Scene->GetVertex(T->Vertices[0]), *Scene->GetVertex(T->Vertices[1]), *Scene->GetVertex(T->Vertices[2]));
  }
  return ranges;
}

TTB_IntersectionBuilder::~TTB_IntersectionBuilder() {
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
  const TTB_SceneTriangle* A = _scene->GetTriangle(I);
  const TTB_SceneTriangle* B = _scene->GetTriangle(J);
  if (A->Plane == B->Plane) return;
  const std::vector<char>& inRange = *_inRange;
  if (!inRange[static_cast<std::size_t>(I)] || !inRange[static_cast<std::size_t>(J)]) throw ETBException(2);
  const TTB_Scene& scene = *_scene;
  std::uint8_t T1 = 0, T2 = 1;
  const std::int32_t result = TB_OverlappingTriangleIntersection(
      *scene.GetVertex(A->Vertices[0]), *scene.GetVertex(A->Vertices[1]), *scene.GetVertex(A->Vertices[2]),
      *scene.GetVertex(B->Vertices[0]), *scene.GetVertex(B->Vertices[1]), *scene.GetVertex(B->Vertices[2]), T1, T2);
  if (result == 1) _container->Add(I, J, T1, T2);
}

TTB_IntersectionContainer* TTB_IntersectionBuilder::ExtractContainer() {
  TTB_IntersectionContainer* result = _container.release();
  _container = std::make_unique<TTB_IntersectionContainer>();
  return result;
}

void TTB_IntersectionBuilderImplementation::Execute(TProgressHandler* Progress, const TCancelQuery& Cancel) {
  _tree->ForEachCandidatePair([this](std::int32_t I, std::int32_t J) { TestCandidatePair(I, J); }, Progress, Cancel);
}
