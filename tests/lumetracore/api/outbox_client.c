/* A plain C99 client of the outbox packer: it sees only lumetracore.h and
 * liblumetracore.so, sets its parameters, packs three stacked cubes (one
 * locked) and a cube too large for the box, and reads the items back.
 * Exits 0 when every check holds. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "lumetracore.h"
#include "packer_client_support.h"

/* True only when the call returns 0 and the text matches exactly. The status is tested first, so
   after a failed call the uninitialised buffer is not compared. */
static int has_text(void* item, const char* expected) {
  char text[64];
  uint32_t needed = 0;
  return lumetracore_sceneitem_getpackingresult(item, sizeof text, &needed, text) == 0 && strcmp(text, expected) == 0;
}

int main(void) {
  float cube[108], big[108];
  /* Row order with the translation in entries 3, 7 and 11: x = 40, y = 40, z = 0. The items share
     this matrix, so the three cubes start in the same place. */
  const float stacked[16] = {1, 0, 0, 40, 0, 1, 0, 40, 0, 0, 1, 0, 0, 0, 0, 1};
  const float lo[3] = {0, 0, 0}, hi[3] = {100, 100, 100};
  void *context = NULL, *scene = NULL, *mesh = NULL, *packer = NULL, *items[4] = {NULL, NULL, NULL, NULL};
  float value = 0, matrix[16];
  /* Starts at -1, so the later check for 0 holds only if the pack call writes its result. */
  int32_t result = -1;
  int i;

  /* 108 floats are 12 triangles of three corners with three coordinates each, two triangles per
     side. */
  box_triangles(cube, 10, 10, 10);
  box_triangles(big, 200, 10, 10);
  CHECK(lumetracore_createcontext(&context) == 0);
  CHECK(lumetracore_context_createscene(context, &scene) == 0);
  CHECK(lumetracore_context_createoutboxpacker(context, &packer) == 0);
  CHECK(lumetracore_context_createmeshfromtriangles(context, &mesh, 108, cube) == 0);
  CHECK(lumetracore_scene_addmesh(scene, mesh, "cube") == 0);
  /* The handle is released once the mesh is in the scene, and the variable is reused for the bar.
     Items are then created by the mesh's name, not by this handle. */
  CHECK(lumetracore_releaseinstance(mesh) == 0);
  CHECK(lumetracore_context_createmeshfromtriangles(context, &mesh, 108, big) == 0);
  CHECK(lumetracore_scene_addmesh(scene, mesh, "long") == 0);
  CHECK(lumetracore_releaseinstance(mesh) == 0);
  CHECK(lumetracore_scene_setscenesize(scene, lo, hi) == 0);
  for (i = 0; i < 3; ++i) CHECK(lumetracore_scene_additem(scene, &items[i], "cube", stacked) == 0);
  /* Must come before packing: the checks below expect this item to keep its place. */
  CHECK(lumetracore_sceneitem_setpackingoption(items[0], "restriction", "locked") == 0);

  CHECK(lumetracore_outboxpacker_getdistance(packer, &value) == 0 && value == 1.0f);
  /* This distance of 2 also enters the bar's expected position at the end. */
  CHECK(lumetracore_outboxpacker_setdistance(packer, 2.0f) == 0);
  CHECK(lumetracore_outboxpacker_getdistance(packer, &value) == 0 && value == 2.0f);
  CHECK(lumetracore_outboxpacker_setvoxelsize(packer, 0.5f) == 0);
  CHECK(lumetracore_outboxpacker_getvoxelsize(packer, &value) == 0 && value == 0.5f);
  CHECK(lumetracore_outboxpacker_setdistancewallxy(packer, 1.0f) == LUMETRACORE_ERROR_NOTIMPLEMENTED);
  CHECK(lumetracore_outboxpacker_setdistanceplatformz(packer, 1.0f) == LUMETRACORE_ERROR_NOTIMPLEMENTED);
  /* A marker value: the two refused getters must leave it untouched. */
  value = 7;
  CHECK(lumetracore_outboxpacker_getdistancewallxy(packer, &value) == LUMETRACORE_ERROR_NOTIMPLEMENTED);
  CHECK(lumetracore_outboxpacker_getdistanceplatformz(packer, &value) == LUMETRACORE_ERROR_NOTIMPLEMENTED);
  CHECK(value == 7);

  CHECK(lumetracore_outboxpacker_pack(packer, &result, scene) == 0);
  CHECK(result == 0);
  /* The locked cube reports "notpacked" although the overall result is 0, and its translation is
     still 40, 40. */
  CHECK(has_text(items[0], "notpacked"));
  CHECK(lumetracore_sceneitem_getmatrix(items[0], matrix) == 0 && matrix[3] == 40.0f && matrix[7] == 40.0f);
  for (i = 1; i < 3; ++i) {
    CHECK(has_text(items[i], "packed"));
    CHECK(lumetracore_sceneitem_getmatrix(items[i], matrix) == 0);
    /* The scene is 100 wide and a cube 10, so a translation from 0 to 90 keeps it inside in x and
       y. */
    CHECK(matrix[3] >= 0 && matrix[3] <= 90 && matrix[7] >= 0 && matrix[7] <= 90 && matrix[11] >= 0);
  }

  /* A 200 mm bar does not fit: result 500, moved beside the box in -x. */
  CHECK(lumetracore_scene_additem(scene, &items[3], "long", stacked) == 0);
  /* The second run works on the same scene, with the three cubes still in it. */
  CHECK(lumetracore_outboxpacker_pack(packer, &result, scene) == 0);
  CHECK(result == 500);
  CHECK(has_text(items[3], "notpacked"));
  /* The numbers match size plus distance: -(200 + 2) = -202 in x and -(10 + 2) = -12 in y. */
  CHECK(lumetracore_sceneitem_getmatrix(items[3], matrix) == 0 && matrix[3] == -202.0f && matrix[7] == -12.0f);

  CHECK(lumetracore_releaseinstance(packer) == 0);
  CHECK(lumetracore_releaseinstance(scene) == 0);
  CHECK(lumetracore_releaseinstance(context) == 0);
  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  /* The count is reduced to 0 or 1, since an exit status may keep only its low eight bits and 256
     failures would read as success. */
  return failures == 0 ? 0 : 1;
}
