// The exported factory of the voxelizer library and its function table.
//
// Every slot checks its handle for null and for its kind, validates what the
// client hands in, and turns any exception into the slot's neutral result,
// so that nothing but a plain value crosses the C boundary.
#include "voxelizer_api.h"

#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>
#include <new>
#include <type_traits>

#include "api_guard.h"
#include "api_object.h"
#include "polyhedron_voxelizer.h"
#include "voxel_mesh_thickness.h"
#include "voxel_mesher_esa.h"
#include "trimesh.h"
#include "voxelizer_api_mesh.h"
#include "voxelizer_api_meshers.h"
#include "voxelizer_api_surfaces.h"

namespace {

static_assert(sizeof(MPoint) == 3 * sizeof(double), "vertex normals are handed out as three doubles per vertex");
// Both checks back MeshComputeVertexNormals, which returns the address of the first x as an array
// of 3 * n doubles; a further member or a virtual function in MPoint would break that reading.
static_assert(std::is_standard_layout_v<MPoint>);
// EmptyGrid and VoxelizerGetGrid reinterpret one type as the other. The check compares only the
// size, so the order of the fields in both structs must be kept equal by hand.
static_assert(sizeof(MeshGrid) == sizeof(OZI_MeshGrid), "grids are handed out as OZI_MeshGrid");

// Stack guard of the catching slots: built on entry, destroyed on every way out.
class vtkDisableExtFactory {
 public:
  // The class has no state and its members do nothing; exceptions are caught by Guarded, not by
  // this object.
  vtkDisableExtFactory() = default;
  vtkDisableExtFactory(const vtkDisableExtFactory&) = delete;
  vtkDisableExtFactory& operator=(const vtkDisableExtFactory&) = delete;
  virtual ~vtkDisableExtFactory() = default;
};

using api_guard::As;

// Yields null for a null handle or one of another kind, so callers test the result before use.
TriMesh* Mesh(const void* handle) { return As<TriMesh>(handle, HandleKind::TriMesh); }

// The step through ApiObject* matters: DestroyAny casts the void pointer straight back to
// ApiObject*, which is valid only if that was the type it came from. Pass new handles through
// here, not through a direct cast of the derived pointer.
void* OutObject(ApiObject* object) { return static_cast<void*>(object); }

using api_guard::Guarded;
using api_guard::GuardedVoid;

// ---- threads and reserved slots -----------------------------------------

int32_t InitThreads(void) {
  int procs = omp_get_num_procs();
  // Leaves one processor free: 8 processors give 7 threads. With one or two processors the current
  // setting stays.
  if (procs > 2) omp_set_num_threads(procs - 1);
  return omp_get_num_threads();
}

void Reserved(void) {}

// ---- triangle mesh --------------------------------------------------------

OZI_TriMesh* CreateTriMesh(int32_t triangleCount, const int32_t* corners, int32_t vertexCount,
                           const double* coordinates, const int32_t* tags) {
  vtkDisableExtFactory guard;
  return Guarded<OZI_TriMesh*>(nullptr, [&]() -> OZI_TriMesh* {
    if (!TriMesh::ValidArrays(triangleCount, corners, vertexCount, coordinates)) return nullptr;
    auto* mesh = new TriMesh();
    // Rebuild can fail after the object exists, and the raw pointer would then leak. The mesh is
    // deleted and the exception passed on to Guarded, which turns it into null.
    try {
      mesh->Rebuild(triangleCount, corners, vertexCount, coordinates, tags);
    } catch (...) {
      delete mesh;
      throw;
    }
    return static_cast<OZI_TriMesh*>(OutObject(mesh));
  });
}

void DestroyTriMesh(OZI_TriMesh* handle) {
  GuardedVoid([&] {
    TriMesh* mesh = Mesh(handle);
    // A mesh that the client does not own stays alive, so passing a borrowed handle here has no
    // effect.
    if (mesh != nullptr && mesh->ClientOwned()) delete mesh;
  });
}

// patchStart holds one entry more than there are patches; patch p covers the entries from
// patchStart[p] up to patchStart[p + 1]. With {0, 4, 9}, patch 1 starts at 4 and has 5 faces, and
// patch 2 is refused because 2 + 1 reaches the size. The pointer goes into the mesh's own array
// and lasts until that array changes.
const int32_t* MeshGetPatchFaces(OZI_TriMesh* handle, int32_t patch) {
  return Guarded<const int32_t*>(nullptr, [&]() -> const int32_t* {
    TriMesh* mesh = Mesh(handle);
    if (mesh == nullptr || patch < 0 || static_cast<std::size_t>(patch) + 1 >= mesh->patchStart.size()) return nullptr;
    int32_t start = mesh->patchStart[patch];
    // A start equal to the size is let through: it belongs to an empty patch at the end, so the
    // pointer may be read only as far as MeshGetPatchSize says.
    if (start < 0 || static_cast<std::size_t>(start) > mesh->patchFaces.size() || mesh->patchFaces.empty())
      return nullptr;
    return mesh->patchFaces.data() + start;
  });
}

int32_t MeshGetPatchSize(OZI_TriMesh* handle, int32_t patch) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    TriMesh* mesh = Mesh(handle);
    if (mesh == nullptr || patch < 0 || static_cast<std::size_t>(patch) + 1 >= mesh->patchStart.size()) return 0;
    return mesh->patchStart[patch + 1] - mesh->patchStart[patch];
  });
}

void MeshCompact(OZI_TriMesh* handle) {
  GuardedVoid([&] {
    if (TriMesh* mesh = Mesh(handle)) mesh->Compact(true);
  });
}

double MeshGetBoxDiagonal(OZI_TriMesh* handle) {
  return Guarded(0.0, [&] {
    TriMesh* mesh = Mesh(handle);
    // A minimum above the maximum marks a box that holds no points.
    if (mesh == nullptr || mesh->boxMin.x > mesh->boxMax.x) return 0.0;
    return mesh->BoxDiagonal();
  });
}

int64_t MeshGetTriangleCount(OZI_TriMesh* handle) {
  return Guarded<int64_t>(0, [&]() -> int64_t {
    TriMesh* mesh = Mesh(handle);
    return mesh != nullptr ? mesh->GetFaceCount() : 0;
  });
}

const int32_t* MeshGetTriangles(OZI_TriMesh* handle) {
  TriMesh* mesh = Mesh(handle);
  // The client gets the mesh's own storage, three vertex indices per face; an operation that
  // resizes faces can invalidate the pointer.
  if (mesh == nullptr || mesh->faces.empty()) return nullptr;
  return mesh->faces.data();
}

int64_t MeshGetVertexCount(OZI_TriMesh* handle) {
  TriMesh* mesh = Mesh(handle);
  return mesh != nullptr ? mesh->vertexCount : 0;
}

int32_t MeshFindVertex(OZI_TriMesh* handle, double x, double y, double z) {
  return Guarded<int32_t>(-1, [&]() -> int32_t {
    TriMesh* mesh = Mesh(handle);
    if (mesh == nullptr || mesh->locator == nullptr) return -1;
    return mesh->locator->FindPoint(MPoint(x, y, z));
  });
}

const double* MeshGetVertices(OZI_TriMesh* handle) {
  TriMesh* mesh = Mesh(handle);
  if (mesh == nullptr || mesh->locator == nullptr) return nullptr;
  // Refreshes the mesh's cached pointer as well, because MeshGetBounds reads the points through
  // mesh->vertices and not through the locator.
  mesh->vertices = mesh->locator->Points();
  return mesh->vertices;
}

const double* MeshComputeVertexNormals(OZI_TriMesh* handle) {
  return Guarded<const double*>(nullptr, [&]() -> const double* {
    TriMesh* mesh = Mesh(handle);
    if (mesh == nullptr || mesh->locator == nullptr) return nullptr;
    // The normals walk the rings: build them when they do not match the faces.
    if (mesh->topologyStale || !mesh->HasRings() ||
        mesh->ringStart.size() != static_cast<std::size_t>(mesh->locator->PointCount()) + 1)
      mesh->BuildTopology(mesh->ringPadding);
    mesh->ComputeVertexNormals();
    if (mesh->vertexNormals.empty()) return nullptr;
    // The result points into vertexNormals, with x, y and z in sequence for each vertex, and lasts
    // until that vector is changed.
    return &mesh->vertexNormals.data()->x;
  });
}

const double* MeshGetVertexValues(OZI_TriMesh* handle) {
  TriMesh* mesh = Mesh(handle);
  if (mesh == nullptr || mesh->vertexValues.empty()) return nullptr;
  return mesh->vertexValues.data();
}

const int32_t* MeshGetFaceTags(OZI_TriMesh* handle) {
  TriMesh* mesh = Mesh(handle);
  if (mesh == nullptr || mesh->faceTags.empty()) return nullptr;
  return mesh->faceTags.data();
}

double MeshGetArea(OZI_TriMesh* handle) {
  return Guarded(0.0, [&] {
    TriMesh* mesh = Mesh(handle);
    if (mesh == nullptr) return 0.0;
    // The measures are computed on demand. The negated test also covers NaN, and an area that
    // stays at zero is computed again on every call.
    if (!(mesh->area > 0.0)) mesh->ComputeMeasures();
    return mesh->area;
  });
}

double MeshGetVolume(OZI_TriMesh* handle) {
  return Guarded(0.0, [&] {
    TriMesh* mesh = Mesh(handle);
    if (mesh == nullptr) return 0.0;
    if (!(mesh->volume > 0.0)) mesh->ComputeMeasures();
    return mesh->volume;
  });
}

// Slots 56 and 103 share this entry: measures on a mesh, vertex values on
// a decimator.
void ForwardFirstOperation(void* handle, const double* values) { mesh_slots::SetValuesOrMeasure(handle, values); }

double MeshGetMeanThickness(OZI_TriMesh* handle) {
  return Guarded(0.0, [&] {
    TriMesh* mesh = Mesh(handle);
    if (mesh == nullptr) return 0.0;
    // A negative volume or area triggers the computation; an area that is still not positive
    // afterwards yields 0 instead of a division by zero.
    if (mesh->volume < 0.0 || mesh->area < 0.0) mesh->ComputeMeasures();
    if (!(mesh->area > 0.0)) return 0.0;
    // Twice the volume over the area is close to the thickness of a wide plate: 100 x 100 x 1
    // gives 2 * 10000 / 20400 = 0.98. For a cube of side 6 it gives 2.
    return 2.0 * mesh->volume / mesh->area;
  });
}

void MeshGetBounds(OZI_TriMesh* handle, double out[6]) {
  GuardedVoid([&] {
    TriMesh* mesh = Mesh(handle);
    if (mesh == nullptr || out == nullptr) return;
    // The box is taken anew from the vertices on each call, so boxMin and boxMax change for their
    // other readers too.
    mesh->ComputeBounds(mesh->vertexCount, mesh->vertices);
    out[0] = mesh->boxMin.x;
    out[1] = mesh->boxMin.y;
    out[2] = mesh->boxMin.z;
    out[3] = mesh->boxMax.x;
    out[4] = mesh->boxMax.y;
    out[5] = mesh->boxMax.z;
  });
}

// Works for handles of different kinds, since it goes through ApiObject and checks no kind. Null,
// an object that is no longer live and one that the client does not own are left alone.
void DestroyAny(void* handle) {
  GuardedVoid([&] {
    if (handle == nullptr) return;
    auto* object = static_cast<ApiObject*>(handle);
    if (object->IsLive() && object->ClientOwned()) delete object;
  });
}


// ---- voxelizer ----------------------------------------------------------------

PolyhedronVoxelizer* Voxelizer(const void* handle) {
  return As<PolyhedronVoxelizer>(handle, HandleKind::Voxelizer);
}

// Shared empty grid for a bad handle, so that VoxelizerGetGrid can return something readable
// instead of null. Callers get the same object each time, so it must not be written to.
OZI_MeshGrid* EmptyGrid() {
  static MeshGrid empty;
  return reinterpret_cast<OZI_MeshGrid*>(&empty);
}

OZI_Voxelizer* CreatePolyhedronVoxelizer(int32_t mode, int32_t triangleCount, const int32_t* triangles,
                                         int32_t vertexCount, const double* vertices) {
  vtkDisableExtFactory guard;
  return Guarded<OZI_Voxelizer*>(nullptr, [&] {
    auto* voxelizer = new PolyhedronVoxelizer(mode, triangleCount, triangles, vertexCount, vertices);
    return static_cast<OZI_Voxelizer*>(OutObject(voxelizer));
  });
}

void VoxelizerSetResolution(OZI_Voxelizer* handle, int32_t maxResolution, int32_t minResolution) {
  PolyhedronVoxelizer* v = Voxelizer(handle);
  // Limits outside 1 to 65536 are ignored without a report, and one bad value also discards the
  // good one.
  if (v == nullptr || maxResolution < 1 || minResolution < 1 || maxResolution > 65536 || minResolution > 65536)
    return;
  v->mesher->maxResolution = maxResolution;
  v->mesher->minResolution = minResolution;
}

void VoxelizerSetMargin(OZI_Voxelizer* handle, double margin) {
  PolyhedronVoxelizer* v = Voxelizer(handle);
  // The comparison rejects NaN and the finite test rejects infinity; a refused margin changes
  // nothing and is not reported.
  if (v != nullptr && margin >= 2.0 && std::isfinite(margin)) v->mesher->margin = margin;
}

double VoxelizerGetParameter(OZI_Voxelizer* handle) {
  PolyhedronVoxelizer* v = Voxelizer(handle);
  return v != nullptr ? v->mesher->featureLength : -1.0;
}

bool VoxelizerSetParameter(OZI_Voxelizer* handle, double featureLength) {
  PolyhedronVoxelizer* v = Voxelizer(handle);
  if (v == nullptr || !std::isfinite(featureLength)) return false;
  v->mesher->featureLength = featureLength;
  return true;
}

// Results go to locals first and are copied out after Run and CountFilled have succeeded, so an
// exception leaves the client's variables untouched. Each output pointer may be null. False can
// also mean that the run finished but filled no voxel, in which case the outputs are still
// written.
bool VoxelizerRun(OZI_Voxelizer* handle, int32_t voxelsPerFeature, int32_t dimensions[3], double origin[3],
                  double* spacing, uint8_t** voxels, bool /*ignored*/) {
  vtkDisableExtFactory guard;
  return Guarded(false, [&] {
    PolyhedronVoxelizer* v = Voxelizer(handle);
    if (v == nullptr) return false;
    int32_t dims[3];
    double o[3], s;
    uint8_t* data;
    v->mesher->Run(voxelsPerFeature, dims, o, &s, &data);
    v->voxelCount = v->CountFilled();
    if (dimensions != nullptr)
      for (int k = 0; k < 3; ++k) dimensions[k] = dims[k];
    if (origin != nullptr)
      for (int k = 0; k < 3; ++k) origin[k] = o[k];
    if (spacing != nullptr) *spacing = s;
    if (voxels != nullptr) *voxels = data;
    return v->voxelCount > 0;
  });
}

double VoxelizerGetMargin(OZI_Voxelizer* handle) {
  PolyhedronVoxelizer* v = Voxelizer(handle);
  return v != nullptr ? v->mesher->margin : 0.0;
}

int32_t VoxelizerGetVoxelCount(OZI_Voxelizer* handle) {
  PolyhedronVoxelizer* v = Voxelizer(handle);
  return v != nullptr ? v->voxelCount : 0;
}

bool VoxelizerRasterizeSurface(OZI_Voxelizer* handle) {
  vtkDisableExtFactory guard;
  return Guarded(false, [&] {
    PolyhedronVoxelizer* v = Voxelizer(handle);
    return v != nullptr && v->mesher->RasterizeSurface(1.75);
  });
}

bool FloodFillOutside(uint8_t* states, int32_t nx, int32_t ny, int32_t nz, uint8_t value, int32_t flags) {
  return Guarded(false, [&] { return FloodFillOutsideArray(states, nx, ny, nz, value, flags); });
}

bool VoxelizerFloodFillOutside(OZI_Voxelizer* handle, uint8_t value, int32_t flags) {
  return Guarded(false, [&] {
    PolyhedronVoxelizer* v = Voxelizer(handle);
    if (v == nullptr || value == 0) return false;
    return v->mesher->FillOutside(value, flags);
  });
}

OZI_VoxelMesher* VoxelizerGetMesher(OZI_Voxelizer* handle) {
  PolyhedronVoxelizer* v = Voxelizer(handle);
  // The mesher still belongs to the voxelizer: the handle is good only as long as the voxelizer
  // keeps it.
  return v != nullptr ? static_cast<OZI_VoxelMesher*>(OutObject(v->mesher.get())) : nullptr;
}

OZI_MeshGrid* VoxelizerGetGrid(OZI_Voxelizer* handle) {
  PolyhedronVoxelizer* v = Voxelizer(handle);
  if (v == nullptr) return EmptyGrid();
  // Points at the live grid, not at a copy, so later changes to the grid show through it.
  return reinterpret_cast<OZI_MeshGrid*>(&v->mesher->grid);
}

void VoxelizerConfigureGrid(OZI_Voxelizer* handle, const int32_t dimensions[3], const double origin[3],
                            double spacing) {
  vtkDisableExtFactory guard;
  GuardedVoid([&] {
    PolyhedronVoxelizer* v = Voxelizer(handle);
    if (v == nullptr || dimensions == nullptr || origin == nullptr) return;
    if (!GridSizeAcceptable(dimensions[0], dimensions[1], dimensions[2], 3)) return;
    // NaN fails the comparison and infinity the finite test. A bad argument leaves the grid as it
    // was, without a report to the client.
    if (!(spacing > 0.0) || !std::isfinite(spacing)) return;
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(origin[k])) return;
    v->mesher->ConfigureGrid(dimensions, origin, spacing);
  });
}

bool FloodFillInside(OZI_Voxelizer* handle, uint8_t value, bool markBorder) {
  return Guarded(false, [&] {
    PolyhedronVoxelizer* v = Voxelizer(handle);
    return v != nullptr && FloodFillInsideGrid(*v, value, markBorder);
  });
}

// Reads a voxelizer handle in spite of its name; a handle of another kind gives 0. The count is
// the one VoxelizerRun stored, not a fresh one.
int32_t SurfaceGetCellCount(void* handle) {
  PolyhedronVoxelizer* v = Voxelizer(handle);
  return v != nullptr ? v->voxelCount : 0;
}

// ---- wall thickness -----------------------------------------------------------

int32_t FloatBits(float f) {
  // Hands the float's bit pattern through an int32 output: 1.0f arrives as 0x3F800000 =
  // 1065353216, and the client must reinterpret it, not convert it. memcpy does this without
  // breaking the aliasing rules.
  int32_t bits;
  static_assert(sizeof bits == sizeof f);
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

bool VoxelizerComputeThickness(OZI_Voxelizer* handle, float* values, int32_t* maxOut, int32_t* minOut,
                               int32_t* meanOut) {
  vtkDisableExtFactory guard;
  return Guarded(false, [&] {
    PolyhedronVoxelizer* v = Voxelizer(handle);
    // Without a voxelised grid the array's length is unknown: write nothing.
    if (v == nullptr || values == nullptr || v->mesher->grid.data == nullptr) return false;
    // Dropping the old result first means that a failing computation leaves no thickness at all
    // instead of one from an earlier grid.
    v->thickness.reset();
    // values is filled by the measurement and needs one float per voxel, as
    // MeshComputeVertexThickness allocates it.
    auto measure = std::make_unique<VoxelMeshThicknessVM>(*v->mesher, values);
    measure->ComputeThickness();
    if (maxOut != nullptr) *maxOut = FloatBits(measure->maxThickness);
    if (minOut != nullptr) *minOut = FloatBits(measure->minThickness);
    if (meanOut != nullptr) *meanOut = FloatBits(measure->meanThickness);
    v->thickness = std::move(measure);
    // Clear comes last because the measurement works on the mesher's voxels.
    v->mesher->Clear();
    return true;
  });
}

// Voxelises the mesh in a local voxelizer, measures the wall thickness per voxel and samples it at
// each vertex. values needs one double per locator point. A vertex that falls outside the grid
// keeps whatever the client had there.
bool MeshComputeVertexThickness(OZI_TriMesh* handle, double* values) {
  vtkDisableExtFactory guard;
  return Guarded(false, [&] {
    TriMesh* mesh = Mesh(handle);
    if (mesh == nullptr || values == nullptr || mesh->locator == nullptr) return false;
    const double* points = mesh->locator->Points();
    const int32_t vertexCount = mesh->locator->PointCount();
    if (points == nullptr || vertexCount == 0) return false;
    std::vector<int32_t> corners;
    corners.reserve(mesh->faces.size());
    // Deleted faces are still in the array and must not reach the voxelizer. Vertices are not
    // renumbered, so the indices keep matching the locator's points.
    for (int f = 0; f < static_cast<int>(mesh->faces.size() / 3); ++f)
      if (!mesh->IsFaceDeleted(f)) corners.insert(corners.end(), mesh->GetFace(f), mesh->GetFace(f) + 3);
    if (corners.empty()) return false;
    PolyhedronVoxelizer voxelizer(2, static_cast<int32_t>(corners.size() / 3), corners.data(), vertexCount, points);
    // The outputs are not wanted here; the grid is read from the mesher directly.
    voxelizer.mesher->Run(6, nullptr, nullptr, nullptr, nullptr);
    if (voxelizer.CountFilled() == 0) return false;
    const MeshGrid& grid = voxelizer.mesher->grid;
    std::vector<float> thickness(static_cast<std::size_t>(grid.count), 0.0f);
    VoxelMeshThicknessVM measure(*voxelizer.mesher, thickness.data());
    measure.ComputeThickness();
    for (int32_t i = 0; i < vertexCount; ++i) {
      const double* p = points + 3 * static_cast<std::size_t>(i);
      const int32_t index = grid.PointToIndex(p[0], p[1], p[2]);
      if (index < 0 || index >= grid.count) continue;
      double b = thickness[index];
      // A vertex can land in a voxel without a thickness. It then takes the mean of the neighbours
      // that have one: 2 and 3 as the only positive values give 2.5, and with none the value stays
      // 0.
      if (b == 0.0) {
        double sum = 0.0;
        int count = 0;
        for (int e = 0; e < 26; ++e) {
          const int32_t n = index + grid.offsets[e];
          if (n <= 0 || n >= grid.count || !(thickness[n] > 0.0f)) continue;
          sum += thickness[n];
          ++count;
        }
        if (count > 0) b = sum / count;
      }
      values[i] = b;
    }
    voxelizer.mesher->Clear();
    return true;
  });
}

// ---- ESA voxel mesher ------------------------------------------------------------

VoxelMesherESA* Esa(const void* handle) { return As<VoxelMesherESA>(handle, HandleKind::EsaMesher); }

OZI_VoxelMesherESA* CreateVoxelMesherESA(int32_t triangleCount, const int32_t* triangles, int32_t vertexCount,
                                         const double* vertices) {
  vtkDisableExtFactory guard;
  return Guarded<OZI_VoxelMesherESA*>(nullptr, [&]() -> OZI_VoxelMesherESA* {
    // Densities come from triangles: a point set has none.
    if (triangleCount <= 0 || triangles == nullptr || vertices == nullptr) return nullptr;
    auto* mesher = new VoxelMesherESA(triangleCount, triangles, vertexCount, vertices);
    return static_cast<OZI_VoxelMesherESA*>(OutObject(mesher));
  });
}

bool ESARun(OZI_VoxelMesherESA* handle, int32_t voxelsPerFeature, int32_t resolution, int32_t dimensions[3],
            double origin[3], double* spacing, uint8_t** densities) {
  vtkDisableExtFactory guard;
  return Guarded(false, [&] {
    VoxelMesherESA* m = Esa(handle);
    if (m == nullptr || voxelsPerFeature < 1 || voxelsPerFeature > 65536) return false;
    // Run throws on a resolution outside 8 to 65536, which Guarded turns into false. A run that
    // leaves no voxels still returns true, with null densities.
    m->Run(voxelsPerFeature, resolution);
    if (dimensions != nullptr) {
      dimensions[0] = m->grid.nx;
      dimensions[1] = m->grid.ny;
      dimensions[2] = m->grid.nz;
    }
    if (origin != nullptr)
      for (int k = 0; k < 3; ++k) origin[k] = m->grid.origin[k];
    if (spacing != nullptr) *spacing = m->spacing;
    // The densities stay in the mesher's own vector, so the pointer ends with the mesher and may
    // not outlast another run.
    if (densities != nullptr) *densities = m->voxels.empty() ? nullptr : m->voxels.data();
    return true;
  });
}

int32_t ESAQueryCell(OZI_VoxelMesherESA* handle, int32_t index, int32_t key) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    VoxelMesherESA* m = Esa(handle);
    return m != nullptr ? m->OutsideDirection(index, key) : 0;
  });
}

void ESASetField(OZI_VoxelMesherESA* handle, const int32_t* keys) {
  // The client owns the labels and may change them in place.
  if (VoxelMesherESA* m = Esa(handle)) m->triangleKeys = keys;
}

// ---- slots whose families are not built yet: neutral results ---------------

// Each use site instantiates its own function (Tag), so that no two slots
// share an entry except the pairs the table names.
template <int Tag, typename R, typename... A>
R Neutral(A...) {
  return R{};
}
template <int Tag, typename... A>
void Nothing(A...) {}

// Function pointer conversion for the slots that share one entry.
template <typename To, typename From>
To FnCast(From f) {
  // The slot types differ from the type of the shared function, so it is registered under a cast
  // type; both slots cast this way end in ForwardFirstOperation.
  return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(f));
}


// Value-initialised, so a slot that is not assigned is null.
OZI_VoxelizerAPI g_api{};

}  // namespace

// Fills the one static table and returns its address. Each call writes the same entries and gives
// the same pointer, which the client must not free. A new slot needs an assignment here, or it
// stays null.
OZI_VoxelizerAPI* OZI_CreateVoxelizerAPI(void) {
  OZI_VoxelizerAPI& t = g_api;
  t.InitThreads = InitThreads;
  t.Reserved1 = Reserved;
  t.CreatePolyhedronVoxelizer = CreatePolyhedronVoxelizer;
  // This slot goes to the generic entry, so it also destroys other client-owned handles.
  t.DestroyVoxelizer = DestroyAny;
  t.VoxelizerSetResolution = VoxelizerSetResolution;
  t.VoxelizerSetMargin = VoxelizerSetMargin;
  t.VoxelizerGetParameter = VoxelizerGetParameter;
  t.VoxelizerSetParameter = VoxelizerSetParameter;
  t.VoxelizerRun = VoxelizerRun;
  t.VoxelizerComputeThickness = VoxelizerComputeThickness;
  t.MeshComputeVertexThickness = MeshComputeVertexThickness;
  t.SurfaceSampleThickness = surface_slots::SurfaceSampleThickness;
  t.VoxelizerGetMargin = VoxelizerGetMargin;
  t.VoxelizerGetVoxelCount = VoxelizerGetVoxelCount;
  t.VoxelizerRasterizeSurface = VoxelizerRasterizeSurface;
  t.FloodFillOutside = FloodFillOutside;
  t.VoxelizerFloodFillOutside = VoxelizerFloodFillOutside;
  t.VoxelizerGetMesher = VoxelizerGetMesher;
  t.CreateWrapSurface = surface_slots::CreateWrapSurface;
  t.CreatePointCloudWrap = surface_slots::CreatePointCloudWrap;
  // This slot and the reserved ones 35 and 37 are null, unlike slots 1 and 55, which can be called
  // and do nothing.
  t.Reserved20 = nullptr;
  t.CreateLevelSetFromGrid = surface_slots::CreateLevelSetFromGrid;
  t.CreateLevelSetFromBox = surface_slots::CreateLevelSetFromBox;
  t.CreateLevelSetAligned = surface_slots::CreateLevelSetAligned;
  t.SurfaceSetMesh = surface_slots::SurfaceSetMesh;
  t.LevelSetCombine = surface_slots::LevelSetCombine;
  t.SurfaceGetGridValues = surface_slots::SurfaceGetGridValues;
  t.SurfaceGetCellLabel = surface_slots::SurfaceGetCellLabel;
  t.SurfaceUpdateGrid = surface_slots::SurfaceUpdateGrid;
  t.CreateWrapSurfaceFromMesh = surface_slots::CreateWrapSurfaceFromMesh;
  t.SurfaceBuild = surface_slots::SurfaceBuild;
  t.SurfaceSetOption = surface_slots::SurfaceSetOption;
  t.SurfaceEstimateResolution = surface_slots::SurfaceEstimateResolution;
  t.SurfaceSamplePoints = surface_slots::SurfaceSamplePoints;
  t.SurfaceQueryRegion = surface_slots::SurfaceQueryRegion;
  t.Reserved35 = nullptr;
  t.SurfaceGetPoints = surface_slots::SurfaceGetPoints;
  t.Reserved37 = nullptr;
  t.SurfaceGetGrid = surface_slots::SurfaceGetGrid;
  t.VoxelizerGetGrid = VoxelizerGetGrid;
  t.DestroySurface = surface_slots::DestroySurface;
  t.SurfaceSetDistance = surface_slots::SurfaceSetDistance;
  t.SurfaceEnableOffsetA = surface_slots::SurfaceEnableOffsetA;
  t.SurfaceEnableOffsetB = surface_slots::SurfaceEnableOffsetB;
  t.SurfaceSetModeFlags = surface_slots::SurfaceSetModeFlags;
  t.SurfaceGetMesh = surface_slots::SurfaceGetMesh;
  t.SurfaceLoadMesh = surface_slots::SurfaceLoadMesh;
  t.SurfaceSetGapSize = surface_slots::SurfaceSetGapSize;
  t.SurfaceProcess = surface_slots::SurfaceProcess;
  t.CreateVoxelMesherESA = CreateVoxelMesherESA;
  t.ESARun = ESARun;
  t.ESAQueryCell = ESAQueryCell;
  t.ESASetField = ESASetField;
  t.CreateEdgeDecimator = mesh_slots::CreateEdgeDecimator;
  t.CreateVertexDataDecimator = mesh_slots::CreateVertexDataDecimator;
  t.Reserved55 = Reserved;
  t.DecimatorSetVertexValues = FnCast<void (*)(OZI_Decimator*, const double*)>(ForwardFirstOperation);
  t.DecimatorGetVertexValues = mesh_slots::DecimatorGetVertexValues;
  t.DecimatorComputeSizing = mesh_slots::DecimatorComputeSizing;
  t.DecimatorClampValues = mesh_slots::DecimatorClampValues;
  t.DestroyDecimator = mesh_slots::DestroyDecimator;
  t.CreateTriangleMesher = mesher_slots::CreateTriangleMesher;
  t.MeshFromTriangles = mesher_slots::MeshFromTriangles;
  t.RemeshTriMesh = mesher_slots::RemeshTriMesh;
  t.RemeshTriMeshWithValues = mesher_slots::RemeshTriMeshWithValues;
  t.DestroyTriangleMesher = mesher_slots::DestroyTriangleMesher;
  t.CreateQuadMesher = mesher_slots::CreateQuadMesher;
  t.QuadMesherRun = mesher_slots::QuadMesherRun;
  t.DestroyQuadMesher = mesher_slots::DestroyQuadMesher;
  t.DecimatorSetup = mesh_slots::DecimatorSetup;
  t.DecimatorSetBound = mesh_slots::DecimatorSetBound;
  t.DecimatorRun = mesh_slots::DecimatorRun;
  // Copies the slot filled above, so it must come after the assignment of DecimatorComputeSizing.
  t.DecimatorComputeSizing2 = t.DecimatorComputeSizing;
  t.MeshClean = mesh_slots::MeshClean;
  t.MeshOrientFaces = mesh_slots::MeshOrientFaces;
  t.MeshAnalyzeTopology = mesh_slots::MeshAnalyzeTopology;
  t.MeshAnalyzeWithValues = mesh_slots::MeshAnalyzeWithValues;
  t.MeshSegmentPatches = mesh_slots::MeshSegmentPatches;
  t.MeshLabelComponents = mesh_slots::MeshLabelComponents;
  t.MeshGetPatchFaces = MeshGetPatchFaces;
  t.MeshGetPatchSize = MeshGetPatchSize;
  t.MeshRemoveInnerShells = mesh_slots::MeshRemoveInnerShells;
  t.MeshCompact = MeshCompact;
  t.MeshDeleteFace = mesh_slots::MeshDeleteFace;
  t.MeshSetFaceMask = mesh_slots::MeshSetFaceMask;
  t.MeshGrowFaceMask = mesh_slots::MeshGrowFaceMask;
  t.MeshKeepMaskedFaces = mesh_slots::MeshKeepMaskedFaces;
  t.MeshAddTriangles = mesh_slots::MeshAddTriangles;
  t.CreateTriMesh = CreateTriMesh;
  t.MeshGetBoxDiagonal = MeshGetBoxDiagonal;
  t.DestroyTriMesh = DestroyTriMesh;
  t.DestroyTriMesh2 = DestroyTriMesh;
  // EitherMesh takes a triangle-mesh entry and its quad counterpart as template arguments, with
  // the shared return type; a change to the local function's signature has to be matched on the
  // quad side.
  t.MeshGetTriangleCount = mesher_slots::EitherMesh<MeshGetTriangleCount, mesher_slots::QuadFaceCount, int64_t>;
  t.MeshGetTriangles = mesher_slots::EitherMesh<MeshGetTriangles, mesher_slots::QuadFaces, const int32_t*>;
  t.MeshGetVertexCount = mesher_slots::EitherMesh<MeshGetVertexCount, mesher_slots::QuadVertexCount, int64_t>;
  t.MeshFindVertex = MeshFindVertex;
  t.MeshGetVertices = mesher_slots::EitherMesh<MeshGetVertices, mesher_slots::QuadVertices, const double*>;
  t.MeshComputeVertexNormals = MeshComputeVertexNormals;
  t.MeshGetVertexValues = MeshGetVertexValues;
  t.MeshGetFaceTags = mesher_slots::EitherMesh<MeshGetFaceTags, mesher_slots::QuadFaceTags, const int32_t*>;
  t.QueryPoint = surface_slots::QueryPoint;
  t.MeshGetArea = mesher_slots::EitherMesh<MeshGetArea, mesher_slots::QuadArea, double>;
  t.MeshGetVolume = mesher_slots::EitherMesh<MeshGetVolume, mesher_slots::QuadVolume, double>;
  t.MeshComputeMeasures = FnCast<void (*)(OZI_TriMesh*)>(ForwardFirstOperation);
  t.MeshGetMeanThickness = MeshGetMeanThickness;
  t.SurfaceGetCellSize = surface_slots::SurfaceGetCellSize;
  // Comes from the voxelizer section here, not from surface_slots like the slot before it.
  t.SurfaceGetCellCount = SurfaceGetCellCount;
  t.SimplifyMesh = mesher_slots::SimplifyMesh;
  t.MeshGetBounds = mesher_slots::EitherMesh<MeshGetBounds, mesher_slots::QuadBounds, void>;
  t.CreateSkinSurface = surface_slots::CreateSkinSurface;
  t.SkinSetLevel = surface_slots::SkinSetLevel;
  t.SkinAddRecord = surface_slots::SkinAddRecord;
  t.PointCloudSetOption = surface_slots::PointCloudSetOption;
  t.PointCloudSetFlag = surface_slots::PointCloudSetFlag;
  t.VoxelizerConfigureGrid = VoxelizerConfigureGrid;
  t.FloodFillInside = FloodFillInside;
  return &g_api;
}

// The library sets the OpenMP thread count of the loading thread when it is
// loaded; slot 0 lowers it to the processor count minus one.
__attribute__((constructor)) static void CubelorOnLoad() { omp_set_num_threads(32); }
