// Call forms of the slice-representation library (libqloSliceRep.so), shared
// by the stand-in in this folder and the mesh library's binding.
//
// Every function answers a 32-bit result code: 0 success, otherwise one of
// FSR_ERROR_* (fsrGetErrorString gives its text, null for an unknown code).
// Handles are nonzero 64-bit values; 0 is never a valid handle.
// Objects: a layer stack owns models, a model owns layers (one per integer
// z), a layer owns raw polylines, open polylines, exposure polylines and
// islands, an island owns its outer loop and inner loops. Releasing a layer,
// loop or island handle only checks it; the objects live until deleted with
// their owner. Releasing a model handle deletes the model.
// Points are stored per loop as (x, y) single pairs (point attribute 0,
// stride 8). Coordinates z are integers in the stack's unit; the stack's
// scale maps them to the caller's unit (attribute "scale" of the stack).
// Thread safety: every call takes the library's lock.
#pragma once

#include <cstdint>

extern "C" {

typedef std::uint64_t fsrHandle;
typedef void (*fsrAssertCallback)(const char* file, std::int32_t line, const char* condition,
                                  const char* explanation, void* userData);

enum : std::int32_t {
  FSR_OK = 0,
  FSR_ERROR_INVALID_HANDLE = 1,
  FSR_ERROR_INVALID_ARGUMENT = 2,
  FSR_ERROR_NOT_FOUND = 3,
  FSR_ERROR_BUFFER_SIZE = 4,
  FSR_ERROR_NOT_SUPPORTED = 5,
  FSR_ERROR_NOT_INITIALIZED = 6,
};

// Polygon modes of a loop.
enum : std::int32_t { FSR_POLYGON_CLOSED = 0, FSR_POLYGON_OPEN = 1 };
// fsrModelGetLayerHandle lookup modes: 0 exact z, 1 nearest below, 2 exact
// or nearest above.
enum : std::int32_t { FSR_LOOKUP_EXACT = 0, FSR_LOOKUP_BELOW = 1, FSR_LOOKUP_ABOVE = 2 };
// fsrModelDeleteLayerData kinds: bit 1 raw polylines, bit 2 open polylines,
// bit 4 islands, bit 8 exposure polylines (the value 2 drops the raw data).
enum : std::int32_t { FSR_DELETE_RAW = 2, FSR_DELETE_OPEN = 4, FSR_DELETE_ISLANDS = 8, FSR_DELETE_EXPOSURE = 16 };

// X(result type, name, parameter list), in the binding's field order.
#define FSR_FUNCTIONS(X)                                                                                   \
  X(std::int32_t, fsrGetMemoryAllocationSize, (std::uint64_t * size))                                                   \
  X(std::int32_t, fsrIncreaseReference, (fsrHandle handle))                                                              \
  X(std::int32_t, fsrLayerStackCreate, (fsrHandle * stack, std::int64_t layerThickness, std::uint64_t reserved, double scale)) \
  X(std::int32_t, fsrLayerStackDestroy, (fsrHandle stack))                                                               \
  X(std::int32_t, fsrLayerStackGetLayerThickness, (fsrHandle stack, std::int64_t * thickness))                           \
  X(std::int32_t, fsrLayerStackGetZeroZ, (fsrHandle stack, std::int64_t * z))                                            \
  X(std::int32_t, fsrLayerStackCreateModel, (fsrHandle stack, fsrHandle * model, std::int32_t flags))                    \
  X(std::int32_t, fsrLayerStackReleaseModelHandle, (fsrHandle model))                                                    \
  X(std::int32_t, fsrLayerStackGetStringAttributeA, (fsrHandle stack, const char* key, char* buffer, std::int32_t* length)) \
  X(std::int32_t, fsrLayerStackSetStringAttributeA, (fsrHandle stack, const char* key, const char* value))                \
  X(std::int32_t, fsrModelCreateLayer, (fsrHandle model, std::int64_t z, fsrHandle * layer))                              \
  X(std::int32_t, fsrModelReleaseLayerHandle, (fsrHandle layer, std::int32_t flags))                                       \
  X(std::int32_t, fsrModelGetLayerHandle, (fsrHandle model, std::int64_t z, std::int32_t mode, fsrHandle * layer))         \
  X(std::int32_t, fsrModelGetFirstLayerHandle, (fsrHandle model, fsrHandle * layer))                                      \
  X(std::int32_t, fsrModelGetLastLayerHandle, (fsrHandle model, fsrHandle * layer))                                       \
  X(std::int32_t, fsrModelGetPrevLayerHandle, (fsrHandle layer, fsrHandle * previous))                                    \
  X(std::int32_t, fsrModelGetNextLayerHandle, (fsrHandle layer, fsrHandle * next))                                        \
  X(std::int32_t, fsrModelGetStringAttributeA, (fsrHandle model, const char* key, char* buffer, std::int32_t* length))    \
  X(std::int32_t, fsrModelSetStringAttributeA, (fsrHandle model, const char* key, const char* value))                     \
  X(std::int32_t, fsrLayerGetZposition, (fsrHandle layer, std::int64_t * z))                                              \
  X(std::int32_t, fsrLayerCreateRawPolyline, (fsrHandle layer, std::int32_t dimension, fsrHandle * loop))                 \
  X(std::int32_t, fsrLayerCreateIsland, (fsrHandle layer, fsrHandle * island))                                            \
  X(std::int32_t, fsrLayerCreateOpenPolyline, (fsrHandle layer, std::int32_t dimension, fsrHandle * loop))                \
  X(std::int32_t, fsrLayerCreateExposurePolyline, (fsrHandle layer, std::int32_t dimension, fsrHandle * loop))            \
  X(std::int32_t, fsrLayerGetFirstExposurePolylineHandle, (fsrHandle layer, fsrHandle * loop))                            \
  X(std::int32_t, fsrLayerGetNextExposurePolylineHandle, (fsrHandle loop, fsrHandle * next))                              \
  X(std::int32_t, fsrLayerGetFirstRawPolyHandle, (fsrHandle layer, fsrHandle * loop))                                     \
  X(std::int32_t, fsrLayerGetNextRawPolyHandle, (fsrHandle loop, fsrHandle * next))                                       \
  X(std::int32_t, fsrLayerDeleteRawPolyline, (fsrHandle loop))                                                            \
  X(std::int32_t, fsrLayerDeleteExposureData, (fsrHandle layer))                                                          \
  X(std::int32_t, fsrLayerDeleteIsland, (fsrHandle island))                                                               \
  X(std::int32_t, fsrLayerDeleteOpenPolyline, (fsrHandle loop))                                                           \
  X(std::int32_t, fsrModelCreateOpenPolylinesFromRawPolygons, (fsrHandle model, std::int64_t firstZ, std::int64_t lastZ))  \
  X(std::int32_t, fsrModelCreateIslandsFromRawPolygons, (fsrHandle model, std::int64_t firstZ, std::int64_t lastZ))        \
  X(std::int32_t, fsrLoopInit, (fsrHandle loop, std::int32_t pointCount))                                                  \
  X(std::int32_t, fsrLoopGetPointAttribute, (fsrHandle loop, std::int32_t attribute, std::int32_t stride, void* buffer,   \
                               std::int32_t byteCount, std::int32_t firstPoint))                            \
  X(std::int32_t, fsrLoopSetPointAttribute, (fsrHandle loop, std::int32_t attribute, std::int32_t stride, const void* buffer, \
                               std::int32_t byteCount, std::int32_t firstPoint))                            \
  X(std::int32_t, fsrLoopGetPolygonMode, (fsrHandle loop, std::int32_t * mode))                                           \
  X(std::int32_t, fsrLoopSetPolygonMode, (fsrHandle loop, std::int32_t mode))                                             \
  X(std::int32_t, fsrLoopSetAttribute, (fsrHandle loop, std::int32_t key, std::int32_t size, const void* value,           \
                          std::int32_t flags))                                                              \
  X(std::int32_t, fsrLoopGetNumPoints, (fsrHandle loop, std::int32_t * count))                                            \
  X(std::int32_t, fsrLoopGetAttribute, (fsrHandle loop, std::int32_t key, std::int32_t size, void* value))                \
  X(std::int32_t, fsrGetVersionInfo, (char* buffer, std::int32_t* length))                                                \
  X(std::int32_t, fsrGetBuildInfo, (char* buffer, std::int32_t* length))                                                  \
  X(std::int32_t, fsrSetAssertCallback, (fsrAssertCallback callback, void* userData))                                     \
  X(const char*, fsrGetErrorString, (std::int32_t code))                                                                       \
  X(std::int32_t, fsrReleaseLoopHandle, (fsrHandle loop))                                                                 \
  X(std::int32_t, fsrLayerStackGetFirstModelHandle, (fsrHandle stack, fsrHandle * model))                                 \
  X(std::int32_t, fsrLayerStackGetNextModelHandle, (fsrHandle model, fsrHandle * next))                                   \
  X(std::int32_t, fsrLayerStackGetFirstExposurePolylineHandle, (fsrHandle stack, fsrHandle * loop))                       \
  X(std::int32_t, fsrLayerStackGetNextExposurePolylineHandle, (fsrHandle loop, fsrHandle * next))                         \
  X(std::int32_t, fsrLayerGetFirstIslandHandle, (fsrHandle layer, fsrHandle * island))                                    \
  X(std::int32_t, fsrLayerGetLastIslandHandle, (fsrHandle layer, fsrHandle * island))                                     \
  X(std::int32_t, fsrLayerGetPrevIslandHandle, (fsrHandle island, fsrHandle * previous))                                  \
  X(std::int32_t, fsrLayerGetNextIslandHandle, (fsrHandle island, fsrHandle * next))                                      \
  X(std::int32_t, fsrLayerGetIslandCount, (fsrHandle layer, std::int32_t * count))                                        \
  X(std::int32_t, fsrLayerReleaseIslandHandle, (fsrHandle island))                                                        \
  X(std::int32_t, fsrIslandGetOuterLoopHandle, (fsrHandle island, fsrHandle * loop))                                      \
  X(std::int32_t, fsrIslandCreateInnerLoop, (fsrHandle island, fsrHandle * loop))                                         \
  X(std::int32_t, fsrIslandGetFirstInnerLoopHandle, (fsrHandle island, fsrHandle * loop))                                 \
  X(std::int32_t, fsrIslandGetLastInnerLoopHandle, (fsrHandle island, fsrHandle * loop))                                  \
  X(std::int32_t, fsrIslandGetPrevInloopHandle, (fsrHandle loop, fsrHandle * previous))                                   \
  X(std::int32_t, fsrIslandGetNextInloopHandle, (fsrHandle loop, fsrHandle * next))                                       \
  X(std::int32_t, fsrLayerGetFirstOpenPolylineHandle, (fsrHandle layer, fsrHandle * loop))                                \
  X(std::int32_t, fsrLayerGetNextOpenPolylineHandle, (fsrHandle loop, fsrHandle * next))                                  \
  X(std::int32_t, fsrModelDeleteLayerData, (fsrHandle model, std::int64_t firstZ, std::int64_t lastZ, std::int32_t kind))  \
  X(std::int32_t, fsrExportToLmPProc, (fsrHandle stack, const char* fileName))                                            \
  X(std::int32_t, fsrDllInit, ())                                                                                         \
  X(std::int32_t, fsrDllExit, ())

#define FSR_DECLARE(R, NAME, ARGS) R NAME ARGS;
FSR_FUNCTIONS(FSR_DECLARE)
#undef FSR_DECLARE
}

// Pointer types of the entry points, e.g. fsrLoopInit_t.
#define FSR_POINTER_TYPE(R, NAME, ARGS) using NAME##_t = R(*) ARGS;
FSR_FUNCTIONS(FSR_POINTER_TYPE)
#undef FSR_POINTER_TYPE
