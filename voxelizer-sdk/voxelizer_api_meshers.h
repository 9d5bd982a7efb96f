// Function-table entries of the triangle mesher (create, mesh raw
// triangles, remesh, remesh with per-vertex lengths, destroy), of the
// remesh-then-decimate simplification and of the quad mesher, plus the
// quad-mesh side of the mesh read slots. voxelizer_api.cpp puts them into the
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

OZI_QuadMesher* CreateQuadMesher(OZI_TriMesh* source);
OZI_QuadMesh* QuadMesherRun(OZI_QuadMesher* handle);
void DestroyQuadMesher(OZI_QuadMesher* handle);

// Mesh read slots on the quad mesh a quad mesher hands out (four corners
// per face in the face array).
bool IsQuadMesh(const void* handle);
int64_t QuadFaceCount(OZI_TriMesh* handle);
const int32_t* QuadFaces(OZI_TriMesh* handle);
int64_t QuadVertexCount(OZI_TriMesh* handle);
const double* QuadVertices(OZI_TriMesh* handle);
const int32_t* QuadFaceTags(OZI_TriMesh* handle);
double QuadArea(OZI_TriMesh* handle);
double QuadVolume(OZI_TriMesh* handle);
void QuadBounds(OZI_TriMesh* handle, double out[6]);

// A read slot that serves a quad mesh through Quad and anything else
// through Tri.
template <auto Tri, auto Quad, typename R, typename... A>
R EitherMesh(OZI_TriMesh* handle, A... args) {
  return IsQuadMesh(handle) ? Quad(handle, args...) : Tri(handle, args...);
}

}  // namespace mesher_slots
