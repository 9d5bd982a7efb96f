// The progress tree of the orientation search: handlers and cancel queries
// pass down the tree; a search reports rising progress, stops when
// cancelled, and hands over the directions the support minimizer priced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Unit_CalculationThread.h"
#include "Unit_PartOrienter.h"
#include "Unit_ProgressManager.h"
#include "orientation_pipeline_support.h"
#include "orientation_test_support.h"
#include "test_support.h"

namespace {

TPartOrienterParameters Defaults() { return DefaultOrienterParameters(); }

// Root with a child that has a child of its own.
struct Tree {
  Tree() {
    root.AddChild(&child);
    child.AddChild(&grandChild);
  }
  TProgressManager root, child, grandChild;
};

}  // namespace

TEST(ProgressManager, HandlerAndCancelQueryReachEveryNodeBelow) {
  Tree t;
  TProgressHandler handler;
  bool cancel = false;
  EXPECT_FALSE(t.grandChild.IsCancelled());  // no query: not cancelled
  t.root.SetHandler(&handler);
  t.root.SetCancelCallback([&] { return cancel; });
  EXPECT_EQ(t.grandChild.GetHandler(), &handler);
  cancel = true;
  EXPECT_TRUE(t.grandChild.IsCancelled());
  EXPECT_EQ(t.root.GetChildCount(), 1);
  EXPECT_EQ(t.root.GetChild(0), &t.child);
  EXPECT_EQ(t.root.GetChild(1), nullptr);
  EXPECT_EQ(t.root.GetChild(-1), nullptr);

  // A node added later takes what its new parent holds.
  TProgressManager late;
  t.grandChild.AddChild(&late);
  EXPECT_EQ(late.GetHandler(), &handler);
  EXPECT_TRUE(late.IsCancelled());

  // A node that leaves forgets both, and so does everything below it.
  t.root.RemoveChild(&t.child);
  EXPECT_EQ(t.child.GetParent(), nullptr);
  EXPECT_EQ(t.root.GetChildCount(), 0);
  for (TProgressManager* m : {&t.child, &t.grandChild, &late}) {
    EXPECT_EQ(m->GetHandler(), nullptr);
    EXPECT_FALSE(m->IsCancelled());
  }
  // Without a handler the reports do nothing.
  t.child.BeginRange(50.0f);
  t.child.SetProgress(40, "x");
  t.child.EndRange();
}

TEST(ProgressManager, DestroyingEitherSideDetaches) {
  TProgressHandler handler;
  TProgressManager root;
  root.SetHandler(&handler);
  {
    TProgressManager child;
    root.AddChild(&child);
    EXPECT_EQ(root.GetChildCount(), 1);
  }
  EXPECT_EQ(root.GetChildCount(), 0);

  TProgressManager orphan;
  {
    TProgressManager parent;
    parent.SetOwnedHandler(std::make_unique<TProgressHandler>());
    parent.AddChild(&orphan);
    EXPECT_NE(orphan.GetHandler(), nullptr);
  }
  // The owned handler went with its manager; the child no longer sees it.
  EXPECT_EQ(orphan.GetParent(), nullptr);
  EXPECT_EQ(orphan.GetHandler(), nullptr);

  // Moving a child to another parent leaves the first one.
  TProgressManager a, b, c;
  a.AddChild(&c);
  b.AddChild(&c);
  EXPECT_EQ(a.GetChildCount(), 0);
  EXPECT_EQ(c.GetParent(), &b);
}

TEST(ProgressManager, RangesAndFractionsMapIntoTheHandler) {
  std::vector<std::int32_t> reports;
  TProgressHandler handler([&](std::int32_t percent, const std::string&) { reports.push_back(percent); });
  Tree t;
  t.root.SetHandler(&handler);
  const std::size_t open = handler.IntervalCount();
  t.root.BeginRange(50.0f);
  t.grandChild.SetProgressFraction(1, 2);  // half of 0..50
  EXPECT_EQ(handler.GetPercent(), 25);
  // The product is taken in 64 bits.
  t.grandChild.SetProgressFraction(3000000000LL, 4000000000LL);
  EXPECT_EQ(handler.GetPercent(), 38);  // 75 % of 0..50, rounded to even
  t.root.EndRange();
  EXPECT_EQ(handler.GetPercent(), 50);
  EXPECT_EQ(handler.IntervalCount(), open);
}

// A search reports through the root only, in rising order, up to 100; each
// stage's manager hangs below the root while the pipeline lives.
TEST(PartOrienter, ASearchReportsRisingProgressThroughTheRoot) {
  auto mesh = TurnedBox();
  TPartOrienter orienter(TQGM_PlacedMesh::Create(mesh.get()));
  std::vector<std::int32_t> reports;
  TProgressHandler handler([&](std::int32_t percent, const std::string&) { reports.push_back(percent); });
  orienter.ProgressManager().SetHandler(&handler);
  const TPartOrienterParameters p = Defaults();
  orienter.Prepare(p);
  EXPECT_EQ(orienter.ProgressManager().GetChildCount(), 3);
  handler.PushInterval(33.0f);
  orienter.CalculateFaceOrientations();
  handler.PopInterval();
  handler.PushInterval(66.0f);
  orienter.MinimizeSupport();
  handler.PopInterval();
  handler.PushInterval(100.0f);
  orienter.EvaluateAngularPositions();
  handler.PopInterval();
  ASSERT_GT(reports.size(), 10u);
  for (std::size_t i = 1; i < reports.size(); ++i) ASSERT_LE(reports[i - 1], reports[i]) << i;
  EXPECT_EQ(reports.back(), 100);
  EXPECT_GE(orienter.GetSolutionCount(), 7);
}

// A cancel noticed in a step frees the pipeline when the step ends: no
// solutions. In the last step the wait for the jobs raises the
// calculation-terminated exception.
TEST(PartOrienter, ACancelledSearchLeavesNoSolutions) {
  struct Case {
    std::int32_t step;  // the step during which the cancel is first noticed
  };
  auto mesh = TurnedBox();
  for (const Case k : {Case{1}, Case{2}, Case{3}}) {
    SCOPED_TRACE(k.step);
    TPartOrienter orienter(TQGM_PlacedMesh::Create(mesh.get()));
    bool cancel = false;
    orienter.ProgressManager().SetCancelCallback([&] { return cancel; });
    const TPartOrienterParameters p = Defaults();
    orienter.Prepare(p);
    cancel = k.step == 1;
    orienter.CalculateFaceOrientations();
    cancel = cancel || k.step == 2;
    orienter.MinimizeSupport();
    cancel = cancel || k.step == 3;
    if (k.step == 3) {
      EXPECT_THROW(orienter.EvaluateAngularPositions(), ECalculationTerminated);
    } else {
      orienter.EvaluateAngularPositions();
    }
    EXPECT_EQ(orienter.GetSolutionCount(), 0);
    EXPECT_EQ(orienter.GetParameters(), nullptr);
    // A new search on the same orienter runs to its end once the query lets it.
    cancel = false;
    orienter.Prepare(p);
    orienter.CalculateFaceOrientations();
    orienter.MinimizeSupport();
    orienter.EvaluateAngularPositions();
    EXPECT_GE(orienter.GetSolutionCount(), 7);
  }
}

// The priced directions: the samples and the amoeba's feasible evaluations,
// no two on one direction, each direction the down direction
// of its rotation (as the samples have it); every position's own measure is among them (at most its value).
// The counts below are those of the first search in a process: a search
// turns its samples by draws from the process-wide generator, which every
// earlier search in the process has advanced. The case therefore runs in a
// fresh child process of this executable.
TEST(PartOrienter, PricedDirectionsReachThePositionBuffer) {
  constexpr const char* kChild = "LUMETRA_FIRST_SEARCH_CHILD";
  if (std::getenv(kChild) == nullptr) {
    std::string exe(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    ASSERT_GT(length, 0);
    exe.resize(static_cast<std::size_t>(length));
    testsupport::ScopedEnv child(kChild, "1");
    const testsupport::CommandResult run = testsupport::run_command(
        "'" + exe + "' --gtest_filter=PartOrienter.PricedDirectionsReachThePositionBuffer 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
    return;
  }
  auto mesh = TurnedBox();
  TPartOrienter orienter(TQGM_PlacedMesh::Create(mesh.get()));
  const TPartOrienterParameters p = Defaults();
  orienter.Prepare(p);
  EXPECT_EQ(orienter.GetAreaPoints(), nullptr);
  orienter.CalculateFaceOrientations();
  orienter.MinimizeSupport();
  orienter.EvaluateAngularPositions();
  for (const TSimplexPointBuffer* points : {orienter.GetAreaPoints(), orienter.GetVolumePoints()}) {
    ASSERT_NE(points, nullptr);
    // 32 samples, several amoeba runs.
    ASSERT_GT(points->GetCount(), 64);
    for (std::int32_t i = 0; i < points->GetCount(); ++i) {
      const TSimplexPoint& r = points->GetRecord(i);
      const TVector3f d = TFaceOrientationData::DownDirection(r.Rotation);
      ASSERT_NEAR(VectorLength3f(VectorSub3f(d, r.Direction)), 0.0f, 1e-5f) << i;
      ASSERT_TRUE(std::isfinite(r.Value) && r.Value >= 0.0f) << i << ": " << r.Value;
      // A replacement moves its record, so two records may end closer than
      // the merge distance, but never on one direction.
      for (std::int32_t j = 0; j < i; ++j)
        ASSERT_GT(VectorLength3f(VectorSub3f(points->GetRecord(j).Direction, r.Direction)), 0.0f) << i << " " << j;
    }
  }
  for (std::int32_t i = 0; i < orienter.GetSolutionCount(); ++i) {
    const TAngularPosition& s = *orienter.GetSolution(i);
    const TVector3f d = TFaceOrientationData::DownDirection(s.Rotation);
    bool found = false;
    const TSimplexPointBuffer& area = *orienter.GetAreaPoints();
    for (std::int32_t j = 0; j < area.GetCount() && !found; ++j)
      // Within the merge distance, twice over when a later close position
      // moved the record.
      found = VectorLength3f(VectorSub3f(area.GetRecord(j).Direction, d)) <= 2 * 9.54e-7f &&
              area.GetRecord(j).Value <= s.SupportedArea;
    EXPECT_TRUE(found) << i;
  }
}

TEST(SimplexPointBuffer, CloseDirectionsCollapseIntoTheCheaper) {
  TSimplexPointBuffer points;
  const TVector3f a{0.0f, 0.0f, -1.0f}, near{4e-7f, 0.0f, -1.0f}, far{1e-6f, 1e-6f, -1.0f};
  points.AddPoint(a, {0, 0, 0}, 5.0f);
  points.AddPoint(near, {1, 0, 0}, 6.0f);  // dearer: dropped
  ASSERT_EQ(points.GetCount(), 1);
  EXPECT_EQ(points.GetRecord(0).Value, 5.0f);
  points.AddPoint(near, {1, 0, 0}, 4.0f);  // cheaper: replaces
  ASSERT_EQ(points.GetCount(), 1);
  EXPECT_EQ(points.GetRecord(0).Direction, near);
  EXPECT_EQ(points.GetRecord(0).Value, 4.0f);
  // Measured from the replacement, the first direction is still close.
  points.AddPoint(a, {0, 0, 0}, 3.0f);
  ASSERT_EQ(points.GetCount(), 1);
  points.AddPoint(far, {2, 0, 0}, 9.0f);
  points.AddPoint({NAN, 0.0f, 0.0f}, {0, 0, 0}, 1.0f);  // kept apart, never merged
  EXPECT_EQ(points.GetCount(), 3);
  points.Sort();
  EXPECT_TRUE(std::isnan(points.GetRecord(0).Direction[0]));
  EXPECT_EQ(points.GetRecord(1).Value, 3.0f);
  // After sorting the lookup still finds the cheapest record's neighbour.
  points.AddPoint(near, {1, 0, 0}, 2.0f);
  EXPECT_EQ(points.GetCount(), 3);
  EXPECT_EQ(points.GetRecord(1).Value, 2.0f);
}
