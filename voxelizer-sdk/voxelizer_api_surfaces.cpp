// Surface-handle entries of the function table.
#include "voxelizer_api_surfaces.h"

#include <cmath>

#include "api_guard.h"
#include "bound_surfaces.h"
#include "level_set_surface.h"
#include "skin_surfaces.h"
#include "wrap_bound_surfaces.h"
#include "wrap_point_clouds.h"

namespace surface_slots {

namespace {

using api_guard::Guarded;
using api_guard::GuardedVoid;

// Maps opaque surface handles onto BoundSurfaces and its derived kinds. An entry converts its
// handle, answers with a neutral value when the kind does not match, and otherwise forwards the
// call; heavier work runs inside a guard that turns exceptions into a fixed result. The setters
// only store offsets and mode bits that a later build reads, so they belong before SurfaceBuild.
// Grid values, grid and output mesh are handed out as pointers into the surface, which keeps
// ownership of them.
BoundSurfaces* Surface(const void* handle) { return AsSurface(handle); }
// Stricter than Surface: a handle of another surface kind gives null here.
LevelSetSurface* LevelSet(const void* handle) {
  return api_guard::As<LevelSetSurface>(handle, HandleKind::LevelSet);
}
OZI_Surface* Out(BoundSurfaces* s) { return reinterpret_cast<OZI_Surface*>(static_cast<ApiObject*>(s)); }

OZI_MeshGrid* EmptyGrid() {
  // A function-local static lives until the program ends, so the address stays valid for callers.
  // They all share this one object.
  static MeshGrid empty;
  return reinterpret_cast<OZI_MeshGrid*>(&empty);
}

}  // namespace

bool SurfaceSampleThickness(OZI_Surface* handle, double* values, int32_t flags) {
  return Guarded(false, [&] {
    BoundSurfaces* s = Surface(handle);
    return s != nullptr && SampleSurfaceThickness(*s, values, flags);
  });
}

OZI_Surface* CreateLevelSetFromGrid(int32_t nx, int32_t ny, int32_t nz, double spacing, const double origin[6],
                                    const double* values) {
  return Guarded<OZI_Surface*>(nullptr,
                               [&] { return Out(LevelSetSurface::CreateFromGrid(nx, ny, nz, spacing, origin, values)); });
}

OZI_Surface* CreateLevelSetFromBox(const double box[6], double spacing) {
  return Guarded<OZI_Surface*>(nullptr, [&] { return Out(LevelSetSurface::CreateFromBox(box, spacing)); });
}

OZI_Surface* CreateLevelSetAligned(const OZI_Surface* reference, const double box[6]) {
  return Guarded<OZI_Surface*>(nullptr, [&]() -> OZI_Surface* {
    const BoundSurfaces* r = Surface(reference);
    return r != nullptr ? Out(LevelSetSurface::CreateAligned(*r, box)) : nullptr;
  });
}

bool SurfaceSetMesh(OZI_Surface* handle, int32_t triangleCount, const int32_t* triangles, int32_t vertexCount,
                    const double* vertices, bool densityMode) {
  return Guarded(false, [&] {
    BoundSurfaces* s = Surface(handle);
    // Validated before SetMesh, so arrays that fail the check leave the surface as it was.
    if (s == nullptr || !TriMesh::ValidArrays(triangleCount, triangles, vertexCount, vertices)) return false;
    return s->SetMesh(triangleCount, triangles, vertexCount, vertices, densityMode);
  });
}

bool LevelSetCombine(OZI_Surface* a, const OZI_Surface* b, int32_t type) {
  return Guarded(false, [&] {
    LevelSetSurface* la = LevelSet(a);
    const LevelSetSurface* lb = LevelSet(b);
    // Both handles must be level sets. Only a can change, since b is passed as const.
    return la != nullptr && lb != nullptr && la->Combine(*lb, type);
  });
}

double* SurfaceGetGridValues(OZI_Surface* handle) {
  BoundSurfaces* s = Surface(handle);
  // A wrap build empties the distances at its end, so such a surface returns null afterwards. The
  // pointer is writable and goes stale once the field is released or resized.
  return s != nullptr && !s->distances.empty() ? s->distances.data() : nullptr;
}

int32_t SurfaceGetCellLabel(OZI_Surface* handle, int32_t node) {
  BoundSurfaces* s = Surface(handle);
  return s != nullptr ? s->CellLabel(node) : 0;
}

void SurfaceUpdateGrid(OZI_Surface* handle) {
  GuardedVoid([&] {
    if (BoundSurfaces* s = Surface(handle)) s->UpdateGridDensities();
  });
}

bool SurfaceBuild(OZI_Surface* handle, int32_t voxelsPerFeature, int32_t resolution) {
  return Guarded(false, [&] {
    BoundSurfaces* s = Surface(handle);
    return s != nullptr && s->Build(voxelsPerFeature, resolution);
  });
}

void SurfaceSetOption(OZI_Surface* handle, uint8_t value) {
  if (BoundSurfaces* s = Surface(handle)) s->seedMode = value;
}

int32_t SurfaceEstimateResolution(OZI_Surface* handle, double fraction) {
  return Guarded(0, [&] {
    BoundSurfaces* s = Surface(handle);
    return s != nullptr ? s->EstimateResolution(fraction) : 0;
  });
}

bool SurfaceSamplePoints(OZI_Surface* handle, int32_t count, const double* points, double* values) {
  return Guarded(false, [&] {
    BoundSurfaces* s = Surface(handle);
    return s != nullptr && s->SamplePoints(count, points, values);
  });
}

int32_t SurfaceQueryRegion(OZI_Surface* handle, int32_t count, const double* points, int32_t* densities) {
  // An exception yields 1 here while an unsuitable handle yields 0, so the two cases differ,
  // unlike in the neighbouring entries.
  return Guarded(1, [&] {
    BoundSurfaces* s = Surface(handle);
    return s != nullptr ? s->QueryRegion(count, points, densities) : 0;
  });
}

const double* SurfaceGetPoints(OZI_Surface* handle, int32_t* count) {
  return Guarded<const double*>(nullptr, [&]() -> const double* {
    BoundSurfaces* s = Surface(handle);
    if (s == nullptr) {
      // Clears the count along with the null result, so that a caller looping over it does
      // nothing.
      if (count != nullptr) *count = 0;
      return nullptr;
    }
    return s->GetPoints(count);
  });
}

OZI_MeshGrid* SurfaceGetGrid(OZI_Surface* handle) {
  BoundSurfaces* s = Surface(handle);
  // Gives the shared empty grid instead of null for an unsuitable handle, so the result can be
  // read without a check.
  return s != nullptr ? reinterpret_cast<OZI_MeshGrid*>(&s->grid) : EmptyGrid();
}

void DestroySurface(OZI_Surface* handle) {
  GuardedVoid([&] {
    // Ends the surface through Release rather than delete, unlike the mesher handles.
    if (BoundSurfaces* s = Surface(handle)) s->Release();
  });
}

void SurfaceSetDistance(OZI_Surface* handle, double distance) {
  BoundSurfaces* s = Surface(handle);
  // A non-finite distance is ignored and the previous offset kept. A wrap build uses it as the iso
  // level when mode bit 1 is set.
  if (s != nullptr && std::isfinite(distance)) s->offset = distance;
}

void SurfaceEnableOffsetA(OZI_Surface* handle, bool on, double distance) {
  BoundSurfaces* s = Surface(handle);
  // A false on returns without touching anything; it does not switch the mode off.
  if (s == nullptr || !on || !std::isfinite(distance)) return;
  // Bits 2 and 4 exclude each other: flags 5 become (5 | 2) & ~4 = 3.
  s->modeFlags = (s->modeFlags | 2) & ~4;
  s->offsetA = distance;
}

void SurfaceEnableOffsetB(OZI_Surface* handle, bool on, double distance) {
  BoundSurfaces* s = Surface(handle);
  if (s == nullptr || !on || !std::isfinite(distance)) return;
  // The mirror case: flags 3 become (3 | 4) & ~2 = 5.
  s->modeFlags = (s->modeFlags | 4) & ~2;
  s->offsetB = distance;
  // The wrap build extracts at offsetA for bit 2 and bit 4 alike, so a value left from the other
  // mode would shift this one. Zero puts the surface at level 0.
  s->offsetA = 0.0;
}

void SurfaceSetModeFlags(OZI_Surface* handle, int32_t flags) {
  BoundSurfaces* s = Surface(handle);
  if (s == nullptr) return;
  // Bit 8 wins over bit 1, so 9 is reduced to 8.
  if ((flags & 8) && (flags & 1)) flags &= ~1;
  // Bits 2 and 4 already set by the offset entries survive: with current flags 2, a call with 9
  // leaves 8 | 2 = 10.
  s->modeFlags = flags | (s->modeFlags & 6);
}

OZI_TriMesh* SurfaceGetMesh(OZI_Surface* handle) {
  BoundSurfaces* s = Surface(handle);
  // The mesh is a member of the surface, so the handle lives no longer than the surface and must
  // not be destroyed on its own.
  return s != nullptr ? reinterpret_cast<OZI_TriMesh*>(static_cast<ApiObject*>(&s->output)) : nullptr;
}

void SurfaceLoadMesh(OZI_Surface* handle, int32_t triangleCount, const int32_t* triangles, int32_t vertexCount,
                     const double* vertices, const int32_t* tags) {
  GuardedVoid([&] {
    BoundSurfaces* s = Surface(handle);
    // Fills the output mesh and leaves the surface's input triangles alone. The tags are passed on
    // without being checked here.
    if (s != nullptr && TriMesh::ValidArrays(triangleCount, triangles, vertexCount, vertices))
      s->output.Rebuild(triangleCount, triangles, vertexCount, vertices, tags);
  });
}

void SurfaceSetGapSize(OZI_Surface* handle, double gapSize) {
  BoundSurfaces* s = Surface(handle);
  if (s == nullptr) return;
  // Sizes of 1 or less, NaN and infinity keep the earlier gap size. The band is derived again in
  // either case: a gap of 10 gives 9, and a following call with 0.5 leaves both unchanged.
  if (gapSize > 1.0 && std::isfinite(gapSize)) s->gapSize = gapSize;
  s->band = s->gapSize * 0.5 + 4.0;
}

int32_t QueryPoint(OZI_Surface* handle, const double* point) {
  return Guarded(0, [&] {
    BoundSurfaces* s = Surface(handle);
    if (s == nullptr) return 0;
    // A null point gives -1, the same answer NearestElement uses for nothing found, while an
    // unsuitable handle or an exception gives 0.
    if (point == nullptr) return -1;
    const double copy[3] = {point[0], point[1], point[2]};
    return s->NearestElement(copy);
  });
}

OZI_Surface* CreateWrapSurface(int32_t triangleCount, const int32_t* triangles, int32_t vertexCount,
                               const double* vertices) {
  return Guarded<OZI_Surface*>(nullptr,
                               [&] { return Out(new WrapBoundSurfaces(triangleCount, triangles, vertexCount, vertices)); });
}

OZI_Surface* CreatePointCloudWrap(int32_t count, const double* points, const double* normals) {
  return Guarded<OZI_Surface*>(nullptr, [&] { return Out(new WrapPointClouds(count, points, normals)); });
}

void PointCloudSetOption(OZI_Surface* handle, bool on) {
  GuardedVoid([&] {
    // Called through the BoundSurfaces interface, so it needs no cast to the point-cloud type and
    // accepts any surface handle.
    if (BoundSurfaces* s = Surface(handle)) s->SetRefineOption(on ? 1 : 0);
  });
}

void PointCloudSetFlag(OZI_Surface* handle, bool variant) {
  GuardedVoid([&] {
    if (BoundSurfaces* s = Surface(handle)) s->SetTetraOption(variant ? 1 : 0);
  });
}

OZI_Surface* CreateWrapSurfaceFromMesh(OZI_TriMesh* handle) {
  return Guarded<OZI_Surface*>(nullptr, [&]() -> OZI_Surface* {
    const TriMesh* mesh = api_guard::As<TriMesh>(handle, HandleKind::TriMesh);
    if (mesh == nullptr || mesh->locator == nullptr) return nullptr;
    const int32_t faceCount = mesh->GetFaceCount();
    // The constructor reads three indices per face, so the array must really hold that many for
    // the reported count.
    if (faceCount < 1 || mesh->faces.size() < 3 * static_cast<std::size_t>(faceCount)) return nullptr;
    // Count and points both come from the locator, which keeps them consistent with each other.
    return Out(new WrapBoundSurfaces(faceCount, mesh->faces.data(), mesh->locator->PointCount(),
                                     mesh->locator->Points()));
  });
}

OZI_Surface* CreateSkinSurface(int32_t triangleCount, const int32_t* triangles, int32_t vertexCount,
                               const double* vertices) {
  return Guarded<OZI_Surface*>(nullptr,
                               [&] { return Out(new SkinSurfaces(triangleCount, triangles, vertexCount, vertices)); });
}

void SkinSetLevel(OZI_Surface* handle, int32_t level) {
  // Handles of other surface kinds are ignored without a sign to the caller.
  if (auto* s = api_guard::As<SkinSurfaces>(handle, HandleKind::SkinSurface)) s->SetLevel(level);
}

void SkinAddRecord(OZI_Surface* handle, const OZI_SkinBox* box) {
  GuardedVoid([&] {
    auto* s = api_guard::As<SkinSurfaces>(handle, HandleKind::SkinSurface);
    if (s != nullptr && box != nullptr) {
      // Flattened to the minimum corner followed by the maximum corner.
      const double b[6] = {box->minimum[0], box->minimum[1], box->minimum[2],
                           box->maximum[0], box->maximum[1], box->maximum[2]};
      s->AddKeepBox(b);
    }
  });
}

void SurfaceProcess(OZI_Surface* handle, double distance) {
  GuardedVoid([&] {
    if (BoundSurfaces* s = Surface(handle)) s->RestoreFeatureEdges(distance);
  });
}

double SurfaceGetCellSize(OZI_Surface* handle) {
  BoundSurfaces* s = Surface(handle);
  // The grid's node spacing, with 0.0 for an unsuitable handle; a caller should test for that
  // before dividing by it.
  return s != nullptr ? s->grid.spacing : 0.0;
}

}  // namespace surface_slots
