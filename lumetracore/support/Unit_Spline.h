// Curves through a few base points for bar and polyline supports.
//
// TNaturalCubicSpline interpolates its base points (one cubic per segment,
// unit parameter spacing); TBSpline is a clamped uniform rational B-spline
// (degree 1 for two points, 2 from three) that passes through the first and
// last point only. Both are evaluated at u in [0, 1]. Callers add points,
// then call Calculate before evaluating; FromString calculates by itself.
// Text forms use "%e" numbers (1.50000000000000E+000) with '.' as the
// decimal separator whatever the process locale.
// Also here: small polynomial root solvers (threshold 1e-4) and a quicksort
// of points along a direction in the xy plane.
// Errors: EGeneralException with the texts below; a spline keeps its points
// when evaluation fails. Bad numbers in a text raise EConvertError.
// Cost: evaluation O(degree^2) (B-spline) or O(1) (natural); Length and
// GetClosestPoint a fixed number of evaluations.
// Threads: a spline is not shared between threads while it changes;
// const evaluation of a calculated spline is safe from several threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Unit_GeometryFunctions.h"
#include "Unit_Object.h"

using TDoubles = std::vector<double>;

struct TBasePoint {
  double X = 0.0;
  double Y = 0.0;
  double Z = 0.0;
  double Weight = 1.0;
  // Point count after insertion (1-based).
  std::int32_t Number = 0;
};

class TSpline : public TObject {
 public:
  TSpline() = default;
  ~TSpline() override = default;
  TSpline(const TSpline&) = delete;
  TSpline& operator=(const TSpline&) = delete;

  virtual void Clear();
  virtual void Calculate() {}
  virtual void GetPoint(TVector3f& point, double u) const = 0;
  // Appends the parameters where the curve meets the plane (base: none).
  virtual void IntersectPlane(const TVector3f& planePoint, const TVector3f& planeNormal,
                              std::vector<double>* result) const;
  // Sum of 100 chord lengths.
  virtual double Length() const;
  virtual void GetClosestPoint(TVector3f& point, const TVector3f& query) const;
  virtual void Assign(const TSpline& other);
  virtual void ToString(std::string& text) const;
  virtual void FromString(const std::string& text);

  void AddPoint(const TVector3f& point, double weight);
  void AddPointXYZ(double x, double y, double z, double weight);
  std::int32_t PointCount() const { return static_cast<std::int32_t>(Points.size()); }
  const TBasePoint& GetBasePoint(std::int32_t index) const;
  // Unit tangent by a finite difference (backward at the end of the curve).
  void GetTangent(TVector3f& tangent, double u) const;

  std::vector<TBasePoint> Points;
};

struct TNaturalCubicCoefficients {
  TDoubles A, B, C, D;
};

class TNaturalCubicSpline : public TSpline {
 public:
  void Calculate() override;
  void GetPoint(TVector3f& point, double u) const override;
  void IntersectPlane(const TVector3f& planePoint, const TVector3f& planeNormal,
                      std::vector<double>* result) const override;

  // x, y, z.
  TNaturalCubicCoefficients Coefficients[3];

 private:
  void CheckReady() const;
  double Eval(int axis, std::size_t segment, double s) const;
};

class TBSpline : public TSpline {
 public:
  void Calculate() override;
  void GetPoint(TVector3f& point, double u) const override;
  void Assign(const TSpline& other) override;
  void ToString(std::string& text) const override;
  void FromString(const std::string& text) override;

  void SetDegree(std::int32_t degree);

  TDoubles Knots;
  std::int32_t Degree = 0;
};

// Roots of a + b s (+ c s^2 (+ d s^3)); coefficients below 1e-4 fall back to
// the lower degree. SolveCubic uses Newton's method and returns at most two.
std::vector<double> SolveLinear(double a, double b);
std::vector<double> SolveQuadratic(double a, double b, double c);
std::vector<double> SolveCubic(double a, double b, double c, double d);

// Sorts points[first..last] ascending by x cos(angle) - y sin(angle).
// Indices outside the buffer raise EGeneralException.
void SortPointsAlongAngle(std::vector<TVector3f>& points, std::int32_t first, std::int32_t last,
                          double angle);

// "%e" text of a number: 15 significant digits, signed three-digit exponent,
// '.' separator (1.50000000000000E+000).
std::string SplineFloatText(double value);
