/*
 * Resets a matrix to the identity, and separately solves for a null vector by reducing a local
 * copy of the input and reading three unknowns off the pivot rows.
 */
#include "matrix4d.h"

#include <cmath>
#include <utility>

#include "Programming/message.h"

namespace Nomo {

void Matrix4d::set_identity() {
  // Row-major diagonal entries sit at 0, 5, 10 and 15.
  for (int i = 0; i < 16; ++i) _m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

bool solve_homogeneous_4x4(const double m_in[16], double h[4]) {
  double a[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) a[r][c] = m_in[r * 4 + c];
  // Swaps permute these indices, not the entries, so cols still names the original unknowns.
  int rows[4] = {0, 1, 2, 3};
  int cols[4] = {0, 1, 2, 3};

  for (int step = 0; step < 3; ++step) {
    double maxVal = 0.0;
    int best_r = -1, best_c = -1;
    for (int ri = step; ri < 4; ++ri)
      for (int ci = step; ci < 4; ++ci) {
        double v = std::abs(a[rows[ri]][cols[ci]]);
        if (v > maxVal) {
          maxVal = v;
          best_r = ri;
          best_c = ci;
        }
      }
    // Only an exact zero stops here, with h unwritten.
    if (maxVal == 0.0 || best_r < 0) return false;
    std::swap(rows[step], rows[best_r]);
    std::swap(cols[step], cols[best_c]);
    const int pr = rows[step];
    const int pc = cols[step];
    double mainFactor = a[pr][pc];
    NOMO_ASSERT(std::abs(mainFactor) == maxVal);
    for (int ri = 0; ri < 4; ++ri) {
      if (ri == step) continue;
      const int r = rows[ri];
      double factor = a[r][pc] / mainFactor;
      if (factor == 0.0) continue;
      for (int c = 0; c < 4; ++c) a[r][c] -= factor * a[pr][c];
      // Clears any rounding residue.
      a[r][pc] = 0.0;
    }
  }
  const int free_col = cols[3];
  h[free_col] = 1.0;
  for (int step = 0; step < 3; ++step) {
    const int pr = rows[step];
    const int pc = cols[step];
    // Pivot 2 with free entry 6 gives -3.
    h[pc] = -a[pr][free_col] / a[pr][pc];
  }
  return true;
}

}  // namespace Nomo
