// MPoint geometry and the table arc cosine.
#include <array>
#include <cmath>

#include "emmpoint.h"
#include "mmesh_exception.h"

namespace {

// Measures points against lines, planes and triangles. The triangle tests build on each other:
// TriangleCross yields the normal and doubled area, TripleArea the signed sub-areas, IsOnFacet and
// IsInTriangle divide these into barycentric weights, and DistanceToTriangle reads the signs of
// the weights to pick the corner, edge or interior to measure to. AcosDegrees stands apart and
// interpolates in a table that is built on first use.
const char* const kPointSource = "MeshCommon/point";

inline void Require(const void* p, const char* file, int line, const char* name) {
  if (p == nullptr) throw MMeshNULLArgumentException(file, line, name);
}

std::array<double, 141> BuildAcosTable() {
  std::array<double, 141> t{};
  for (int k = 0; k <= 140; ++k) {
    double x;
    if (k <= 80) x = k / 100.0;
    else if (k <= 119) x = (k + 80) / 200.0;
    else if (k <= 129) x = (k + 870) / 1000.0;
    else x = (k + 9860) / 10000.0;
    t[k] = std::acos(x) * 180.0 / M_PI;
  }
  return t;
}

const std::array<double, 141>& AcosTable() {
  static const std::array<double, 141> table = BuildAcosTable();
  return table;
}

}  // namespace

void MPoint::SetCoord(const MPoint* other) {
  Require(other, "MeshCommon/emmpoint", 558, "MPoint::SetCoord");
  x = other->x;
  y = other->y;
  z = other->z;
}

// A return of 0 tells callers that the vector had no direction and was left unchanged.
double MPoint::Normalize() {
  double len = Length();
  if (len > 0.0) {
    x /= len;
    y /= len;
    z /= len;
  }
  return len;
}

double MPoint::DistanceToPoint(const MPoint* other) const {
  Require(other, kPointSource, 103, "MPoint::DistanceToPoint");
  return (*this - *other).Length();
}

double MPoint::DistanceToLine(const MPoint* a, const MPoint* b) const {
  Require(a, kPointSource, 221, "MPoint::DistanceToLine");
  Require(b, kPointSource, 221, "MPoint::DistanceToLine");
  MPoint d = *b - *a;
  double len = d.Length();
  MPoint r = *this - *a;
  if (len == 0.0) return r.Length();
  double t = r.Dot(d) / len;
  double q = r.SquaredLength() - t * t;
  // Rounding can push the difference of squares slightly below zero for a point on the line; the
  // test keeps the root from giving NaN.
  return q > 0.0 ? std::sqrt(q) : 0.0;
}

double MPoint::DistanceToLine(const MPoint* a, const MPoint* b, int* endCode) const {
  Require(a, kPointSource, 274, "MPoint::DistanceToLine");
  Require(b, kPointSource, 274, "MPoint::DistanceToLine");
  MPoint d = *b - *a;
  double len = d.Length();
  MPoint r = *this - *a;
  int code;
  double result;
  if (len == 0.0) {
    code = 1;
    result = r.Length();
  } else {
    // t is the distance along the segment, from 0 at a to len at b. For a = (0,0,0), b = (10,0,0)
    // and the point (13,4,0), t is 13, so the code is 2 and the distance 5.
    double t = r.Dot(d) / len;
    if (t <= 0.0) {
      code = 1;
      result = r.Length();
    } else if (t > len) {
      code = 2;
      result = (*this - *b).Length();
    } else {
      code = 0;
      double q = r.SquaredLength() - t * t;
      result = q > 0.0 ? std::sqrt(q) : 0.0;
    }
  }
  if (endCode != nullptr) *endCode = code;
  return result;
}

// A true distance only if (a, b, c) has unit length: plane (0, 0, 2, -4) and z = 5 give 6,
// although the point is 3 away. The foot in the overload below needs a unit normal too.
double MPoint::DistanceToPlane(const double* plane) const {
  Require(plane, kPointSource, 372, "MPoint::DistanceToPlane");
  return plane[0] * x + plane[1] * y + plane[2] * z + plane[3];
}

double MPoint::DistanceToPlane(const double* plane, MPoint* foot) const {
  Require(plane, kPointSource, 390, "MPoint::DistanceToPlane");
  double s = plane[0] * x + plane[1] * y + plane[2] * z + plane[3];
  if (foot != nullptr) *foot = MPoint(x - s * plane[0], y - s * plane[1], z - s * plane[2]);
  return s;
}

double MPoint::PerpendProjToPlane(const MPoint* p0, const MPoint* p1, const MPoint* p2, MPoint* foot) const {
  Require(p0, kPointSource, 445, "MPoint::PerpendProjToPlane");
  Require(p1, kPointSource, 445, "MPoint::PerpendProjToPlane");
  Require(p2, kPointSource, 445, "MPoint::PerpendProjToPlane");
  // The operands are in the opposite order to TriangleCross, so the sign is opposite to that
  // normal; DistanceToTriangle takes the absolute value.
  MPoint n = (*p2 - *p0).Cross(*p1 - *p0);
  if (n.Normalize() > 0.0) {
    double s = n.Dot(*this) - n.Dot(*p0);
    if (foot != nullptr) *foot = *this - n * s;
    return s;
  }
  MPoint e1 = *p1 - *p0;
  MPoint e2 = *p2 - *p0;
  // The longer edge still gives a direction when p0 coincides with one of the other corners. If
  // all three coincide, dir is zero and the foot becomes p0.
  MPoint dir = e1.SquaredLength() > e2.SquaredLength() ? e1 : e2;
  dir.Normalize();
  MPoint f = *p0 + dir * (*this - *p0).Dot(dir);
  if (foot == nullptr) throw MMeshNULLArgumentException(kPointSource, 103, "MPoint::DistanceToPoint");
  *foot = f;
  return DistanceToPoint(foot);
}

void MPoint::ProjectToLine(const MPoint& a, const MPoint& b, MPoint& foot) const {
  MPoint d = b - a;
  double len = d.Length();
  if (len != 0.0) {
    MPoint u = d * (1.0 / len);
    foot = a + u * (*this - a).Dot(u);
  } else {
    foot = a;
  }
}

double MPoint::ProjectToPlane(const double* plane, const MPoint* direction, MPoint& out) const {
  Require(plane, kPointSource, 774, "MPoint::ProjectToPlane");
  Require(direction, kPointSource, 774, "MPoint::ProjectToPlane");
  double c = plane[0] * direction->x + plane[1] * direction->y + plane[2] * direction->z;
  if (std::fabs(c) < 1e-10) {
    out = *this;
    return -1e10;
  }
  // t counts in lengths of direction and is subtracted, so a positive t runs against it. From z =
  // 5 along (0,0,-1) to the plane z = 0, c is -1, t is -5 and out lands at z = 0.
  double t = (plane[0] * x + plane[1] * y + plane[2] * z + plane[3]) / c;
  out = *this - *direction * t;
  return t;
}

double MPoint::TriangleCross(const MPoint& p1, const MPoint& p2, MPoint& normal) const {
  normal = (p1 - *this).Cross(p2 - *this);
  return normal.Normalize();
}

// Negative when this point, p1 and p2 turn clockwise about normal. Only the part along normal
// counts, so height above the triangle's plane does not change the result.
double MPoint::TripleArea(const MPoint& p1, const MPoint& p2, const MPoint& normal) const {
  return 0.5 * (p1 - *this).Cross(p2 - *this).Dot(normal);
}

bool MPoint::IsOnFacet(const MPoint* p0, const MPoint* p1, const MPoint* p2, MPoint* weights) const {
  Require(p0, kPointSource, 921, "MPoint::IsOnFacet");
  Require(p1, kPointSource, 921, "MPoint::IsOnFacet");
  Require(p2, kPointSource, 921, "MPoint::IsOnFacet");
  MPoint n;
  double area = 0.5 * p0->TriangleCross(*p1, *p2, n);
  if (area == 0.0) {
    if (weights == nullptr) throw MMeshNULLArgumentException(kPointSource, 921, "MPoint::IsOnFacet");
    // Marks a triangle without area; DistanceToTriangle recognises it by weights above 99999.
    weights->Set(100000.0, 100000.0, 100000.0);
    return false;
  }
  // Each weight is the sub-area opposite its corner over the whole. For corners (0,0,0), (1,0,0),
  // (0,1,0), the point (0.25,0.25,0) gets 0.5, 0.25, 0.25.
  double w0 = TripleArea(*p1, *p2, n) / area;
  double w1 = TripleArea(*p2, *p0, n) / area;
  double w2 = TripleArea(*p0, *p1, n) / area;
  if (weights != nullptr) weights->Set(w0, w1, w2);
  if (w0 < -0.001 || w1 < -0.001 || w2 < -0.001 || std::fabs(w0 + w1 + w2 - 1.0) > 0.001) return false;
  if (weights != nullptr) {
    // Clamped only after acceptance: a refused point keeps its signed weights, which
    // DistanceToTriangle needs.
    if (weights->x < 0.0) weights->x = 0.0;
    if (weights->y < 0.0) weights->y = 0.0;
    if (weights->z < 0.0) weights->z = 0.0;
  }
  return true;
}

bool MPoint::IsInTriangle(const MPoint* p0, const MPoint* p1, const MPoint* p2, MPoint* weights) const {
  Require(p0, kPointSource, 840, "MPoint::ProjectToPlane");
  Require(p1, kPointSource, 840, "MPoint::ProjectToPlane");
  Require(p2, kPointSource, 840, "MPoint::ProjectToPlane");
  MPoint n;
  double area = 0.5 * p0->TriangleCross(*p1, *p2, n);
  if (area == 0.0) return false;
  double w0 = TripleArea(*p1, *p2, n) / area;
  double w1 = TripleArea(*p2, *p0, n) / area;
  double w2 = TripleArea(*p0, *p1, n) / area;
  if (weights != nullptr) weights->Set(w0, w1, w2);
  // Asking for weights tightens the test: a smallest weight of -0.0005 passes without them and
  // fails with them.
  double bound = weights != nullptr ? -1e-5 : -0.001;
  if (w0 < bound || w1 < bound || w2 < bound || std::fabs(w0 + w1 + w2 - 1.0) > 1e-4) return false;
  if (weights != nullptr) {
    if (weights->x < 0.0) weights->x = 0.0;
    if (weights->y < 0.0) weights->y = 0.0;
    if (weights->z < 0.0) weights->z = 0.0;
  }
  return true;
}

double MPoint::DistanceToTriangle(const MPoint* p0, const MPoint* p1, const MPoint* p2, int& code) const {
  MPoint foot;
  double s = PerpendProjToPlane(p0, p1, p2, &foot);
  MPoint w;
  if (foot.IsOnFacet(p0, p1, p2, &w)) {
    code = 0;
    return std::fabs(s);
  }
  if (w.x > 99999.0 && w.y > 99999.0 && w.z > 99999.0) {
    code = 100;
    return DistanceToPoint(p2);
  }
  int end = 0;
  double d;
  // Two negative weights select the remaining corner, one selects the edge opposite its corner.
  // With the corners of the example in IsOnFacet, (1,1,0) has w.x = -1, so it is measured to the
  // edge p1-p2: code -1, distance 0.707.
  if (w.x < 0.0) {
    if (w.y < 0.0) {
      code = 3;
      return DistanceToPoint(p2);
    }
    if (w.z < 0.0) {
      code = 2;
      return DistanceToPoint(p1);
    }
    d = DistanceToLine(p1, p2, &end);
    // Translates the end of the segment into a corner code: end 1 is p1, hence 2, and end 2 is p2,
    // hence 3.
    code = end == 1 ? 2 : end == 2 ? 3 : -1;
    return d;
  }
  if (w.y < 0.0 && w.z < 0.0) {
    code = 1;
    return DistanceToPoint(p0);
  }
  if (w.y < 0.0) {
    d = DistanceToLine(p0, p2, &end);
    code = end == 1 ? 1 : end == 2 ? 3 : -2;
    return d;
  }
  if (w.z < 0.0) {
    d = DistanceToLine(p0, p1, &end);
    code = end == 1 ? 1 : end == 2 ? 2 : -3;
    return d;
  }
  // Reached when no weight is negative and IsOnFacet refused the foot for the sum of the weights
  // alone.
  code = 0;
  return std::fabs(s);
}

double AcosDegrees(double x) {
  if (!(x == x)) return x;  // NaN stays NaN
  // Uses acos(-x) = 180 - acos(x), so the table covers 0 to 1 only. Values beyond -1 or 1 end at
  // 180 or 0.
  if (x < 0.0) return 180.0 - AcosDegrees(-x);
  if (x >= 1.0) return 0.0;
  double t;
  int offset;
  if (x < 0.8) {
    t = 100.0 * x;
    offset = 0;
  } else if (x < 0.99) {
    t = 200.0 * x;
    offset = 80;
  } else if (x < 0.999) {
    t = 1000.0 * x;
    offset = 870;
  } else {
    t = 10000.0 * x;
    offset = 9860;
  }
  // For x = 0.9025, t is 180.5, so index is 100 and f is 0.5: halfway between the entries for 0.9
  // and 0.905.
  int i = static_cast<int>(t);
  int index = i - offset;
  double f = t - i;
  const auto& table = AcosTable();
  if (index < 0) index = 0;
  // Just below 1 the product can round up to 10000, giving index 140; there is no entry after it
  // to interpolate with.
  if (index >= 140) return table[140] * (1.0 - f);
  return (1.0 - f) * table[index] + f * table[index + 1];
}
