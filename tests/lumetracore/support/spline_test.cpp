// Splines, their text forms, the root solvers and the directional sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <cmath>
#include <locale>
#include <random>
#include <string>

#include "Unit_Conversions.h"
#include "Unit_Spline.h"

namespace {

// Checks the B-spline and the natural cubic spline, their text forms, the polynomial root solvers
// and a sort of points along a direction. A spline takes its base points first and must be
// calculated before it can be evaluated; reading a text does that step itself. The same
// three-point arch serves both kinds, because the natural spline passes through its middle point
// while the B-spline is only drawn towards it. Failures are collected as message texts, and the
// locale case puts the global settings back before it checks anything.
void ExpectNear(const TVector3f& p, double x, double y, double z, double tol = 1e-6) {
  EXPECT_NEAR(p[0], x, tol);
  EXPECT_NEAR(p[1], y, tol);
  EXPECT_NEAR(p[2], z, tol);
}

template <class Spline>
void AddArch(Spline& s) {  // (0,0,0) - (1,1,0) - (2,0,0)
  s.AddPointXYZ(0, 0, 0, 1);
  s.AddPointXYZ(1, 1, 0, 1);
  s.AddPointXYZ(2, 0, 0, 1);
  s.Calculate();
}

// Returns an empty text when nothing is thrown, so a missing error shows up as a mismatch with the
// expected message.
std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A comma decimal separator for the C++ global locale.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

}  // namespace

TEST(SupportSplines, BSplineDegreeAndPoints) {
  TBSpline two;
  two.AddPointXYZ(0, 0, 0, 1);
  two.AddPointXYZ(4, 2, 0, 1);
  two.Calculate();
  // The degree follows the number of points up to 2: two points give 1, three and four give 2.
  EXPECT_EQ(two.Degree, 1);
  TVector3f p;
  two.GetPoint(p, 0.25);
  ExpectNear(p, 1, 0.5, 0);

  TBSpline arch;
  AddArch(arch);
  EXPECT_EQ(arch.Degree, 2);
  // Three points plus degree 2 plus 1 make 6 knots.
  EXPECT_EQ(arch.Knots.size(), 6u);
  arch.GetPoint(p, 0.5);
  // At the middle the three points count 1/4, 1/2 and 1/4, so y = 0.5 * 1 and the curve stays
  // below the middle point.
  ExpectNear(p, 1, 0.5, 0);
  arch.GetPoint(p, 0.0);
  ExpectNear(p, 0, 0, 0);
  arch.GetPoint(p, 1.0);  // the last base point exactly
  EXPECT_EQ(p, (TVector3f{2, 0, 0}));

  // Four points, degree 2: a curve through both ends, inside the hull.
  TBSpline four;
  four.AddPointXYZ(0, 0, 0, 1);
  four.AddPointXYZ(0, 0, 3, 1);
  four.AddPointXYZ(3, 0, 3, 1);
  four.AddPointXYZ(3, 0, 6, 1);
  four.Calculate();
  EXPECT_EQ(four.Degree, 2);
  four.GetPoint(p, 1.0);
  ExpectNear(p, 3, 0, 6);
  for (int i = 0; i <= 20; ++i) {
    four.GetPoint(p, i / 20.0);
    EXPECT_GE(p[0], -1e-6);
    EXPECT_LE(p[0], 3 + 1e-6);
    EXPECT_GE(p[2], -1e-6);
    EXPECT_LE(p[2], 6 + 1e-6);
  }
  // Weights pull the curve towards the heavy point.
  TBSpline heavy;
  heavy.AddPointXYZ(0, 0, 0, 1);
  heavy.AddPointXYZ(1, 1, 0, 3);
  heavy.AddPointXYZ(2, 0, 0, 1);
  heavy.Calculate();
  heavy.GetPoint(p, 0.5);
  // The middle share is 0.5 * 3 = 1.5 of a total 0.25 + 1.5 + 0.25 = 2, which gives y = 0.75 in
  // place of 0.5.
  ExpectNear(p, 1, 0.75, 0);
}

TEST(SupportSplines, NaturalSplineInterpolates) {
  TNaturalCubicSpline line;
  line.AddPointXYZ(1, 2, 3, 1);
  line.AddPointXYZ(3, 2, -1, 1);
  line.Calculate();
  TVector3f p;
  line.GetPoint(p, 0.5);
  ExpectNear(p, 2, 2, 1);
  line.GetPoint(p, 1.0);
  EXPECT_EQ(p, (TVector3f{3, 2, -1}));

  TNaturalCubicSpline arch;
  AddArch(arch);
  arch.GetPoint(p, 0.5);  // passes through the middle base point
  ExpectNear(p, 1, 1, 0);
  arch.GetPoint(p, 0.25);  // symmetric arch: x linear, y above the chord
  // u = 0.25 is half way through the first of two segments. There y = 1.5 s - 0.5 s^3 with s =
  // 0.5, so 0.75 - 0.0625 = 0.6875.
  ExpectNear(p, 0.5, 0.6875, 0);
  EXPECT_NEAR(arch.Length(), 2 * 1.5, 0.5);

  std::vector<double> hits;
  arch.IntersectPlane({0, 0.5f, 0}, {0, 1, 0}, &hits);
  ASSERT_EQ(hits.size(), 2u);  // one crossing of y = 0.5 per segment
}

TEST(SupportSplines, Errors) {
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* text;
  };
  const Case cases[] = {
      {"natural one point",
       [] {
         TNaturalCubicSpline s;
         s.AddPointXYZ(0, 0, 0, 1);
         s.Calculate();
       },
       "Spline must have 2 or more points"},
      {"natural not calculated",
       [] {
         TNaturalCubicSpline s;
         s.AddPointXYZ(0, 0, 0, 1);
         s.AddPointXYZ(1, 0, 0, 1);
         TVector3f p;
         s.GetPoint(p, 0.5);
       },
       "Spline has not benn initialized corretly. Init spline first"},
      {"bspline u above 1",
       [] {
         TBSpline s;
         AddArch(s);
         TVector3f p;
         s.GetPoint(p, 1.0000001);
       },
       "u must be in [0,1]"},
      {"bspline u NaN",
       [] {
         TBSpline s;
         AddArch(s);
         TVector3f p;
         // Comparisons with NaN are false, so a test for u < 0 or u > 1 would let it through; the
         // range check has to be one that NaN fails.
         s.GetPoint(p, std::nan(""));
       },
       "u must be in [0,1]"},
      {"bspline not calculated",
       [] {
         TBSpline s;
         s.AddPointXYZ(0, 0, 0, 1);
         s.AddPointXYZ(1, 0, 0, 1);
         TVector3f p;
         s.GetPoint(p, 0.5);
       },
       "the vector uv has invalid size. init spline first"},
      {"bspline empty",
       [] {
         TBSpline s;
         s.Calculate();
       },
       "Degree must be greater or equal 0"},
      {"bspline degree too high",
       [] {
         TBSpline s;
         AddArch(s);
         s.SetDegree(3);
       },
       "Degree must be lower than the number of base points"},
      {"bspline three items", [] { TBSpline().FromString("2|1|2"); }, "invalid spline string."},
      {"bspline bad number",
       [] { TBSpline().FromString("1|0|0|0|1|x|0"); },
       "\"x\" is an invalid float"},
  };
  // Messages are compared word for word, so a changed text in the library must be changed here as
  // well; the name tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.run), c.text) << c.name;

  // A failed evaluation keeps the points.
  TBSpline s;
  AddArch(s);
  TVector3f p;
  EXPECT_THROW(s.GetPoint(p, 2.0), EGeneralException);
  EXPECT_EQ(s.PointCount(), 3);
  s.GetPoint(p, 0.5);
  ExpectNear(p, 1, 0.5, 0);
}

TEST(SupportSplines, TextForms) {
  // Fourteen decimals and an exponent of three digits with its sign. The E format of printf would
  // write only two exponent digits here, E+00, and not match.
  EXPECT_EQ(SplineFloatText(1.5), "1.50000000000000E+000");
  EXPECT_EQ(SplineFloatText(-2.5e-7), "-2.50000000000000E-007");
  EXPECT_EQ(SplineFloatText(0.0), "0.00000000000000E+000");
  EXPECT_EQ(SplineFloatText(1e300), "1.00000000000000E+300");

  TBSpline arch;
  AddArch(arch);
  std::string text;
  arch.ToString(text);
  // The text is the degree followed by x, y and z of each point; weights are not written.
  EXPECT_EQ(text,
            "2|0.00000000000000E+000|0.00000000000000E+000|0.00000000000000E+000"
            "|1.00000000000000E+000|1.00000000000000E+000|0.00000000000000E+000"
            "|2.00000000000000E+000|0.00000000000000E+000|0.00000000000000E+000");
  TBSpline back;
  back.FromString(text);
  EXPECT_EQ(back.Degree, 2);
  ASSERT_EQ(back.PointCount(), 3);
  EXPECT_EQ(back.GetBasePoint(1).X, 1.0);
  EXPECT_EQ(back.GetBasePoint(2).Number, 3);
  TVector3f p;
  back.GetPoint(p, 0.5);
  ExpectNear(p, 1, 0.5, 0);
  // A degree 1 text over three points stays degree 1.
  back.FromString("1|0|0|0|1|1|0|2|0|0");
  EXPECT_EQ(back.Degree, 1);
  back.GetPoint(p, 0.5);
  // Reading replaced the earlier points. Degree 1 runs through (1, 1, 0) at the middle, where
  // degree 2 gave y = 0.5.
  ExpectNear(p, 1, 1, 0);

  // The natural spline writes no degree; its reader skips the leading empty item.
  TNaturalCubicSpline natural;
  AddArch(natural);
  natural.ToString(text);
  EXPECT_EQ(text.substr(0, 22), "|0.00000000000000E+000");
  TNaturalCubicSpline natural2;
  natural2.FromString(text);
  ASSERT_EQ(natural2.PointCount(), 3);
  natural2.GetPoint(p, 0.5);
  ExpectNear(p, 1, 1, 0);
}

TEST(SupportSplines, TextIgnoresCommaLocale) {
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  // Passing null only asks for the current name. It is copied into a string because a later
  // setlocale call may overwrite the returned buffer.
  const std::string savedC = std::setlocale(LC_NUMERIC, nullptr);
  // Use a comma locale for the C library too where one is installed.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name)) break;
  TBSpline arch;
  AddArch(arch);
  arch.AddPointXYZ(0.25, -1.5, 3.75, 1);
  arch.Calculate();
  std::string text;
  arch.ToString(text);
  TBSpline back;
  back.FromString(text);
  // Both locales are restored before the checks, since a failing ASSERT leaves the test at once
  // and would carry the comma over to later tests.
  std::setlocale(LC_NUMERIC, savedC.c_str());
  std::locale::global(saved);
  EXPECT_EQ(text.find(','), std::string::npos);
  EXPECT_NE(text.find("2.50000000000000E-001"), std::string::npos);
  ASSERT_EQ(back.PointCount(), 4);
  EXPECT_EQ(back.GetBasePoint(3).Z, 3.75);
}

TEST(SupportSplines, TangentLengthClosestAssign) {
  TBSpline line;
  line.AddPointXYZ(0, 0, 0, 1);
  line.AddPointXYZ(0, 0, 5, 1);
  line.Calculate();
  EXPECT_NEAR(line.Length(), 5.0, 1e-5);
  for (const double u : {0.0, 0.5, 1.0}) {  // u = 1 takes a backward difference
    TVector3f t;
    line.GetTangent(t, u);
    ExpectNear(t, 0, 0, 1, 1e-5);
  }
  TVector3f closest;
  line.GetClosestPoint(closest, {3, 0, 2});
  // The wide tolerance accepts an approximate search; the exact foot point is (0, 0, 2).
  ExpectNear(closest, 0, 0, 2, 0.15);

  TBSpline arch;
  AddArch(arch);
  TVector3f t;
  arch.GetTangent(t, 1.0);
  EXPECT_GT(t[0], 0.0f);
  EXPECT_LT(t[1], 0.0f);  // leaving downwards towards (2,0,0)

  TBSpline copy;
  copy.Assign(line);
  EXPECT_EQ(copy.Degree, 1);
  // Assign between B-splines carries the calculated state too, so no Calculate is needed before
  // this call.
  copy.GetPoint(t, 0.5);
  ExpectNear(t, 0, 0, 2.5);
  TNaturalCubicSpline other;
  other.Assign(arch);  // base copy only: calculate before use
  other.Calculate();
  other.GetPoint(t, 0.5);
  ExpectNear(t, 1, 1, 0);
}

TEST(SupportSplines, RootSolvers) {
  auto sorted = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Coefficients start with the constant: 2 - 3s + s^2 = (s - 1)(s - 2).
  const std::vector<double> q = sorted(SolveQuadratic(2, -3, 1));
  ASSERT_EQ(q.size(), 2u);
  EXPECT_DOUBLE_EQ(q[0], 1.0);
  EXPECT_DOUBLE_EQ(q[1], 2.0);
  EXPECT_EQ(sorted(SolveCubic(2, -3, 1, 0)), q);  // d = 0 falls back
  EXPECT_TRUE(SolveQuadratic(1, 0, 1).empty());   // s^2 + 1
  ASSERT_EQ(SolveQuadratic(1, -2, 1).size(), 1u);  // double root
  EXPECT_TRUE(SolveLinear(1, 0).empty());
  EXPECT_DOUBLE_EQ(SolveLinear(1, 2)[0], -0.5);
  // (s - 0.3)(s - 0.7)(s - 5): Newton from 0.2 and 0.8 finds the two roots in [0, 1].
  const double a = -0.3 * 0.7 * 5, b = 0.21 + 1.5 + 3.5, c = -6.0;
  // Expanded, the product is -1.05 + 5.21 s - 6 s^2 + s^3; the third root, 5, is left out of the
  // result.
  const std::vector<double> r = sorted(SolveCubic(a, b, c, 1));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NEAR(r[0], 0.3, 1e-6);
  EXPECT_NEAR(r[1], 0.7, 1e-6);
  // One real root: both starts converge to it, reported once.
  EXPECT_EQ(SolveCubic(-0.5, 0, 0, 1).size(), 1u);
}

TEST(SupportSplines, SortPointsAlongAngle) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-10, 10);
  for (const double angle : {0.0, 0.7, 3.0}) {
    std::vector<TVector3f> pts(200);
    for (auto& p : pts) p = {coord(rng), coord(rng), 0};
    pts[10] = pts[20];  // equal keys
    const TVector3f head = pts[0], tail = pts[199];
    // Both bounds are inclusive indexes, so points 0 and 199 must stay where they are.
    SortPointsAlongAngle(pts, 1, 198, angle);
    EXPECT_EQ(pts[0], head);
    EXPECT_EQ(pts[199], tail);
    for (std::size_t i = 2; i < 199; ++i)
      EXPECT_LE(pts[i - 1][0] * std::cos(angle) - pts[i - 1][1] * std::sin(angle),
                pts[i][0] * std::cos(angle) - pts[i][1] * std::sin(angle) + 1e-9);
  }
  // Already sorted input of many points: no deep recursion.
  std::vector<TVector3f> line(3000);
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = {float(i), 0, 0};
  SortPointsAlongAngle(line, 0, 2999, 0.0);
  EXPECT_EQ(line[500][0], 500.0f);
  // The last valid index is 2999; a bound of 3000 has to raise an error.
  EXPECT_THROW(SortPointsAlongAngle(line, 0, 3000, 0.0), EGeneralException);
}
