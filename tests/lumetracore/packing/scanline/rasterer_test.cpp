// Part rasters: requests shared by mesh key and rotation, dispatch within the
// thread count and the voxel budget, failures, and results that do not
// depend on the thread count.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_QGA_MultiThreadRastering.h"
#include "packing_objects_support.h"

namespace {

// Polls like the packer's driver until nothing runs or waits.
void RunAll(TQGA_MultiThreadRasterer& R, TQGA_RasterHandler& H,
            const std::function<void(TQGARasteringThread*)>& Callback = {}) {
  // Needed before the loop: RunningCount is still 0 at this point, and the loop would end without
  // starting anything.
  R.Dispatch(&H);
  while (R.RunningCount() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Collecting comes before dispatching so that the finished jobs' threads and memory are
    // available to the waiting ones. When nothing runs after a dispatch, the loop ends.
    R.CollectFinished(Callback);
    R.Dispatch(&H);
  }
}

// Copies the run lists out by value. The columns are held through pointers, so comparing them
// directly would compare addresses and not contents.
std::vector<std::vector<std::int32_t>> Columns(const TIntervalRaster3D& R) {
  std::vector<std::vector<std::int32_t>> C;
  for (const auto& L : R.Columns) C.push_back(L->RunList());
  return C;
}

TEST(RasterHandler, RequestsShareByMeshKeyRotationAndSettings) {
  TTestPlatform P;
  TQGM_MeshManagerEntry* Box = P.NewBox({3, 2, 1});
  TMeshPackingObjectDescriptionHandler D;
  TMeshPackingObjectDescription* A = D.CreateMeshDescription(P.Add(Box, TMMatrix()), false, 0, false, 0);
  // A second part on the same mesh entry, placed elsewhere, so it has its own description but the
  // same mesh key as A.
  TMeshPackingObjectDescription* B = D.CreateMeshDescription(P.Add(Box, TurnedZ(1.0f, 5, 5)), false, 0, false, 0);
  TQGA_RasterHandler H(0.5f);
  const TMMatrix Base = TurnedZ(0.3f);
  TQGA_Raster* First = H.RequestRaster(A, &Base, 1, 0, false);
  struct Case {
    const char* name;
    TMeshPackingObjectDescription* description;
    TMMatrix matrix;
    std::int32_t coarsening, dilation;
    bool closure;
    bool same;
  };
  // Each case changes one thing against the first request. Translation is ignored and a turn of
  // 0.005 rad still matches, while 0.02 rad does not; a change in coarsening, dilation or closure
  // needs a raster of its own.
  const Case cases[] = {
      {"moved only", A, TurnedZ(0.3f, 40, -7, 2), 1, 0, false, true},
      {"other description, same mesh entry", B, TurnedZ(0.3f, 1, 1), 1, 0, false, true},
      {"turned 0.005 rad", A, TurnedZ(0.305f), 1, 0, false, true},
      {"turned 0.02 rad", A, TurnedZ(0.32f), 1, 0, false, false},
      {"coarser", A, Base, 2, 0, false, false},
      {"dilated", A, Base, 1, 1, false, false},
      {"axis closure", A, Base, 1, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t Pending = H.PendingCount();
    TQGA_Raster* Got = H.RequestRaster(c.description, &c.matrix, c.coarsening, c.dilation, c.closure);
    EXPECT_EQ(Got == First, c.same);
    // A shared request must not be queued a second time, or the same raster would be computed
    // twice.
    EXPECT_EQ(H.PendingCount(), Pending + (c.same ? 0 : 1));
    EXPECT_EQ(H.FindRaster(Got->ID), Got);
  }
  EXPECT_EQ(H.RasterMeshCount(), 1);
  // The first request plus the four cases marked as different.
  EXPECT_EQ(H.GetRasterMeshByIndex(0)->RasterCount(), 5);
  EXPECT_EQ(H.FindRaster(-3), nullptr);
  // Requests leave the queue in the order they were made, so the first one comes out although four
  // more were queued after it.
  EXPECT_EQ(H.TakeNext(), First);
  H.ClearPending();
  EXPECT_FALSE(H.HasPending());
  EXPECT_EQ(H.PeekNext(), nullptr);
  EXPECT_EQ(H.TakeNext(), nullptr);
  // Numbers come from one sequence shared by handlers and rasters.
  TQGA_RasterHandler Later(1.0f);
  // Index 4 is the last of the five rasters, so a handler created afterwards must have a higher
  // number.
  EXPECT_GT(Later.ID, H.GetRasterMeshByIndex(0)->GetRasterByIndex(4)->ID);
  EXPECT_GT(First->ID, H.ID);
}

// Part ids and group ids come from different sequences: the key tells the
// kinds apart, so a part on entry 7 and group 7 get rasters of their own.
TEST(RasterHandler, MeshKeysKeepPartsAndGroupsApart) {
  TTestPlatform P;
  TQGM_MeshManagerEntry* Box = P.NewBox({1, 1, 1});
  TQGM_Part* Part = P.Add(Box, TMMatrix());
  // The group is created with the entry's own id, which forces equal numbers on both sides. For id
  // 7 the keys are P7:-1 and G7:-1, different in the letter alone.
  TQGM_PartGroup* G = P.Root.AddGroup(Box->GetID());
  P.Add(Box, TMMatrix::CreateTranslation(20, 0, 0), G);
  TMeshPackingObjectDescriptionHandler D;
  TMeshPackingObjectDescription* PD = D.CreateMeshDescription(Part, false, 0, false, 0);
  TMeshPackingObjectDescription* GD = D.CreateGroupDescription(G);
  const std::string Id = std::to_string(Box->GetID());
  EXPECT_EQ(TQGA_RasterHandler::MeshKey(PD), "P" + Id + ":-1");
  EXPECT_EQ(TQGA_RasterHandler::MeshKey(GD), "G" + Id + ":-1");
  TQGA_RasterHandler H(1.0f);
  const TMMatrix I;
  // Matrix and settings are equal here, so nothing but the key can separate the two rasters.
  EXPECT_NE(H.RequestRaster(PD, &I, 1, 0, false), H.RequestRaster(GD, &I, 1, 0, false));
  EXPECT_EQ(H.RasterMeshCount(), 2);
}

TEST(MultiThreadRasterer, TwoRastersForThreePartsAndEqualResultsAtAnyThreadCount) {
  TTestPlatform P;
  TQGM_MeshManagerEntry* Ring = P.NewMesh(TunnelBlock());
  TQGM_MeshManagerEntry* Box = P.NewBox({6, 3, 2});
  TMeshPackingObjectDescriptionHandler D;
  // The first two parts share one mesh entry and differ by a translation. The third has its own
  // entry and sets the flag that makes it a hull description.
  TMeshPackingObjectDescription* Parts[] = {
      D.CreateMeshDescription(P.Add(Ring, TMMatrix()), false, 0, false, 0),
      D.CreateMeshDescription(P.Add(Ring, TMMatrix::CreateTranslation(30, 0, 0)), false, 0, false, 0),
      D.CreateMeshDescription(P.Add(Box, TMMatrix()), true, 0, false, 0),
  };
  // Holds the run lists from the single-thread pass; the passes with 2 and 4 threads are compared
  // with it.
  std::vector<std::vector<std::vector<std::int32_t>>> Reference;
  for (std::int32_t Threads : {1, 2, 4}) {
    SCOPED_TRACE(testing::Message() << Threads << " threads");
    TQGA_RasterHandler H(0.5f);
    const TMMatrix Turn = TurnedZ(0.4f);
    const TMMatrix Moved = TurnedZ(0.4f, 12, 3, 1);
    std::vector<TQGA_Raster*> Rasters = {H.RequestRaster(Parts[0], &Turn, 1, 1, true),
                                         H.RequestRaster(Parts[1], &Moved, 1, 1, true),
                                         H.RequestRaster(Parts[2], &Turn, 1, 1, true)};
    // Three requests but two jobs, because the ring's second request differs by a translation
    // alone.
    EXPECT_EQ(H.PendingCount(), 2);
    EXPECT_EQ(Rasters[0], Rasters[1]);
    TQGA_MultiThreadRasterer R(Threads, 1000000000);
    EXPECT_TRUE(R.Dispatch(&H));
    // Two jobs can occupy at most two threads, so the counts are 1, 2 and 2. The check relies on a
    // started job being counted until CollectFinished, which has not been called yet.
    EXPECT_EQ(R.RunningCount(), std::min(Threads, 2));
    RunAll(R, H);
    EXPECT_FALSE(R.ErrorFlag);
    EXPECT_EQ(R.MemoryInUse(), 0);
    // The rasterer lets go of its handler once nothing runs, which is what allows another handler
    // to be served.
    EXPECT_EQ(R.ServedHandler(), nullptr);
    std::vector<std::vector<std::vector<std::int32_t>>> Got;
    for (TQGA_Raster* Raster : {Rasters[0], Rasters[2]}) {
      // An assertion, because the lines below dereference the result.
      ASSERT_TRUE(Raster->HasResult());
      EXPECT_EQ(Raster->Result->VoxelSize, 0.5f);
      Got.push_back({});
      for (auto& C : Columns(*Raster->Result)) Got.back().push_back(C);
    }
    // The hull description's derived mesh went with its last user.
    EXPECT_FALSE(static_cast<TMeshPackingObjectDescription_MeshTreeMesh*>(Parts[2])->HasDerivedMesh());
    if (Reference.empty()) {
      Reference = Got;
    } else {
      EXPECT_EQ(Got, Reference);
    }
  }
}

TEST(MultiThreadRasterer, JobOverTheRemainingBudgetWaitsAndRunsAlone) {
  TTestPlatform P;
  TMeshPackingObjectDescriptionHandler D;
  // Estimates at voxel 1 (boxes 0.25..1.75 and 0.25..9.75): small (1 + 3)^3,
  // large (9 + 3)^3.
  TMeshPackingObjectDescription* Small = D.CreateMeshDescription(P.Add(P.NewBox({1.5f, 1.5f, 1.5f}), TMMatrix()), false, 0, false, 0);
  TMeshPackingObjectDescription* Large = D.CreateMeshDescription(P.Add(P.NewBox({9.5f, 9.5f, 9.5f}), TMMatrix()), false, 0, false, 0);
  TQGA_RasterHandler H(1.0f);
  const TMMatrix Shifted = TMMatrix::CreateTranslation(0.25f, 0.25f, 0.25f);
  TQGA_Raster* S = H.RequestRaster(Small, &Shifted, 1, 0, false);
  TQGA_Raster* L = H.RequestRaster(Large, &Shifted, 1, 0, false);
  // Filled by hand with a source and a matrix to get the estimate without starting a thread.
  TQGARasterJob Job;
  Job.Source = Large;
  Shifted.GetColumnMajor(std::span<float, 16>(Job.Matrix));
  const std::int64_t LargeEstimate = TQGARasteringThread::EstimateMemory(Job);
  EXPECT_EQ(LargeEstimate, 12 * 12 * 12);
  // A job without a source costs nothing instead of failing.
  EXPECT_EQ(TQGARasteringThread::EstimateMemory(TQGARasterJob{}), 0);

  // The small job needs 4^3 = 64 and the large one 1728, so the large one exceeds the budget of
  // 1000 even when nothing else runs.
  TQGA_MultiThreadRasterer R(2, 1000);  // below the large job on its own
  EXPECT_TRUE(R.Dispatch(&H));
  EXPECT_EQ(R.RunningCount(), 1);      // the large job waits with a thread free
  // The waiting job stays at the head of the queue; it was looked at but not taken.
  EXPECT_EQ(H.PeekNext(), L);
  EXPECT_EQ(R.MemoryInUse(), 64);
  EXPECT_FALSE(R.Dispatch(&H));        // nothing new, nothing changed
  // Another handler is not served while this one runs.
  TQGA_RasterHandler Other(1.0f);
  Other.RequestRaster(Small, &Shifted, 1, 0, false);
  EXPECT_FALSE(R.Dispatch(&Other));
  // The result appears through CollectFinished. The test on RunningCount ends the loop if the job
  // finishes without a result, so a failure cannot hang the test.
  while (R.RunningCount() == 1 && !S->HasResult()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    R.CollectFinished();
  }
  EXPECT_EQ(R.MemoryInUse(), 0);
  // With nothing else running, a job above the budget is started anyway. Otherwise it would wait
  // for ever and block the queue behind it.
  EXPECT_TRUE(R.Dispatch(&H));
  EXPECT_EQ(R.RunningCount(), 1);
  EXPECT_EQ(R.MemoryInUse(), LargeEstimate);
  RunAll(R, H);
  EXPECT_TRUE(L->HasResult());
  EXPECT_EQ(R.MemoryInUse(), 0);
  RunAll(R, Other);  // the rasterer is free for the next handler
  EXPECT_TRUE(Other.GetRasterMeshByIndex(0)->GetRasterByIndex(0)->HasResult());
}

TEST(MultiThreadRasterer, FailuresSetTheFlagAndEmptyTheQueue) {
  struct Case {
    const char* name;
    bool genus0;  // the hull fails while the polling thread builds it
  };
  for (const Case& c : {Case{"raster thread", false}, Case{"genus-0 hull build", true}}) {
    SCOPED_TRACE(c.name);
    TTestPlatform P;
    TMeshPackingObjectDescriptionHandler D;
    // At voxel size 0.5 this box is about 1.2 million voxels long, above the raster's limit of one
    // million per axis.
    TMeshPackingObjectDescription* Huge =
        D.CreateMeshDescription(P.Add(P.NewBox({600000, 1, 1}), TMMatrix()), c.genus0, 0, false, 0);
    TMeshPackingObjectDescription* Fine = D.CreateMeshDescription(P.Add(P.NewBox({1, 1, 1}), TMMatrix()), false, 0, false, 0);
    // At 1.0 the box itself would fit with about 600000 voxels, so in the second case the failure
    // has to come from the hull build.
    TQGA_RasterHandler H(c.genus0 ? 1.0f : 0.5f);  // the hull always uses 0.5
    const TMMatrix I;
    TQGA_Raster* Bad = H.RequestRaster(Huge, &I, 1, 0, false);
    std::vector<TQGA_Raster*> Waiting;
    for (int k = 0; k < 3; ++k) {
      // Turns of 0.5, 1.0 and 1.5 rad keep the three requests from sharing a raster.
      const TMMatrix M = TurnedZ(0.5f * static_cast<float>(k + 1));
      Waiting.push_back(H.RequestRaster(Fine, &M, 1, 0, false));
    }
    // With a single thread the three good jobs are still queued when the first one fails.
    TQGA_MultiThreadRasterer R(1, 1000000000);
    bool SawNoResult = false;
    RunAll(R, H, [&](TQGARasteringThread* T) {
      std::unique_ptr<TIntervalRaster3D> Out;
      std::int32_t Id = 0;
      // The handler number is checked before the result: a failed thread also gives this message
      // when asked with the wrong number.
      ExpectMessage([&] { T->TakeResult(T->HandlerID + 1, Out, Id); }, "wrong raster handler!");
      if (T->Failed) {
        ExpectMessage([&] { T->TakeResult(T->HandlerID, Out, Id); }, "no result available!");
        SawNoResult = true;
      }
    });
    EXPECT_TRUE(R.ErrorFlag);
    EXPECT_EQ(R.ErrorText, "Invalid raster size");
    // A failed hull build happens before a raster thread exists for the job, so the callback does
    // not see a failed thread in that case.
    EXPECT_EQ(SawNoResult, !c.genus0);
    EXPECT_FALSE(H.HasPending());
    EXPECT_FALSE(Bad->HasResult());
    // Jobs queued behind the failure are dropped, not run later.
    for (TQGA_Raster* W : Waiting) EXPECT_FALSE(W->HasResult());
    // Nothing starts while the flag is set; the driver clears it.
    EXPECT_EQ(R.RunningCount(), 0);
  }
}

TEST(MultiThreadRasterer, DestroyingWhileThreadsRunWaitsForThem) {
  TTestPlatform P;
  TMeshPackingObjectDescriptionHandler D;
  TQGM_Part* Part = P.Add(P.NewMesh(TunnelBlock()), TMMatrix());
  Part->SetSupport(P.NewBox({12, 12, 0.5f}));
  TMeshPackingObjectDescription* Desc = D.CreateMeshDescription(Part, false, 0, true, 0);
  TQGA_RasterHandler H(0.25f);
  for (int k = 0; k < 4; ++k) {
    const TMMatrix M = TurnedZ(0.3f * static_cast<float>(k));
    // Rotation differs in all four requests, and coarsening and dilation alternate between 1, 0
    // and 2, 1, so four separate jobs result.
    H.RequestRaster(Desc, &M, 1 + k % 2, k % 2, false);
  }
  {
    // The inner block destroys the rasterer without a single CollectFinished. Its destructor has
    // to wait for the threads, which still use the description and the handler, before the checks
    // below run.
    TQGA_MultiThreadRasterer R(4, 1000000000);
    R.Dispatch(&H);
    EXPECT_EQ(R.RunningCount(), 4);
  }
  EXPECT_FALSE(static_cast<TMeshPackingObjectDescription_MeshTreeMesh*>(Desc)->HasDerivedMesh());
  EXPECT_EQ(Desc->GetUseCount(), 2);  // the handler's raster mesh and the creator
  // Both a thread count of 0 and a budget of 0 are refused on construction.
  EXPECT_THROW(TQGA_MultiThreadRasterer(0, 1), EAssertionFailed);
  EXPECT_THROW(TQGA_MultiThreadRasterer(1, 0), EAssertionFailed);
}

}  // namespace
