// Function-table entries of the mesh passes (clean-up, analyses, face
// masks, face addition) and of the two decimators. voxelizer_api.cpp puts
// them into the table; each checks its handle for null and for its kind and
// lets no exception cross the table.
#pragma once

#include "voxelizer_api.h"

namespace mesh_slots {

void MeshClean(OZI_TriMesh* mesh, double tolerance);
void MeshOrientFaces(OZI_TriMesh* mesh);
int32_t MeshAnalyzeTopology(OZI_TriMesh* mesh, int32_t* boundaryEdges, int32_t* nonManifoldEdges,
                            int32_t* foldedEdges, double angleDegrees);
int32_t MeshAnalyzeWithValues(OZI_TriMesh* mesh, double* stats, int32_t thresholdCount, const double* thresholds);
int32_t MeshSegmentPatches(OZI_TriMesh* mesh, double angleDegrees);
const int32_t* MeshLabelComponents(OZI_TriMesh* mesh);
int32_t MeshRemoveInnerShells(OZI_TriMesh* mesh);
void MeshDeleteFace(OZI_TriMesh* mesh, int32_t face);
void MeshSetFaceMask(OZI_TriMesh* mesh, const uint8_t* mask);
void MeshGrowFaceMask(OZI_TriMesh* mesh);
void MeshKeepMaskedFaces(OZI_TriMesh* mesh);
void MeshAddTriangles(OZI_TriMesh* mesh, int32_t count, const int32_t* corners, int32_t vertexCount,
                      const double* coordinates, const int32_t* tags);

OZI_Decimator* CreateEdgeDecimator(OZI_TriMesh* mesh);
OZI_Decimator* CreateVertexDataDecimator(OZI_TriMesh* mesh);
// Slots 56 and 103 share this entry: a vertex-data decimator takes the
// values, a triangle mesh recomputes its area and volume.
void SetValuesOrMeasure(void* handle, const double* values);
void DecimatorGetVertexValues(OZI_Decimator* handle, double* out);
// Slots 58 and 72.
void DecimatorComputeSizing(OZI_Decimator* handle, double gradation);
void DecimatorClampValues(OZI_Decimator* handle, const double* values);
void DestroyDecimator(OZI_Decimator* handle);
void DecimatorSetup(OZI_Decimator* handle, int32_t targetCount, double edgeLength, double bound, double angle);
void DecimatorSetBound(OZI_Decimator* handle, double bound);
void DecimatorRun(OZI_Decimator* handle);

}  // namespace mesh_slots
