/* A plain C99 client of the 2D scan-line packer: it sees only lumetracore.h
 * and liblumetracore.so, sets every parameter, packs four stacked plates
 * and reads the items back. Exits 0 when every check holds. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "lumetracore.h"
#include "packer_client_support.h"

int main(void) {
  /* 12 triangles of 3 corners with 3 coordinates each make the 108 floats. */
  float triangles[108];
  /* Row-major 4x4 with the translation at indices 3, 7 and 11, so all four items start on the same
     spot at (20, 20, 0) and the packer has to spread them out. */
  const float stacked[16] = {1, 0, 0, 20, 0, 1, 0, 20, 0, 0, 1, 0, 0, 0, 0, 1};
  /* With the wall distance of 2 set below, 56 of the 60 units stay usable per axis: two plates of
     20 with a gap of 1 take 41, three would take 62, so the four fit as two by two. */
  const float lo[3] = {0, 0, 0}, hi[3] = {60, 60, 20};
  void *context = NULL, *scene = NULL, *mesh = NULL, *packer = NULL, *items[4] = {NULL, NULL, NULL, NULL};
  float value = 0, matrix[16];
  /* Starting at -1 makes a call that returns 0 without writing its output fail the comparison
     after it. */
  int32_t steps = -1, result = -1;
  char text[64];
  uint32_t needed = 0;
  int i;

  box_triangles(triangles, 20, 20, 5);
  CHECK(lumetracore_createcontext(&context) == 0);
  CHECK(lumetracore_context_createscene(context, &scene) == 0);
  CHECK(lumetracore_context_createscanline2dpacker(context, &packer) == 0);
  CHECK(lumetracore_context_createmeshfromtriangles(context, &mesh, 108, triangles) == 0);
  CHECK(lumetracore_scene_addmesh(scene, mesh, "plate") == 0);
  CHECK(lumetracore_scene_setscenesize(scene, lo, hi) == 0);
  for (i = 0; i < 4; ++i) CHECK(lumetracore_scene_additem(scene, &items[i], "plate", stacked) == 0);

  /* 1, 0.5 and 2 are exact in binary floating point, so the values read back can be compared with
     ==. */
  CHECK(lumetracore_scanline2dpacker_setdistance(packer, 1.0f) == 0);
  CHECK(lumetracore_scanline2dpacker_getdistance(packer, &value) == 0 && value == 1.0f);
  CHECK(lumetracore_scanline2dpacker_setvoxelsize(packer, 0.5f) == 0);
  CHECK(lumetracore_scanline2dpacker_getvoxelsize(packer, &value) == 0 && value == 0.5f);
  CHECK(lumetracore_scanline2dpacker_setdistancewallxy(packer, 2.0f) == 0);
  CHECK(lumetracore_scanline2dpacker_getdistancewallxy(packer, &value) == 0 && value == 2.0f);
  CHECK(lumetracore_scanline2dpacker_setzrotationsteps(packer, 2) == 0);
  CHECK(lumetracore_scanline2dpacker_getzrotationsteps(packer, &steps) == 0 && steps == 2);

  CHECK(lumetracore_scanline2dpacker_pack(packer, &result, scene) == 0);
  CHECK(result == 0);
  for (i = 0; i < 4; ++i) {
    CHECK(lumetracore_sceneitem_getpackingresult(items[i], sizeof text, &needed, text) == 0);
    CHECK(strcmp(text, "packed") == 0);
    CHECK(lumetracore_sceneitem_getmatrix(items[i], matrix) == 0);
    CHECK(matrix[11] == 0.0f); /* the height is kept */
  }

  CHECK(lumetracore_releaseinstance(packer) == 0);
  CHECK(lumetracore_releaseinstance(mesh) == 0);
  CHECK(lumetracore_releaseinstance(scene) == 0);
  CHECK(lumetracore_releaseinstance(context) == 0);
  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  /* Not the count itself, since an exit status keeps only its low eight bits and 256 would read as
     success. */
  return failures == 0 ? 0 : 1;
}
