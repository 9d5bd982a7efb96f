// ge_point: the toolkit's small value types.
//
// GePoint3<T> and GeVector3<T> hold x, y, z; GePoint2<T> holds x, y. Float
// instances hold mesh data (positions, normals, uvs); double instances serve
// computations that need the range. Point - point is a vector, point +/-
// vector a point; both offer component access by index, scaling, and the
// vector dot and cross products. normalize() leaves the zero vector zero.
// Pt2 is the float 2-D point of the clipping routines.
//
// All operations are allocation-free and thread-safe on distinct objects.
#pragma once

#include <cmath>

namespace Nomo {

template <typename T>
struct GeVector3 {
  T x = 0, y = 0, z = 0;

  constexpr GeVector3() = default;
  constexpr GeVector3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
  template <typename U>
  constexpr explicit GeVector3(const GeVector3<U>& o) : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)), z(static_cast<T>(o.z)) {}

  T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  const T& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  GeVector3 operator+(const GeVector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  GeVector3 operator-(const GeVector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  GeVector3 operator-() const { return {-x, -y, -z}; }
  GeVector3 operator*(T s) const { return {x * s, y * s, z * s}; }
  GeVector3 operator/(T s) const { return {x / s, y / s, z / s}; }
  GeVector3& operator+=(const GeVector3& o) { x += o.x; y += o.y; z += o.z; return *this; }
  GeVector3& operator-=(const GeVector3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  GeVector3& operator*=(T s) { x *= s; y *= s; z *= s; return *this; }
  bool operator==(const GeVector3& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const GeVector3& o) const { return !(*this == o); }

  T dot(const GeVector3& o) const { return x * o.x + y * o.y + z * o.z; }
  GeVector3 cross(const GeVector3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  T length_squared() const { return x * x + y * y + z * z; }
  T length() const { return std::sqrt(length_squared()); }

  // Divides by the length unless it is 0; returns the length.
  T normalize() {
    T l2 = length_squared();
    T l = l2 > T(0) ? std::sqrt(l2) : T(0);
    if (l != T(0)) {
      x /= l;
      y /= l;
      z /= l;
    }
    return l;
  }
};

template <typename T>
GeVector3<T> operator*(T s, const GeVector3<T>& v) { return v * s; }

template <typename T>
struct GePoint3 {
  T x = 0, y = 0, z = 0;

  constexpr GePoint3() = default;
  constexpr GePoint3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
  template <typename U>
  constexpr explicit GePoint3(const GePoint3<U>& o) : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)), z(static_cast<T>(o.z)) {}
  constexpr explicit GePoint3(const GeVector3<T>& v) : x(v.x), y(v.y), z(v.z) {}

  T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  const T& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  GeVector3<T> operator-(const GePoint3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  GePoint3 operator+(const GeVector3<T>& v) const { return {x + v.x, y + v.y, z + v.z}; }
  GePoint3 operator-(const GeVector3<T>& v) const { return {x - v.x, y - v.y, z - v.z}; }
  // Affine combinations (sums of weighted points).
  GePoint3 operator+(const GePoint3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  GePoint3 operator*(T s) const { return {x * s, y * s, z * s}; }
  GePoint3 operator/(T s) const { return {x / s, y / s, z / s}; }
  GePoint3& operator+=(const GeVector3<T>& v) { x += v.x; y += v.y; z += v.z; return *this; }
  GePoint3& operator-=(const GeVector3<T>& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
  bool operator==(const GePoint3& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const GePoint3& o) const { return !(*this == o); }

  GeVector3<T> as_vector() const { return {x, y, z}; }
};

template <typename T>
GePoint3<T> operator*(T s, const GePoint3<T>& p) { return p * s; }

template <typename T>
struct GePoint2 {
  T x = 0, y = 0;

  constexpr GePoint2() = default;
  constexpr GePoint2(T x_, T y_) : x(x_), y(y_) {}
  template <typename U>
  constexpr explicit GePoint2(const GePoint2<U>& o) : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)) {}

  T& operator[](int i) { return i == 0 ? x : y; }
  const T& operator[](int i) const { return i == 0 ? x : y; }

  GePoint2 operator+(const GePoint2& o) const { return {x + o.x, y + o.y}; }
  GePoint2 operator-(const GePoint2& o) const { return {x - o.x, y - o.y}; }
  GePoint2 operator*(T s) const { return {x * s, y * s}; }
  GePoint2 operator/(T s) const { return {x / s, y / s}; }
  bool operator==(const GePoint2& o) const { return x == o.x && y == o.y; }
  bool operator!=(const GePoint2& o) const { return !(*this == o); }

  T dot(const GePoint2& o) const { return x * o.x + y * o.y; }
  // z component of the 3-D cross product.
  T cross(const GePoint2& o) const { return x * o.y - y * o.x; }
  T length_squared() const { return x * x + y * y; }
};

using Pt2 = GePoint2<float>;

}  // namespace Nomo
