#include "Unit_TB_IntersectionBuilder.h"

#include "Unit_Assert.h"
#include "Unit_TB_IntersectionTest.h"

namespace {
constexpr const char* kUnit = "Unit_TB_IntersectionBuilder";
}

TTB_IntersectionBuilder::TTB_IntersectionBuilder(TTB_Scene* Scene, bool OwnsScene, TTB_SceneBucketTree* Tree,
                                                 bool OwnsTree)
    : _scene(Scene),
      _ownsScene(OwnsScene),
      _container(std::make_unique<TTB_IntersectionContainer>()),
      _tree(Tree),
      _ownsTree(OwnsTree) {
  LUM_ASSERT(Scene != nullptr && Tree != nullptr, kUnit);
  LUM_ASSERT(Tree->GetScene() == Scene, kUnit);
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

TTB_IntersectionContainer* TTB_IntersectionBuilder::ExtractContainer() {
  TTB_IntersectionContainer* result = _container.release();
  _container = std::make_unique<TTB_IntersectionContainer>();
  return result;
}

void TTB_IntersectionBuilderImplementation::Execute(TProgressHandler* Progress, const TCancelQuery& Cancel) {
  _tree->ForEachCandidatePair([this](std::int32_t I, std::int32_t J) { TestPair(I, J); }, Progress, Cancel);
}
