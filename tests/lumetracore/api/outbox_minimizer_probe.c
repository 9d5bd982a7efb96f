/* Prints the matrix that a fresh process's first outbox minimisation gives
 * for a turned 10 x 20 x 40 box, nine significant digits per entry, and the
 * result code last. */
#include <math.h>
#include <stdio.h>

#include "lumetracore.h"

static void turn(float* p, int axis, double angle) {
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  const double c = cos(angle), s = sin(angle);
  const double u = p[a], v = p[b];
  p[a] = (float)(c * u - s * v);
  p[b] = (float)(s * u + c * v);
}

int main(void) {
  /* Two triangles per side, corners by bit: x 1, y 2, z 4. */
  static const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  const float size[3] = {10, 20, 40};
  float floats[108];
  float matrix[16];
  void* context = NULL;
  void* mesh = NULL;
  void* minimizer = NULL;
  int n = 0, i, j, t, k;
  int32_t result;
  for (i = 0; i < 6; ++i) {
    for (t = 1; t <= 2; ++t) {
      const int corners[3] = {quads[i][0], quads[i][t], quads[i][t + 1]};
      for (k = 0; k < 3; ++k) {
        float* p = &floats[n];
        for (j = 0; j < 3; ++j) p[j] = (corners[k] >> j) & 1 ? size[j] : 0.0f;
        turn(p, 0, 0.5235987755982988);
        turn(p, 2, 0.3490658503988659);
        n += 3;
      }
    }
  }
  if (lumetracore_createcontext(&context) != 0) return 1;
  if (lumetracore_context_createmeshfromtriangles(context, &mesh, 108, floats) != 0) return 1;
  if (lumetracore_context_createoutboxminimizer(context, &minimizer) != 0) return 1;
  result = lumetracore_outboxminimizer_minimize(minimizer, matrix, mesh);
  for (i = 0; i < 16 && result == 0; ++i) printf("%.9g ", matrix[i]);
  printf("%d\n", (int)result);
  lumetracore_releaseinstance(minimizer);
  lumetracore_releaseinstance(mesh);
  lumetracore_releaseinstance(context);
  return 0;
}
