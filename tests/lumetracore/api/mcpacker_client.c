/* A plain C99 client of the Monte-Carlo packer: it sees only lumetracore.h
 * and liblumetracore.so, sets every parameter, packs two overlapping cubes
 * and reads the items back. Exits 0 when every check holds. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "lumetracore.h"
#include "packer_client_support.h"

int main(void) {
  /* 12 triangles of 3 corners with 3 coordinates each: 12 * 3 * 3 = 108 floats. */
  float triangles[108];
  /* Row-major, with the translation in elements 3, 7 and 11: a shift by (5, 5, 5) without
     rotation. */
  const float moved[16] = {1, 0, 0, 5, 0, 1, 0, 5, 0, 0, 1, 5, 0, 0, 0, 1};
  const float lo[3] = {0, 0, 0}, hi[3] = {50, 50, 50};
  void *context = NULL, *scene = NULL, *mesh = NULL, *packer = NULL, *items[2] = {NULL, NULL};
  float value = 0, matrix[16];
  /* Both start at -1, which no check accepts, so the 0 and 2 expected later must have been written
     by the calls. */
  int32_t quality = -1, result = -1;
  char text[64];
  uint32_t needed = 0;
  int i;

  box_triangles(triangles, 10, 10, 10);
  CHECK(lumetracore_createcontext(&context) == 0);
  CHECK(lumetracore_context_createscene(context, &scene) == 0);
  CHECK(lumetracore_context_createmcpacker(context, &packer) == 0);
  CHECK(lumetracore_context_createmeshfromtriangles(context, &mesh, 108, triangles) == 0);
  CHECK(lumetracore_scene_addmesh(scene, mesh, "cube") == 0);
  CHECK(lumetracore_scene_setscenesize(scene, lo, hi) == 0);
  /* Both items refer to the mesh by the name it was added under and take the same matrix, so they
     start exactly on top of each other. */
  for (i = 0; i < 2; ++i) CHECK(lumetracore_scene_additem(scene, &items[i], "cube", moved) == 0);

  CHECK(lumetracore_mcpacker_setpackquality(packer, 2) == 0);
  CHECK(lumetracore_mcpacker_getpackquality(packer, &quality) == 0 && quality == 2);
  /* The distances run 2, 1, 2 through the one variable, so a getter that left the previous value
     in place would fail its check. */
  CHECK(lumetracore_mcpacker_setdistance(packer, 2.0f) == 0);
  CHECK(lumetracore_mcpacker_getdistance(packer, &value) == 0 && value == 2.0f);
  CHECK(lumetracore_mcpacker_setdistancewallxy(packer, 1.0f) == 0);
  CHECK(lumetracore_mcpacker_getdistancewallxy(packer, &value) == 0 && value == 1.0f);
  CHECK(lumetracore_mcpacker_setdistanceplatformz(packer, 2.0f) == 0);
  CHECK(lumetracore_mcpacker_getdistanceplatformz(packer, &value) == 0 && value == 2.0f);

  CHECK(lumetracore_mcpacker_pack(packer, &result, scene) == 0);
  CHECK(result == 0);
  for (i = 0; i < 2; ++i) {
    CHECK(lumetracore_sceneitem_getpackingresult(items[i], sizeof text, &needed, text) == 0);
    CHECK(strcmp(text, "packed") == 0);
    CHECK(lumetracore_sceneitem_getmatrix(items[i], matrix) == 0);
    /* Elements 3 and 11 are the x and z shifts, held to the wall distance 1 and the platform
       distance 2, less 1e-3 for rounding. */
    CHECK(matrix[3] >= 1.0f - 1e-3f && matrix[11] >= 2.0f - 1e-3f);
  }

  CHECK(lumetracore_releaseinstance(packer) == 0);
  CHECK(lumetracore_releaseinstance(mesh) == 0);
  CHECK(lumetracore_releaseinstance(scene) == 0);
  CHECK(lumetracore_releaseinstance(context) == 0);
  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  /* The count is not returned itself: POSIX keeps the low 8 bits of an exit status, so 256
     failures would read as 0. */
  return failures == 0 ? 0 : 1;
}
