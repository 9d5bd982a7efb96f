/* Shared by the plain C99 packer clients: a failure counter with its check
 * macro and the triangles of an axis-aligned box. */
#ifndef PACKER_CLIENT_SUPPORT_H
#define PACKER_CLIENT_SUPPORT_H

#include <stdio.h>

#include "c_check.h"

/* Twelve triangles (108 floats) of the box [0, sx] x [0, sy] x [0, sz]. */
static void box_triangles(float* out, float sx, float sy, float sz) {
  const float c[8][3] = {{0, 0, 0},   {sx, 0, 0},   {sx, sy, 0},   {0, sy, 0},
                         {0, 0, sz},  {sx, 0, sz},  {sx, sy, sz},  {0, sy, sz}};
  static const int t[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                               {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  int i, k, j, n = 0;
  for (i = 0; i < 12; ++i)
    for (k = 0; k < 3; ++k)
      for (j = 0; j < 3; ++j) out[n++] = c[t[i][k]][j];
}

#endif
