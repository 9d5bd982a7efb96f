/* Cubelor voxelizer library: the one exported factory and its table of 116
 * C function pointers.
 *
 * A client calls OZI_CreateVoxelizerAPI once, creates handles through the
 * creator slots, configures, runs and queries them, and hands every handle
 * (and every triangle mesh a slot returns as new) back to the destroy slot
 * of its kind. Slot numbers are the interface: the order below is fixed and
 * slots 20, 35 and 37 are null. Slots 1 and 55 hold the same empty
 * function; 56 and 103, 58 and 72, 90 and 91 hold one function each.
 *
 * Failures reach the client only as results: null for a creator, false for
 * a run or test, 0 for a count or value, -1 where a slot says so (slot 6
 * returns -1.0, slot 95 -1). No slot lets an exception through. A null
 * handle, or a handle of another kind, gets the neutral result.
 *
 * Arrays returned by the query slots point into the handle's own storage
 * and stay valid until the next operation that changes it.
 * One handle is used by one thread at a time.
 */
#ifndef CUBELOR_VOXELIZER_API_H
#define CUBELOR_VOXELIZER_API_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define OZI_EXTERN extern "C"
#else
#define OZI_EXTERN extern
#endif
#define OZI_DECLSPEC OZI_EXTERN __attribute__((visibility("default")))

#define OZI_VOXELIZER_API_SLOTS 116

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles. */
typedef struct OZI_Voxelizer OZI_Voxelizer;           /* slots 2..17, 39, 114, 115; released by 3 */
typedef struct OZI_VoxelMesher OZI_VoxelMesher;       /* owned by a voxelizer (slot 17) */
typedef struct OZI_VoxelMesherESA OZI_VoxelMesherESA; /* slots 49..52; released by 3 */
typedef struct OZI_Surface OZI_Surface;               /* wrap, skin, point-cloud and level-set surfaces; released by 40 */
typedef struct OZI_Decimator OZI_Decimator;           /* slots 53..60, 69..72; released by 60 */
typedef struct OZI_TriangleMesher OZI_TriangleMesher; /* slot 61; released by 65 */
typedef struct OZI_QuadMesher OZI_QuadMesher;         /* slots 66..68 */
typedef struct OZI_QuadMesh OZI_QuadMesh;             /* owned by its quad mesher (slot 67) */
typedef struct OZI_TriMesh OZI_TriMesh;               /* triangle mesh; released by 90 or 91 */

/* Voxel grid view returned by slots 38 and 39 (owned by its handle).
 * Voxel (i, j, k) has index i + j*nx + k*nx*ny; offsets[0..25] reach the 26
 * neighbours, offsets[26] is 0 and offsets[27..34] the cube-cell corners.
 * State bytes: 0 clear, 1 released, bit 0x80 filled, bit 0x40 border,
 * bit 0x08 deep (0x88 filled deep, 0xC0 filled border). */
typedef struct OZI_MeshGrid {
  const void* reserved;
  uint8_t* data;
  int32_t count;
  int32_t nx, ny, nz;
  int32_t slice;
  int32_t largestDim;
  double spacing;
  double origin[3];
  double upper[3];
  double cellArea;
  double cellVolume;
  int32_t offsets[35];
  uint8_t densityMode;
} OZI_MeshGrid;

/* Box record of slot 111. */
typedef struct OZI_SkinBox {
  double minimum[3];
  double maximum[3];
} OZI_SkinBox;

typedef struct OZI_VoxelizerAPI {
  /*   0 */ int32_t (*InitThreads)(void);
  /*   1 */ void (*Reserved1)(void);
  /*   2 */ OZI_Voxelizer* (*CreatePolyhedronVoxelizer)(int32_t mode, int32_t triangleCount, const int32_t* triangles,
                                                         int32_t vertexCount, const double* vertices);
  /*   3 */ void (*DestroyVoxelizer)(void* handle);
  /*   4 */ void (*VoxelizerSetResolution)(OZI_Voxelizer* handle, int32_t maxResolution, int32_t minResolution);
  /*   5 */ void (*VoxelizerSetMargin)(OZI_Voxelizer* handle, double margin);
  /*   6 */ double (*VoxelizerGetParameter)(OZI_Voxelizer* handle);
  /*   7 */ bool (*VoxelizerSetParameter)(OZI_Voxelizer* handle, double featureLength);
  /*   8 */ bool (*VoxelizerRun)(OZI_Voxelizer* handle, int32_t voxelsPerFeature, int32_t dimensions[3],
                                 double origin[3], double* spacing, uint8_t** voxels, bool ignored);
  /*   9 Wall thickness of the last run: thickness receives one float per voxel of the grid (nx*ny*nz,
   *     the count of slot 39's grid), in world units. The three outputs carry the 32-bit patterns of
   *     float values (largest, smallest, mean): read them as floats. The grid is cleared afterwards;
   *     without a voxelised grid (never run, or cleared by an earlier call) the result is false and
   *     nothing is written. */
  bool (*VoxelizerComputeThickness)(OZI_Voxelizer* handle, float* thickness, int32_t* maxThickness,
                                    int32_t* minThickness, int32_t* meanThickness);
  /*  10 Thickness at each vertex of the mesh (values: one double per vertex). */
  bool (*MeshComputeVertexThickness)(OZI_TriMesh* mesh, double* values);
  /*  11 */ bool (*SurfaceSampleThickness)(OZI_Surface* handle, double* values, int32_t flags);
  /*  12 */ double (*VoxelizerGetMargin)(OZI_Voxelizer* handle);
  /*  13 */ int32_t (*VoxelizerGetVoxelCount)(OZI_Voxelizer* handle);
  /*  14 */ bool (*VoxelizerRasterizeSurface)(OZI_Voxelizer* handle);
  /*  15 */ bool (*FloodFillOutside)(uint8_t* states, int32_t nx, int32_t ny, int32_t nz, uint8_t value, int32_t flags);
  /*  16 */ bool (*VoxelizerFloodFillOutside)(OZI_Voxelizer* handle, uint8_t value, int32_t flags);
  /*  17 */ OZI_VoxelMesher* (*VoxelizerGetMesher)(OZI_Voxelizer* handle);
  /*  18 */ OZI_Surface* (*CreateWrapSurface)(int32_t triangleCount, const int32_t* triangles, int32_t vertexCount,
                                              const double* vertices);
  /*  19 */ OZI_Surface* (*CreatePointCloudWrap)(int32_t count, const double* points, const double* normals);
  /*  20 */ void* Reserved20;
  /*  21 */ OZI_Surface* (*CreateLevelSetFromGrid)(int32_t nx, int32_t ny, int32_t nz, double spacing,
                                                   const double origin[6], const double* values);
  /*  22 */ OZI_Surface* (*CreateLevelSetFromBox)(const double box[6], double spacing);
  /*  23 */ OZI_Surface* (*CreateLevelSetAligned)(const OZI_Surface* reference, const double box[6]);
  /*  24 */ bool (*SurfaceSetMesh)(OZI_Surface* handle, int32_t triangleCount, const int32_t* triangles,
                                   int32_t vertexCount, const double* vertices, bool densityMode);
  /*  25 */ bool (*LevelSetCombine)(OZI_Surface* a, const OZI_Surface* b, int32_t type);
  /*  26 */ double* (*SurfaceGetGridValues)(OZI_Surface* handle);
  /*  27 */ int32_t (*SurfaceGetCellLabel)(OZI_Surface* handle, int32_t node);
  /*  28 */ void (*SurfaceUpdateGrid)(OZI_Surface* handle);
  /*  29 */ OZI_Surface* (*CreateWrapSurfaceFromMesh)(OZI_TriMesh* mesh);
  /*  30 */ bool (*SurfaceBuild)(OZI_Surface* handle, int32_t voxelsPerFeature, int32_t resolution);
  /*  31 */ void (*SurfaceSetOption)(OZI_Surface* handle, uint8_t value);
  /*  32 */ int32_t (*SurfaceEstimateResolution)(OZI_Surface* handle, double fraction);
  /*  33 */ bool (*SurfaceSamplePoints)(OZI_Surface* handle, int32_t count, const double* points, double* values);
  /*  34 */ int32_t (*SurfaceQueryRegion)(OZI_Surface* handle, int32_t count, const double* queryPoints,
                                          int32_t* densities);
  /*  35 */ void* Reserved35;
  /*  36 */ const double* (*SurfaceGetPoints)(OZI_Surface* handle, int32_t* count);
  /*  37 */ void* Reserved37;
  /*  38 */ OZI_MeshGrid* (*SurfaceGetGrid)(OZI_Surface* handle);
  /*  39 */ OZI_MeshGrid* (*VoxelizerGetGrid)(OZI_Voxelizer* handle);
  /*  40 */ void (*DestroySurface)(OZI_Surface* handle);
  /*  41 */ void (*SurfaceSetDistance)(OZI_Surface* handle, double distance);
  /*  42 */ void (*SurfaceEnableOffsetA)(OZI_Surface* handle, bool on, double distance);
  /*  43 */ void (*SurfaceEnableOffsetB)(OZI_Surface* handle, bool on, double distance);
  /*  44 */ void (*SurfaceSetModeFlags)(OZI_Surface* handle, int32_t flags);
  /*  45 */ OZI_TriMesh* (*SurfaceGetMesh)(OZI_Surface* handle);
  /*  46 */ void (*SurfaceLoadMesh)(OZI_Surface* handle, int32_t triangleCount, const int32_t* triangles,
                                    int32_t vertexCount, const double* vertices, const int32_t* tags);
  /*  47 */ void (*SurfaceSetGapSize)(OZI_Surface* handle, double gapSize);
  /*  48 */ void (*SurfaceProcess)(OZI_Surface* handle, double distance);
  /*  49 */ OZI_VoxelMesherESA* (*CreateVoxelMesherESA)(int32_t triangleCount, const int32_t* triangles,
                                                        int32_t vertexCount, const double* vertices);
  /*  50 */ bool (*ESARun)(OZI_VoxelMesherESA* handle, int32_t voxelsPerFeature, int32_t resolution,
                           int32_t dimensions[3], double origin[3], double* spacing, uint8_t** densities);
  /*  51 Free-side code of the first triangle labelled key in the voxel; 0 for none, an index outside
   *     the grid, or before slot 52. */
  int32_t (*ESAQueryCell)(OZI_VoxelMesherESA* handle, int32_t index, int32_t key);
  /*  52 Triangle labels (one per triangle), kept by pointer: the client owns them and may change them
   *     in place. */
  void (*ESASetField)(OZI_VoxelMesherESA* handle, const int32_t* keys);
  /*  53 */ OZI_Decimator* (*CreateEdgeDecimator)(OZI_TriMesh* mesh);
  /*  54 */ OZI_Decimator* (*CreateVertexDataDecimator)(OZI_TriMesh* mesh);
  /*  55 */ void (*Reserved55)(void);
  /*  56 */ void (*DecimatorSetVertexValues)(OZI_Decimator* handle, const double* values);
  /*  57 */ void (*DecimatorGetVertexValues)(OZI_Decimator* handle, double* out);
  /*  58 */ void (*DecimatorComputeSizing)(OZI_Decimator* handle, double gradation);
  /*  59 */ void (*DecimatorClampValues)(OZI_Decimator* handle, const double* values);
  /*  60 */ void (*DestroyDecimator)(OZI_Decimator* handle);
  /*  61 */ OZI_TriangleMesher* (*CreateTriangleMesher)(int32_t n, const double box[6], double edge);
  /*  62 */ OZI_TriMesh* (*MeshFromTriangles)(int32_t vertexCount, const double* vertices, int32_t triangleCount,
                                              const int32_t* triangles, double edge);
  /*  63 */ OZI_TriMesh* (*RemeshTriMesh)(OZI_TriMesh* source, double edge);
  /*  64 */ OZI_TriMesh* (*RemeshTriMeshWithValues)(OZI_TriMesh* source, const double* values);
  /*  65 */ void (*DestroyTriangleMesher)(OZI_TriangleMesher* handle);
  /*  66 */ OZI_QuadMesher* (*CreateQuadMesher)(OZI_TriMesh* source);
  /*  67 */ OZI_QuadMesh* (*QuadMesherRun)(OZI_QuadMesher* handle);
  /*  68 */ void (*DestroyQuadMesher)(OZI_QuadMesher* handle);
  /*  69 */ void (*DecimatorSetup)(OZI_Decimator* handle, int32_t targetCount, double edgeLength, double bound,
                                   double angle);
  /*  70 */ void (*DecimatorSetBound)(OZI_Decimator* handle, double bound);
  /*  71 */ void (*DecimatorRun)(OZI_Decimator* handle);
  /*  72 */ void (*DecimatorComputeSizing2)(OZI_Decimator* handle, double gradation);
  /*  73 */ void (*MeshClean)(OZI_TriMesh* mesh, double tolerance);
  /*  74 */ void (*MeshOrientFaces)(OZI_TriMesh* mesh);
  /*  75 */ int32_t (*MeshAnalyzeTopology)(OZI_TriMesh* mesh, int32_t* boundaryEdges, int32_t* nonManifoldEdges,
                                           int32_t* foldedEdges, double angleDegrees);
  /*  76 */ int32_t (*MeshAnalyzeWithValues)(OZI_TriMesh* mesh, double* stats, int32_t thresholdCount,
                                             const double* thresholds);
  /*  77 */ int32_t (*MeshSegmentPatches)(OZI_TriMesh* mesh, double angleDegrees);
  /*  78 */ const int32_t* (*MeshLabelComponents)(OZI_TriMesh* mesh);
  /*  79 */ const int32_t* (*MeshGetPatchFaces)(OZI_TriMesh* mesh, int32_t patch);
  /*  80 */ int32_t (*MeshGetPatchSize)(OZI_TriMesh* mesh, int32_t patch);
  /*  81 */ int32_t (*MeshRemoveInnerShells)(OZI_TriMesh* mesh);
  /*  82 */ void (*MeshCompact)(OZI_TriMesh* mesh);
  /*  83 */ void (*MeshDeleteFace)(OZI_TriMesh* mesh, int32_t face);
  /*  84 */ void (*MeshSetFaceMask)(OZI_TriMesh* mesh, const uint8_t* mask);
  /*  85 */ void (*MeshGrowFaceMask)(OZI_TriMesh* mesh);
  /*  86 */ void (*MeshKeepMaskedFaces)(OZI_TriMesh* mesh);
  /*  87 Appends triangles; corners index coordinates (vertexCount points): a triangle with a corner
   *     outside them or a point that is not finite is skipped. */
  void (*MeshAddTriangles)(OZI_TriMesh* mesh, int32_t count, const int32_t* corners, int32_t vertexCount,
                           const double* coordinates, const int32_t* tags);
  /*  88 */ OZI_TriMesh* (*CreateTriMesh)(int32_t triangleCount, const int32_t* corners, int32_t vertexCount,
                                          const double* coordinates, const int32_t* tags);
  /*  89 */ double (*MeshGetBoxDiagonal)(OZI_TriMesh* mesh);
  /*  90 */ void (*DestroyTriMesh)(OZI_TriMesh* mesh);
  /*  91 */ void (*DestroyTriMesh2)(OZI_TriMesh* mesh);
  /*  92 */ int64_t (*MeshGetTriangleCount)(OZI_TriMesh* mesh);
  /*  93 */ const int32_t* (*MeshGetTriangles)(OZI_TriMesh* mesh);
  /*  94 */ int64_t (*MeshGetVertexCount)(OZI_TriMesh* mesh);
  /*  95 */ int32_t (*MeshFindVertex)(OZI_TriMesh* mesh, double x, double y, double z);
  /*  96 */ const double* (*MeshGetVertices)(OZI_TriMesh* mesh);
  /*  97 */ const double* (*MeshComputeVertexNormals)(OZI_TriMesh* mesh);
  /*  98 */ const double* (*MeshGetVertexValues)(OZI_TriMesh* mesh);
  /*  99 */ const int32_t* (*MeshGetFaceTags)(OZI_TriMesh* mesh);
  /* 100 */ int32_t (*QueryPoint)(OZI_Surface* handle, const double point[3]);
  /* 101 */ double (*MeshGetArea)(OZI_TriMesh* mesh);
  /* 102 */ double (*MeshGetVolume)(OZI_TriMesh* mesh);
  /* 103 */ void (*MeshComputeMeasures)(OZI_TriMesh* mesh);
  /* 104 */ double (*MeshGetMeanThickness)(OZI_TriMesh* mesh);
  /* 105 */ double (*SurfaceGetCellSize)(OZI_Surface* handle);
  /* 106 */ int32_t (*SurfaceGetCellCount)(void* handle);
  /* 107 */ OZI_TriMesh* (*SimplifyMesh)(int32_t vertexCount, const double* vertices, int32_t triangleCount,
                                         const int32_t* triangles, int32_t divisor, double maxBound, bool smooth);
  /* 108 */ void (*MeshGetBounds)(OZI_TriMesh* mesh, double out[6]);
  /* 109 */ OZI_Surface* (*CreateSkinSurface)(int32_t triangleCount, const int32_t* triangles, int32_t vertexCount,
                                              const double* vertices);
  /* 110 */ void (*SkinSetLevel)(OZI_Surface* handle, int32_t level);
  /* 111 */ void (*SkinAddRecord)(OZI_Surface* handle, const OZI_SkinBox* box);
  /* 112 */ void (*PointCloudSetOption)(OZI_Surface* handle, bool on);
  /* 113 */ void (*PointCloudSetFlag)(OZI_Surface* handle, bool variant);
  /* 114 */ void (*VoxelizerConfigureGrid)(OZI_Voxelizer* handle, const int32_t dimensions[3], const double origin[3],
                                           double spacing);
  /* 115 */ bool (*FloodFillInside)(OZI_Voxelizer* handle, uint8_t value, bool markBorder);
} OZI_VoxelizerAPI;

/* Returns the library's one table; calling it again returns the same table. */
OZI_DECLSPEC OZI_VoxelizerAPI* OZI_CreateVoxelizerAPI(void);

#ifdef __cplusplus
}
#endif

#endif /* CUBELOR_VOXELIZER_API_H */
