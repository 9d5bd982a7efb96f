/* A plain C client of the voxelizer library: it loads the library with
 * dlopen and works only through the function table. Each check returns 0
 * on success, else the source line of the first failed expectation, with a
 * short text in msg. */
#ifndef CUBELOR_TABLE_CLIENT_H
#define CUBELOR_TABLE_CLIENT_H

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the library and returns its table, or null. */
const void* client_load_table(const char* libraryPath);
int client_check_table_layout(const char* libraryPath, char* msg, size_t n);
int client_check_unit_cube(const char* libraryPath, char* msg, size_t n);
int client_check_null_handles(const char* libraryPath, char* msg, size_t n);
int client_check_wrong_kind(const char* libraryPath, char* msg, size_t n);
int client_check_bad_arrays(const char* libraryPath, char* msg, size_t n);
/* A level set over a box: band of a cube (slots 22, 24), build (30), aligned copy and union (23, 25). */
int client_check_level_set(const char* libraryPath, char* msg, size_t n);

/* Mesh summary of arrays handed to slot 88. */
typedef struct ClientMeshSummary {
  int64_t vertexCount;
  int64_t triangleCount;
  double area;
  double volume;
  double bounds[6];
} ClientMeshSummary;
int client_mesh_summary(const char* libraryPath, int32_t triangleCount, const int32_t* corners, int32_t vertexCount,
                        const double* coordinates, ClientMeshSummary* out, char* msg, size_t n);

/* Voxelisation through slots 2, 4 and 8, with the grid read back through
 * slots 13, 39 and 106, and the same grid rebuilt through slots 114, 14
 * and 115. */
typedef struct ClientVoxelSummary {
  int32_t dimensions[3];
  double origin[3];
  double spacing;
  int64_t filled;           /* bytes with bit 0x80 */
  int64_t deep;             /* bytes 0x88 */
  int64_t surface;          /* bytes 0xC0 */
  int32_t reportedCount;    /* slot 13 */
  int64_t filledOnBorder;   /* filled bytes in the outermost layer */
  int64_t fixedGridFilled;  /* filled bytes after slots 114, 14 and 115 */
  int32_t filledBox[6];     /* index box of the filled bytes: min i, j, k, max i, j, k */
  bool run;                 /* result of slot 8 */
} ClientVoxelSummary;
int client_voxelize(const char* libraryPath, int32_t mode, int32_t triangleCount, const int32_t* corners,
                    int32_t vertexCount, const double* coordinates, int32_t maxResolution, int32_t minResolution,
                    int32_t voxelsPerFeature, ClientVoxelSummary* out, char* msg, size_t n);
int client_check_voxelizer_slots(const char* libraryPath, char* msg, size_t n);
int client_check_flood_fill_array(const char* libraryPath, char* msg, size_t n);
/* The unit cube of the C client scaled by a factor, as arrays. */
void client_cube_arrays(double scale, int32_t corners[36], double coordinates[108]);

#ifdef __cplusplus
}
#endif

#endif
