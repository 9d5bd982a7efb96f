/* A plain C client of the voxelizer library: it loads the library with
 * dlopen and works only through the function table. Each check returns 0
 * on success, else the source line of the first failed expectation, with a
 * short text in msg. */
#ifndef CUBELOR_TABLE_CLIENT_H
#define CUBELOR_TABLE_CLIENT_H

#include <stddef.h>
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

#ifdef __cplusplus
}
#endif

#endif
