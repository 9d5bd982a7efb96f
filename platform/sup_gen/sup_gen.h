// Call forms of the support-graph library (libsup_gen.so), shared by the
// stand-in in this folder and the mesh library's binding.
//
// Every function answers a 32-bit result code: FSPG_OK (0) or an error. A
// failed precondition (unknown context, null out argument, index outside
// its range, no slice library) calls the assertion callback when one is set
// and then returns FSPG_ERROR_PRECONDITION. Models are read from the
// slice-representation library whose module handle fspgInit receives.
// Records (byte offsets; other bytes belong to the library):
//   parameters (FSPG_PARAMETERS_SIZE bytes): 8 self-supporting angle of the
//     part (degrees), 16 of the supports (degrees), 448 part safety
//     distance, 496 contact-point cone radius limit, 544 space resolution;
//     the other offsets hold the caller's values unread by the stand-in.
//   structure (80 bytes): 0 Int32 structure index, 76 Int32 element count.
//   element (72 bytes): 0 Int32 structure index, 4 Int32 element index,
//     8 Double length, 56 Int32 control-point count.
//   control point (72 bytes): 0 Int32 index, 4 Int32 structure index,
//     8/16/24 Double x, y, z (the sliced meshes' unit), 48 Int32 elements
//     ending there, 52 Int32 elements starting there, 56 Int32 parent (the
//     next point down, -1 at the bottom).
// Progress callbacks answer -1 to go on and 0 to stop.
#pragma once

#include <cstdint>

extern "C" {

typedef std::uint64_t fspgContext;
typedef std::int32_t (*fspgProgressCallback)(std::int32_t percent, void* data);
typedef void (*fspgAssertCallback)(const char* file, std::int32_t line, const char* condition,
                                   const char* explanation, void* userData);

enum : std::int32_t { FSPG_OK = 0, FSPG_ERROR_PRECONDITION = 1, FSPG_ERROR_SLICE_LIBRARY = 2 };
enum : std::int32_t {
  FSPG_PARAMETERS_SIZE = 1024,
  FSPG_STRUCTURE_SIZE = 80,
  FSPG_ELEMENT_SIZE = 72,
  FSPG_CONTROL_POINT_SIZE = 72,
};

// X(name, parameter list), in the binding's field order; all answer Int32.
#define FSPG_FUNCTIONS(X)                                                                                   \
  X(fspgInit, (std::int32_t version, void* sliceLibraryModule, std::int32_t options))                       \
  X(fspgExit, ())                                                                                           \
  X(fspgCreateContext, (fspgContext * context))                                                             \
  X(fspgDeleteContext, (fspgContext context))                                                               \
  X(fspgContextGetParameters, (fspgContext context, void* parameters))                                      \
  X(fspgContextSetParameters, (fspgContext context, const void* parameters))                                \
  X(fspgContextSetModelData, (fspgContext context, std::uint64_t layerStack, const std::uint64_t* models,   \
                              std::int32_t count))                                                          \
  X(fspgContextSetSupportDockingModelData, (fspgContext context, std::uint64_t layerStack,                  \
                                            const std::uint64_t* models, std::int32_t count))               \
  X(fspgContextSetSupportBlockingModelData, (fspgContext context, std::uint64_t layerStack,                 \
                                             const std::uint64_t* models, std::int32_t count))              \
  X(fspgContextSetContactPointsModelLayerFlags, (fspgContext context, std::uint64_t model, std::int32_t flags)) \
  X(fspgContextCalculateContactPoints, (fspgContext context, fspgProgressCallback callback, void* data))     \
  X(fspgContextRemoveAllPartContactPoints, (fspgContext context))                                           \
  X(fspgContextGetPartContactPointCount, (fspgContext context, std::int32_t * count))                       \
  X(fspgContextGetPartContactPoint, (fspgContext context, std::int32_t index, double* xyz))                 \
  X(fspgContextGetPartContactPointUserData, (fspgContext context, std::int32_t index, void** data))         \
  X(fspgContextSetPartContactPointUserData, (fspgContext context, std::int32_t index, void* data))          \
  X(fspgContextAddPartContactPoint, (fspgContext context, const double* xyz, std::int32_t* index))          \
  X(fspgContextIsContactPointEnabled, (fspgContext context, std::int32_t index, std::int32_t * enabled))    \
  X(fspgContextEnableContactPoint, (fspgContext context, std::int32_t index, std::int32_t enabled))         \
  X(fspgContextCalculateSupportStructure, (fspgContext context, fspgProgressCallback callback, void* data)) \
  X(fspgContextRemoveAllSupportStructures, (fspgContext context))                                           \
  X(fspgContextGetSupportStructureCount, (fspgContext context, std::int32_t * count))                       \
  X(fspgContextGetSupportStructure, (fspgContext context, std::int32_t structure, void* record))            \
  X(fspgContextSetSupportStructureUserData, (fspgContext context, std::int32_t structure, void* data))      \
  X(fspgContextGetSupportStructureControlPointCount, (fspgContext context, std::int32_t * count))           \
  X(fspgContextGetSupportStructureControlPointUserData, (fspgContext context, std::int32_t point, void** data)) \
  X(fspgContextSetSupportStructureControlPointUserData, (fspgContext context, std::int32_t point, void* data)) \
  X(fspgContextGetSupportStructureControlPoint, (fspgContext context, std::int32_t point, void* record))    \
  X(fspgContextGetSupportStructureControlPointParent, (fspgContext context, std::int32_t point,             \
                                                       std::int32_t * parent))                              \
  X(fspgContextGetSupportStructureControlPointChild, (fspgContext context, std::int32_t point,              \
                                                      std::int32_t child, std::int32_t * result))           \
  X(fspgContextGetSupportStructureElement, (fspgContext context, std::int32_t structure, std::int32_t element, \
                                            void* record))                                                  \
  X(fspgContextGetSupportStructureElementUserData, (fspgContext context, std::int32_t structure,            \
                                                    std::int32_t element, void** data))                     \
  X(fspgContextSetSupportStructureElementUserData, (fspgContext context, std::int32_t structure,            \
                                                    std::int32_t element, void* data))                      \
  X(fspgContextGetSupportStructureElementControlPoint, (fspgContext context, std::int32_t structure,         \
                                                       std::int32_t element, std::int32_t position,         \
                                                       std::int32_t * point))                               \
  X(fspgGetVersionInfo, (char* buffer, std::int32_t* length))                                               \
  X(fspgSetAssertCallback, (fspgAssertCallback callback, void* userData))

#define FSPG_DECLARE(NAME, ARGS) std::int32_t NAME ARGS;
FSPG_FUNCTIONS(FSPG_DECLARE)
#undef FSPG_DECLARE
}

// Pointer types of the entry points, e.g. fspgInit_t.
#define FSPG_POINTER_TYPE(NAME, ARGS) using NAME##_t = std::int32_t(*) ARGS;
FSPG_FUNCTIONS(FSPG_POINTER_TYPE)
#undef FSPG_POINTER_TYPE
