/* A plain-C client of the part orientator: searches a 20 mm cube turned
 * 30 degrees about x in a fresh process and prints every solution's matrix
 * and measures (nine significant digits), the best index of each criterion
 * and the result code last. */
#include <math.h>
#include <stdio.h>

#include "lumetracore.h"

/* Builds the turned cube as 12 loose triangles, hands it through context, mesh and orientator,
   then prints what the search found. A failure during setup exits at once with 1. From the search
   on, result keeps the first failure: the loops stop, the summary line is still printed and the
   exit code is 2. Only computed values are printed, no pointers or times, so two runs can be
   compared as text. */
int main(void) {
  /* Two triangles per side, corners by bit: x 1, y 2, z 4. */
  static const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  static const char* const criteria[4] = {"outbox_volume", "part_height", "support_area", "support_volume"};
  const double c = cos(0.5235987755982988), s = sin(0.5235987755982988);
  /* 6 sides x 2 triangles x 3 corners x 3 coordinates. */
  float floats[108];
  float matrix[16];
  float measures[4];
  void* context = NULL;
  void* mesh = NULL;
  void* orientator = NULL;
  int n = 0, i, j, t, k;
  int32_t count = 0, best = 0, result;
  for (i = 0; i < 6; ++i) {
    for (t = 1; t <= 2; ++t) {
      /* Both triangles fan out from the side's first corner and keep its winding: {0, 2, 3, 1}
         gives (0, 2, 3) and (0, 3, 1), which face outward. */
      const int corners[3] = {quads[i][0], quads[i][t], quads[i][t + 1]};
      for (k = 0; k < 3; ++k) {
        float* p = &floats[n];
        double y, z;
        /* Bit j of the corner number selects coordinate j: corner 5 (binary 101) is (20, 0, 20). */
        for (j = 0; j < 3; ++j) p[j] = (corners[k] >> j) & 1 ? 20.0f : 0.0f;
        /* Copies are needed because p[1] is overwritten before p[2] is computed from the old y. */
        y = p[1];
        z = p[2];
        p[1] = (float)(c * y - s * z);
        p[2] = (float)(s * y + c * z);
        n += 3;
      }
    }
  }
  if (lumetracore_createcontext(&context) != 0) return 1;
  if (lumetracore_context_createmeshfromtriangles(context, &mesh, 108, floats) != 0) return 1;
  if (lumetracore_context_createpartorientator(context, &orientator) != 0) return 1;
  if (lumetracore_partorientator_setsupportbottomsurface(orientator, 1) != 0) return 1;
  if (lumetracore_partorientator_setdistancefromplatform(orientator, 2.5f) != 0) return 1;
  result = lumetracore_partorientator_searchorientations(orientator, mesh);
  if (result == 0) result = lumetracore_partorientator_getnumberofsolutions(orientator, &count);
  for (i = 0; i < count && result == 0; ++i) {
    result = lumetracore_partorientator_getrotationmatrixforsolution(orientator, matrix, i);
    if (result == 0)
      result = lumetracore_partorientator_getinfoforsolution(orientator, i, &measures[0], &measures[1], &measures[2],
                                                             &measures[3]);
    /* Nine significant digits tell any two different floats apart. */
    for (j = 0; j < 16 && result == 0; ++j) printf("%.9g ", matrix[j]);
    for (j = 0; j < 4 && result == 0; ++j) printf("%.9g ", measures[j]);
    printf("\n");
  }
  for (i = 0; i < 4 && result == 0; ++i) {
    result = lumetracore_partorientator_getindexforbestsolutionfor(orientator, &best, criteria[i]);
    printf("%s %d\n", criteria[i], (int)best);
  }
  printf("%d solutions, result %d\n", (int)count, (int)result);
  lumetracore_releaseinstance(orientator);
  lumetracore_releaseinstance(mesh);
  lumetracore_releaseinstance(context);
  return result == 0 ? 0 : 2;
}
