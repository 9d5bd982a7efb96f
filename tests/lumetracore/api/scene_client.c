/* A plain C99 client of scenes and scene items: it sees only lumetracore.h
 * and liblumetracore.so and calls every scene and item export on a working
 * scene (two overlapping cubes). Exits 0 when every check holds. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lumetracore.h"

#include "c_check.h"

/* Twelve triangles of the cube [0, 10]^3. */
static void cube_triangles(float* out) {
  /* Corners 0 to 3 go round the bottom and corner k + 4 lies straight above corner k, which the
     index table relies on. */
  static const float c[8][3] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0},
                                {0, 0, 10}, {10, 0, 10}, {10, 10, 10}, {0, 10, 10}};
  /* Two triangles per face, in the order bottom, top, y = 0, x = 10, y = 10, x = 0. The corners
     are wound so that the normals point outwards: 0, 2, 1 faces down. */
  static const int t[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                               {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  int i, k, j, n = 0;
  /* Writes 12 * 3 * 3 = 108 floats, so the caller's array must hold at least that many. */
  for (i = 0; i < 12; ++i)
    for (k = 0; k < 3; ++k)
      for (j = 0; j < 3; ++j) out[n++] = c[t[i][k]][j];
}

/* Works for the item exports that answer a text without needing a key. It also checks the reported
   length, which does not count the terminating zero. */
static int text_is(LumetraCoreResult (*get)(LumetraCore_SceneItem, uint32_t, uint32_t*, char*), void* item,
                   const char* expected) {
  char buffer[64];
  uint32_t needed = 0;
  /* The call has to stand first: && stops on a failure, so the uninitialised buffer is not
     compared. */
  return get(item, sizeof buffer, &needed, buffer) == 0 && strcmp(buffer, expected) == 0 &&
         needed == strlen(expected);
}

/* Separate from text_is because this export takes the key as an extra last argument. */
static int option_is(void* item, const char* key, const char* expected) {
  char buffer[64];
  uint32_t needed = 0;
  return lumetracore_sceneitem_getpackingoption(item, sizeof buffer, &needed, buffer, key) == 0 &&
         strcmp(buffer, expected) == 0;
}

int main(void) {
  float triangles[108];
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  /* Matrices are in row order, so element 3 is the x translation: this places the cube at x = 5 to
     15, overlapping the one at 0 to 10. */
  const float moved[16] = {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float lo[3] = {-10, -10, 0}, hi[3] = {200, 200, 150};
  float box[6], matrix[16], outboxLo[3], outboxHi[3];
  void *context = NULL, *scene = NULL, *mesh = NULL, *first = NULL, *second = NULL, *item = NULL;
  void *placed = NULL, *extracted = NULL;
  /* The counters and the flag start at values the checks below do not accept, so an output that is
     not written shows up. */
  int32_t count = -1, id = -1;
  uint8_t flag = 9;
  char text[64];
  uint32_t needed = 0;
  char file[64];
  FILE* f;
  long size = 0;

  cube_triangles(triangles);
  CHECK(lumetracore_createcontext(&context) == 0);
  CHECK(lumetracore_context_createscene(context, &scene) == 0 && scene != NULL);
  /* One array receives both corners: box[0] to box[2] the lower and box[3] to box[5] the upper
     one. A new scene reaches from 0 to 100. */
  CHECK(lumetracore_scene_getscenesize(scene, box, box + 3) == 0 && box[0] == 0 && box[5] == 100);
  CHECK(lumetracore_scene_setscenesize(scene, lo, hi) == 0);
  CHECK(lumetracore_scene_getscenesize(scene, box, box + 3) == 0 && box[0] == -10 && box[5] == 150);

  CHECK(lumetracore_context_createmeshfromtriangles(context, &mesh, 108, triangles) == 0);
  /* The same mesh is filed twice. Both items use "cube", so "spare" stays free to be extracted at
     the end. */
  CHECK(lumetracore_scene_addmesh(scene, mesh, "cube") == 0);
  CHECK(lumetracore_scene_addmesh(scene, mesh, "spare") == 0);
  /* Released before the first item is placed: the scene works on its own copies. */
  CHECK(lumetracore_releaseinstance(mesh) == 0);
  CHECK(lumetracore_scene_getmeshcount(scene, &count) == 0 && count == 2);
  CHECK(lumetracore_scene_getmeshidentifier(scene, sizeof text, &needed, text, 1) == 0 && strcmp(text, "spare") == 0);

  CHECK(lumetracore_scene_additem(scene, &first, "cube", identity) == 0);
  CHECK(lumetracore_scene_additem(scene, &second, "cube", moved) == 0);
  CHECK(lumetracore_scene_getitemcount(scene, &count) == 0 && count == 2);
  /* The scene answers the very handle that additem gave out, not a new one for the same item. */
  CHECK(lumetracore_scene_getitem(scene, &item, 1) == 0 && item == second);
  CHECK(lumetracore_sceneitem_getid(second, &id) == 0 && id == 1);
  CHECK(text_is(lumetracore_sceneitem_getmeshidentifier, second, "cube"));
  CHECK(lumetracore_sceneitem_getmatrix(second, matrix) == 0 && matrix[3] == 5 && matrix[15] == 1);
  /* Sets the matrix it already has, so the export is exercised while the overlap needed by the
     collision check stays. */
  CHECK(lumetracore_sceneitem_setmatrix(second, moved) == 0);
  CHECK(lumetracore_sceneitem_getselectionflag(second, &flag) == 0 && flag == 1);
  CHECK(lumetracore_sceneitem_setselectionflag(second, 1) == 0);
  CHECK(option_is(second, "priority", "1"));
  CHECK(lumetracore_sceneitem_setpackingoption(second, "priority", "4") == 0);
  CHECK(option_is(second, "priority", "4"));
  /* These starting texts have to be read before checkforcollision runs, which replaces the second
     one. */
  CHECK(text_is(lumetracore_sceneitem_getpackingresult, second, "notpacked"));
  CHECK(text_is(lumetracore_sceneitem_getcollisionresult, second, "notchecked"));

  CHECK(lumetracore_scene_checkforcollision(scene, &flag) == 0 && flag == 1);
  CHECK(text_is(lumetracore_sceneitem_getcollisionresult, first, "collision"));
  CHECK(text_is(lumetracore_sceneitem_getcollisionresult, second, "collision"));

  CHECK(lumetracore_sceneitem_getmesh(second, &placed) == 0);
  /* The mesh comes back with the item's matrix applied, hence x from 5 to 15 instead of 0 to 10. */
  CHECK(lumetracore_mesh_outbox(placed, outboxLo, outboxHi) == 0 && outboxLo[0] == 5 && outboxHi[0] == 15);
  /* This copy belongs to the caller, unlike the item handles. */
  CHECK(lumetracore_releaseinstance(placed) == 0);

  snprintf(file, sizeof file, "scene_client_%ld.stl", (long)rand());
  CHECK(lumetracore_scene_exporttostl(scene, file) == 0);
  f = fopen(file, "rb");
  CHECK(f != NULL);
  /* If the file did not open, size stays 0 and the size check below fails instead of a null FILE
     being used. */
  if (f != NULL) {
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fclose(f);
  }
  /* Binary STL: an 80-byte header, a 4-byte count and 50 bytes per triangle. Two cubes of 12
     triangles give 84 + 1200 = 1284. */
  CHECK(size == 84 + 2 * 12 * 50);
  remove(file);

  /* Takes away the second cube; the one left has no partner to collide with. */
  CHECK(lumetracore_scene_removeitem(scene, 1) == 0);
  CHECK(lumetracore_scene_checkforcollision(scene, &flag) == 0 && flag == 0);
  /* Possible while an item is still placed, because that item uses "cube". The extracted mesh
     passes to the caller, who releases it. */
  CHECK(lumetracore_scene_extractmesh(scene, &extracted, "spare") == 0 && extracted != NULL);
  CHECK(lumetracore_releaseinstance(extracted) == 0);
  /* The item must go before its mesh, since a mesh in use cannot be removed. */
  CHECK(lumetracore_scene_removeitem(scene, 0) == 0);
  CHECK(lumetracore_scene_removemesh(scene, "cube") == 0);
  CHECK(lumetracore_scene_getmeshcount(scene, &count) == 0 && count == 0);
  /* Items are the scene's: releasing one does nothing, the scene frees them. */
  CHECK(lumetracore_releaseinstance(first) == 0);
  /* Frees the items as well, so first and second are not used after this. */
  CHECK(lumetracore_releaseinstance(scene) == 0);
  CHECK(lumetracore_releaseinstance(context) == 0);

  printf("scene client: %d failures\n", failures);
  /* The count is reduced to 0 or 1 because a POSIX exit status keeps just the low eight bits: 256
     failures would read as success. */
  return failures == 0 ? 0 : 1;
}
