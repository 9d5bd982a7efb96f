/* lumetracore example: load an STL file, check and repair it, unite it with a
 * moved copy of itself, slice the result and write it as USF and 3MF.
 *
 *   lumetracore_example <input.stl> [output folder] [lib3mf file or folder]
 *
 * Plain C99 over lumetracore.h and liblumetracore.so only. It shows the
 * header's conventions:
 *  - every function returns a result code, 0 (LUMETRACORE_SUCCESS) on success;
 *  - after a failure, lumetracore_getlasterror reads the text the failing
 *    instance kept (empty for a failure that the code says all about);
 *  - texts and arrays out use the needed-size protocol: ask with size 0 for
 *    the needed size, then call again with a buffer that large (texts: the
 *    length plus one byte for the terminating zero);
 *  - every instance, the context included, is freed with
 *    lumetracore_releaseinstance.
 * Facts go to stdout, error texts to stderr. Exit code 0 when every step up
 * to the USF file worked; a missing 3MF library only ends the 3MF step. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lumetracore.h"

/* Prints the failing call, its code and the text the instance kept. */
static void print_error(const char* call, LumetraCore_Base instance, LumetraCoreResult code) {
  uint8_t hasError = 0;
  uint32_t needed = 0;
  char* text = NULL;
  /* First call: size 0 and no buffer ask for the length of the text. */
  if (lumetracore_getlasterror(&hasError, instance, 0, &needed, NULL) == LUMETRACORE_SUCCESS && hasError) {
    text = malloc((size_t)needed + 1);
    if (text != NULL &&
        lumetracore_getlasterror(&hasError, instance, needed + 1, &needed, text) != LUMETRACORE_SUCCESS) {
      free(text);
      text = NULL;
    }
  }
  fprintf(stderr, "%s failed with code %d%s%s\n", call, (int)code, text != NULL && text[0] != '\0' ? ": " : "",
          text != NULL ? text : "");
  free(text);
}

/* Calls a function; on failure prints the error of instance and jumps to done. */
#define CALL(instance, call)                            \
  do {                                                  \
    LumetraCoreResult result_ = (call);                 \
    if (result_ != LUMETRACORE_SUCCESS) {               \
      print_error(#call, (instance), result_);          \
      goto done;                                        \
    }                                                   \
  } while (0)

static const char* yes_no(int value) { return value ? "yes" : "no"; }

/* The vertex array through the needed-size protocol: its lowest and highest z. */
static int z_range(LumetraCore_Mesh mesh, float* low, float* high) {
  uint64_t needed = 0;
  if (lumetracore_mesh_getvertices(mesh, 0, &needed, NULL) != LUMETRACORE_SUCCESS || needed == 0) return 0;
  float* xyz = malloc(needed * sizeof(float));
  if (xyz == NULL) return 0;
  int ok = lumetracore_mesh_getvertices(mesh, needed, &needed, xyz) == LUMETRACORE_SUCCESS;
  for (uint64_t i = 2; ok && i < needed; i += 3) {
    if (i == 2 || xyz[i] < *low) *low = xyz[i];
    if (i == 2 || xyz[i] > *high) *high = xyz[i];
  }
  free(xyz);
  return ok;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <input.stl> [output folder] [lib3mf file or folder]\n", argv[0]);
    return 2;
  }
  const char* folder = argc > 2 ? argv[2] : ".";
  int status = 1;
  LumetraCore_Context context = NULL;
  LumetraCore_MeshImporter importer = NULL;
  LumetraCore_MeshRepairer repairer = NULL;
  LumetraCore_Mesh mesh = NULL, moved = NULL, united = NULL;
  LumetraCore_SliceOperator slicer = NULL;
  LumetraCore_SliceObject slices = NULL;
  LumetraCore_SliceExporter sliceExporter = NULL;
  LumetraCore_MeshExporter3MF exporter3mf = NULL;
  char path[4096];

  /* Global functions register no error text: only the code tells. */
  LumetraCoreResult created = lumetracore_createcontext(&context);
  if (created != LUMETRACORE_SUCCESS) {
    fprintf(stderr, "lumetracore_createcontext failed with code %d\n", (int)created);
    return 1;
  }
  /* Where to find the run-time 3MF library (default: lib3MF.so.1 on the
   * loader's search path). */
  if (argc > 3) CALL(context, lumetracore_context_setdllpath(context, "lib3mf", argv[3]));

  /* Load and check. */
  CALL(context, lumetracore_context_createmeshimporter(context, &importer));
  CALL(importer, lumetracore_meshimporter_loadstl(importer, &mesh, argv[1]));
  uint32_t faces = 0;
  uint8_t closed = 0;
  float volume = 0.0f;
  CALL(mesh, lumetracore_mesh_getfacecount(mesh, &faces));
  CALL(mesh, lumetracore_mesh_isok(mesh, &closed));
  CALL(mesh, lumetracore_mesh_volume(mesh, &volume));
  printf("loaded: %u faces, closed: %s, volume %.3g\n", (unsigned)faces, yes_no(closed), volume);

  /* Repair in place (the default repair: stitch, close holes, orient). */
  CALL(context, lumetracore_context_createmeshrepairer(context, &repairer));
  CALL(repairer, lumetracore_meshrepairer_defaultrepair(repairer, mesh));
  CALL(mesh, lumetracore_mesh_isok(mesh, &closed));
  printf("repaired: closed: %s\n", yes_no(closed));

  /* Boolean union ("add"; also "sub" and "intersect") with a copy moved by
   * half the mesh's width along x. Booleans need closed meshes. */
  float low[3], high[3];
  CALL(mesh, lumetracore_mesh_outbox(mesh, low, high));
  const float offset[3] = {0.5f * (high[0] - low[0]), 0.0f, 0.0f};
  CALL(mesh, lumetracore_mesh_duplicate(mesh, &moved));
  CALL(moved, lumetracore_mesh_move(moved, offset));
  CALL(repairer, lumetracore_meshrepairer_boolean(repairer, &united, mesh, moved, "add"));
  float unitedVolume = 0.0f;
  CALL(united, lumetracore_mesh_isok(united, &closed));
  CALL(united, lumetracore_mesh_volume(united, &unitedVolume));
  printf("union with a moved copy: closed: %s, volume %.3g, larger than one copy: %s\n", yes_no(closed),
         unitedVolume, yes_no(unitedVolume > volume));

  /* Slice into layers of about a fortieth of the height (the z range is the
   * mesh's box unless setadjustzrange is turned off). */
  float zLow = 0.0f, zHigh = 0.0f;
  if (!z_range(united, &zLow, &zHigh)) {
    fprintf(stderr, "reading the vertices failed\n");
    goto done;
  }
  CALL(context, lumetracore_context_createsliceoperator(context, &slicer));
  CALL(slicer, lumetracore_sliceoperator_slicemesh(slicer, &slices, united, (zHigh - zLow) / 40.5f));
  int32_t layers = 0;
  CALL(slices, lumetracore_sliceobject_layercount(slices, &layers));
  printf("sliced: %d layers\n", (int)layers);

  /* Write USF. */
  CALL(context, lumetracore_context_createsliceexporter(context, &sliceExporter));
  snprintf(path, sizeof path, "%s/example.usf", folder);
  LumetraCoreResult written = lumetracore_sliceexporter_saveusf(sliceExporter, slices, path);
  if (written != LUMETRACORE_SUCCESS) print_error("lumetracore_sliceexporter_saveusf", sliceExporter, written);
  printf("USF written: %s\n", yes_no(written == LUMETRACORE_SUCCESS));
  status = written == LUMETRACORE_SUCCESS ? 0 : 1;

  /* Write 3MF through the run-time lib3mf; without it the error is printed
   * and the example goes on. */
  snprintf(path, sizeof path, "%s/example.3mf", folder);
  written = lumetracore_context_createmeshexporter3mf(context, &exporter3mf);
  if (written != LUMETRACORE_SUCCESS) print_error("lumetracore_context_createmeshexporter3mf", context, written);
  if (written == LUMETRACORE_SUCCESS) {
    written = lumetracore_meshexporter3mf_addmesh(exporter3mf, united);
    if (written == LUMETRACORE_SUCCESS) written = lumetracore_meshexporter3mf_exporttofile(exporter3mf, path, "example");
    if (written != LUMETRACORE_SUCCESS) print_error("3MF export", exporter3mf, written);
  }
  printf("3MF written: %s\n", yes_no(written == LUMETRACORE_SUCCESS));

done:
  /* Every instance made, the context last. */
  if (exporter3mf != NULL) lumetracore_releaseinstance(exporter3mf);
  if (sliceExporter != NULL) lumetracore_releaseinstance(sliceExporter);
  if (slices != NULL) lumetracore_releaseinstance(slices);
  if (slicer != NULL) lumetracore_releaseinstance(slicer);
  if (united != NULL) lumetracore_releaseinstance(united);
  if (moved != NULL) lumetracore_releaseinstance(moved);
  if (mesh != NULL) lumetracore_releaseinstance(mesh);
  if (repairer != NULL) lumetracore_releaseinstance(repairer);
  if (importer != NULL) lumetracore_releaseinstance(importer);
  lumetracore_releaseinstance(context);
  return status;
}
