// The call forms of the 2D polygon-tools library, shared by the stand-in that
// implements them and by the binding's users that cast the resolved entry
// points. Handles are opaque pointers (a context or a path set), counts are
// int32, coordinates and tolerances single precision, points interleaved
// x, y. Every call returns ZIR_OK on success and one of the other codes on
// failure, leaving its out arguments unwritten.
#pragma once

#include <cstdint>

constexpr std::int32_t ZIR_OK = 1;
constexpr std::int32_t ZIR_NULL_HANDLE = 2;     // null or unknown handle, or a handle of the wrong kind
constexpr std::int32_t ZIR_BAD_ARGUMENT = 3;    // negative count, null array or pointer, non-finite value
constexpr std::int32_t ZIR_BUFFER_TOO_SMALL = 4;
constexpr std::int32_t ZIR_INDEX_OUT_OF_RANGE = 5;

extern "C" {
// New context; released with zir_release.
using zir_create_context_t = std::int32_t (*)(void** context);
// New empty path set in a context; independent of the context once made.
using zir_create_pathset_t = std::int32_t (*)(void* context, void** set);
// Appends Segments hatch segments (four values each: x1, y1, x2, y2).
using zir_create_hatch_paths_t = std::int32_t (*)(void* set, const float* xy, std::int32_t segments);
// Appends a path of Points points; Flag -1 (any non-zero) closed, 0 open.
using zir_create_path_t = std::int32_t (*)(void* set, const float* xy, std::int32_t points, std::int32_t flag);
// Result receives the pieces of the hatch segments of Hatches that lie inside
// (KeepInside -1, or any non-zero) or outside (0) the region of the closed paths of Paths,
// non-zero winding rule.
using zir_clip_paths_t = std::int32_t (*)(void* hatches, void* paths, void* result, std::int32_t keepInside);
// Null buffer: *Segments := count. Otherwise *Segments is the buffer's
// capacity in segments on entry and the number written on return.
using zir_get_hatch_paths_t = std::int32_t (*)(void* set, float* xy, std::int32_t* segments);
// Drops repeated points closer than Tolerance and paths left degenerate.
using zir_pathset_healing_t = std::int32_t (*)(void* set, float tolerance);
// Centre lines (open paths) of the walls of the closed paths of Set that are
// thinner than WidthA; centre lines shorter than WidthB are dropped; two
// sides face each other when the cosine of their angle is at least Factor.
// *Out: a path set that is filled (its paths replaced), or null for a new one.
using zir_calculate_narrow_paths_t = std::int32_t (*)(void* set, float widthA, float widthB, float factor,
                                                      float tolerance, void** out);
using zir_get_path_count_t = std::int32_t (*)(void* set, std::int32_t* count);
// Null buffer: *Points := point count of path K. Otherwise *Points is the
// capacity in points on entry and the number written on return.
using zir_get_path_xy_coordinates_t = std::int32_t (*)(void* set, std::int32_t k, std::int32_t* points, float* xy);
// Frees a context or a path set.
using zir_release_t = std::int32_t (*)(void* handle);
}
