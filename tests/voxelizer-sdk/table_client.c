/* A plain C client of the voxelizer library, through dlopen and the table. */
#include "table_client.h"

#include <dlfcn.h>
#include <math.h>
#include <stdbool.h>
#include <stdio.h>
#include <string.h>

#include "voxelizer_api.h"

/* On failure this copies the text into msg, cut to n bytes, and makes the enclosing function
   return the current line number. A check therefore needs msg and n in scope and an int result,
   with 0 meaning success. The do/while wrapper turns it into one statement, so it can stand as the
   body of an unbraced for or if. */
#define EXPECT(cond, text)                       \
  do {                                           \
    if (!(cond)) {                               \
      snprintf(msg, n, "%s", text);              \
      return __LINE__;                           \
    }                                            \
  } while (0)

/* Signature of the exported factory. The void* that dlsym returns must be cast to it before the
   call, so it has to agree with the library's own declaration. */
typedef OZI_VoxelizerAPI* (*CreateFn)(void);

/* Opens the library, asks its factory for the table and gives back null if either the open or the
   symbol lookup fails. RTLD_NOW makes unresolved symbols fail here rather than at a later call,
   and RTLD_LOCAL keeps the library's symbols out of the global scope. */
static const OZI_VoxelizerAPI* load(const char* path) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (lib == NULL) return NULL;
  CreateFn create = (CreateFn)dlsym(lib, "OZI_CreateVoxelizerAPI");
  const OZI_VoxelizerAPI* api = create != NULL ? create() : NULL;
  /* The library stays mapped (RTLD_NODELETE); dropping our reference is fine. */
  dlclose(lib);
  return api;
}

/* Hands the table out as an untyped pointer; null means that the library did not open, lacks the
   factory, or returned no table. */
const void* client_load_table(const char* libraryPath) { return load(libraryPath); }

/* The slots as an array of addresses (the table is 116 pointers). */
static const void* slot(const OZI_VoxelizerAPI* api, int i) {
  /* Reads the struct as a plain array of pointers. That holds only while the table consists of
     nothing but pointer-sized members, which client_check_table_layout tests by size before its
     first call to slot(). */
  const void* const* slots = (const void* const*)(const void*)api;
  return slots[i];
}

/* Opens the library itself instead of going through load(), because it calls the factory twice and
   reports a failed open and a missing symbol with different messages. */
int client_check_table_layout(const char* libraryPath, char* msg, size_t n) {
  void* lib = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  EXPECT(lib != NULL, "dlopen failed");
  CreateFn create = (CreateFn)dlsym(lib, "OZI_CreateVoxelizerAPI");
  EXPECT(create != NULL, "factory not exported");
  OZI_VoxelizerAPI* first = create();
  OZI_VoxelizerAPI* second = create();
  /* The table is still read and called after this close. That works because RTLD_NODELETE keeps
     the code and data mapped once the reference is dropped. */
  dlclose(lib);
  /* Both calls must return the same address: the table is one shared object, so clients do not
     free it. */
  EXPECT(first != NULL && first == second, "two calls give different tables");
  EXPECT(sizeof(OZI_VoxelizerAPI) == OZI_VOXELIZER_API_SLOTS * sizeof(void*), "table is not 116 pointers");
  /* The loop rejects a null outside 20, 35 and 37, and the count afterwards demands that these
     three are indeed null. Neither test alone would do: the first accepts a table with no nulls,
     the second would accept three nulls in the wrong places. */
  int nulls = 0;
  for (int i = 0; i < OZI_VOXELIZER_API_SLOTS; ++i) {
    if (slot(first, i) == NULL) {
      EXPECT(i == 20 || i == 35 || i == 37, "an unexpected slot is null");
      ++nulls;
    }
  }
  EXPECT(nulls == 3, "slots 20, 35 and 37 must be null");
  /* These pairs of indices must hold the same function address, so calling through either index
     runs the same code. */
  EXPECT(slot(first, 1) == slot(first, 55), "slots 1 and 55 differ");
  EXPECT(slot(first, 56) == slot(first, 103), "slots 56 and 103 differ");
  EXPECT(slot(first, 58) == slot(first, 72), "slots 58 and 72 differ");
  EXPECT(slot(first, 90) == slot(first, 91), "slots 90 and 91 differ");
  /* Ties named members to numeric positions. A member inserted or removed ahead of one of them
     would shift its index while the names still compiled; slot 115 is the last of the 116, so it
     also covers the end of the table. */
  EXPECT((const void*)first->DestroyTriMesh == slot(first, 90), "DestroyTriMesh is not slot 90");
  EXPECT((const void*)first->CreateTriMesh == slot(first, 88), "CreateTriMesh is not slot 88");
  EXPECT((const void*)first->FloodFillInside == slot(first, 115), "FloodFillInside is not slot 115");
  /* The reserved slots have no result to compare; the check is that they can be called and return. */
  first->Reserved1();
  first->Reserved55();
  /* Slot 0 outside a parallel region reports a team of one. */
  EXPECT(first->InitThreads() == 1, "slot 0 outside a parallel region must return 1");
  return 0;
}

/* Unit cube as 12 triangles over 36 duplicated vertices, outward facing. */
static void unit_cube(int32_t corners[36], double coords[108]) {
  /* Corner numbers carry the position in their bits: bit 0 is x, bit 1 is y, bit 2 is z. The quads
     are the faces z=0, z=1, y=0, y=1, x=0 and x=1 in that order. Quad {0, 2, 3, 1} runs (0,0,0),
     (0,1,0), (1,1,0), (1,0,0), whose normal is (0,0,-1), pointing out. Reordering a quad's corners
     can flip its winding and with it the sign of its share of the volume. */
  static const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  double p[8][3];
  for (int i = 0; i < 8; ++i) {
    p[i][0] = (i & 1) ? 1.0 : 0.0;
    p[i][1] = (i & 2) ? 1.0 : 0.0;
    p[i][2] = (i & 4) ? 1.0 : 0.0;
  }
  int v = 0;
  for (int q = 0; q < 6; ++q) {
    /* Splits the quad along the diagonal from its first to its third corner. {0, 2, 3, 1} becomes
       {0, 2, 3} and {0, 3, 1}, which both keep the outward winding. */
    const int tri[2][3] = {{quads[q][0], quads[q][1], quads[q][2]}, {quads[q][0], quads[q][2], quads[q][3]}};
    for (int t = 0; t < 2; ++t)
      for (int k = 0; k < 3; ++k) {
        /* Each triangle corner gets a vertex of its own, so corner v is simply v and the 8
           positions occur repeatedly among the 36 vertices. This is what gives the library's
           vertex merging something to do. */
        memcpy(&coords[3 * v], p[tri[t][k]], sizeof(p[0]));
        corners[v] = v;
        ++v;
      }
  }
}

/* A NaN on either side makes the comparison false, so a NaN measure fails the check instead of
   slipping through. */
static bool near(double a, double b, double tol) { return fabs(a - b) <= tol; }

/* Builds a mesh from the duplicated cube and compares counts, measures, bounds, arrays, lookups
   and normals with values known by hand, then repeats some of them after compaction and after
   recomputing the measures. */
int client_check_unit_cube(const char* libraryPath, char* msg, size_t n) {
  const OZI_VoxelizerAPI* api = load(libraryPath);
  EXPECT(api != NULL, "no table");
  int32_t corners[36];
  double coords[108];
  unit_cube(corners, coords);
  OZI_TriMesh* mesh = api->CreateTriMesh(12, corners, 36, coords, NULL);
  EXPECT(mesh != NULL, "slot 88 failed");
  EXPECT(api->MeshGetVertexCount(mesh) == 8, "vertices not merged to 8");
  EXPECT(api->MeshGetTriangleCount(mesh) == 12, "triangle count");
  EXPECT(near(api->MeshGetArea(mesh), 6.0, 1e-12), "area");
  EXPECT(near(api->MeshGetVolume(mesh), 1.0, 1e-12), "volume");
  /* For the unit cube, 1/3 equals twice the volume over the area, 2 * 1 / 6. */
  EXPECT(near(api->MeshGetMeanThickness(mesh), 1.0 / 3.0, 1e-12), "mean thickness");
  EXPECT(near(api->MeshGetBoxDiagonal(mesh), sqrt(3.0), 1e-12), "box diagonal");
  /* Starts at -1, a value that is not a correct bound of this cube, so an entry the call leaves
     unwritten is caught. The order is the three minima followed by the three maxima. */
  double box[6] = {-1, -1, -1, -1, -1, -1};
  api->MeshGetBounds(mesh, box);
  const double expected[6] = {0, 0, 0, 1, 1, 1};
  /* Exact comparison is intended: the corners are exactly 0 and 1, and a box with extent on each
     axis must come back without widening. */
  for (int i = 0; i < 6; ++i) EXPECT(box[i] == expected[i], "bounds");
  /* Tags default to the face index; corners index the merged vertices. */
  const int32_t* tags = api->MeshGetFaceTags(mesh);
  const int32_t* tris = api->MeshGetTriangles(mesh);
  const double* verts = api->MeshGetVertices(mesh);
  EXPECT(tags != NULL && tris != NULL && verts != NULL, "arrays");
  for (int t = 0; t < 12; ++t) {
    EXPECT(tags[t] == t, "default tags");
    for (int k = 0; k < 3; ++k) {
      int v = tris[3 * t + k];
      /* This range test has to come before the position test below, which uses v to index verts; a
         bad corner would otherwise read past the 8 merged vertices. */
      EXPECT(v >= 0 && v < 8, "corner out of range");
      /* Corner k of triangle t is input vertex 3t+k. */
      for (int a = 0; a < 3; ++a) EXPECT(verts[3 * v + a] == coords[3 * (3 * t + k) + a], "corner position");
    }
  }
  /* Vertices are numbered in insertion order: third, second, first corner. */
  EXPECT(tris[2] == 0 && tris[1] == 1 && tris[0] == 2, "insertion order");
  /* The lookup returns a vertex index, or -1 for no match. A point 5e-7 away must give the same
     index as the vertex itself, while a point outside the cube and a NaN coordinate both give -1. */
  EXPECT(api->MeshFindVertex(mesh, 1, 1, 1) >= 0, "find (1,1,1)");
  EXPECT(api->MeshFindVertex(mesh, 5e-7, 0, 0) == api->MeshFindVertex(mesh, 0, 0, 0), "find within 1e-6");
  EXPECT(api->MeshFindVertex(mesh, 2, 2, 2) == -1, "find outside");
  EXPECT(api->MeshFindVertex(mesh, NAN, 0, 0) == -1, "find NaN");
  /* Vertex normals on a fresh mesh: unit vectors pointing away from the centre. */
  const double* normals = api->MeshComputeVertexNormals(mesh);
  EXPECT(normals != NULL, "vertex normals");
  for (int v = 0; v < 8; ++v) {
    double len = sqrt(normals[3 * v] * normals[3 * v] + normals[3 * v + 1] * normals[3 * v + 1] +
                      normals[3 * v + 2] * normals[3 * v + 2]);
    EXPECT(near(len, 1.0, 1e-9), "unit vertex normal");
    /* Dot product of the normal with the vector from the cube's centre (0.5, 0.5, 0.5) to the
       vertex. For the corner (1,1,1) a normal of (1,1,1)/sqrt(3) gives 3 * 0.577 * 0.5, about
       0.87; an inward normal would give a negative sum. */
    double out = 0.0;
    for (int a = 0; a < 3; ++a) out += normals[3 * v + a] * (verts[3 * v + a] - 0.5);
    EXPECT(out > 0.0, "vertex normal points outward");
  }
  /* Patches were never segmented: no array, size 0. */
  EXPECT(api->MeshGetPatchFaces(mesh, 0) == NULL && api->MeshGetPatchSize(mesh, 0) == 0, "patches");
  /* Compaction keeps the closed cube intact and the queries right. */
  api->MeshCompact(mesh);
  /* Counts are asked for again after compaction, and the tags, tris, verts and normals pointers
     fetched earlier are not read from here on. */
  EXPECT(api->MeshGetVertexCount(mesh) == 8 && api->MeshGetTriangleCount(mesh) == 12, "compaction counts");
  EXPECT(near(api->MeshGetVolume(mesh), 1.0, 1e-12), "volume after compaction");
  EXPECT(api->MeshFindVertex(mesh, 0, 0, 0) >= 0, "find after compaction");
  /* Recomputing must replace the stored measures, not add to them: a sum carried over from the
     first computation would show an area of 12 instead of 6. */
  api->MeshComputeMeasures(mesh);
  EXPECT(near(api->MeshGetArea(mesh), 6.0, 1e-12), "area after slot 103");
  api->DestroyTriMesh(mesh);
  return 0;
}

/* Every slot with a null handle (and null arrays) returns its neutral value. */
int client_check_null_handles(const char* libraryPath, char* msg, size_t n) {
  /* The short messages in this function are slot numbers, so "13" names slot 13. For slots that
     return nothing, the check is just that the call comes back. */
  const OZI_VoxelizerAPI* api = load(libraryPath);
  EXPECT(api != NULL, "no table");
  /* The outputs start with recognisable values so that a write through a refused call shows up.
     The pointer value 1 is a marker that is compared and not dereferenced. */
  int32_t dims[3] = {7, 7, 7};
  double origin[3] = {9, 9, 9}, spacing = 9, box[6] = {0, 0, 0, 1, 1, 1};
  uint8_t* voxels = (uint8_t*)1;
  int32_t a = 5, b = 5, c = 5;
  EXPECT(api->CreatePolyhedronVoxelizer(0, 3, NULL, 3, NULL) == NULL, "2 with null arrays");
  api->DestroyVoxelizer(NULL);
  api->VoxelizerSetResolution(NULL, 10, 5);
  api->VoxelizerSetMargin(NULL, 3.0);
  /* The neutral value is not the same across getters: this one answers -1.0, while the margin
     getter below answers 0.0. */
  EXPECT(api->VoxelizerGetParameter(NULL) == -1.0, "6");
  EXPECT(!api->VoxelizerSetParameter(NULL, 1.0), "7");
  EXPECT(!api->VoxelizerRun(NULL, 6, dims, origin, &spacing, &voxels, false), "8");
  /* A refused run must leave the caller's variables as they were. The first entries of dims and
     origin stand for their arrays. */
  EXPECT(dims[0] == 7 && origin[0] == 9 && spacing == 9 && voxels == (uint8_t*)1, "8 wrote outputs");
  EXPECT(!api->VoxelizerComputeThickness(NULL, NULL, &a, &b, &c), "9");
  EXPECT(!api->MeshComputeVertexThickness(NULL, NULL), "10");
  EXPECT(!api->SurfaceSampleThickness(NULL, NULL, 1), "11");
  EXPECT(api->VoxelizerGetMargin(NULL) == 0.0, "12");
  EXPECT(api->VoxelizerGetVoxelCount(NULL) == 0, "13");
  EXPECT(!api->VoxelizerRasterizeSurface(NULL), "14");
  EXPECT(!api->FloodFillOutside(NULL, 4, 4, 4, 0x88, 0), "15");
  EXPECT(!api->VoxelizerFloodFillOutside(NULL, 0x88, 0), "16");
  EXPECT(api->VoxelizerGetMesher(NULL) == NULL, "17");
  EXPECT(api->CreateWrapSurface(0, NULL, 0, NULL) == NULL, "18");
  /* A count of 3 with a null data pointer, so the refusal has to come from the pointer and not
     from an empty count. */
  EXPECT(api->CreatePointCloudWrap(3, NULL, NULL) == NULL, "19");
  EXPECT(api->CreateLevelSetFromGrid(0, 0, 0, 0.0, NULL, NULL) == NULL, "21");
  EXPECT(api->CreateLevelSetFromBox(NULL, 1.0) == NULL, "22");
  EXPECT(api->CreateLevelSetAligned(NULL, box) == NULL, "23");
  EXPECT(!api->SurfaceSetMesh(NULL, 0, NULL, 0, NULL, false), "24");
  EXPECT(!api->LevelSetCombine(NULL, NULL, 1), "25");
  EXPECT(api->SurfaceGetGridValues(NULL) == NULL, "26");
  EXPECT(api->SurfaceGetCellLabel(NULL, 0) == 0, "27");
  api->SurfaceUpdateGrid(NULL);
  EXPECT(api->CreateWrapSurfaceFromMesh(NULL) == NULL, "29");
  EXPECT(!api->SurfaceBuild(NULL, 6, 128), "30");
  api->SurfaceSetOption(NULL, 1);
  EXPECT(api->SurfaceEstimateResolution(NULL, 0.5) == 0, "32");
  EXPECT(!api->SurfaceSamplePoints(NULL, 0, NULL, NULL), "33");
  EXPECT(api->SurfaceQueryRegion(NULL, 0, NULL, NULL) == 0, "34");
  a = 5;
  EXPECT(api->SurfaceGetPoints(NULL, &a) == NULL, "36");
  const OZI_MeshGrid* g1 = api->SurfaceGetGrid(NULL);
  const OZI_MeshGrid* g2 = api->VoxelizerGetGrid(NULL);
  /* The grid getters answer a null handle with an empty grid and not with a null pointer, which
     lets a caller read count or data without a null test of its own. Here data is null and the
     sizes are 0. */
  EXPECT(g1 != NULL && g2 != NULL && g1->data == NULL && g2->count == 0 && g2->nx == 0, "38/39 empty grids");
  EXPECT(api->VoxelizerGetGrid(NULL) == g2, "39 returns the same static grid");
  api->DestroySurface(NULL);
  api->SurfaceSetDistance(NULL, 1.0);
  api->SurfaceEnableOffsetA(NULL, true, 1.0);
  api->SurfaceEnableOffsetB(NULL, true, 1.0);
  api->SurfaceSetModeFlags(NULL, 9);
  EXPECT(api->SurfaceGetMesh(NULL) == NULL, "45");
  api->SurfaceLoadMesh(NULL, 0, NULL, 0, NULL, NULL);
  api->SurfaceSetGapSize(NULL, 2.0);
  api->SurfaceProcess(NULL, 1.0);
  EXPECT(api->CreateVoxelMesherESA(0, NULL, 0, NULL) == NULL, "49");
  EXPECT(!api->ESARun(NULL, 6, 128, dims, origin, &spacing, &voxels), "50");
  EXPECT(api->ESAQueryCell(NULL, 0, 0) == 0, "51");
  api->ESASetField(NULL, NULL);
  EXPECT(api->CreateEdgeDecimator(NULL) == NULL, "53");
  EXPECT(api->CreateVertexDataDecimator(NULL) == NULL, "54");
  api->DecimatorSetVertexValues(NULL, NULL);
  api->DecimatorGetVertexValues(NULL, NULL);
  api->DecimatorComputeSizing(NULL, 1.0);
  api->DecimatorClampValues(NULL, NULL);
  api->DestroyDecimator(NULL);
  EXPECT(api->CreateTriangleMesher(0, NULL, 0.0) == NULL, "61");
  EXPECT(api->MeshFromTriangles(0, NULL, 0, NULL, 1.0) == NULL, "62");
  EXPECT(api->RemeshTriMesh(NULL, 1.0) == NULL, "63");
  EXPECT(api->RemeshTriMeshWithValues(NULL, NULL) == NULL, "64");
  api->DestroyTriangleMesher(NULL);
  EXPECT(api->CreateQuadMesher(NULL) == NULL, "66");
  EXPECT(api->QuadMesherRun(NULL) == NULL, "67");
  api->DestroyQuadMesher(NULL);
  api->DecimatorSetup(NULL, 10, 1.0, 1.0, 30.0);
  api->DecimatorSetBound(NULL, 1.0);
  api->DecimatorRun(NULL);
  api->DecimatorComputeSizing2(NULL, 1.0);
  api->MeshClean(NULL, 0.01);
  api->MeshOrientFaces(NULL);
  EXPECT(api->MeshAnalyzeTopology(NULL, &a, &b, &c, 30.0) == 0, "75");
  EXPECT(api->MeshAnalyzeWithValues(NULL, NULL, 0, NULL) == 0, "76");
  EXPECT(api->MeshSegmentPatches(NULL, 30.0) == 0, "77");
  EXPECT(api->MeshLabelComponents(NULL) == NULL, "78");
  EXPECT(api->MeshGetPatchFaces(NULL, 0) == NULL, "79");
  EXPECT(api->MeshGetPatchSize(NULL, 0) == 0, "80");
  EXPECT(api->MeshRemoveInnerShells(NULL) == 0, "81");
  api->MeshCompact(NULL);
  api->MeshDeleteFace(NULL, 0);
  api->MeshSetFaceMask(NULL, NULL);
  api->MeshGrowFaceMask(NULL);
  api->MeshKeepMaskedFaces(NULL);
  api->MeshAddTriangles(NULL, 0, NULL, 0, NULL, NULL);
  EXPECT(api->MeshGetBoxDiagonal(NULL) == 0.0, "89");
  api->DestroyTriMesh(NULL);
  api->DestroyTriMesh2(NULL);
  EXPECT(api->MeshGetTriangleCount(NULL) == 0, "92");
  EXPECT(api->MeshGetTriangles(NULL) == NULL, "93");
  EXPECT(api->MeshGetVertexCount(NULL) == 0, "94");
  EXPECT(api->MeshFindVertex(NULL, 0, 0, 0) == -1, "95");
  EXPECT(api->MeshGetVertices(NULL) == NULL, "96");
  EXPECT(api->MeshComputeVertexNormals(NULL) == NULL, "97");
  EXPECT(api->MeshGetVertexValues(NULL) == NULL, "98");
  EXPECT(api->MeshGetFaceTags(NULL) == NULL, "99");
  EXPECT(api->QueryPoint(NULL, origin) == 0, "100");
  EXPECT(api->MeshGetArea(NULL) == 0.0, "101");
  EXPECT(api->MeshGetVolume(NULL) == 0.0, "102");
  api->MeshComputeMeasures(NULL);
  EXPECT(api->MeshGetMeanThickness(NULL) == 0.0, "104");
  EXPECT(api->SurfaceGetCellSize(NULL) == 0.0, "105");
  EXPECT(api->SurfaceGetCellCount(NULL) == 0, "106");
  EXPECT(api->SimplifyMesh(0, NULL, 0, NULL, 0, 1.0, false) == NULL, "107");
  /* box[0] was 0 until now, so a call that cleared the array would go unnoticed. Setting 42 first
     makes such a write visible. */
  box[0] = 42;
  api->MeshGetBounds(NULL, box);
  EXPECT(box[0] == 42, "108 wrote through a null handle");
  EXPECT(api->CreateSkinSurface(0, NULL, 0, NULL) == NULL, "109");
  api->SkinSetLevel(NULL, 5);
  api->SkinAddRecord(NULL, NULL);
  api->PointCloudSetOption(NULL, true);
  api->PointCloudSetFlag(NULL, true);
  api->VoxelizerConfigureGrid(NULL, dims, origin, 1.0);
  EXPECT(!api->FloodFillInside(NULL, 0x88, true), "115");
  return 0;
}

/* A triangle mesh handed to the slots of every other kind is refused. */
int client_check_wrong_kind(const char* libraryPath, char* msg, size_t n) {
  const OZI_VoxelizerAPI* api = load(libraryPath);
  /* The expected answers below are the same neutral values a null handle gets, so the library has
     to recognise what kind of object the pointer refers to before using it. */
  EXPECT(api != NULL, "no table");
  int32_t corners[36];
  double coords[108];
  unit_cube(corners, coords);
  OZI_TriMesh* mesh = api->CreateTriMesh(12, corners, 36, coords, NULL);
  EXPECT(mesh != NULL, "slot 88 failed");
  /* The casts go through void* and change only the static type; each alias still holds the address
     of the one mesh. */
  OZI_Voxelizer* asVoxelizer = (OZI_Voxelizer*)(void*)mesh;
  OZI_Surface* asSurface = (OZI_Surface*)(void*)mesh;
  OZI_Decimator* asDecimator = (OZI_Decimator*)(void*)mesh;
  OZI_VoxelMesherESA* asEsa = (OZI_VoxelMesherESA*)(void*)mesh;
  int32_t dims[3] = {7, 7, 7};
  double origin[3] = {0, 0, 0}, spacing = 0, box[6] = {0, 0, 0, 1, 1, 1};
  uint8_t* voxels = NULL;
  int32_t count = 3;
  api->VoxelizerSetResolution(asVoxelizer, 10, 5);
  api->VoxelizerSetMargin(asVoxelizer, 3.0);
  EXPECT(api->VoxelizerGetParameter(asVoxelizer) == -1.0, "6");
  EXPECT(!api->VoxelizerSetParameter(asVoxelizer, 1.0), "7");
  EXPECT(!api->VoxelizerRun(asVoxelizer, 6, dims, origin, &spacing, &voxels, false), "8");
  EXPECT(api->VoxelizerGetMargin(asVoxelizer) == 0.0, "12");
  EXPECT(api->VoxelizerGetVoxelCount(asVoxelizer) == 0, "13");
  EXPECT(!api->VoxelizerRasterizeSurface(asVoxelizer), "14");
  EXPECT(!api->VoxelizerFloodFillOutside(asVoxelizer, 0x88, 0), "16");
  EXPECT(api->VoxelizerGetMesher(asVoxelizer) == NULL, "17");
  /* As with a null handle, the result can be dereferenced at once: a wrong kind yields an empty
     grid, not null. */
  EXPECT(api->VoxelizerGetGrid(asVoxelizer)->count == 0, "39");
  api->VoxelizerConfigureGrid(asVoxelizer, dims, origin, 1.0);
  EXPECT(!api->FloodFillInside(asVoxelizer, 0x88, true), "115");
  EXPECT(!api->SurfaceBuild(asSurface, 6, 64), "30");
  EXPECT(api->SurfaceGetMesh(asSurface) == NULL, "45");
  EXPECT(api->SurfaceGetGrid(asSurface)->count == 0, "38");
  EXPECT(api->SurfaceGetGridValues(asSurface) == NULL, "26");
  EXPECT(api->SurfaceGetPoints(asSurface, &count) == NULL, "36");
  EXPECT(api->QueryPoint(asSurface, origin) == 0, "100");
  EXPECT(api->SurfaceGetCellSize(asSurface) == 0.0, "105");
  EXPECT(api->SurfaceGetCellCount(mesh) == 0, "106");
  EXPECT(!api->LevelSetCombine(asSurface, asSurface, 1), "25");
  EXPECT(api->CreateLevelSetAligned(asSurface, box) == NULL, "23");
  /* Destroy calls of the wrong kind must do nothing. The mesh goes on being passed to the later
     slots and its count and volume are read at the end, so a destroy that took effect here would
     leave those calls with a dead handle. */
  api->DestroySurface(asSurface);
  EXPECT(!api->ESARun(asEsa, 6, 64, dims, origin, &spacing, &voxels), "50");
  EXPECT(api->ESAQueryCell(asEsa, 0, 0) == 0, "51");
  api->DecimatorSetup(asDecimator, 10, 1.0, 1.0, 30.0);
  api->DecimatorRun(asDecimator);
  api->DestroyDecimator(asDecimator);
  api->DestroyTriangleMesher((OZI_TriangleMesher*)(void*)mesh);
  api->DestroyQuadMesher((OZI_QuadMesher*)(void*)mesh);
  EXPECT(api->QuadMesherRun((OZI_QuadMesher*)(void*)mesh) == NULL, "67");
  /* The mesh survived all of it. */
  EXPECT(api->MeshGetTriangleCount(mesh) == 12 && fabs(api->MeshGetVolume(mesh) - 1.0) < 1e-12, "mesh damaged");
  /* The matching destroy call comes last, and it is the one that ends the mesh's life. */
  api->DestroyTriMesh(mesh);
  return 0;
}

/* Arrays that do not fit their counts are refused by slot 88. */
int client_check_bad_arrays(const char* libraryPath, char* msg, size_t n) {
  const OZI_VoxelizerAPI* api = load(libraryPath);
  EXPECT(api != NULL, "no table");
  const double coords[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const double withNan[9] = {0, 0, 0, NAN, 0, 0, 0, 1, 0};
  const int32_t good[3] = {0, 1, 2};
  /* With 3 vertices the valid corners are 0 to 2, so 3 is the first index beyond the end. */
  const int32_t outOfRange[3] = {0, 1, 3};
  const int32_t negative[3] = {0, -1, 2};
  /* Each of these calls breaks one argument and keeps the others valid, so a refusal can be put
     down to that argument alone. */
  EXPECT(api->CreateTriMesh(1, outOfRange, 3, coords, NULL) == NULL, "corner beyond the vertex count");
  EXPECT(api->CreateTriMesh(1, negative, 3, coords, NULL) == NULL, "negative corner");
  EXPECT(api->CreateTriMesh(-1, good, 3, coords, NULL) == NULL, "negative triangle count");
  EXPECT(api->CreateTriMesh(1, good, -3, coords, NULL) == NULL, "negative vertex count");
  EXPECT(api->CreateTriMesh(1, NULL, 3, coords, NULL) == NULL, "null corners");
  EXPECT(api->CreateTriMesh(1, good, 3, NULL, NULL) == NULL, "null coordinates");
  EXPECT(api->CreateTriMesh(1, good, 3, withNan, NULL) == NULL, "NaN coordinate");
  /* An empty mesh is valid and answers with zeros. */
  OZI_TriMesh* empty = api->CreateTriMesh(0, NULL, 0, NULL, NULL);
  /* Null arrays are accepted here because both counts are 0; the same null pointers with a count
     of 1 were refused above. */
  EXPECT(empty != NULL, "empty mesh");
  EXPECT(api->MeshGetTriangleCount(empty) == 0 && api->MeshGetVertexCount(empty) == 0, "empty counts");
  EXPECT(api->MeshGetArea(empty) == 0.0 && api->MeshGetVolume(empty) == 0.0, "empty measures");
  EXPECT(api->MeshGetMeanThickness(empty) == 0.0 && api->MeshGetBoxDiagonal(empty) == 0.0, "empty thickness");
  EXPECT(api->MeshFindVertex(empty, 0, 0, 0) == -1, "empty find");
  api->MeshCompact(empty);
  api->DestroyTriMesh(empty);
  /* A single flat triangle: mean thickness 0, no division by zero. */
  const int32_t tags[1] = {77};
  OZI_TriMesh* flat = api->CreateTriMesh(1, good, 3, coords, tags);
  EXPECT(flat != NULL, "flat triangle");
  /* The right triangle with legs of 1 has area 0.5. It lies in the plane z=0, so the volume can be
     compared with 0 exactly. */
  EXPECT(fabs(api->MeshGetArea(flat) - 0.5) < 1e-12 && api->MeshGetVolume(flat) == 0.0, "flat measures");
  /* The default tag of this face would be its index, 0, so 77 shows that the caller's array was
     used. */
  EXPECT(api->MeshGetFaceTags(flat)[0] == 77, "tags copied");
  double box[6];
  api->MeshGetBounds(flat, box);
  /* The extents are 1, 1 and 0. The flat z axis is widened to each side by 0.001 * 1, giving
     -0.001 and 0.001. */
  EXPECT(box[2] == -0.001 && box[5] == 0.001, "flat box widened by 0.001 of the largest extent");
  api->DestroyTriMesh(flat);
  return 0;
}

/* Builds a mesh from the caller's arrays, copies its measures into out and destroys it, so out
   keeps no pointer into the mesh. When the arrays are refused the function returns before writing
   to out. */
int client_mesh_summary(const char* libraryPath, int32_t triangleCount, const int32_t* corners, int32_t vertexCount,
                        const double* coordinates, ClientMeshSummary* out, char* msg, size_t n) {
  const OZI_VoxelizerAPI* api = load(libraryPath);
  EXPECT(api != NULL, "no table");
  OZI_TriMesh* mesh = api->CreateTriMesh(triangleCount, corners, vertexCount, coordinates, NULL);
  EXPECT(mesh != NULL, "slot 88 failed");
  out->vertexCount = api->MeshGetVertexCount(mesh);
  out->triangleCount = api->MeshGetTriangleCount(mesh);
  out->area = api->MeshGetArea(mesh);
  out->volume = api->MeshGetVolume(mesh);
  api->MeshGetBounds(mesh, out->bounds);
  api->DestroyTriMesh(mesh);
  return 0;
}

/* Scales about the origin, so the corner (0,0,0) stays put and a scale of 10 gives a cube from 0
   to 10. A positive scale keeps the faces pointing outwards; a negative one mirrors the three axes
   and turns them inwards. */
void client_cube_arrays(double scale, int32_t corners[36], double coordinates[108]) {
  unit_cube(corners, coordinates);
  for (int i = 0; i < 108; ++i) coordinates[i] *= scale;
}

/* Counts the bytes whose masked bits equal want. Mask 0xFF asks for one exact state, while mask
   0x80 with want 0x80 takes in both 0x88 and 0xC0 and leaves out 0x01. */
static int64_t count_bytes(const uint8_t* d, int64_t count, uint8_t mask, uint8_t want) {
  int64_t c = 0;
  for (int64_t v = 0; v < count; ++v)
    if ((d[v] & mask) == want) ++c;
  return c;
}

/* Runs the voxelizer, checks that the grid slot agrees with the run's outputs, summarises the
   voxels in out, and then marks and fills the same grid step by step for comparison. Return 0 does
   not mean that the run succeeded: callers have to look at out->run as well. */
int client_voxelize(const char* libraryPath, int32_t mode, int32_t triangleCount, const int32_t* corners,
                    int32_t vertexCount, const double* coordinates, int32_t maxResolution, int32_t minResolution,
                    int32_t voxelsPerFeature, ClientVoxelSummary* out, char* msg, size_t n) {
  const OZI_VoxelizerAPI* api = load(libraryPath);
  EXPECT(api != NULL, "no table");
  /* filledOnBorder is only ever incremented below, so it needs this zero to start from. The counts
     of a run that is refused also stay at 0. */
  memset(out, 0, sizeof *out);
  OZI_Voxelizer* vox = api->CreatePolyhedronVoxelizer(mode, triangleCount, corners, vertexCount, coordinates);
  EXPECT(vox != NULL, "slot 2 failed");
  /* A maxResolution of 0 or less leaves the voxelizer's own resolution settings in place, and
     minResolution is then ignored. */
  if (maxResolution > 0) api->VoxelizerSetResolution(vox, maxResolution, minResolution);
  uint8_t* voxels = NULL;
  out->run = api->VoxelizerRun(vox, voxelsPerFeature, out->dimensions, out->origin, &out->spacing, &voxels, false);
  /* A refused run is a result for the caller to judge and not a failed check, so the voxelizer is
     released and 0 is returned with out->run false. */
  if (!out->run) {
    api->DestroyVoxelizer(vox);
    return 0;
  }
  const int32_t nx = out->dimensions[0], ny = out->dimensions[1], nz = out->dimensions[2];
  /* The cast on the first factor makes the whole product 64-bit. A grid of 2048 per side has
     8,589,934,592 voxels, more than an int32_t can hold. */
  const int64_t count = (int64_t)nx * ny * nz;
  EXPECT(voxels != NULL && count > 0, "slot 8 reported no voxels");
  const OZI_MeshGrid* grid = api->VoxelizerGetGrid(vox);
  /* The pointer from the run is the grid's own data and not a copy. It belongs to the voxelizer,
     so it is not freed here and must not be used once the voxelizer is destroyed. */
  EXPECT(grid->data == voxels && grid->nx == nx && grid->ny == ny && grid->nz == nz && grid->count == count,
         "slot 39 grid differs from the run's outputs");
  EXPECT(grid->spacing == out->spacing && grid->origin[0] == out->origin[0] && grid->slice == nx * ny,
         "slot 39 placement");
  /* The offsets are index steps from a voxel to a neighbour: entry 0 is one step in x, entry 1 in
     y, entry 2 in z, and entry 26 is the voxel itself. In a 10x10x10 grid they are 1, 10, 100 and
     0. */
  EXPECT(grid->offsets[0] == 1 && grid->offsets[1] == nx && grid->offsets[2] == nx * ny && grid->offsets[26] == 0,
         "slot 39 offsets");
  EXPECT(api->VoxelizerGetMesher(vox) != NULL, "slot 17");
  /* Bit 0x80 is set in both filled states, 0x88 for deep voxels and 0xC0 for surface voxels. As
     the loop below admits no state besides these two and 0x01, filled equals deep plus surface. */
  out->filled = count_bytes(voxels, count, 0x80, 0x80);
  out->deep = count_bytes(voxels, count, 0xFF, 0x88);
  out->surface = count_bytes(voxels, count, 0xFF, 0xC0);
  out->reportedCount = api->VoxelizerGetVoxelCount(vox);
  EXPECT(api->SurfaceGetCellCount(vox) == out->reportedCount, "slot 106 on a voxelizer");
  /* The box starts inverted, minima at the grid size and maxima at -1, so the first filled voxel
     sets all six entries. If nothing is filled it stays inverted, which tells an empty result from
     a box of one voxel. */
  int32_t box[6] = {nx, ny, nz, -1, -1, -1};
  for (int32_t k = 0; k < nz; ++k)
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) {
        const uint8_t s = voxels[i + (int64_t)j * nx + (int64_t)k * nx * ny];
        EXPECT(s == 0x01 || s == 0x88 || s == 0xC0, "unexpected state byte after a run");
        /* Outside voxels are 0x01 with bit 0x80 clear; they count neither for the box nor for the
           border. */
        if (!(s & 0x80)) continue;
        const int32_t c[3] = {i, j, k};
        for (int a = 0; a < 3; ++a) {
          if (c[a] < box[a]) box[a] = c[a];
          if (c[a] > box[a + 3]) box[a + 3] = c[a];
        }
        /* Joined with "or", so a voxel on an edge or corner of the grid is counted once, not once
           per face it touches. */
        if (i == 0 || j == 0 || k == 0 || i == nx - 1 || j == ny - 1 || k == nz - 1) ++out->filledOnBorder;
      }
  memcpy(out->filledBox, box, sizeof box);
  /* The same grid set up by the client: marking and the inside fill give
   * the same filled voxels (the run's border pass only turns surface
   * voxels into deep ones). */
  const int32_t dims[3] = {nx, ny, nz};
  const double origin[3] = {out->origin[0], out->origin[1], out->origin[2]};
  /* This sets up the voxelizer's grid anew, so the grid pointer is fetched again on the next line
     and the voxels pointer from the run is not used any more. */
  api->VoxelizerConfigureGrid(vox, dims, origin, out->spacing);
  grid = api->VoxelizerGetGrid(vox);
  EXPECT(grid->nx == nx && grid->count == count && count_bytes(grid->data, count, 0xFF, 0) == count,
         "slot 114 must give an empty grid of the same size");
  /* Marking has to come before the fill: the surface voxels are the walls that separate inside
     from outside, and the grid is still all zero at this point. */
  EXPECT(api->VoxelizerRasterizeSurface(vox), "slot 14");
  EXPECT(api->FloodFillInside(vox, 0x88, false), "slot 115");
  /* The count is handed to the caller beside out->filled; the two are not compared in this
     function. */
  out->fixedGridFilled = count_bytes(grid->data, count, 0x80, 0x80);
  api->DestroyVoxelizer(vox);
  return 0;
}

int client_check_voxelizer_slots(const char* libraryPath, char* msg, size_t n) {
  const OZI_VoxelizerAPI* api = load(libraryPath);
  EXPECT(api != NULL, "no table");
  int32_t corners[36];
  double coords[108];
  client_cube_arrays(10.0, corners, coords);
  OZI_Voxelizer* vox = api->CreatePolyhedronVoxelizer(1, 12, corners, 36, coords);
  EXPECT(vox != NULL, "slot 2");
  /* Margin and parameters. */
  EXPECT(api->VoxelizerGetMargin(vox) == 2.8, "default margin");
  /* The limit of 2 is inclusive: 1.99 is ignored without an error and the old 2.8 stays, while 2.0
     below is accepted. */
  api->VoxelizerSetMargin(vox, 1.99);
  EXPECT(api->VoxelizerGetMargin(vox) == 2.8, "margin below 2 ignored");
  api->VoxelizerSetMargin(vox, 2.0);
  EXPECT(api->VoxelizerGetMargin(vox) == 2.0, "margin 2");
  const double feature = api->VoxelizerGetParameter(vox);
  /* The cube's diagonal is sqrt(3 * 100), about 17.32, and the default feature length is a tenth
     of it, about 1.73. */
  EXPECT(fabs(feature - 0.1 * sqrt(300.0)) < 1e-9, "feature length of the 10 mm cube");
  EXPECT(!api->VoxelizerSetParameter(vox, NAN), "NaN feature length refused");
  EXPECT(api->VoxelizerGetParameter(vox) == feature, "feature length kept");
  /* Before a run the grid getter still returns a grid that can be read, but its data is null. The
     three slots after it need that data and must report failure. */
  EXPECT(api->VoxelizerGetVoxelCount(vox) == 0 && api->VoxelizerGetGrid(vox)->data == NULL, "no grid before a run");
  EXPECT(!api->VoxelizerRasterizeSurface(vox), "slot 14 without a grid");
  EXPECT(!api->VoxelizerFloodFillOutside(vox, 0x88, 0), "slot 16 without a grid");
  EXPECT(!api->FloodFillInside(vox, 0x88, false), "slot 115 without a grid");
  /* Grid sizes from the client are checked before allocation. */
  const double origin[3] = {-0.5, -0.5, -0.5};
  /* In the second size the two negative values multiply to a positive 512, so a test of the
     product alone would let it through. In the third the product is 2 to the power 48, which wraps
     to 0 in 32-bit arithmetic; the sizes must be judged one by one and in wider numbers. */
  const int32_t tooSmall[3] = {2, 8, 8}, negative[3] = {-8, -8, 8}, huge[3] = {65536, 65536, 65536};
  api->VoxelizerConfigureGrid(vox, tooSmall, origin, 1.0);
  api->VoxelizerConfigureGrid(vox, negative, origin, 1.0);
  api->VoxelizerConfigureGrid(vox, huge, origin, 1.0);
  /* The configure slot returns nothing, so a refusal can be seen only by the grid still having no
     data. One look after the three calls covers them together. */
  EXPECT(api->VoxelizerGetGrid(vox)->data == NULL, "bad grid sizes accepted");
  const int32_t dims[3] = {12, 12, 12};
  api->VoxelizerConfigureGrid(vox, dims, origin, 0.0);
  api->VoxelizerConfigureGrid(vox, dims, origin, NAN);
  EXPECT(api->VoxelizerGetGrid(vox)->data == NULL, "bad spacing accepted");
  /* A vertex exactly on the grid's upper corner is marked in the last voxel. */
  const double origin0[3] = {0.0, 0.0, 0.0};
  /* The spacing works out to about 1, so 12 voxels reach from 0 to about 12 and the cube from 0 to
     10 fits inside. */
  api->VoxelizerConfigureGrid(vox, dims, origin0, 10.0 / 12.0 * 1.2);
  const OZI_MeshGrid* grid = api->VoxelizerGetGrid(vox);
  EXPECT(grid->data != NULL && grid->count == 1728, "configured grid");
  EXPECT(api->VoxelizerRasterizeSurface(vox), "slot 14");
  /* Copied out before the voxelizer is destroyed, because the grid belongs to it. Taking the
     stored spacing also makes 12 * cell match the upper corner of the next grid, which is set up
     with the same number. */
  const double cell = grid->spacing;
  const double up = 12 * cell;
  api->DestroyVoxelizer(vox);
  const double corner[9] = {up, up, up, up - 1, up, up, up, up - 1, up};
  const int32_t tri[3] = {0, 1, 2};
  vox = api->CreatePolyhedronVoxelizer(1, 1, tri, 3, corner);
  EXPECT(vox != NULL, "slot 2 single triangle");
  api->VoxelizerConfigureGrid(vox, dims, origin0, cell);
  EXPECT(api->VoxelizerRasterizeSurface(vox), "slot 14 on the upper corner");
  grid = api->VoxelizerGetGrid(vox);
  /* The vertex lies at 12 cells along each axis, one past the last index 11, so it has to be
     pulled back into voxel (11, 11, 11). Its index is 11 + 12 * 11 + 144 * 11 = 1727. */
  EXPECT(grid->data[1727] == 0xC0, "upper corner voxel marked");
  /* The mesher and grid of a voxelizer are not handles of the client. */
  api->DestroyVoxelizer(api->VoxelizerGetMesher(vox));
  /* The mesher stays the voxelizer's property, so neither destroy slot may act on it. The grid
     read that follows and the later DestroyVoxelizer both depend on it being left alone. */
  api->DestroyTriMesh((OZI_TriMesh*)(void*)api->VoxelizerGetMesher(vox));
  EXPECT(api->VoxelizerGetGrid(vox)->data[1727] == 0xC0, "mesher survived a destroy call");
  /* A voxelizer handed to the mesh slots gets their neutral results. */
  OZI_TriMesh* asMesh = (OZI_TriMesh*)(void*)vox;
  EXPECT(api->MeshGetTriangleCount(asMesh) == 0 && api->MeshGetVertexCount(asMesh) == 0, "92/94");
  EXPECT(api->MeshGetTriangles(asMesh) == NULL && api->MeshGetVertices(asMesh) == NULL, "93/96");
  EXPECT(api->MeshGetArea(asMesh) == 0.0 && api->MeshGetVolume(asMesh) == 0.0, "101/102");
  EXPECT(api->MeshFindVertex(asMesh, 0, 0, 0) == -1 && api->MeshComputeVertexNormals(asMesh) == NULL, "95/97");
  api->MeshCompact(asMesh);
  api->MeshComputeMeasures(asMesh);
  /* Again a destroy call of the wrong kind that must change nothing; the marked voxel is read
     afterwards, and the real destroy follows that. */
  api->DestroyTriMesh(asMesh);
  EXPECT(api->VoxelizerGetGrid(vox)->data[1727] == 0xC0, "voxelizer survived the mesh slots");
  api->DestroyVoxelizer(vox);
  /* Meshes without measurable extent cannot be voxelised. */
  int32_t dimsOut[3];
  double originOut[3], spacing;
  uint8_t* voxels = NULL;
  /* Three identical points give a bounding box with diagonal 0. Creating the voxelizer still
     succeeds; it is the run that refuses, and voxels staying null shows that it wrote no result. */
  const double point[9] = {1, 2, 3, 1, 2, 3, 1, 2, 3};
  vox = api->CreatePolyhedronVoxelizer(1, 1, tri, 3, point);
  EXPECT(vox != NULL, "slot 2 degenerate triangle");
  EXPECT(!api->VoxelizerRun(vox, 6, dimsOut, originOut, &spacing, &voxels, false), "zero diagonal");
  EXPECT(voxels == NULL, "outputs written on failure");
  api->DestroyVoxelizer(vox);
  vox = api->CreatePolyhedronVoxelizer(1, 0, NULL, 0, NULL);
  /* Zero counts with null arrays make a valid empty voxelizer, just as they make a valid empty
     mesh; running and marking are what fail. */
  EXPECT(vox != NULL, "slot 2 empty mesh");
  EXPECT(!api->VoxelizerRun(vox, 6, dimsOut, originOut, &spacing, &voxels, false), "empty mesh");
  EXPECT(!api->VoxelizerRasterizeSurface(vox), "slot 14 on an empty mesh");
  api->DestroyVoxelizer(vox);
  /* Bad arrays are refused by slot 2. */
  const int32_t outOfRange[3] = {0, 1, 5};
  EXPECT(api->CreatePolyhedronVoxelizer(1, 1, outOfRange, 3, corner) == NULL, "corner out of range");
  const double withNan[9] = {0, 0, 0, 1, 0, 0, 0, NAN, 0};
  EXPECT(api->CreatePolyhedronVoxelizer(1, 1, tri, 3, withNan) == NULL, "NaN coordinate");
  EXPECT(api->CreatePolyhedronVoxelizer(4, -1, tri, 3, corner) == NULL, "negative count");
  return 0;
}

/* Slot 15 on a 7x7x7 byte grid holding a closed 3x3x3 shell of 0xC0
 * around its centre voxel. */
static void shell_grid(uint8_t g[343]) {
  memset(g, 0, 343);
  /* Fills the 27 voxels from 2 to 4 on each axis; clearing the centre afterwards leaves a shell of
     26. Two empty layers remain on each side, so the outside is one connected region. The index is
     i + 7j + 49k. */
  for (int k = 2; k <= 4; ++k)
    for (int j = 2; j <= 4; ++j)
      for (int i = 2; i <= 4; ++i) g[i + 7 * j + 49 * k] = 0xC0;
  g[3 + 7 * 3 + 49 * 3] = 0;
}

int client_check_flood_fill_array(const char* libraryPath, char* msg, size_t n) {
  const OZI_VoxelizerAPI* api = load(libraryPath);
  EXPECT(api != NULL, "no table");
  uint8_t g[343];
  const int centre = 3 + 7 * 3 + 49 * 3;
  shell_grid(g);
  /* The voxels reached from outside get the value passed in, and the enclosed ones get the other
     label of the pair 0x88 and 0x01. Passing 0x01 further down swaps the two. */
  EXPECT(api->FloodFillOutside(g, 7, 7, 7, 0x88, 0), "slot 15");
  EXPECT(g[0] == 0x88 && g[342] == 0x88 && g[6 + 7 * 3 + 49 * 3] == 0x88, "outside labelled 0x88");
  EXPECT(g[centre] == 0x01 && g[2 + 7 * 2 + 49 * 2] == 0xC0, "enclosed voxel 1, shell kept");
  shell_grid(g);
  EXPECT(api->FloodFillOutside(g, 7, 7, 7, 0x01, 0), "slot 15 value 1");
  EXPECT(g[0] == 0x01 && g[centre] == 0x88, "labels swap with value 1");
  /* Flag 0x02 clears everything but border voxels first. */
  shell_grid(g);
  /* Plants stale labels before the fill. The centre holds 0x88, the label of the outside, so
     finding 0x01 there afterwards shows that the old byte was cleared and labelled anew. */
  g[centre] = 0x88;
  g[1] = 0x01;
  EXPECT(api->FloodFillOutside(g, 7, 7, 7, 0x88, 0x02), "slot 15 flag 2");
  EXPECT(g[centre] == 0x01, "cleared deep voxel re-labelled");
  /* Flag 0x08 writes the boundary layers afterwards. */
  shell_grid(g);
  EXPECT(api->FloodFillOutside(g, 7, 7, 7, 0x88, 0x08), "slot 15 flag 8");
  /* The outermost layer becomes 0x01 and the layer inside it 0xC0: index 57 is the voxel (1,1,1),
     while 0 and 342 are opposite corners of the grid. */
  EXPECT(g[0] == 0x01 && g[1 + 7 + 49] == 0xC0 && g[342] == 0x01, "boundary layers");
  /* A region touching the x faces does not leak into the next row: a wall
   * of 0xC0 at i = 3 splits every row; the part i > 3 of layer 1 is closed
   * off from the bottom layer by a floor at k = 1. */
  uint8_t w[343];
  memset(w, 0, sizeof w);
  /* The bottom layer k = 0 stays empty, which is how the fill gets to the left part. The right
     part, i from 4 to 6 and k from 2 to 5, is shut in by this wall, the floor and the full layer
     at k = 6. */
  for (int k = 1; k < 6; ++k)
    for (int j = 0; j < 7; ++j) w[3 + 7 * j + 49 * k] = 0xC0;
  for (int j = 0; j < 7; ++j)
    for (int i = 4; i < 7; ++i) w[i + 7 * j + 49 * 1] = 0xC0;
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 7; ++i) w[i + 7 * j + 49 * 6] = 0xC0;
  EXPECT(api->FloodFillOutside(w, 7, 7, 7, 0x88, 0), "slot 15 wall");
  EXPECT(w[0 + 7 * 3 + 49 * 3] == 0x88, "left side reached from the bottom");
  /* In memory, voxel (6,3,3) at index 174 sits right before (0,4,3) at 175, which belongs to the
     left part. A fill that stepped by -1 without checking for the row's end would leak through
     here and label the right side as outside. */
  EXPECT(w[5 + 7 * 3 + 49 * 3] == 0x01, "right side must stay enclosed (no wrap across rows)");
  /* Sizes are checked before the array is touched. */
  uint8_t small[8] = {0};
  EXPECT(!api->FloodFillOutside(small, 2, 2, 2, 0x88, 0), "dimension below 3");
  EXPECT(!api->FloodFillOutside(small, 70000, 70000, 70000, 0x88, 0), "product beyond the bound");
  EXPECT(!api->FloodFillOutside(small, -3, 3, 3, 0x88, 0), "negative dimension");
  /* Zero is also the state of a voxel not yet visited, so a fill writing 0 could not tell where it
     has already been. */
  EXPECT(!api->FloodFillOutside(g, 7, 7, 7, 0x00, 0), "value 0 never ends a fill");
  for (int i = 0; i < 8; ++i) EXPECT(small[i] == 0, "array touched");
  return 0;
}

int client_check_level_set(const char* libraryPath, char* msg, size_t n) {
  const OZI_VoxelizerAPI* api = load(libraryPath);
  EXPECT(api != NULL, "no table");
  int32_t corners[36];
  double coords[108];
  client_cube_arrays(4.0, corners, coords);
  const double box[6] = {0, 0, 0, 4, 4, 4};
  /* A box of 4 with spacing 0.25 gives 16 steps along each edge of the cube. */
  OZI_Surface* s = api->CreateLevelSetFromBox(box, 0.25);
  EXPECT(s != NULL, "slot 22 failed");
  EXPECT(api->SurfaceSetMesh(s, 12, corners, 36, coords, false), "slot 24 failed");
  EXPECT(api->SurfaceGetGridValues(s) != NULL, "slot 26: no values");
  EXPECT(api->SurfaceBuild(s, 0, 0), "slot 30 failed");
  OZI_TriMesh* out = api->SurfaceGetMesh(s);
  EXPECT(out != NULL && api->MeshGetTriangleCount(out) > 0, "slot 45: empty output");
  /* The exact volume is 4 * 4 * 4 = 64; the tolerance of 1.3 allows for about 2 percent of error
     from the grid. */
  EXPECT(near(api->MeshGetVolume(out), 64.0, 1.3), "output volume");
  /* A level set answers -1 here, where a null or wrong handle gives 0. The point passed is the
     start of box, (0, 0, 0). */
  EXPECT(api->QueryPoint(s, box) == -1, "slot 100 on a level set");
  /* A level set is not a mesh: the mesh slots refuse it. */
  EXPECT(api->MeshGetTriangleCount((OZI_TriMesh*)(void*)s) == 0, "level set read as a mesh");
  /* An open cube (two triangles short) has no signed band; a field that was
   * never filled has no surface. */
  OZI_Surface* open = api->CreateLevelSetFromBox(box, 0.25);
  EXPECT(open != NULL, "slot 22 failed");
  /* Passing 10 of the 12 triangles drops the last quad, which is the face x = 1, and leaves a hole
     there. */
  EXPECT(!api->SurfaceSetMesh(open, 10, corners, 36, coords, false), "slot 24 took an open cube");
  EXPECT(!api->SurfaceBuild(open, 0, 0), "slot 30 built an empty field");
  /* Holds whether the surface returns null or an empty mesh, since the triangle count of a null
     mesh is 0 too. */
  EXPECT(api->MeshGetTriangleCount(api->SurfaceGetMesh(open)) == 0, "slot 45: output of an empty field");
  api->DestroySurface(open);
  OZI_Surface* other = api->CreateLevelSetAligned(s, box);
  EXPECT(other != NULL, "slot 23 failed");
  /* The other level set was created from s and has been given no mesh of its own before this
     union. Type 1 is accepted, and type 4 must be refused. */
  EXPECT(api->LevelSetCombine(other, s, 1), "slot 25 union");
  EXPECT(!api->LevelSetCombine(other, s, 4), "slot 25 type 4");
  api->DestroySurface(other);
  api->DestroySurface(s);
  return 0;
}
