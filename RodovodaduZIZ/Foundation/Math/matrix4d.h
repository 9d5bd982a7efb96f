// matrix4d: a 4x4 double matrix (row-major, identity by default) and the
// null-vector solver of a 4x4 system.
//
// solve_homogeneous_4x4(m, h) finds h with M h = 0 by Gauss-Jordan
// elimination with full pivoting over three steps; the free variable is 1.
// Returns false when M has rank below 3. Pure and thread-safe.
#pragma once

namespace Nomo {

class Matrix4d {
 public:
  Matrix4d() { set_identity(); }

  void set_identity();
  void set(int row, int column, double value) { _m[row * 4 + column] = value; }
  double get(int row, int column) const { return _m[row * 4 + column]; }

  // (x, y, 0, 1) transformed; the first two components.
  void transform_point_2d(double x, double y, double& out_x, double& out_y) const {
    out_x = _m[0] * x + _m[1] * y + _m[3];
    out_y = _m[4] * x + _m[5] * y + _m[7];
  }

  const double* data() const { return _m; }

 private:
  double _m[16];
};

bool solve_homogeneous_4x4(const double m[16], double h[4]);

}  // namespace Nomo
