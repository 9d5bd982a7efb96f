/*
 * Evaluates curves through or near a list of base points, either as natural cubic pieces or as a
 * weighted B-spline, with text conversion, plane intersection and a point sort alongside. Length,
 * tangent and closest point in TSpline rely only on GetPoint over u in 0..1, so they work for both
 * kinds. Points are added first; Calculate (or SetDegree for the B-spline) then derives the
 * coefficients or knots, and GetPoint throws when their sizes do not fit the points. Plane
 * intersection reduces each cubic piece to a polynomial that is passed to SolveCubic, which falls
 * back to the lower-degree solvers when leading terms vanish.
 */
#include "Unit_Spline.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_Conversions.h"
#include "Unit_Exceptions.h"

namespace {

constexpr double kEps = 1e-4;

[[noreturn]] void Fail(const char* text) { throw EGeneralException(text); }

// Keeps empty items and returns at least one: "" gives one empty item, "|1|2" gives "", "1" and
// "2".
std::vector<std::string> SplitBars(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = text.find('|', start);
    if (bar == std::string::npos) {
      items.push_back(text.substr(start));
      return items;
    }
    items.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
}

double Distance(const TVector3f& a, const TVector3f& b) {
  const double dx = double(a[0]) - b[0], dy = double(a[1]) - b[1], dz = double(a[2]) - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void AppendPointText(std::string& text, double x, double y, double z) {
  for (const double v : {x, y, z}) {
    text += '|';
    text += SplineFloatText(v);
  }
}

}  // namespace

std::string SplineFloatText(double value) {
  // to_chars does not look at the locale: the separator is always '.'.
  char buffer[64];
  // Fourteen digits after the point need at most 22 characters with sign and a three-digit
  // exponent, so the buffer cannot run out.
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific, 14);
  std::string text(buffer, result.ptr);
  const std::size_t e = text.find('e');
  if (e == std::string::npos) return text;  // inf / nan
  const char sign = text[e + 1];
  // to_chars writes at least two exponent digits; padding to three turns 1.5 into
  // "1.50000000000000E+000".
  std::string digits = text.substr(e + 2);
  while (digits.size() < 3) digits.insert(digits.begin(), '0');
  return text.substr(0, e) + 'E' + sign + digits;
}

// ---------------------------------------------------------------- TSpline

void TSpline::Clear() { Points = std::vector<TBasePoint>(); }

// The base version finds nothing and leaves the result list untouched.
void TSpline::IntersectPlane(const TVector3f&, const TVector3f&, std::vector<double>*) const {}

void TSpline::AddPoint(const TVector3f& point, double weight) {
  AddPointXYZ(point[0], point[1], point[2], weight);
}

void TSpline::AddPointXYZ(double x, double y, double z, double weight) {
  TBasePoint p;
  p.X = x;
  p.Y = y;
  p.Z = z;
  p.Weight = weight;
  // Numbers start at 1, one above the index used by GetBasePoint.
  p.Number = static_cast<std::int32_t>(Points.size()) + 1;
  Points.push_back(p);
}

const TBasePoint& TSpline::GetBasePoint(std::int32_t index) const {
  if (index < 0 || index >= PointCount())
    throw EGeneralException("List index out of bounds (" + IntToStr(index) + ")");
  return Points[static_cast<std::size_t>(index)];
}

// Sums 100 chords between equally spaced u values, so the result never exceeds the true length
// beyond rounding, and sharp bends between samples are cut short.
double TSpline::Length() const {
  double length = 0.0;
  TVector3f previous, current;
  GetPoint(previous, 0.0);
  for (int i = 1; i <= 100; ++i) {
    GetPoint(current, i / 100.0);
    length += Distance(current, previous);
    previous = current;
  }
  return length;
}

// Widens the interval [a, b] around u until the chord between its ends is at least 1e-4 long: b
// moves up first, then a moves down once b reaches 0.999. Both stay inside 0..1, as GetPoint
// requires. The loop also ends when the interval spans nearly the whole curve, which happens when
// the points coincide.
void TSpline::GetTangent(TVector3f& tangent, double u) const {
  double a = u, b = u;
  double v[3] = {0.0, 0.0, 0.0};
  auto norm = [&v] { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
  while (norm() < kEps && !(a <= 0.001 && b >= 0.999)) {
    if (b < 0.999)
      b += 0.001;
    else
      a -= 0.001;
    TVector3f pa, pb;
    GetPoint(pa, a);
    GetPoint(pb, b);
    for (int k = 0; k < 3; ++k) v[k] = double(pb[k]) - pa[k];
  }
  const double length = norm();
  for (int k = 0; k < 3; ++k)
    tangent[k] = static_cast<float>(length > kEps ? v[k] / length : v[k]);
}

void TSpline::GetClosestPoint(TVector3f& point, const TVector3f& query) const {
  double c = 0.5, w = 0.5;
  for (int step = 0; step < 7; ++step) {
    double best = 1.7e308, bestU = c;
    for (int k = -2; k <= 2; ++k) {
      const double u = std::clamp(c + k * w * 0.5, 0.0, 1.0);
      TVector3f p;
      GetPoint(p, u);
      const double d = Distance(p, query);
      if (d < best) {
        best = d;
        bestU = u;
      }
    }
    c = bestU;
    w = w * 2.0 / 3.0;
  }
  GetPoint(point, c);
}

void TSpline::Assign(const TSpline& other) {
  // Clear would otherwise empty the list being copied.
  if (&other == this) return;
  Clear();
  for (const TBasePoint& p : other.Points) AddPointXYZ(p.X, p.Y, p.Z, p.Weight);
}

void TSpline::ToString(std::string& text) const {
  text.clear();
  for (const TBasePoint& p : Points) AppendPointText(text, p.X, p.Y, p.Z);
}

void TSpline::FromString(const std::string& text) {
  Clear();
  const std::vector<std::string> items = SplitBars(text);
  // The remainder skips leading items. ToString starts with a bar, so "|1|2|3" splits into four
  // items, r = 1 drops the empty first one, and one point is read; "1|2|3" gives r = 0 and the
  // same point.
  const std::size_t r = items.size() % 3;
  for (std::size_t f = 0; f < (items.size() - r) / 3; ++f) {
    const float x = static_cast<float>(StrToFloat(items[3 * f + r]));
    const float y = static_cast<float>(StrToFloat(items[3 * f + r + 1]));
    const float z = static_cast<float>(StrToFloat(items[3 * f + r + 2]));
    AddPointXYZ(x, y, z, 1.0);
  }
  Calculate();
}

// ---------------------------------------------------- TNaturalCubicSpline

void TNaturalCubicSpline::Calculate() {
  if (PointCount() < 2) Fail("Spline must have 2 or more points");
  // n is the number of segments; each gets its own cubic in s from 0 to 1.
  const std::size_t n = Points.size() - 1;
  for (int axis = 0; axis < 3; ++axis) {
    std::vector<double> a(n + 1), alpha(n + 1, 0.0), l(n + 1, 1.0), mu(n + 1, 0.0), z(n + 1, 0.0),
        b(n), c(n + 1, 0.0), d(n);
    for (std::size_t i = 0; i <= n; ++i) {
      const TBasePoint& p = Points[i];
      a[i] = axis == 0 ? p.X : axis == 1 ? p.Y : p.Z;
    }
    // Right-hand side of the tridiagonal system that makes slope and curvature continuous at the
    // inner points. For values 0, 1, 0 on one axis, alpha[1] = -3 - 3 = -6.
    for (std::size_t i = 1; i < n; ++i) alpha[i] = 3.0 * (a[i + 1] - a[i]) - 3.0 * (a[i] - a[i - 1]);
    for (std::size_t i = 1; i < n; ++i) {
      // Forward elimination; the diagonal is 4 because the segments all have parameter length 1.
      // Continuing the example, l[1] = 4, mu[1] = 0.25 and z[1] = -1.5.
      l[i] = 4.0 - mu[i - 1];
      mu[i] = 1.0 / l[i];
      z[i] = (alpha[i] - z[i - 1]) / l[i];
    }
    c[n] = 0.0;
    // Back substitution runs from the last segment down, as c[j] needs c[j + 1]. c is 0 at both
    // ends, the natural end condition. The example gives c[1] = -1.5, b[0] = 1.5 and d[0] = -0.5,
    // so the first piece ends at 1.5 - 0.5 = 1. The test decrements before use, which keeps the
    // unsigned j from wrapping.
    for (std::size_t j = n; j-- > 0;) {
      c[j] = z[j] - mu[j] * c[j + 1];
      b[j] = a[j + 1] - a[j] - (2.0 * c[j] + c[j + 1]) / 3.0;
      d[j] = (c[j + 1] - c[j]) / 3.0;
    }
    TNaturalCubicCoefficients& co = Coefficients[axis];
    co.A.assign(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n));
    co.B = std::move(b);
    co.C.assign(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n));
    co.D = std::move(d);
    LUM_ASSERT(co.A.size() == n && co.B.size() == n && co.C.size() == n && co.D.size() == n,
               "Unit_Spline");
  }
}

void TNaturalCubicSpline::CheckReady() const {
  if (PointCount() < 2) Fail("Spline must have 2 or more points");
  // Adding a point after Calculate makes the sizes disagree, so evaluation throws instead of
  // reading past the coefficients.
  const std::size_t n = Points.size() - 1;
  for (const TNaturalCubicCoefficients& co : Coefficients)
    if (co.A.size() != n || co.B.size() != n || co.C.size() != n || co.D.size() != n)
      Fail("Spline has not benn initialized corretly. Init spline first");
}

double TNaturalCubicSpline::Eval(int axis, std::size_t i, double s) const {
  const TNaturalCubicCoefficients& co = Coefficients[axis];
  return ((co.D[i] * s + co.C[i]) * s + co.B[i]) * s + co.A[i];
}

void TNaturalCubicSpline::GetPoint(TVector3f& point, double u) const {
  // Written as a negation so that NaN is rejected too.
  if (!(u >= 0.0 && u <= 1.0)) Fail("u must be in [0,1]");
  CheckReady();
  // Returns the last base point directly, free of rounding from the polynomial.
  if (u == 1.0) {
    const TBasePoint& last = Points.back();
    point = {static_cast<float>(last.X), static_cast<float>(last.Y), static_cast<float>(last.Z)};
    return;
  }
  double s = static_cast<double>(Points.size() - 1) * u;
  // With five points, u = 0.6 gives s = 2.4, so segment 2 at local 0.4. The minimum covers a u
  // just below 1 whose product rounds up to the segment count.
  const std::size_t i = std::min(static_cast<std::size_t>(s), Points.size() - 2);
  s -= static_cast<double>(i);
  for (int axis = 0; axis < 3; ++axis) point[axis] = static_cast<float>(Eval(axis, i, s));
}

void TNaturalCubicSpline::IntersectPlane(const TVector3f& planePoint, const TVector3f& normal,
                                         std::vector<double>* result) const {
  LUM_ASSERT(result != nullptr, "Unit_Spline");
  CheckReady();
  for (std::size_t i = 0; i + 1 < Points.size(); ++i) {
    // Substituting the segment into the plane equation gives one cubic in s: e is the constant
    // term, followed by the terms in s, s^2 and s^3.
    double e = 0.0, lin = 0.0, quad = 0.0, cub = 0.0;
    for (int k = 0; k < 3; ++k) {
      const TNaturalCubicCoefficients& co = Coefficients[k];
      e += normal[k] * (co.A[i] - planePoint[k]);
      lin += normal[k] * co.B[i];
      quad += normal[k] * co.C[i];
      cub += normal[k] * co.D[i];
    }
    // All terms near zero means the segment lies in the plane, where there is no single crossing
    // to report.
    if (std::fabs(e) + std::fabs(lin) + std::fabs(quad) + std::fabs(cub) < kEps) continue;
    for (const double s : SolveCubic(e, lin, quad, cub)) {
      if (s < 0.0 || s > 1.0) continue;
      double distance = 0.0;
      // The solvers work with tolerances, so each root is checked against the plane before it is
      // accepted.
      for (int k = 0; k < 3; ++k) distance += normal[k] * (planePoint[k] - Eval(k, i, s));
      if (std::fabs(distance) <= kEps) result->push_back(s);
    }
  }
}

// ---------------------------------------------------------------- TBSpline

void TBSpline::Calculate() { SetDegree(std::min<std::int32_t>(2, PointCount() - 1)); }

void TBSpline::SetDegree(std::int32_t degree) {
  if (degree < 0) Fail("Degree must be greater or equal 0");
  if (degree >= PointCount()) Fail("Degree must be lower than the number of base points");
  Degree = degree;
  const std::int32_t count = PointCount();
  Knots.assign(static_cast<std::size_t>(count + degree + 1), 0.0);
  // Clamped, evenly spaced knots: four points with degree 2 give 0, 0, 0, 0.5, 1, 1, 1. The
  // repeated ends make the curve start and end at the outer points. count - degree is at least 1
  // after the checks above.
  for (std::int32_t i = degree; i <= count; ++i)
    Knots[static_cast<std::size_t>(i)] = double(i - degree) / double(count - degree);
  for (std::int32_t i = count; i <= count + degree; ++i) Knots[static_cast<std::size_t>(i)] = 1.0;
}

void TBSpline::GetPoint(TVector3f& point, double u) const {
  const std::int32_t count = PointCount();
  if (Degree < 0 || Degree >= count ||
      Knots.size() != static_cast<std::size_t>(count + Degree + 1))
    Fail("the vector uv has invalid size. init spline first");
  if (!(u >= 0.0 && u <= 1.0)) Fail("u must be in [0,1]");
  const auto K = [this](std::int32_t i) { return Knots[static_cast<std::size_t>(i)]; };
  // For degree 0 the last usable index is count - 1; the minimum keeps K(i + 1) inside the knots.
  const std::int32_t lastSpan = std::min<std::int32_t>(count, static_cast<std::int32_t>(Knots.size()) - 2);
  std::int32_t k = -1;
  for (std::int32_t i = 0; i <= lastSpan; ++i)
    if (K(i) <= u && u < K(i + 1)) k = i;
  // The spans are half open, so u = 1 falls in none and takes the last one.
  if (k < 0) k = count - 1;
  k = std::clamp<std::int32_t>(k, Degree, count - 1);

  // Repeated knots give a zero denominator; such terms count as 0 in the recurrence.
  const auto ratio = [](double num, double den) { return den > 0.0 ? num / den : 0.0; };
  const std::size_t width = static_cast<std::size_t>(count) + 1;
  // The basis table lives on the stack for the short paths of bars and polylines.
  const std::size_t cells = static_cast<std::size_t>(Degree + 1) * width;
  double small[64];
  std::vector<double> large;
  double* N = small;
  // With degree 2 the stack table serves up to 20 points, as 3 x 21 = 63 cells.
  if (cells > 64) {
    large.resize(cells);
    N = large.data();
  }
  std::fill(N, N + cells, 0.0);
  const auto at = [N, width](std::int32_t d, std::int32_t i) -> double& {
    return N[static_cast<std::size_t>(d) * width + static_cast<std::size_t>(i)];
  };
  at(0, k) = 1.0;
  // Cox-de Boor recurrence: row d is built from row d - 1, and only the functions k - d to k are
  // nonzero. In the four-point example, u = 0.25 lies in span k = 2; row 1 is 0.5, 0.5 and row 2
  // is 0.25, 0.625, 0.125, which sums to 1.
  for (std::int32_t d = 1; d <= Degree; ++d) {
    at(d, k) = ratio(u - K(k), K(k + d) - K(k)) * at(d - 1, k);
    at(d, k - d) = ratio(K(k + 1) - u, K(k + 1) - K(k - d + 1)) * at(d - 1, k - d + 1);
    for (std::int32_t i = k - d + 1; i < k; ++i)
      at(d, i) = ratio(u - K(i), K(i + d) - K(i)) * at(d - 1, i) +
                 ratio(K(i + d + 1) - u, K(i + d + 1) - K(i + 1)) * at(d - 1, i + 1);
  }
  double sum[3] = {0.0, 0.0, 0.0}, weight = 0.0;
  for (std::int32_t i = k - Degree; i <= k; ++i) {
    const TBasePoint& p = Points[static_cast<std::size_t>(i)];
    const double f = at(Degree, i) * p.Weight;
    sum[0] += f * p.X;
    sum[1] += f * p.Y;
    sum[2] += f * p.Z;
    weight += f;
  }
  // Dividing by the summed weights makes the curve rational; with equal weights it changes nothing
  // but rounding. A zero sum is left undivided.
  if (weight != 0.0)
    for (double& s : sum) s /= weight;
  point = {static_cast<float>(sum[0]), static_cast<float>(sum[1]), static_cast<float>(sum[2])};
}

void TBSpline::Assign(const TSpline& other) {
  if (&other == this) return;
  TSpline::Assign(other);
  // Another kind of spline supplies points only, so call SetDegree or Calculate before evaluating.
  if (const auto* b = dynamic_cast<const TBSpline*>(&other)) SetDegree(b->Degree);
}

void TBSpline::ToString(std::string& text) const {
  text = IntToStr(Degree);
  for (const TBasePoint& p : Points)
    AppendPointText(text, static_cast<float>(p.X), static_cast<float>(p.Y), static_cast<float>(p.Z));
}

void TBSpline::FromString(const std::string& text) {
  Clear();
  const std::vector<std::string> items = SplitBars(text);
  // One degree followed by triples: "1|0|0|0|5|0|0" has seven items, and 7 % 3 = 1. Points come
  // back with weight 1.
  if (items.size() % 3 != 1) Fail("invalid spline string.");
  const std::int32_t degree = StrToInt(items[0]);
  for (std::size_t f = 0; 3 * f + 3 < items.size(); ++f)
    AddPointXYZ(StrToFloat(items[3 * f + 1]), StrToFloat(items[3 * f + 2]),
                StrToFloat(items[3 * f + 3]), 1.0);
  SetDegree(degree);
}

// ------------------------------------------------------------ root solvers

std::vector<double> SolveLinear(double a, double b) {
  // Solves a + b x = 0; the solvers take coefficients from the constant upwards. A near-constant
  // polynomial yields no root, even when a is 0.
  if (std::fabs(b) >= kEps) return {-a / b};
  return {};
}

std::vector<double> SolveQuadratic(double a, double b, double c) {
  if (std::fabs(c) < kEps) return SolveLinear(a, b);
  const double delta = b * b - 4.0 * a * c;
  if (delta < -kEps) return {};
  // A discriminant within the tolerance counts as one double root. For 2 - 3x + x^2 it is 1,
  // giving the roots 2 and 1.
  if (std::fabs(delta) < kEps) return {-b / (2.0 * c)};
  const double root = std::sqrt(delta);
  return {(-b + root) / (2.0 * c), (-b - root) / (2.0 * c)};
}

std::vector<double> SolveCubic(double a, double b, double c, double d) {
  if (std::fabs(d) < kEps) return SolveQuadratic(a, b, c);
  const double p = c / d, q = b / d, r = a / d;
  const auto f = [&](double x) { return ((x + p) * x + q) * x + r; };
  // Nine Newton steps; where the slope is too flat to divide by, x is nudged by 0.1 instead. The
  // result counts only if it is finite and really close to a root.
  const auto newton = [&](double x, bool& found) {
    for (int step = 0; step < 9; ++step) {
      const double derivative = (3.0 * x + 2.0 * p) * x + q;
      if (std::fabs(derivative) > kEps)
        x -= f(x) / derivative;
      else
        x += 0.1;
    }
    found = std::isfinite(x) && std::fabs(f(x)) <= kEps;
    return x;
  };
  std::vector<double> roots;
  bool found1 = false, found2 = false;
  // Starts at 0.2 and 0.8, inside the 0..1 range IntersectPlane keeps, so at most two roots come
  // back. For x^3 - 0.125 both runs reach 0.5, and the second is dropped as a duplicate.
  const double x1 = newton(0.2, found1);
  const double x2 = newton(0.8, found2);
  if (found1) roots.push_back(x1);
  if (found2 && (!found1 || std::fabs(x2 - x1) > kEps)) roots.push_back(x2);
  return roots;
}

// ------------------------------------------------------------------ sorting

void SortPointsAlongAngle(std::vector<TVector3f>& points, std::int32_t first, std::int32_t last,
                          double angle) {
  // Must precede the index check: the recursion can pass an empty range such as 0 to -1, or one
  // that starts past the last point.
  if (first >= last) return;
  if (first < 0 || static_cast<std::size_t>(last) >= points.size())
    throw EGeneralException("List index out of bounds (" + IntToStr(first < 0 ? first : last) + ")");
  const double cs = std::cos(angle), sn = std::sin(angle);
  // The key is x after turning the point by angle, sorted ascending: angle 0 orders by x, a
  // quarter turn by falling y.
  const auto key = [&](const TVector3f& p) { return p[0] * cs - p[1] * sn; };
  // Recurse into the smaller side, loop on the larger: stack depth stays logarithmic.
  while (first < last) {
    const double pivot = key(points[static_cast<std::size_t>(first)]);
    // Points first + 1 to store have keys up to the pivot's. The swap after the loop puts the
    // pivot at store, its final place, so neither side includes it. Points with equal keys may
    // change order.
    std::int32_t store = first;
    for (std::int32_t i = first + 1; i <= last; ++i)
      if (key(points[static_cast<std::size_t>(i)]) <= pivot)
        std::swap(points[static_cast<std::size_t>(++store)], points[static_cast<std::size_t>(i)]);
    std::swap(points[static_cast<std::size_t>(first)], points[static_cast<std::size_t>(store)]);
    if (store - first < last - store) {
      SortPointsAlongAngle(points, first, store - 1, angle);
      first = store + 1;
    } else {
      SortPointsAlongAngle(points, store + 1, last, angle);
      last = store - 1;
    }
  }
}
