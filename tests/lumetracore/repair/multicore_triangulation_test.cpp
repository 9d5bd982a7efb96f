// Plane triangulation on worker threads: chunks of planes, working sets
// lent from a pool, and the merge into the main triangulation, compared
// with the single-thread run.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Unit_MultiCoreCalculation_Offline.h"
#include "Unit_MultiCoreCalculation_TopBoolean.h"
#include "triangulation_test_support.h"

namespace {

// Runs the planes through the offline calculation and merges into a fresh
// triangulation of the scene.
std::unique_ptr<TTB_Triangulation> TriangulateOnThreads(TTriangulatedScene& S, std::int32_t Limit,
                                                        std::int32_t ChunkSize) {
  auto Main = std::make_unique<TTB_Triangulation>(S.Scene.get(), false, S.Intersections.get(), false, &S.Predicates);
  TMultiCoreCalculation_TopBoolean Calculation(S.Scene.get(), S.Intersections.get(), Main.get(), ChunkSize, Limit);
  TMultiCoreOfflineCalculation Run(&Calculation, Limit);
  Run.SleepInterval = 1;
  EXPECT_TRUE(Run.Run(nullptr, nullptr));
  EXPECT_EQ(Calculation.GetPoolSize(), Limit);
  Calculation.MergeInto(Main.get());
  return Main;
}

}  // namespace

// Two unit cubes, the second moved by (0.5, 0.5, 0.5), at grid unit 0.0001:
// every thread limit and chunk size gives the single-thread faces, and a
// crossing found by two working sets is one node.
TEST(MultiCoreTriangulation, SameFacesAsOneThread) {
  auto Mesh = TwoCubes();
  TTriangulatedScene S(BuildSceneFromMesh(*Mesh, 0.0001f));
  S.TriangulateAll();
  const std::vector<TFaceKey> Expected = FaceKeys(*S.Triangulation);
  ASSERT_GT(Expected.size(), 12u);

  for (std::int32_t Limit : {1, 2, 8}) {
    for (std::int32_t ChunkSize : {1, 5000}) {
      SCOPED_TRACE(testing::Message() << Limit << " threads, chunks of " << ChunkSize);
      const auto Main = TriangulateOnThreads(S, Limit, ChunkSize);
      EXPECT_EQ(FaceKeys(*Main), Expected);
      EXPECT_EQ(Main->GetNodeCount(), S.Triangulation->GetNodeCount());
      EXPECT_EQ(Main->GetEdgeCount(), S.Triangulation->GetEdgeCount());
      EXPECT_TRUE(Main->IsConsistent());
      ExpectDistinctNodes(*Main, S.Predicates);
      for (std::int32_t i = 0; i < Main->GetFaceCount(); ++i) EXPECT_TRUE(TB_IsFaceWellFormed(Main->GetFace(i)));
    }
  }
}

// A double torus crossing a turned copy of itself: hundreds of crossing
// nodes, found by several working sets, merge into the single-thread result.
TEST(MultiCoreTriangulation, RealMeshSameFacesAsOneThread) {
  auto Mesh = SampleWithTurnedCopy("double-torus.obj");
  TTriangulatedScene S(BuildSceneFromMesh(*Mesh, 0.001f));
  S.TriangulateAll();
  const auto Main = TriangulateOnThreads(S, 3, 50);
  EXPECT_EQ(FaceKeys(*Main), FaceKeys(*S.Triangulation));
  EXPECT_EQ(Main->GetNodeCount(), S.Triangulation->GetNodeCount());
  EXPECT_EQ(Main->GetEdgeCount(), S.Triangulation->GetEdgeCount());
}

// Merging into a triangulation that already holds crossing nodes: the
// working sets' own nodes are not taken for the main ones that happen to
// share their indices; every point is found again and each face comes twice.
TEST(MultiCoreTriangulation, MergeIntoAFilledTriangulation) {
  auto Mesh = TwoCubes();
  TTriangulatedScene S(BuildSceneFromMesh(*Mesh, 0.0001f));
  S.TriangulateAll();
  std::vector<TFaceKey> Twice = FaceKeys(*S.Triangulation);
  const std::size_t Once = Twice.size();
  Twice.insert(Twice.end(), Twice.begin(), Twice.end());
  std::sort(Twice.begin(), Twice.end());
  const std::int32_t Nodes = S.Triangulation->GetNodeCount();
  ASSERT_GT(Nodes, 16);
  ASSERT_GT(Once, 0u);

  TMultiCoreCalculation_TopBoolean Calculation(S.Scene.get(), S.Intersections.get(), S.Triangulation.get(), 3, 2);
  TMultiCoreOfflineCalculation Run(&Calculation, 2);
  Run.SleepInterval = 1;
  ASSERT_TRUE(Run.Run(nullptr, nullptr));
  Calculation.MergeInto(S.Triangulation.get());
  EXPECT_EQ(S.Triangulation->GetNodeCount(), Nodes);
  EXPECT_EQ(FaceKeys(*S.Triangulation), Twice);
}

TEST(MultiCoreTriangulation, PlanesAreCutIntoChunks) {
  auto Mesh = TwoCubes();
  TTriangulatedScene S(BuildSceneFromMesh(*Mesh, 0.0001f));
  const std::int32_t Planes = S.Scene->GetPlaneCount();
  ASSERT_GT(Planes, 5);
  struct TCase {
    std::int32_t ChunkSize;
    std::int32_t Tasks;
  };
  const TCase kCases[] = {{1, Planes}, {5, (Planes + 4) / 5}, {Planes, 1}, {5000, 1}};
  for (const TCase& C : kCases) {
    TMultiCoreCalculation_TopBoolean Calculation(S.Scene.get(), S.Intersections.get(), S.Triangulation.get(),
                                                 C.ChunkSize, 2);
    ASSERT_EQ(Calculation.TaskCount(), C.Tasks) << C.ChunkSize;
    for (std::int32_t k = 0; k < C.Tasks; ++k) EXPECT_EQ(Calculation.GetChunk(k).FirstPlane, k * C.ChunkSize);
  }

  // Fewer working sets than running tasks: the request fails plainly.
  TMultiCoreCalculation_TopBoolean Calculation(S.Scene.get(), S.Intersections.get(), S.Triangulation.get(), 1, 1);
  std::unique_ptr<TMultiCoreCalculationTask> First(Calculation.GetNextTask());
  ASSERT_NE(First, nullptr);
  try {
    std::unique_ptr<TMultiCoreCalculationTask> Second(Calculation.GetNextTask());
    ADD_FAILURE() << "a second task without a working set";
  } catch (const EGeneralException& E) {
    EXPECT_STREQ(E.what(), "no triangulation available!");
  }
  First->Finished(1);
  EXPECT_EQ(Calculation.GetPoolSize(), 1);
}

namespace {
std::vector<std::int32_t> gExecutedPlanes;
void RecordFirstPlane(std::int32_t FirstPlane) { gExecutedPlanes.push_back(FirstPlane); }
}  // namespace

// A tetrahedron far off (its planes first, each one triangle that nothing
// crosses) and two crossing cubes, one plane per task: the planes with work
// (crossed or of several triangles) go out before the others, so that no
// long task starts last; the others follow in plane order, and every plane
// goes out once.
TEST(MultiCoreTriangulation, PlanesWithWorkAreHandedOutFirst) {
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Mesh, {{5.25f, 5.25f, 5.25f}, {6.25f, 5.25f, 5.25f}, {5.25f, 6.25f, 5.25f}, {5.25f, 5.25f, 6.25f}},
               {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
  const auto Cubes = TwoCubes();
  Mesh->AddMesh(Cubes.get(), nullptr, false, false);
  TTriangulatedScene S(BuildSceneFromMesh(*Mesh, 0.0001f));
  const std::int32_t Planes = S.Scene->GetPlaneCount();
  const TTB_IntersectionMap Map(S.Intersections.get(), S.Scene.get());
  std::vector<bool> Work(static_cast<std::size_t>(Planes));
  std::vector<std::int32_t> Idle;  // planes without work, in order
  for (std::int32_t p = 0; p < Planes; ++p) {
    Work[static_cast<std::size_t>(p)] = S.Scene->GetFirstTriangleOfPlane(p) != nullptr &&
                                        TB_LoneTriangleOfPlane(S.Scene.get(), &Map, p) == nullptr;
    if (!Work[static_cast<std::size_t>(p)]) Idle.push_back(p);
  }
  ASSERT_TRUE(!Work[0] && std::count(Work.begin(), Work.end(), true) > 0) << "the tetrahedron's planes come first";

  auto Main = std::make_unique<TTB_Triangulation>(S.Scene.get(), false, S.Intersections.get(), false, &S.Predicates);
  TMultiCoreCalculation_TopBoolean Calculation(S.Scene.get(), S.Intersections.get(), Main.get(), 1, 1);
  gExecutedPlanes.clear();
  SetTopBooleanTaskHook(RecordFirstPlane);
  TProgressHandler Progress;
  while (std::unique_ptr<TMultiCoreCalculationTask> Task{Calculation.GetNextTask()}) {
    Task->Execute(Progress, nullptr);
    Task->Finished(1);
  }
  SetTopBooleanTaskHook(nullptr);
  ASSERT_EQ(gExecutedPlanes.size(), static_cast<std::size_t>(Planes));
  std::vector<std::int32_t> IdleOut;
  for (const std::int32_t Plane : gExecutedPlanes) {
    if (!Work[static_cast<std::size_t>(Plane)])
      IdleOut.push_back(Plane);
    else
      EXPECT_TRUE(IdleOut.empty()) << "plane " << Plane << " with work went out after " << IdleOut.size()
                                   << " planes without";
  }
  EXPECT_EQ(IdleOut, Idle);
  std::vector<std::int32_t> Sorted = gExecutedPlanes;
  std::sort(Sorted.begin(), Sorted.end());
  for (std::int32_t p = 0; p < Planes; ++p) EXPECT_EQ(Sorted[static_cast<std::size_t>(p)], p);
}

// A scene without planes: no task, and the merge adds nothing.
TEST(MultiCoreTriangulation, NoPlanesNoTask) {
  TTriangulatedScene S(std::make_unique<TTB_Scene>(0, 0, 0, 0));
  TMultiCoreCalculation_TopBoolean Calculation(S.Scene.get(), S.Intersections.get(), S.Triangulation.get(), 5000, 2);
  EXPECT_EQ(Calculation.TaskCount(), 0);
  TMultiCoreOfflineCalculation Run(&Calculation, 2);
  Run.SleepInterval = 1;
  EXPECT_TRUE(Run.Run(nullptr, nullptr));
  Calculation.MergeInto(S.Triangulation.get());
  EXPECT_EQ(S.Triangulation->GetNodeCount(), 0);
  EXPECT_EQ(S.Triangulation->GetFaceCount(), 0);
}
