// MPoint: the point and vector of the mesh code, with distance, projection
// and point-in-triangle tests.
//
// Three doubles, copied by value; arrays of MPoint are arrays of three
// doubles per point. Operations taking a pointer argument raise
// MMeshNULLArgumentException when it is null. A plane is four doubles
// (a, b, c, d) meaning a*x + b*y + c*z + d = 0, not normalised.
// Degenerate input is not an error: zero vectors normalise to themselves,
// zero-length segments measure to their first point, triangles without area
// fail the triangle tests.
// Cost: constant; no allocation except on the exception path.
// Thread safety: plain value, safe on any thread.
#pragma once

#include <cmath>

class MPoint {
 public:
  double x = 0.0, y = 0.0, z = 0.0;

  MPoint() = default;
  MPoint(double px, double py, double pz) : x(px), y(py), z(pz) {}
  explicit MPoint(const double* p) : x(p[0]), y(p[1]), z(p[2]) {}

  void SetCoord(const MPoint* other);
  void Set(double px, double py, double pz) { x = px; y = py; z = pz; }

  MPoint operator+(const MPoint& o) const { return {x + o.x, y + o.y, z + o.z}; }
  MPoint operator-(const MPoint& o) const { return {x - o.x, y - o.y, z - o.z}; }
  MPoint operator*(double s) const { return {x * s, y * s, z * s}; }
  MPoint& operator+=(const MPoint& o) { x += o.x; y += o.y; z += o.z; return *this; }
  MPoint& operator-=(const MPoint& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  MPoint& operator*=(double s) { x *= s; y *= s; z *= s; return *this; }
  double Dot(const MPoint& o) const { return x * o.x + y * o.y + z * o.z; }
  MPoint Cross(const MPoint& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  double Length() const { return std::sqrt(x * x + y * y + z * z); }
  double SquaredLength() const { return x * x + y * y + z * z; }

  // Length of the vector; a positive length divides it out.
  double Normalize();
  double DistanceToPoint(const MPoint* other) const;
  // Distance to the infinite line through a and b.
  double DistanceToLine(const MPoint* a, const MPoint* b) const;
  // Distance to the segment a-b; endCode (may be null) gets 0 inside, 1 at a, 2 at b.
  double DistanceToLine(const MPoint* a, const MPoint* b, int* endCode) const;
  double DistanceToPlane(const double* plane) const;
  double DistanceToPlane(const double* plane, MPoint* foot) const;
  // Signed distance to the plane of (p0, p1, p2) with normal (p2-p0)x(p1-p0);
  // for collinear corners the unsigned distance to their line (foot required).
  double PerpendProjToPlane(const MPoint* p0, const MPoint* p1, const MPoint* p2, MPoint* foot) const;
  void ProjectToLine(const MPoint& a, const MPoint& b, MPoint& foot) const;
  // Projection along direction onto the plane; -1e10 when parallel.
  double ProjectToPlane(const double* plane, const MPoint* direction, MPoint& out) const;
  // Called on p0: unit normal of (p1-p0)x(p2-p0); returns twice the area.
  double TriangleCross(const MPoint& p1, const MPoint& p2, MPoint& normal) const;
  double TripleArea(const MPoint& p1, const MPoint& p2, const MPoint& normal) const;
  // Barycentric test with tolerance 0.001; weights may be null unless the triangle has no area.
  bool IsOnFacet(const MPoint* p0, const MPoint* p1, const MPoint* p2, MPoint* weights) const;
  bool IsInTriangle(const MPoint* p0, const MPoint* p1, const MPoint* p2, MPoint* weights) const;
  // Distance to the closed triangle; code names the nearest feature
  // (0 interior, 1..3 corners, -1..-3 edges opposite P0..P2, 100 no area).
  double DistanceToTriangle(const MPoint* p0, const MPoint* p1, const MPoint* p2, int& code) const;
};

// Arc cosine in degrees by table lookup with linear interpolation.
double AcosDegrees(double x);
