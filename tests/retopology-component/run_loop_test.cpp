// The element run loop directly: start order with several slots, progress
// accounting per job, a computed result lying on the input surface, and a
// node deleted while its cancelled jobs are still stopping.
#include <gtest/gtest.h>
#include <orb_core.h>
#include <orb_host.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RetopologyEditor/retopology_editor.h"
#include "retopology_component_data.h"
#include "retopology_helpers.h"
#include "retopology_host_fixture.h"
#include "test_support.h"

namespace {

using RunLoopTest = RetopologyHostTest;

TEST(ElementProgress, EachJobIsAFifthAndNeverGoesBack) {
  struct Step {
    int job;
    double progress;
    float expected;  // percent of a share of 50
  };
  // Initialization counts nothing; job 2 at 0.5 is (2 + 0.5) / 5 of the
  // share; a later 0.3 of the same job keeps 0.5; job 4 at 0 is 4 / 5;
  // out-of-range progress is clamped.
  const Step steps[] = {{5, 0.7, 0.0f},  {0, 0.2, 2.0f},  {2, 0.5, 25.0f}, {2, 0.3, 25.0f},
                        {2, 0.6, 26.0f}, {4, 0.0, 40.0f}, {4, 1.5, 50.0f}, {4, -1.0, 50.0f}};
  ElementProgress p;
  for (const Step& s : steps) EXPECT_NEAR(p.Account(s.job, s.progress, 50.0f), s.expected, 1e-4f) << s.job;
  p.Start();
  EXPECT_EQ(p.lastJob, ElementProgress::kInitializationJob);
  EXPECT_NEAR(p.Account(4, 0.25, 100.0f), 85.0f, 1e-4f);
}

// Editors over fans of `faces` triangles with `targets`.
struct EditorSet {
  std::vector<std::unique_ptr<Nomo::RetopologyEditor>> owned;
  std::vector<Nomo::RetopologyEditor*> editors;
  std::vector<std::unique_ptr<RetopologyComponentData>> data;
  std::vector<RetopologyComponentData*> nodeData;
  std::vector<int> elements;
  std::vector<float> shares;

  EditorSet(const std::vector<int>& faces, const std::vector<int>& targets) {
    for (std::size_t i = 0; i < faces.size(); ++i) {
      owned.push_back(std::make_unique<Nomo::RetopologyEditor>());
      owned.back()->set_input_mesh(FanMesh(faces[i]));
      owned.back()->set_engine_type(0);
      owned.back()->set_kalvor_use_target_face_number(true);
      owned.back()->set_target_face_count(targets[i]);
      editors.push_back(owned.back().get());
      data.push_back(std::make_unique<RetopologyComponentData>());
      nodeData.push_back(data.back().get());
      elements.push_back(0);
      shares.push_back(100.0f / static_cast<float>(faces.size()));
    }
  }
};

TEST(RunLoopOrder, SlotsStartByAscendingKey) {
  // Keys (target + faces) / 2: 300, 150, 150, 50, 400.
  EditorSet set({400, 200, 100, 60, 700}, {200, 100, 200, 40, 100});
  struct Case {
    int slots;
    std::vector<int> order;
  };
  const Case cases[] = {
      {2, {3, 1, 2, 0, 4}}, {5, {3, 1, 2, 0, 4}}, {9, {3, 1, 2, 0, 4}}, {1, {0, 1, 2, 3, 4}}, {0, {0, 1, 2, 3, 4}}};
  for (const Case& c : cases) EXPECT_EQ(ComputeRetopologyHelper::StartOrder(set.editors, c.slots), c.order) << c.slots;
  EXPECT_TRUE(ComputeRetopologyHelper::StartOrder({}, 2).empty());
}

// With two slots and Esc at the first poll, exactly the two smallest keys
// were started (their retopology requested); with one slot, the first.
TEST(RunLoopOrder, TwoSlotsStartTheTwoSmallestKeysFirst) {
  struct Case {
    int slots;
    std::set<int> started;
  };
  for (const Case& c : {Case{2, {3, 1}}, Case{1, {0}}}) {
    EditorSet set({400, 200, 100, 60, 700}, {200, 100, 200, 40, 100});
    for (const Nomo::RetopologyEditor* e : set.editors) ASSERT_FALSE(e->job_table().job(4).requested);
    auto& bail = OrbSDK::Util::GetBailOutManager();
    bail.Reset();
    bail.PressEscapeAfter(0);
    BitArray failed;
    std::wstring error;
    int memory = -1;
    EXPECT_FALSE(ComputeRetopologyHelper::RunElements(failed, error, memory, set.editors, set.nodeData, set.elements,
                                                      set.shares, c.slots, nullptr));
    EXPECT_FALSE(bail.IsWatching());
    EXPECT_GE(memory, 0);
    std::set<int> started;
    for (int i = 0; i < 5; ++i)
      if (set.editors[static_cast<std::size_t>(i)]->job_table().job(4).requested) started.insert(i);
    EXPECT_EQ(started, c.started) << c.slots;
    bail.Reset();
  }
}

TEST(RunLoopOrder, NoElementRunsNothing) {
  BitArray failed;
  std::wstring error = L"stale";
  int memory = -1;
  EXPECT_TRUE(ComputeRetopologyHelper::RunElements(failed, error, memory, {}, {}, {}, {}, 3, nullptr));
  EXPECT_EQ(memory, 0);
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(failed.GetSize(), 0);
}

// Distance from p to triangle abc (closest point by regions).
double PointTriangleDistance(const std::array<double, 3>& p, const std::array<double, 3>& a,
                             const std::array<double, 3>& b, const std::array<double, 3>& c) {
  auto sub = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
    return std::array<double, 3>{u[0] - v[0], u[1] - v[1], u[2] - v[2]};
  };
  auto dot = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  };
  auto at = [&](double v, double w) {
    std::array<double, 3> q;
    for (int k = 0; k < 3; ++k) q[k] = a[k] + v * (b[k] - a[k]) + w * (c[k] - a[k]);
    const auto d = sub(p, q);
    return std::sqrt(dot(d, d));
  };
  const auto ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return at(0, 0);
  const auto bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return at(1, 0);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return at(d1 / (d1 - d3), 0);
  const auto cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return at(0, 1);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return at(0, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return at(1 - w, w);
  }
  const double denom = 1.0 / (va + vb + vc);
  return at(vb * denom, vc * denom);
}

// The 25-quad torus: the engine's quads leave its flat faces unless they
// are mapped onto them.
TEST_F(RunLoopTest, EveryComputedVertexLiesOnTheInputSurface) {
  RetopologyComponent* mod = Apply("torus-quad.obj", 100);
  ASSERT_NE(mod, nullptr);
  int succeeded = 0, total = 0, seconds = 0;
  mod->ComputeRetopologyWithInfo(&succeeded, &total, &seconds);
  ASSERT_EQ(succeeded, 1);
  const std::string out = ::testing::TempDir() + "/retopology_on_surface.obj";
  std::string error;
  ASSERT_TRUE(Host::Get().WriteEvaluatedObj(node, out, &error)) << error;
  const testsupport::SampleMesh input = testsupport::read_obj(testsupport::data_path("torus-quad.obj"));
  const testsupport::SampleMesh result = testsupport::read_obj(out);
  ASSERT_GT(result.vertices.size(), 50u);
  std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (const auto& v : input.vertices)
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
  const double diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                    (hi[2] - lo[2]) * (hi[2] - lo[2]));
  double worst = 0;
  for (const auto& p : result.vertices) {
    double best = 1e300;
    for (const auto& f : input.faces)
      for (std::size_t k = 1; k + 1 < f.size(); ++k)
        best = std::min(best, PointTriangleDistance(p, input.vertices[static_cast<std::size_t>(f[0])],
                                                    input.vertices[static_cast<std::size_t>(f[k])],
                                                    input.vertices[static_cast<std::size_t>(f[k + 1])]));
    worst = std::max(worst, best);
  }
  EXPECT_LT(worst, 1e-4 * diagonal) << "diagonal " << diagonal;
}

// Esc cancels the jobs without waiting for them; deleting the node right
// after deletes the modifier and its editors while those jobs stop (and
// closes the modifier's panel when it is open).
TEST_F(RunLoopTest, DeletingTheNodeRightAfterEscIsSafe) {
  for (int queries : {0, 3}) {
    RetopologyComponent* mod = Apply("cow.obj", 1500);
    ASSERT_NE(mod, nullptr);
    OrbSDK::Util::GetBailOutManager().PressEscapeAfter(queries);
    int succeeded = -1, total = 0, seconds = 0;
    mod->ComputeRetopologyWithInfo(&succeeded, &total, &seconds);
    EXPECT_EQ(succeeded, 0) << queries;
    EXPECT_EQ(total, 1) << queries;
    // The second round with the panel open: deleting the node closes it.
    if (queries > 0) Host::Get().BeginEditParams(mod);
    Host::Get().DeleteNode(node);
    node = nullptr;
    EXPECT_EQ(GetCOREInterface()->NumNodes(), 0);
    EXPECT_TRUE(GetCOREInterface()->RollupPages().empty());
    EXPECT_EQ(Host::Get().EditedObject(), nullptr);
    OrbSDK::Util::GetBailOutManager().Reset();
  }
}

}  // namespace
