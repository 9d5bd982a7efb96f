// Function-table entries of the triangle mesher (create, mesh raw
// triangles, remesh, remesh with per-vertex lengths, destroy) and of the
// remesh-then-decimate simplification. voxelizer_api.cpp puts them into the
// table. Each checks its handles and inputs and returns null on bad input
// or on any failure inside (an exhausted allocation included).
#pragma once

#include "voxelizer_api.h"

namespace mesher_slots {

OZI_TriangleMesher* CreateTriangleMesher(int32_t n, const double box[6], double edge);
OZI_TriMesh* MeshFromTriangles(int32_t vertexCount, const double* vertices, int32_t triangleCount,
                               const int32_t* triangles, double edge);
OZI_TriMesh* RemeshTriMesh(OZI_TriMesh* source, double edge);
OZI_TriMesh* RemeshTriMeshWithValues(OZI_TriMesh* source, const double* values);
void DestroyTriangleMesher(OZI_TriangleMesher* handle);
OZI_TriMesh* SimplifyMesh(int32_t vertexCount, const double* vertices, int32_t triangleCount,
                          const int32_t* triangles, int32_t divisor, double maxBound, bool smooth);

}  // namespace mesher_slots
