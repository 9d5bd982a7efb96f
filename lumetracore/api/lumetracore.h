/* lumetracore: C interface of the mesh library for additive manufacturing.
 * Plain C99.
 *
 * A client creates a context (lumetracore_createcontext), makes instances from
 * it (lumetracore_context_create...), calls their functions, and frees every
 * instance, the context included, with lumetracore_releaseinstance. Handles
 * are opaque; a handle of the wrong kind, a released or a foreign handle is
 * answered with 4 and never dereferenced. Instances made from a context share
 * its library context, which lives until the last of them is released.
 *
 * Every function returns a result code, 0 for success (LUMETRACORE_ERROR_*).
 * An instance function's failure keeps one text on the instance, read with
 * lumetracore_getlasterror: the empty text for a coded failure, the message
 * of any other error (code 6).
 *
 * Conventions: flags are one byte (0 false, anything else true on input;
 * 0 or 1 on output); floating-point values are single precision except the
 * trapped-powder parameter and the aspect ratio; matrices are 16 singles row
 * by row with the translation in column 3; texts in are zero-terminated
 * UTF-8. Texts out take (buffer size, needed, buffer): needed receives the
 * length without the terminating zero; a buffer must hold length + 1 bytes
 * (5 otherwise, needed still written); needed and buffer both NULL give 3.
 *
 * The library never changes the process locale; its numbers always use '.'.
 * One instance must not be used by two threads at the same time. */
#ifndef LUMETRACORE_H
#define LUMETRACORE_H

#include <stdint.h>

#ifdef __cplusplus
#define LUMETRACORE_EXTERN extern "C"
#else
#define LUMETRACORE_EXTERN extern
#endif
#define LUMETRACORE_DECLSPEC LUMETRACORE_EXTERN __attribute__((visibility("default")))

typedef int32_t LumetraCoreResult;

#define LUMETRACORE_SUCCESS 0
#define LUMETRACORE_ERROR_INCOMPATIBLEBINARY 1
#define LUMETRACORE_ERROR_NOTIMPLEMENTED 2
#define LUMETRACORE_ERROR_INVALIDPARAM 3
#define LUMETRACORE_ERROR_INVALIDCAST 4
#define LUMETRACORE_ERROR_BUFFERTOOSMALL 5
#define LUMETRACORE_ERROR_GENERICEXCEPTION 6
#define LUMETRACORE_ERROR_COULDNOTLOADLIBRARY 7
#define LUMETRACORE_ERROR_COULDNOTFINDLIBRARYEXPORT 8
#define LUMETRACORE_ERROR_NORESULTAVAILABLE 9
#define LUMETRACORE_ERROR_CALCULATIONABORTED 10
#define LUMETRACORE_ERROR_INVALIDTRIANGLEARRAY 11
#define LUMETRACORE_ERROR_INVALIDMESHDX 12
#define LUMETRACORE_ERROR_NUMERICAL 13
#define LUMETRACORE_ERROR_NOORIENTATIONS 200
#define LUMETRACORE_ERROR_DUPLICATEMESHIDENTIFIER 300
#define LUMETRACORE_ERROR_MESHINUSE 301
#define LUMETRACORE_ERROR_INVALIDMESHIDENTIFIER 302
#define LUMETRACORE_ERROR_ITEMREMOVED 303
#define LUMETRACORE_ERROR_INVALIDITEMID 304
#define LUMETRACORE_ERROR_MESHNOTFOUND 305
#define LUMETRACORE_ERROR_SCENEINTERNAL 306
#define LUMETRACORE_PACK_NOTALLPACKED 400
#define LUMETRACORE_PACK_SOMENOTPACKED 401
#define LUMETRACORE_PACK_NOITEMPACKED 402
#define LUMETRACORE_PACK_EMPTYSCENE 403
#define LUMETRACORE_PACK_NOTPOSSIBLE 404
#define LUMETRACORE_PACK_GENERALERROR 405

/* Handles, one alias per instance kind. */
typedef void* LumetraCore_Base;
typedef LumetraCore_Base LumetraCore_Context;
typedef LumetraCore_Base LumetraCore_Mesh;
typedef LumetraCore_Base LumetraCore_MeshImporter;
typedef LumetraCore_Base LumetraCore_MeshExporter;
typedef LumetraCore_Base LumetraCore_MeshExporter3MF;
typedef LumetraCore_Base LumetraCore_MeshAnalyser;
typedef LumetraCore_Base LumetraCore_MeshManipulator;
typedef LumetraCore_Base LumetraCore_MeshRepairer;
typedef LumetraCore_Base LumetraCore_PartOrientator;
typedef LumetraCore_Base LumetraCore_OutboxMinimizer;
typedef LumetraCore_Base LumetraCore_Scene;
typedef LumetraCore_Base LumetraCore_SceneItem;
typedef LumetraCore_Base LumetraCore_MCPacker;
typedef LumetraCore_Base LumetraCore_OutboxPacker;
typedef LumetraCore_Base LumetraCore_Scanline2dPacker;
typedef LumetraCore_Base LumetraCore_Scanline3dPacker;
typedef LumetraCore_Base LumetraCore_SliceOperator;
typedef LumetraCore_Base LumetraCore_SliceImporter;
typedef LumetraCore_Base LumetraCore_SliceExporter;
typedef LumetraCore_Base LumetraCore_SliceObject;
typedef LumetraCore_Base LumetraCore_SliceLayer;

/* Status callback: progress 0..1 in steps of 0.01 and the status text, or
 * NULL when the text is empty. Called on the thread that called the library. */
typedef void (*LumetraCore_StatusCallback)(double dProgress, const char* pMessage);
/* Cancel callback: set *pAbort to 1 to stop the running operation, 0 to go
 * on; the flag is 0 when the callback is called. */
typedef void (*LumetraCore_CancelCallback)(uint8_t* pAbort);

/* Mesh-dx: a mesh structure of the caller, reached through a record and a
 * table of callbacks (64-bit layout). The library reads the record and the
 * table during one convertfrommeshdx / converttomeshdx call, never writes
 * them and keeps nothing afterwards. Every callback gets the address of the
 * record first and returns 0 for success; indices are 0-based int32.
 * Record: nSignature holds 0x5A in bits 24..31 and capability bit 1 (value
 * 2); pHandle must not be NULL (the library only tests it); pTable set.
 * Table: nVersion holds 3 in bits 12..19 and a minor version >= 2 in bits
 * 0..11; slots the library does not call are reserved (any value). */
typedef int32_t (*LumetraCore_MeshDX_GetCount)(void* pMeshDX, int32_t* pCount);
typedef int32_t (*LumetraCore_MeshDX_AddVertex)(void* pMeshDX, int32_t* pNewIndex);
/* pPosition: three singles x, y, z. */
typedef int32_t (*LumetraCore_MeshDX_GetVertexPosition)(void* pMeshDX, int32_t nIndex, float* pPosition);
typedef int32_t (*LumetraCore_MeshDX_SetVertexPosition)(void* pMeshDX, int32_t nIndex, const float* pPosition);
typedef int32_t (*LumetraCore_MeshDX_AddTriangle)(void* pMeshDX, int32_t nVertex0, int32_t nVertex1,
                                                  int32_t nVertex2, int32_t* pNewIndex);
/* pVertices: three int32 vertex indices in corner order. */
typedef int32_t (*LumetraCore_MeshDX_GetTriangle)(void* pMeshDX, int32_t nIndex, int32_t* pVertices);

typedef struct LumetraCore_MeshDXTable {
  uint32_t nVersion;
  uint32_t nReserved;
  void* pReserved0[3];
  LumetraCore_MeshDX_GetCount pGetVertexCount;             /* offset 0x20 */
  LumetraCore_MeshDX_GetCount pGetTriangleCount;           /* offset 0x28 */
  LumetraCore_MeshDX_AddVertex pAddVertex;                 /* offset 0x30 */
  LumetraCore_MeshDX_GetVertexPosition pGetVertexPosition; /* offset 0x38 */
  LumetraCore_MeshDX_SetVertexPosition pSetVertexPosition; /* offset 0x40 */
  void* pReserved1[3];
  LumetraCore_MeshDX_AddTriangle pAddTriangle; /* offset 0x60 */
  LumetraCore_MeshDX_GetTriangle pGetTriangle; /* offset 0x68 */
  void* pReserved2[38];
} LumetraCore_MeshDXTable; /* 416 bytes */

typedef struct LumetraCore_MeshDX {
  uint32_t nSignature;
  uint32_t nReserved0;
  void* pHandle;
  void* pReserved1;
  const LumetraCore_MeshDXTable* pTable;
} LumetraCore_MeshDX;

#define LUMETRACORE_MESHDX_SIGNATURE 0x5A000000u
#define LUMETRACORE_MESHDX_CAPABILITY 0x2u
#define LUMETRACORE_MESHDX_WRITEACCESS 0x800000u
#define LUMETRACORE_MESHDX_VERSION 0x3002u

/* Global functions. They register no error text anywhere. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_createcontext(LumetraCore_Context* pContext);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_releaseinstance(LumetraCore_Base pInstance);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_getlasterror(
    uint8_t* pHasError, LumetraCore_Base pInstance, uint32_t nBufferSize, uint32_t* pNeeded, char* pBuffer);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_getlibraryversion(
    uint32_t* pMajor, uint32_t* pMinor, uint32_t* pMicro);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_getbuildversion(
    uint32_t nBufferSize, uint32_t* pNeeded, char* pBuffer);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_getreleaseinfo(
    uint32_t nBufferSize, uint32_t* pNeeded, char* pBuffer);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_getgithash(uint32_t nBufferSize, uint32_t* pNeeded, char* pBuffer);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_setjournal(const char* pFileName);

/* Context: the factory of every other instance and the holder of the client callbacks.
 * Checks: out pointer (and arrays) first, then the context (null 3, other kind 4).
 * createmesh and createmeshfromtriangles: corners that round to one point of the 0.0001 grid are one
 * node (for a model whose box diagonal d is below 1, of a grid scaled by the power of two 2^-k that
 * brings d x 2^k to at least 1, so small models keep their shape); the nodes are the distinct positions the kept triangles use, in order of first use; a triangle
 * with two corners on one node is dropped and leaves no node; a non-finite coordinate refuses the call
 * with 3. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_setdllpath(
    LumetraCore_Context pContext, const char* pLibraryName, const char* pPath);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createemptymesh(
    LumetraCore_Context pContext, LumetraCore_Mesh* pMesh);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createmesh(
    LumetraCore_Context pContext, LumetraCore_Mesh* pMesh, uint32_t nVertexCount, uint32_t nTriangleCount,
    uint64_t nVertexBufferSize, const float* pVertices, uint64_t nTriangleBufferSize, const uint32_t* pTriangles);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createmeshfromtriangles(
    LumetraCore_Context pContext, LumetraCore_Mesh* pMesh, uint64_t nFloatCount, const float* pFloats);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createmeshimporter(
    LumetraCore_Context pContext, LumetraCore_MeshImporter* pMeshImporter);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createmeshexporter(
    LumetraCore_Context pContext, LumetraCore_MeshExporter* pMeshExporter);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createmeshexporter3mf(
    LumetraCore_Context pContext, LumetraCore_MeshExporter3MF* pMeshExporter3MF);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createmeshanalyser(
    LumetraCore_Context pContext, LumetraCore_MeshAnalyser* pMeshAnalyser);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createmeshmanipulator(
    LumetraCore_Context pContext, LumetraCore_MeshManipulator* pMeshManipulator);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createmeshrepairer(
    LumetraCore_Context pContext, LumetraCore_MeshRepairer* pMeshRepairer);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createpartorientator(
    LumetraCore_Context pContext, LumetraCore_PartOrientator* pPartOrientator);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createoutboxminimizer(
    LumetraCore_Context pContext, LumetraCore_OutboxMinimizer* pOutboxMinimizer);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createscene(
    LumetraCore_Context pContext, LumetraCore_Scene* pScene);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createmcpacker(
    LumetraCore_Context pContext, LumetraCore_MCPacker* pMCPacker);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createoutboxpacker(
    LumetraCore_Context pContext, LumetraCore_OutboxPacker* pOutboxPacker);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createscanline2dpacker(
    LumetraCore_Context pContext, LumetraCore_Scanline2dPacker* pScanline2dPacker);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createscanline3dpacker(
    LumetraCore_Context pContext, LumetraCore_Scanline3dPacker* pScanline3dPacker);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createsliceoperator(
    LumetraCore_Context pContext, LumetraCore_SliceOperator* pSliceOperator);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createsliceimporter(
    LumetraCore_Context pContext, LumetraCore_SliceImporter* pSliceImporter);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_createsliceexporter(
    LumetraCore_Context pContext, LumetraCore_SliceExporter* pSliceExporter);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_setstatuscallback(
    LumetraCore_Context pContext, LumetraCore_StatusCallback pCallback);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_context_setcancelcallback(
    LumetraCore_Context pContext, LumetraCore_CancelCallback pCallback);

/* Mesh: counts, arrays (sizes in elements; size 0 asks for the needed count), measures, transforms.
 * isok: 1 when the mesh is closed, consistently oriented, has no two faces on the same nodes (in either
 * orientation), no pinched node (a node whose faces form two or more separate fans, such as two solids
 * touching at one corner) and its volume is a finite number that is not negative. area and volume answer 13 when the result is not a finite number (coordinates too large).
 * scale, move, rotate and apply4times4matrix refuse a factor, offset, axis, angle or matrix element that
 * is not a finite number with 3, and a transform that would move a node beyond the finite numbers or
 * collapse the model (two distinct corners of a face on one single-precision position, as a move by
 * 1e30 does) with 13; a refused transform leaves the mesh unchanged. rotate makes any finite axis a unit
 * vector in double precision, however long or short; an axis that is exactly zero gives 6. A mirroring
 * scale or matrix (negative determinant of its 3x3 part, such as scale -1 1 1) also reverses every face
 * with its corner data, so that a closed mesh facing out keeps facing out. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_getvertexcount(LumetraCore_Mesh pMesh, uint32_t* pCount);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_getedgecount(LumetraCore_Mesh pMesh, uint32_t* pCount);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_getfacecount(LumetraCore_Mesh pMesh, uint32_t* pCount);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_getvertices(
    LumetraCore_Mesh pMesh, uint64_t nBufferSize, uint64_t* pNeeded, float* pBuffer);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_getfaces(
    LumetraCore_Mesh pMesh, uint64_t nBufferSize, uint64_t* pNeeded, uint32_t* pBuffer);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_isok(LumetraCore_Mesh pMesh, uint8_t* pIsOK);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_area(LumetraCore_Mesh pMesh, float* pArea);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_volume(LumetraCore_Mesh pMesh, float* pVolume);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_outbox(
    LumetraCore_Mesh pMesh, float* pMinimum, float* pMaximum);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_scale(LumetraCore_Mesh pMesh, const float* pFactors);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_move(LumetraCore_Mesh pMesh, const float* pOffset);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_movestoorigin(LumetraCore_Mesh pMesh);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_rotate(
    LumetraCore_Mesh pMesh, const float* pAxis, float fAngle);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_apply4times4matrix(
    LumetraCore_Mesh pMesh, const float* pMatrix);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_duplicate(
    LumetraCore_Mesh pMesh, LumetraCore_Mesh* pDuplicate);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mesh_addsupportinfo(
    LumetraCore_Mesh pMesh, const char* pSupportInfo);

/* Mesh importer: reads a mesh file, or pulls a mesh through a caller's mesh-dx record.
 * A file that cannot be read whole is refused (6, the reader's text as last error), for example an
 * ASCII STL cut inside a facet ("Invalid ASCII STL File: the file ends inside a facet") or inside a
 * keyword ("...: the file ends inside a keyword"), a PLY file with a malformed header line, an empty or
 * damaged QCM file ("Invalid QCM File: ..."), a file that is not of the format (binary data in an OBJ or
 * VRML file, lines beyond the counts of a GTS header, data after the last element of a PLY file, VRML
 * text without any IndexedFaceSet: "VRML import error: ..."), a VRML file whose geometry the reader
 * would lose (an instance of a PROTO holding a Shape, nesting beyond 256 levels). Every reader refuses a file whose vertices have no
 * face, or whose faces all lack an area (repeated or equal corners: "Invalid <format> File: ..."); a file
 * with neither vertices nor faces, as this library writes for an empty mesh (an 84-byte binary STL with
 * facet count 0, a GTS header "0 0 0"), is the empty mesh. An ASCII STL whose last facet is complete but
 * that has no endsolid loads (a cancelled write ends so). After a 0 result of loadstl the importer's
 * last error is "<n> facets with non-finite coordinates dropped" when it dropped facets with a
 * non-finite corner, "no endsolid: the file may be cut" for such an ASCII file (both joined by "; "),
 * and empty otherwise. Files this library wrote read back with the same counts and positions (QCM:
 * within 5e-10 of the model's extent, as its fixed-point coding cannot hold every single-precision
 * position exactly): no unit guess; its STL files (binary and ASCII) weld only equal positions, and its
 * VRML files keep their vertex indices as written (no weld). */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshimporter_loadstl(
    LumetraCore_MeshImporter pMeshImporter, LumetraCore_Mesh* pMesh, const char* pFileName);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshimporter_loadobj(
    LumetraCore_MeshImporter pMeshImporter, LumetraCore_Mesh* pMesh, const char* pFileName);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshimporter_loadqcm(
    LumetraCore_MeshImporter pMeshImporter, LumetraCore_Mesh* pMesh, const char* pFileName);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshimporter_loadgts(
    LumetraCore_MeshImporter pMeshImporter, LumetraCore_Mesh* pMesh, const char* pFileName);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshimporter_loadvrml(
    LumetraCore_MeshImporter pMeshImporter, LumetraCore_Mesh* pMesh, const char* pFileName);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshimporter_loadply(
    LumetraCore_MeshImporter pMeshImporter, LumetraCore_Mesh* pMesh, const char* pFileName);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshimporter_convertfrommeshdx(
    LumetraCore_MeshImporter pMeshImporter, LumetraCore_Mesh* pMesh, void* pMeshDX);

/* Mesh exporter: writes a mesh file, or pushes a mesh through a caller's mesh-dx record. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshexporter_savestl(
    LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh, const char* pFileName);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshexporter_saveobj(
    LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh, const char* pFileName);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshexporter_saveqcm(
    LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh, const char* pFileName);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshexporter_savegts(
    LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh, const char* pFileName);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshexporter_savevrml(
    LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh, const char* pFileName);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshexporter_saveply(
    LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh, const char* pFileName);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshexporter_converttomeshdx(
    LumetraCore_MeshExporter pMeshExporter, LumetraCore_Mesh pMesh, void* pMeshDX);

/* 3MF exporter: collects meshes (optionally with support) and writes one 3MF file. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshexporter3mf_addmeshwithsupport(
    LumetraCore_MeshExporter3MF pMeshExporter3MF, LumetraCore_Mesh pMesh, LumetraCore_Mesh pSupportMesh);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshexporter3mf_addmesh(
    LumetraCore_MeshExporter3MF pMeshExporter3MF, LumetraCore_Mesh pMesh);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshexporter3mf_exporttofile(
    LumetraCore_MeshExporter3MF pMeshExporter3MF, const char* pFileName, const char* pName);

/* Mesh repairer: repairs in place, wraps, booleans, hollowing. The boolean operation texts are "add"
 * (union), "sub" (A minus B) and "intersect"; any other text gives 3. A boolean result is closed, manifold
 * and free of crossing or touching faces, faces of no area and nodes at one position (decided exactly on
 * the single precision coordinates it hands out), and its surviving input corners keep their coordinates.
 * Operands that are one surface whose corner coordinates differ by at most one single precision step (a part
 * and its copy rounded apart, as far from the origin) give, when their own result cannot be made sound, the
 * result of A with itself (for a part facing outward about A for "add" and "intersect", empty for "sub"). A
 * result that cannot be made so (chiefly where faces of the operands lie within a few 1/100 000 of the box
 * diagonal of each other, or operands touching at a node) gives 6 and a text saying what is left ("boolean: the
 * result has ... crossing or touching face pairs ...", "boolean: the result is non-manifold" or "boolean:
 * the result would be non-manifold (a node joins separate fans of faces)"). Far from the origin (single
 * precision values spaced at least a sixteenth of 1/100 000 of the box diagonal), a result refused for crossing
 * or flat faces is made once more in a frame centred on the model and, sound there, moved out and cleaned up
 * again; when that fails too, the text adds "; in a frame centred on the model the result is sound: it could
 * not be held in single precision this far from the origin (...)" with the model's place, box diagonal and
 * the spacing of single values there. wrap, extendedrepair and hollow take
 * broken input but hand out only closed 2-manifold surfaces without repeated faces or pinched nodes (the
 * inner offset of a part thinner than twice the thickness is empty); otherwise they give 6 and a text, wrap
 * leaving the mesh as it was. hollow in mode "hollow" holds the input itself, so an open or non-manifold
 * input gives 6 there. The offsets ("inneroffset", "outeroffset", "hollowingshell") are also free of
 * crossing or touching faces and of distinct nodes at one position in the coordinates handed out (far
 * from the origin too), or give 6 ("hollow: the offset surface would be unsound in single precision
 * (...)"). A wrap that keeps only a remnant of the input (a box diagonal below half the input's or an
 * area below a tenth of it: the outside reached in through holes) gives 6 ("wrap: the wrapped surface
 * would be a remnant of the input (...)"); in extendedrepair such a result has the wrap stand in, as a
 * crossing one does. Where wrap or extendedrepair split a node or an edge shared by separate sheets (each
 * sheet keeps its own nodes at the same place), the sheets touch there and nowhere else: with nodes at one
 * position taken as one, no faces cross or touch. Their results have no faces of no area either, decided
 * on the coordinates handed out (far from the origin too). */

/* simplerepair, defaultrepair and extendedrepair: after their steps, faces back to back are removed and
 * nodes where separate fans of faces meet are split per fan. A result that is still not a closed
 * 2-manifold without repeated faces, or whose volume is negative, gives 6 and a text ("simple repair: the
 * repaired mesh would be open", "default repair: ... non-manifold ...", "... inside out ..."), and the mesh is
 * left as it was. simplerepair turns closed shells that face the wrong way: a shell inside an even number of
 * others faces outward, one inside an odd number (a cavity) inward. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshrepairer_extendedrepair(
    LumetraCore_MeshRepairer pMeshRepairer, LumetraCore_Mesh pMesh);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshrepairer_defaultrepair(
    LumetraCore_MeshRepairer pMeshRepairer, LumetraCore_Mesh pMesh);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshrepairer_simplerepair(
    LumetraCore_MeshRepairer pMeshRepairer, LumetraCore_Mesh pMesh);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshrepairer_boolean(
    LumetraCore_MeshRepairer pMeshRepairer, LumetraCore_Mesh* pResult, LumetraCore_Mesh pMeshA,
    LumetraCore_Mesh pMeshB, const char* pOperation);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshrepairer_wrap(
    LumetraCore_MeshRepairer pMeshRepairer, LumetraCore_Mesh pMesh);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshrepairer_hollow(
    LumetraCore_MeshRepairer pMeshRepairer, LumetraCore_Mesh* pResult, LumetraCore_Mesh pMesh, float fThickness,
    float fCellSize, const char* pMode);

/* Mesh analyser. The trapped-powder parameter and the aspect ratio are doubles. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshanalyser_calccenterofgravity(
    LumetraCore_MeshAnalyser pMeshAnalyser, float* pCenter, LumetraCore_Mesh pMesh);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshanalyser_trappedpowderanalysis(
    LumetraCore_MeshAnalyser pMeshAnalyser, uint8_t* pTrapsPowder, LumetraCore_Mesh pMesh, double dParameter);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshanalyser_calcaspectratio(
    LumetraCore_MeshAnalyser pMeshAnalyser, double* pAspectRatio, LumetraCore_Mesh pMesh);

/* Mesh manipulator. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_meshmanipulator_reducetriangles(
    LumetraCore_MeshManipulator pMeshManipulator, LumetraCore_Mesh pMesh, float fTarget);

/* Part orientator: orientation search and its parameters (angles in degrees).
 * getindexforbestsolutionfor: the criterion texts are "outbox_volume", "part_height", "support_area" and
 * "support_volume"; the solution with the smallest value of that measure is chosen (the first on ties);
 * any other text gives 3. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_partorientator_searchorientations(
    LumetraCore_PartOrientator pPartOrientator, LumetraCore_Mesh pMesh);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_partorientator_getnumberofsolutions(
    LumetraCore_PartOrientator pPartOrientator, int32_t* pCount);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_partorientator_getrotationmatrixforsolution(
    LumetraCore_PartOrientator pPartOrientator, float* pMatrix, int32_t nIndex);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_partorientator_getinfoforsolution(
    LumetraCore_PartOrientator pPartOrientator, int32_t nIndex, float* pOutboxVolume, float* pPartHeight,
    float* pSupportArea, float* pSupportVolume);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_partorientator_getindexforbestsolutionfor(
    LumetraCore_PartOrientator pPartOrientator, int32_t* pIndex, const char* pCriterion);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_partorientator_setsuppportangle(
    LumetraCore_PartOrientator pPartOrientator, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_partorientator_getsuppportangle(
    LumetraCore_PartOrientator pPartOrientator, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_partorientator_setsmallestdistancebetweenminima(
    LumetraCore_PartOrientator pPartOrientator, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_partorientator_getsmallestdistancebetweenminima(
    LumetraCore_PartOrientator pPartOrientator, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_partorientator_setdistancefromplatform(
    LumetraCore_PartOrientator pPartOrientator, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_partorientator_getdistancefromplatform(
    LumetraCore_PartOrientator pPartOrientator, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_partorientator_setsupportbottomsurface(
    LumetraCore_PartOrientator pPartOrientator, uint8_t bValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_partorientator_getsupportbottomsurface(
    LumetraCore_PartOrientator pPartOrientator, uint8_t* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_partorientator_setrotationaxisconstraint(
    LumetraCore_PartOrientator pPartOrientator, const char* pConstraint);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_partorientator_getrotationaxisconstraint(
    LumetraCore_PartOrientator pPartOrientator, uint32_t nBufferSize, uint32_t* pNeeded, char* pBuffer);

/* Outbox minimizer. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_outboxminimizer_setminimizingtype(
    LumetraCore_OutboxMinimizer pOutboxMinimizer, const char* pType);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_outboxminimizer_getminimizingtype(
    LumetraCore_OutboxMinimizer pOutboxMinimizer, uint32_t nBufferSize, uint32_t* pNeeded, char* pBuffer);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_outboxminimizer_minimize(
    LumetraCore_OutboxMinimizer pOutboxMinimizer, float* pMatrix, LumetraCore_Mesh pMesh);

/* Scene: a build box, meshes filed under identifiers and items placing them. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scene_setscenesize(
    LumetraCore_Scene pScene, const float* pMinimum, const float* pMaximum);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scene_getscenesize(
    LumetraCore_Scene pScene, float* pMinimum, float* pMaximum);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scene_getmeshcount(LumetraCore_Scene pScene, int32_t* pCount);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scene_getmeshidentifier(
    LumetraCore_Scene pScene, uint32_t nBufferSize, uint32_t* pNeeded, char* pBuffer, int32_t nIndex);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scene_addmesh(
    LumetraCore_Scene pScene, LumetraCore_Mesh pMesh, const char* pIdentifier);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scene_removemesh(
    LumetraCore_Scene pScene, const char* pIdentifier);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scene_extractmesh(
    LumetraCore_Scene pScene, LumetraCore_Mesh* pMesh, const char* pIdentifier);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scene_getitemcount(LumetraCore_Scene pScene, int32_t* pCount);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scene_getitem(
    LumetraCore_Scene pScene, LumetraCore_SceneItem* pItem, int32_t nIndex);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scene_additem(
    LumetraCore_Scene pScene, LumetraCore_SceneItem* pItem, const char* pMeshIdentifier, const float* pMatrix);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scene_removeitem(LumetraCore_Scene pScene, int32_t nItemID);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scene_exporttostl(LumetraCore_Scene pScene, const char* pFileName);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scene_checkforcollision(
    LumetraCore_Scene pScene, uint8_t* pCollision);

/* Scene item: handles stay valid as long as their scene; releasing one does nothing. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sceneitem_getid(LumetraCore_SceneItem pSceneItem, int32_t* pID);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sceneitem_getmeshidentifier(
    LumetraCore_SceneItem pSceneItem, uint32_t nBufferSize, uint32_t* pNeeded, char* pBuffer);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sceneitem_getmatrix(
    LumetraCore_SceneItem pSceneItem, float* pMatrix);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sceneitem_setmatrix(
    LumetraCore_SceneItem pSceneItem, const float* pMatrix);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sceneitem_getmesh(
    LumetraCore_SceneItem pSceneItem, LumetraCore_Mesh* pMesh);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sceneitem_setselectionflag(
    LumetraCore_SceneItem pSceneItem, uint8_t bSelected);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sceneitem_getselectionflag(
    LumetraCore_SceneItem pSceneItem, uint8_t* pSelected);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sceneitem_getpackingoption(
    LumetraCore_SceneItem pSceneItem, uint32_t nBufferSize, uint32_t* pNeeded, char* pBuffer,
    const char* pOptionName);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sceneitem_setpackingoption(
    LumetraCore_SceneItem pSceneItem, const char* pOptionName, const char* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sceneitem_getpackingresult(
    LumetraCore_SceneItem pSceneItem, uint32_t nBufferSize, uint32_t* pNeeded, char* pBuffer);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sceneitem_getcollisionresult(
    LumetraCore_SceneItem pSceneItem, uint32_t nBufferSize, uint32_t* pNeeded, char* pBuffer);

/* Monte-Carlo packer. Pack results (0, 400..405, 500, 600, 700) come through pPackResult. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mcpacker_setpackquality(
    LumetraCore_MCPacker pMCPacker, int32_t nValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mcpacker_getpackquality(
    LumetraCore_MCPacker pMCPacker, int32_t* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mcpacker_setdistancewallxy(
    LumetraCore_MCPacker pMCPacker, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mcpacker_getdistancewallxy(
    LumetraCore_MCPacker pMCPacker, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mcpacker_setdistanceplatformz(
    LumetraCore_MCPacker pMCPacker, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mcpacker_getdistanceplatformz(
    LumetraCore_MCPacker pMCPacker, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mcpacker_setdistance(LumetraCore_MCPacker pMCPacker, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mcpacker_getdistance(
    LumetraCore_MCPacker pMCPacker, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_mcpacker_pack(
    LumetraCore_MCPacker pMCPacker, int32_t* pPackResult, LumetraCore_Scene pScene);

/* Outbox packer. The wall and platform distances are not offered: their four setters and getters
 * check the handle (NULL 3, another kind 4) and then always return 2, reading and writing nothing. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_outboxpacker_setvoxelsize(
    LumetraCore_OutboxPacker pOutboxPacker, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_outboxpacker_getvoxelsize(
    LumetraCore_OutboxPacker pOutboxPacker, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_outboxpacker_setdistance(
    LumetraCore_OutboxPacker pOutboxPacker, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_outboxpacker_getdistance(
    LumetraCore_OutboxPacker pOutboxPacker, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_outboxpacker_setdistancewallxy(
    LumetraCore_OutboxPacker pOutboxPacker, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_outboxpacker_getdistancewallxy(
    LumetraCore_OutboxPacker pOutboxPacker, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_outboxpacker_setdistanceplatformz(
    LumetraCore_OutboxPacker pOutboxPacker, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_outboxpacker_getdistanceplatformz(
    LumetraCore_OutboxPacker pOutboxPacker, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_outboxpacker_pack(
    LumetraCore_OutboxPacker pOutboxPacker, int32_t* pPackResult, LumetraCore_Scene pScene);

/* 2D scan-line packer. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline2dpacker_setdistance(
    LumetraCore_Scanline2dPacker pScanline2dPacker, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline2dpacker_getdistance(
    LumetraCore_Scanline2dPacker pScanline2dPacker, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline2dpacker_setvoxelsize(
    LumetraCore_Scanline2dPacker pScanline2dPacker, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline2dpacker_getvoxelsize(
    LumetraCore_Scanline2dPacker pScanline2dPacker, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline2dpacker_setdistancewallxy(
    LumetraCore_Scanline2dPacker pScanline2dPacker, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline2dpacker_getdistancewallxy(
    LumetraCore_Scanline2dPacker pScanline2dPacker, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline2dpacker_setzrotationsteps(
    LumetraCore_Scanline2dPacker pScanline2dPacker, int32_t nValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline2dpacker_getzrotationsteps(
    LumetraCore_Scanline2dPacker pScanline2dPacker, int32_t* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline2dpacker_pack(
    LumetraCore_Scanline2dPacker pScanline2dPacker, int32_t* pPackResult, LumetraCore_Scene pScene);

/* 3D scan-line packer. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline3dpacker_setvoxelsize(
    LumetraCore_Scanline3dPacker pScanline3dPacker, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline3dpacker_getvoxelsize(
    LumetraCore_Scanline3dPacker pScanline3dPacker, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline3dpacker_setdistancewallxy(
    LumetraCore_Scanline3dPacker pScanline3dPacker, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline3dpacker_getdistancewallxy(
    LumetraCore_Scanline3dPacker pScanline3dPacker, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline3dpacker_setdistanceplatformz(
    LumetraCore_Scanline3dPacker pScanline3dPacker, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline3dpacker_getdistanceplatformz(
    LumetraCore_Scanline3dPacker pScanline3dPacker, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline3dpacker_setzrotationsteps(
    LumetraCore_Scanline3dPacker pScanline3dPacker, int32_t nValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline3dpacker_getzrotationsteps(
    LumetraCore_Scanline3dPacker pScanline3dPacker, int32_t* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline3dpacker_setinterlockingprotection(
    LumetraCore_Scanline3dPacker pScanline3dPacker, uint8_t bValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline3dpacker_getinterlockingprotection(
    LumetraCore_Scanline3dPacker pScanline3dPacker, uint8_t* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline3dpacker_setminimizeoutbox(
    LumetraCore_Scanline3dPacker pScanline3dPacker, uint8_t bValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline3dpacker_getminimizeoutbox(
    LumetraCore_Scanline3dPacker pScanline3dPacker, uint8_t* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline3dpacker_setflippingupsidedown(
    LumetraCore_Scanline3dPacker pScanline3dPacker, uint8_t bValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline3dpacker_getflippingupsidedown(
    LumetraCore_Scanline3dPacker pScanline3dPacker, uint8_t* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_scanline3dpacker_pack(
    LumetraCore_Scanline3dPacker pScanline3dPacker, int32_t* pPackResult, LumetraCore_Scene pScene);

/* Slice operator: slices a mesh into a slice object. slicemesh: a layer height that is not a finite
 * number gives 3 ("invalid layer height"), one of 0 or below gives 6 ("layer height must be positive");
 * at most 1 000 000 layers are made: a z range that needs more gives 3 ("too many layers (more than
 * 1000000)"). The slicer's planar grid is 0.001: a mesh reaching across more than a layer height of the
 * range that leaves every layer empty (a model too small for that grid) gives 6 ("slicing: every layer
 * is empty: the model (...) is too small for the slicer's grid of 0.001"). */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sliceoperator_setzstart(
    LumetraCore_SliceOperator pSliceOperator, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sliceoperator_getzstart(
    LumetraCore_SliceOperator pSliceOperator, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sliceoperator_setzend(
    LumetraCore_SliceOperator pSliceOperator, float fValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sliceoperator_getzend(
    LumetraCore_SliceOperator pSliceOperator, float* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sliceoperator_setadjustzrange(
    LumetraCore_SliceOperator pSliceOperator, uint8_t bValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sliceoperator_getadjustzrange(
    LumetraCore_SliceOperator pSliceOperator, uint8_t* pValue);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sliceoperator_slicemesh(
    LumetraCore_SliceOperator pSliceOperator, LumetraCore_SliceObject* pSliceObject, LumetraCore_Mesh pMesh,
    float fLayerHeight);

/* Slice importer: reads USF files. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sliceimporter_loadusf(
    LumetraCore_SliceImporter pSliceImporter, LumetraCore_SliceObject* pSliceObject, const char* pFileName);

/* Slice exporter: writes USF files. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sliceexporter_saveusf(
    LumetraCore_SliceExporter pSliceExporter, LumetraCore_SliceObject pSliceObject, const char* pFileName);

/* Slice object: layers of a slice file filed in the context. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sliceobject_layercount(
    LumetraCore_SliceObject pSliceObject, int32_t* pCount);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sliceobject_layerheight(
    LumetraCore_SliceObject pSliceObject, float* pHeight, int32_t nLayerIndex);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sliceobject_layer(
    LumetraCore_SliceObject pSliceObject, LumetraCore_SliceLayer* pSliceLayer, int32_t nLayerIndex);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_sliceobject_createoffset(
    LumetraCore_SliceObject pSliceObject, LumetraCore_SliceObject* pOffsetObject, float fOffset, float fRoundness,
    uint8_t bInnerOffset);

/* Slice layer: contours and hatches of one layer. */

LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_slicelayer_contourcount(
    LumetraCore_SliceLayer pSliceLayer, int32_t* pCount);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_slicelayer_hatchcount(
    LumetraCore_SliceLayer pSliceLayer, int32_t* pCount);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_slicelayer_contourlength(
    LumetraCore_SliceLayer pSliceLayer, float* pLength);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_slicelayer_hatchlength(
    LumetraCore_SliceLayer pSliceLayer, float* pLength);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_slicelayer_getpointcount(
    LumetraCore_SliceLayer pSliceLayer, int32_t* pCount, int32_t nContourIndex);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_slicelayer_getpointpos(
    LumetraCore_SliceLayer pSliceLayer, float* pPoint, int32_t nContourIndex, int32_t nPointIndex);
LUMETRACORE_DECLSPEC LumetraCoreResult lumetracore_slicelayer_getsize(
    LumetraCore_SliceLayer pSliceLayer, float* pMinimum, float* pMaximum);

#endif /* LUMETRACORE_H */
