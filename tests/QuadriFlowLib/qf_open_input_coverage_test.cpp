// Parts of an open input the quads leave out, borders that do not follow
// the input's, and counts far from the target: the shared result check on
// hand-made quads in any unit, and qf_remesh on open head-like patches
// with a nose (it reported quads passing over the nose, or stopping short
// of the border, as success).
#include "RemeshShared/result_check.h"
#include "qf_open_head_runs.h"
#include "remesh_open_fixtures.h"
#include "remesh_tool_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

// A flat square 0..12 (24 x 24 cells of two triangles, z = 0) as the input,
// a plateau 2 x 2 wide around (cx, cy) raised `bump` high, and quads: the
// 12 x 12 unit squares of the plane shrunk towards the centre by `inset`
// (their border stopping short of the input's).
struct CoverageSurfaces {
  std::vector<remesh_tools::CrossVec> points, quad_points;
  std::vector<std::array<int, 3>> triangles;
  std::vector<remesh_tools::CrossFace> quads;
};

CoverageSurfaces coverage_surfaces(double bump, double cx, double cy, double inset, double scale, double shift) {
  CoverageSurfaces s;
  const int n = 24;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double x = 0.5 * i, y = 0.5 * j;
      const bool up = std::abs(x - cx) <= 1 && std::abs(y - cy) <= 1;
      s.points.push_back({x, y, up ? bump : 0.0});
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      s.triangles.push_back({a, b, c});
      s.triangles.push_back({a, c, d});
    }
  const int m = 12;
  const double edge = (12 - 2 * inset) / m;
  for (int j = 0; j <= m; ++j)
    for (int i = 0; i <= m; ++i) s.quad_points.push_back({inset + edge * i, inset + edge * j, 0});
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) {
      const int a = j * (m + 1) + i;
      s.quads.push_back({a, a + 1, a + m + 2, a + m + 1});
    }
  for (auto* v : {&s.points, &s.quad_points})
    for (auto& p : *v) p = {p[0] * scale + shift, p[1] * scale, p[2] * scale};
  return s;
}

struct CoverageCase {
  const char* name;
  double bump, cx, cy, inset;
  bool lost, strays;
};

TEST(RemeshResultCheck, OpenInputLeftOutOrNotFollowedIsFound) {
  const std::vector<CoverageCase> cases = {
      {"quads on the plane", 0, 6, 6, 0, false, false},
      // A plateau 3 quad edges high, 5 from the border: the quads pass
      // over a region 2.8 of their edges wide.
      {"plateau passed over", 3, 6, 6, 0, true, false},
      // The same plateau 1 from the border: the border's concern (the
      // quads may end short of it there).
      {"plateau at the border", 3, 2, 6, 0, false, false},
      // The border of the quads 0.9 of their edges inside the input's...
      {"border a little short", 0, 6, 6, 0.8, false, false},
      // ...and 4.3 of them.
      {"border far short", 0, 6, 6, 2.5, false, true},
  };
  for (const CoverageCase& c : cases)
    for (const auto& [scale, shift] :
         {std::pair{1.0, 0.0}, std::pair{1e-3, 0.0}, std::pair{1e3, 0.0}, std::pair{1.0, 1e6}}) {
      SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(scale) + " shift " + std::to_string(shift));
      const CoverageSurfaces s = coverage_surfaces(c.bump, c.cx, c.cy, c.inset, scale, shift);
      const remesh_tools::ResultFaults f = remesh_tools::check_result(s.quad_points, s.quads, s.points, s.triangles);
      EXPECT_EQ(f.lost_width >= remesh_tools::kLostWidth, c.lost) << f.lost_width << " " << f.text();
      EXPECT_EQ(f.border.far > 0, c.strays) << f.border.farthest << " " << f.text();
      EXPECT_EQ(f.sound(), !c.lost && !c.strays) << f.text();
      if (c.lost) {
        EXPECT_NE(f.text().find("leave out a part of the input"), std::string::npos) << f.text();
      }
      if (c.strays) {
        EXPECT_NE(f.text().find("strays up to"), std::string::npos) << f.text();
      }
    }
}

TEST(RemeshCountStatement, OnlyCountsFarFromTheTargetAreStated) {
  EXPECT_EQ(remesh_tools::count_statement(1000, 1250, "x"), "");
  EXPECT_EQ(remesh_tools::count_statement(1000, 750, "x"), "");
  EXPECT_EQ(remesh_tools::count_statement(0, 7, "x"), "");
  EXPECT_EQ(remesh_tools::count_statement(5000, 7480, "thin bars"), "5000 asked, 7480 made: thin bars");
  EXPECT_NE(remesh_tools::count_statement(1000, 600, "").find("1000 asked, 600 made: "), std::string::npos);
}

// Reported as success with the nose left out (2.8 mean quad edges wide,
// away from the border); QuadriFlowOpenInputsMore runs a finer patch with
// a tall narrow nose.
TEST(QuadriFlowOpenInputs, NoseLeftOutIsRetriedOrFails) {
  qftest::expect_qf_head_runs({{"nose beside a slit", 4, 1.0, 0.08, 0.6, 0.15, 400}});
}

// Reported as success with the quads' border 3.7 mean edges short of the
// input's.
TEST(QuadriFlowOpenInputs, BorderNotFollowedIsRetriedOrFails) {
  qftest::expect_qf_head_runs({{"wide nose", 5, 0.6, 0.08, 0, 0, 400}});
}

}  // namespace
