// Function-table entries that act on surface handles (any of the wrap,
// skin, point-cloud and level-set surfaces) and the level-set creators.
// voxelizer_api.cpp puts them into the table. Each checks its handle for
// null and for a surface kind, rejects bad arguments with its neutral
// result, and turns any exception into that result.
#pragma once

#include "voxelizer_api.h"

namespace surface_slots {

bool SurfaceSampleThickness(OZI_Surface* handle, double* values, int32_t flags);
OZI_Surface* CreateLevelSetFromGrid(int32_t nx, int32_t ny, int32_t nz, double spacing, const double origin[6],
                                    const double* values);
OZI_Surface* CreateLevelSetFromBox(const double box[6], double spacing);
OZI_Surface* CreateLevelSetAligned(const OZI_Surface* reference, const double box[6]);
bool SurfaceSetMesh(OZI_Surface* handle, int32_t triangleCount, const int32_t* triangles, int32_t vertexCount,
                    const double* vertices, bool densityMode);
bool LevelSetCombine(OZI_Surface* a, const OZI_Surface* b, int32_t type);
double* SurfaceGetGridValues(OZI_Surface* handle);
int32_t SurfaceGetCellLabel(OZI_Surface* handle, int32_t node);
void SurfaceUpdateGrid(OZI_Surface* handle);
bool SurfaceBuild(OZI_Surface* handle, int32_t voxelsPerFeature, int32_t resolution);
void SurfaceSetOption(OZI_Surface* handle, uint8_t value);
int32_t SurfaceEstimateResolution(OZI_Surface* handle, double fraction);
bool SurfaceSamplePoints(OZI_Surface* handle, int32_t count, const double* points, double* values);
int32_t SurfaceQueryRegion(OZI_Surface* handle, int32_t count, const double* points, int32_t* densities);
const double* SurfaceGetPoints(OZI_Surface* handle, int32_t* count);
OZI_MeshGrid* SurfaceGetGrid(OZI_Surface* handle);
void DestroySurface(OZI_Surface* handle);
void SurfaceSetDistance(OZI_Surface* handle, double distance);
void SurfaceEnableOffsetA(OZI_Surface* handle, bool on, double distance);
void SurfaceEnableOffsetB(OZI_Surface* handle, bool on, double distance);
void SurfaceSetModeFlags(OZI_Surface* handle, int32_t flags);
OZI_TriMesh* SurfaceGetMesh(OZI_Surface* handle);
void SurfaceLoadMesh(OZI_Surface* handle, int32_t triangleCount, const int32_t* triangles, int32_t vertexCount,
                     const double* vertices, const int32_t* tags);
void SurfaceSetGapSize(OZI_Surface* handle, double gapSize);
int32_t QueryPoint(OZI_Surface* handle, const double* point);
OZI_Surface* CreatePointCloudWrap(int32_t count, const double* points, const double* normals);
void PointCloudSetOption(OZI_Surface* handle, bool on);
void PointCloudSetFlag(OZI_Surface* handle, bool variant);
OZI_Surface* CreateWrapSurface(int32_t triangleCount, const int32_t* triangles, int32_t vertexCount,
                               const double* vertices);
// Copies the mesh's faces and points; the mesh itself is left unchanged.
OZI_Surface* CreateWrapSurfaceFromMesh(OZI_TriMesh* mesh);
OZI_Surface* CreateSkinSurface(int32_t triangleCount, const int32_t* triangles, int32_t vertexCount,
                               const double* vertices);
void SkinSetLevel(OZI_Surface* handle, int32_t level);
// Boxes with a non-finite coordinate are ignored.
void SkinAddRecord(OZI_Surface* handle, const OZI_SkinBox* box);
// Feature-edge restoration of a built surface (nothing before a build).
void SurfaceProcess(OZI_Surface* handle, double distance);
double SurfaceGetCellSize(OZI_Surface* handle);

}  // namespace surface_slots
