/* Cubelor example: read an OBJ file, hand the triangles to the voxelizer
 * library through its function table and voxelize them.
 *
 *   cubelor_example <input.obj> [resolution = 64]
 *
 * The resolution is a whole number from 1 to 65536 (the range the library's
 * setter takes; it keeps its old value for any other); the library makes
 * no grid of more than 2^30 voxels. The exit status is 1 when a check of
 * the grid says no, 2 for bad arguments.
 * Plain C99 over voxelizer_api.h and libCubelor.so only. The library has one
 * export, OZI_CreateVoxelizerAPI, which returns a table of function
 * pointers; every call goes through that table. Failures come back as
 * results (null handles, false, 0), never as crashes; every handle goes back
 * to the destroy slot of its kind. Facts go to stdout, errors to stderr. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "voxelizer_api.h"

/* Triangles of an OBJ file: "v x y z" and "f a b c ..." lines (polygons
 * fan-split, "a/b/c" and negative indices taken); other lines skipped. */
typedef struct {
  double* coords;
  int32_t* corners;
  int32_t vertexCount, triangleCount;
  size_t coordSpace, cornerSpace;
} Triangles;

static int grow(void** data, size_t* space, size_t needed, size_t size) {
  if (needed <= *space) return 1;
  size_t next = *space > 0 ? *space : 1024;
  while (next < needed) next *= 2;
  void* bigger = realloc(*data, next * size);
  if (bigger == NULL) return 0;
  *data = bigger;
  *space = next;
  return 1;
}

static int read_obj(const char* fileName, Triangles* t) {
  FILE* file = fopen(fileName, "r");
  if (file == NULL) return 0;
  char line[4096];
  int ok = 1;
  while (ok && fgets(line, sizeof line, file) != NULL) {
    if (line[0] == 'v' && line[1] == ' ') {
      double p[3];
      ok = sscanf(line + 2, "%lf %lf %lf", &p[0], &p[1], &p[2]) == 3 &&
           grow((void**)&t->coords, &t->coordSpace, 3 * (size_t)t->vertexCount + 3, sizeof(double));
      if (ok) memcpy(&t->coords[3 * (size_t)t->vertexCount++], p, sizeof p);
    } else if (line[0] == 'f' && line[1] == ' ') {
      int32_t polygon[3];
      int count = 0;
      for (char* word = strtok(line + 2, " \t\r\n"); ok && word != NULL; word = strtok(NULL, " \t\r\n")) {
        long index = strtol(word, NULL, 10);
        index = index < 0 ? t->vertexCount + index : index - 1;
        ok = index >= 0 && index < t->vertexCount;
        if (!ok) break;
        if (count < 2) {
          polygon[count++] = (int32_t)index;
          continue;
        }
        polygon[2] = (int32_t)index;
        ok = grow((void**)&t->corners, &t->cornerSpace, 3 * (size_t)t->triangleCount + 3, sizeof(int32_t));
        if (ok) memcpy(&t->corners[3 * (size_t)t->triangleCount++], polygon, sizeof polygon);
        polygon[1] = polygon[2];
      }
    }
  }
  fclose(file);
  return ok && t->triangleCount > 0;
}

static const char* yes_no(int value) { return value ? "yes" : "no"; }

/* The library's limits: the resolution setter's range and the grid size. */
#define EXAMPLE_MAX_RESOLUTION 65536
#define EXAMPLE_MAX_GRID_VOXELS 1073741824.0

/* The resolution argument; 0 when it is not a whole number in range. */
static int32_t parse_resolution(const char* text) {
  char* end = NULL;
  const long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > EXAMPLE_MAX_RESOLUTION) return 0;
  return (int32_t)value;
}

/* About how many voxels a grid with `resolution` voxels on the longest
 * side of the triangles' box holds. */
static double grid_voxels(const Triangles* t, int32_t resolution) {
  double low[3], high[3], longest = 0.0, count = 1.0;
  for (int k = 0; k < 3; ++k) low[k] = high[k] = t->coords[k];
  for (int32_t i = 1; i < t->vertexCount; ++i)
    for (int k = 0; k < 3; ++k) {
      const double c = t->coords[3 * (size_t)i + (size_t)k];
      if (c < low[k]) low[k] = c;
      if (c > high[k]) high[k] = c;
    }
  for (int k = 0; k < 3; ++k)
    if (high[k] - low[k] > longest) longest = high[k] - low[k];
  for (int k = 0; k < 3; ++k) count *= longest > 0.0 ? (high[k] - low[k]) / longest * resolution + 1.0 : 1.0;
  return count;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <input.obj> [resolution]\n", argv[0]);
    return 2;
  }
  const int32_t resolution = argc > 2 ? parse_resolution(argv[2]) : 64;
  if (resolution == 0) {
    fprintf(stderr, "bad resolution %s: a whole number from 1 to %d voxels on the longest side\n", argv[2],
            EXAMPLE_MAX_RESOLUTION);
    return 2;
  }
  Triangles input = {0};
  if (!read_obj(argv[1], &input)) {
    fprintf(stderr, "cannot read the triangles of %s\n", argv[1]);
    free(input.coords);
    free(input.corners);
    return 1;
  }

  /* The one export: the library's table (the same table on every call). */
  const OZI_VoxelizerAPI* api = OZI_CreateVoxelizerAPI();

  /* A triangle mesh of the library: merged vertices, measures, topology. */
  OZI_TriMesh* mesh = api->CreateTriMesh(input.triangleCount, input.corners, input.vertexCount, input.coords, NULL);
  if (mesh == NULL) {
    fprintf(stderr, "the library refused the mesh\n");
    free(input.coords);
    free(input.corners);
    return 1;
  }
  int32_t boundaryEdges = 0, nonManifoldEdges = 0, foldedEdges = 0;
  api->MeshAnalyzeTopology(mesh, &boundaryEdges, &nonManifoldEdges, &foldedEdges, 90.0);
  const double volume = api->MeshGetVolume(mesh);
  printf("mesh: %lld triangles, closed: %s, volume %.3g\n", (long long)api->MeshGetTriangleCount(mesh),
         yes_no(boundaryEdges == 0 && nonManifoldEdges == 0), volume);
  api->DestroyTriMesh(mesh);

  /* Voxelize: mode 1 (the plain voxel mesher), the longest side of the
   * grid about `resolution` voxels. The grid holds one state byte per
   * voxel, x fastest: bit 0x80 filled, 0x40 on the surface. */
  const double voxelCount = grid_voxels(&input, resolution);
  if (voxelCount > EXAMPLE_MAX_GRID_VOXELS) {
    fprintf(stderr, "cannot voxelize at resolution %d: the grid would hold about %.3g voxels, the library's limit is "
            "2^30 (%.0f)\n", (int)resolution, voxelCount, EXAMPLE_MAX_GRID_VOXELS);
    free(input.coords);
    free(input.corners);
    return 1;
  }
  OZI_Voxelizer* voxelizer =
      api->CreatePolyhedronVoxelizer(1, input.triangleCount, input.corners, input.vertexCount, input.coords);
  int status = 1;
  if (voxelizer == NULL) {
    fprintf(stderr, "the voxelizer refused the mesh\n");
  } else {
    /* The setter keeps its old values unless the minimum is no larger
     * than the resolution. */
    api->VoxelizerSetResolution(voxelizer, resolution, resolution < 16 ? resolution : 16);
    int32_t dimensions[3] = {0, 0, 0};
    double origin[3] = {0, 0, 0}, spacing = 0;
    uint8_t* voxels = NULL;
    if (!api->VoxelizerRun(voxelizer, 200, dimensions, origin, &spacing, &voxels, false)) {
      fprintf(stderr, "voxelizing failed at resolution %d (a grid of about %.3g voxels)\n", (int)resolution,
              voxelCount);
    } else {
      const int64_t count = (int64_t)dimensions[0] * dimensions[1] * dimensions[2];
      int64_t filled = 0, onSurface = 0;
      for (int64_t i = 0; i < count; ++i) {
        filled += (voxels[i] & 0x80) != 0;
        onSurface += (voxels[i] & 0xC0) == 0xC0;
      }
      int32_t longest = dimensions[0];
      if (dimensions[1] > longest) longest = dimensions[1];
      if (dimensions[2] > longest) longest = dimensions[2];
      const double voxelVolume = spacing * spacing * spacing;
      /* The grid adds a few voxels of margin around the mesh. */
      const int sideOk = longest >= resolution && longest <= resolution + 8;
      const int countOk = api->VoxelizerGetVoxelCount(voxelizer) == filled;
      /* Voxels the surface crosses count as filled: the mesh volume lies
       * between the volume of the filled voxels off the surface and that
       * of all filled voxels, at any resolution. */
      const double slack = 1e-9 * volume;
      const int volumeOk = (double)(filled - onSurface) * voxelVolume <= volume + slack &&
                           volume <= (double)filled * voxelVolume + slack;
      printf("voxelized: longest side %d to %d voxels: %s\n", (int)resolution, (int)resolution + 8, yes_no(sideOk));
      printf("filled voxels counted by the library: %s\n", yes_no(countOk));
      printf("mesh volume between the filled voxels off the surface and all filled voxels: %s\n", yes_no(volumeOk));
      /* A check that says no fails the run. */
      status = sideOk && countOk && volumeOk ? 0 : 1;
      if (status != 0) fprintf(stderr, "a check of the voxel grid failed at resolution %d\n", (int)resolution);
    }
    api->DestroyVoxelizer(voxelizer);
  }
  free(input.coords);
  free(input.corners);
  return status;
}
