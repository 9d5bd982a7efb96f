// Value types of the host SDK: Point3, Point2, Matrix3 (rows 0-2 rotation
// and scale, row 3 translation, points as row vectors p * M), Box3 and the
// time Interval. All single precision; no allocation. Thread safety: value
// types, safe to copy between threads.
#pragma once

#include <cmath>

#include "orb_export.h"

class ORBSDK_API Point3 {
 public:
  float x = 0, y = 0, z = 0;
  Point3() = default;
  Point3(float X, float Y, float Z) : x(X), y(Y), z(Z) {}
  Point3(double X, double Y, double Z) : x(float(X)), y(float(Y)), z(float(Z)) {}
  Point3(int X, int Y, int Z) : x(float(X)), y(float(Y)), z(float(Z)) {}

  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  Point3 operator+(const Point3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Point3 operator-(const Point3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Point3 operator-() const { return {-x, -y, -z}; }
  Point3 operator*(float s) const { return {x * s, y * s, z * s}; }
  Point3 operator/(float s) const { return {x / s, y / s, z / s}; }
  Point3& operator+=(const Point3& o) { x += o.x; y += o.y; z += o.z; return *this; }
  Point3& operator-=(const Point3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  Point3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
  // Cross product.
  Point3 operator^(const Point3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  // Dot product.
  float operator%(const Point3& o) const { return x * o.x + y * o.y + z * o.z; }
  bool operator==(const Point3& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const Point3& o) const { return !(*this == o); }

  float Length() const { return std::sqrt(x * x + y * y + z * z); }
  float LengthSquared() const { return x * x + y * y + z * z; }
  // Unit vector in the same direction; a zero vector stays zero.
  Point3 Normalize() const;
  Point3& Unify() { return *this = Normalize(); }
  static const Point3 Origin;
  static const Point3 XAxis;
  static const Point3 YAxis;
  static const Point3 ZAxis;
};

inline Point3 operator*(float s, const Point3& p) { return p * s; }
inline float Length(const Point3& p) { return p.Length(); }
inline float LengthSquared(const Point3& p) { return p.LengthSquared(); }
inline Point3 Normalize(const Point3& p) { return p.Normalize(); }
inline Point3 FNormalize(const Point3& p) { return p.Normalize(); }
inline Point3 CrossProd(const Point3& a, const Point3& b) { return a ^ b; }
inline float DotProd(const Point3& a, const Point3& b) { return a % b; }

using UVVert = Point3;

class ORBSDK_API Point2 {
 public:
  float x = 0, y = 0;
  Point2() = default;
  Point2(float X, float Y) : x(X), y(Y) {}
};

// Identity flags of a Matrix3, kept by ValidateFlags and the constructors.
enum : DWORD {
  POS_IDENT = 1,   // translation is zero
  ROT_IDENT = 2,   // rotation and scale part is the identity
  MAT_IDENT = 4,   // the whole matrix is the identity
};

class ORBSDK_API Matrix3 {
 public:
  Matrix3() { IdentityMatrix(); }
  explicit Matrix3(int /*identity*/) { IdentityMatrix(); }
  Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3);

  void IdentityMatrix();
  void Zero();
  // Recomputes the identity flags from the values.
  void ValidateFlags();
  DWORD GetIdentFlags() const { return _flags; }
  bool IsIdentity() const { return (_flags & MAT_IDENT) != 0; }

  const Point3& GetRow(int i) const { return _m[i & 3]; }
  void SetRow(int i, const Point3& p) { _m[i & 3] = p; ValidateFlags(); }
  Point3 GetTrans() const { return _m[3]; }
  void SetTrans(const Point3& p) { _m[3] = p; ValidateFlags(); }
  void Translate(const Point3& p) { _m[3] += p; ValidateFlags(); }
  void Scale(const Point3& s);
  void RotateZ(float angle);

  Point3 PointTransform(const Point3& p) const;
  Point3 VectorTransform(const Point3& p) const;
  Matrix3 operator*(const Matrix3& o) const;
  bool operator==(const Matrix3& o) const;
  bool Inverse(Matrix3& out) const;

 private:
  Point3 _m[4];
  DWORD _flags = 0;
};

inline Point3 operator*(const Point3& p, const Matrix3& m) { return m.PointTransform(p); }
inline Point3 VectorTransform(const Matrix3& m, const Point3& p) { return m.VectorTransform(p); }

class ORBSDK_API Box3 {
 public:
  Point3 pmin, pmax;
  Box3() { Init(); }
  Box3(const Point3& a, const Point3& b) : pmin(a), pmax(b) {}
  // Makes the box empty.
  void Init();
  bool IsEmpty() const { return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z; }
  Box3& operator+=(const Point3& p);
  Box3& operator+=(const Box3& b);
  Point3 Center() const { return (pmin + pmax) * 0.5f; }
  Point3 Width() const { return pmax - pmin; }
  Point3 Min() const { return pmin; }
  Point3 Max() const { return pmax; }
  bool Contains(const Point3& p) const;
};

constexpr TimeValue TIME_NegInfinity = static_cast<TimeValue>(0x80000000u);
constexpr TimeValue TIME_PosInfinity = 0x7FFFFFFF;

// A closed range of times. The empty interval has both ends at
// TIME_NegInfinity (0x80000000).
class ORBSDK_API Interval {
 public:
  Interval() = default;
  Interval(TimeValue s, TimeValue e) : _start(s), _end(e) {}
  TimeValue Start() const { return _start; }
  TimeValue End() const { return _end; }
  void Set(TimeValue s, TimeValue e) { _start = s; _end = e; }
  void SetStart(TimeValue s) { _start = s; }
  void SetEnd(TimeValue e) { _end = e; }
  void SetEmpty() { _start = _end = TIME_NegInfinity; }
  void SetInfinite() { _start = TIME_NegInfinity; _end = TIME_PosInfinity; }
  void SetInstant(TimeValue t) { _start = _end = t; }
  bool Empty() const { return _start == TIME_NegInfinity && _end == TIME_NegInfinity; }
  bool InInterval(TimeValue t) const { return !Empty() && _start <= t && t <= _end; }
  bool InInterval(const Interval& i) const { return InInterval(i._start) && InInterval(i._end); }
  // Intersection; disjoint intervals give the empty interval.
  Interval operator&(const Interval& o) const;
  Interval& operator&=(const Interval& o) { return *this = *this & o; }
  bool operator==(const Interval& o) const { return _start == o._start && _end == o._end; }
  bool operator!=(const Interval& o) const { return !(*this == o); }

 private:
  TimeValue _start = TIME_NegInfinity;
  TimeValue _end = TIME_NegInfinity;
};

#define FOREVER Interval(TIME_NegInfinity, TIME_PosInfinity)
#define NEVER Interval(TIME_NegInfinity, TIME_NegInfinity)
