/* The first Monte-Carlo pack of a fresh process: ten selected 20 mm cubes,
 * all at one spot outside a 100 x 100 x 200 scene, packed at quality 0 with
 * distance 1. Prints the pack result and the scene's collision flag, then
 * per item its packing-result text and the bits of its 16 matrix entries in
 * hex, so that two runs compare byte for byte. Exits 1 when a call fails. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "lumetracore.h"
#include "packer_client_support.h"

int main(void) {
  float triangles[108];
  const float outside[16] = {1, 0, 0, 150, 0, 1, 0, 150, 0, 0, 1, 0, 0, 0, 0, 1};
  const float lo[3] = {0, 0, 0}, hi[3] = {100, 100, 200};
  void *context = NULL, *scene = NULL, *mesh = NULL, *packer = NULL, *items[10];
  float matrix[16];
  int32_t result = -1;
  uint8_t collides = 1;
  char text[64];
  uint32_t needed = 0, bits;
  int i, k;

  box_triangles(triangles, 20, 20, 20);
  CHECK(lumetracore_createcontext(&context) == 0);
  CHECK(lumetracore_context_createscene(context, &scene) == 0);
  CHECK(lumetracore_context_createmcpacker(context, &packer) == 0);
  CHECK(lumetracore_context_createmeshfromtriangles(context, &mesh, 108, triangles) == 0);
  CHECK(lumetracore_scene_addmesh(scene, mesh, "cube") == 0);
  CHECK(lumetracore_scene_setscenesize(scene, lo, hi) == 0);
  for (i = 0; i < 10; ++i) CHECK(lumetracore_scene_additem(scene, &items[i], "cube", outside) == 0);
  if (failures != 0) return 1;

  CHECK(lumetracore_mcpacker_pack(packer, &result, scene) == 0);
  CHECK(lumetracore_scene_checkforcollision(scene, &collides) == 0);
  printf("%d %d\n", (int)result, (int)collides);
  for (i = 0; i < 10; ++i) {
    CHECK(lumetracore_sceneitem_getpackingresult(items[i], sizeof text, &needed, text) == 0);
    CHECK(lumetracore_sceneitem_getmatrix(items[i], matrix) == 0);
    printf("%s", text);
    for (k = 0; k < 16; ++k) {
      memcpy(&bits, &matrix[k], sizeof bits);
      printf(" %08x", (unsigned)bits);
    }
    printf("\n");
  }

  CHECK(lumetracore_releaseinstance(packer) == 0);
  CHECK(lumetracore_releaseinstance(mesh) == 0);
  CHECK(lumetracore_releaseinstance(scene) == 0);
  CHECK(lumetracore_releaseinstance(context) == 0);
  return failures == 0 ? 0 : 1;
}
