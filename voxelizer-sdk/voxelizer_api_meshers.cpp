// Function-table entries of the triangle mesher and the simplification.
#include "voxelizer_api_meshers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "api_guard.h"
#include "coarse_trimesh.h"
#include "quad_mesher.h"
#include "triangle_mesher.h"
#include "trimesh.h"

namespace {

using api_guard::Guarded;
using api_guard::GuardedVoid;

// Remeshes triangles to a target edge length, simplifies meshes, and serves the quad mesher and
// reads of its result. Raw arrays and existing meshes are both reduced to an InputTriangles view,
// which MeshAt turns into a new TriMesh: the locator is created first, a TriangleMesher fills it
// triangle by triangle, then the faces are taken over and cleaned. SimplifyMesh follows the same
// path and then decimates. Creation and meshing run inside a guard, so null stands for bad input
// as well as for an exception. The quad reads dereference their handle directly, so IsQuadMesh
// must hold before they are called.
constexpr int kMesherBudget = 50000;
constexpr int kExpectedPoints = 25000;
// Output larger than this cannot be numbered by the int32 index arrays.
constexpr double kMaxOutputTriangles = INT32_MAX / 3;

bool PositiveFinite(double x) { return std::isfinite(x) && x > 0.0; }

// Casting to the ApiObject base first makes the opaque handle hold that base's address, whatever
// its offset within TriMesh. Null stays null, so a refused MeshAt passes straight through.
OZI_TriMesh* Out(TriMesh* mesh) { return reinterpret_cast<OZI_TriMesh*>(static_cast<ApiObject*>(mesh)); }

// One input triangle: three positions and the tag its output carries.
struct InputTriangles {
  int count = 0;
  // Three vertex indices per triangle. The view owns none of its pointers, so the source arrays or
  // mesh must outlive it.
  const int32_t* corners = nullptr;
  const double* coordinates = nullptr;
  const int32_t* sourceTags = nullptr;  // tags >= 1 kept, else the index
  int sourceTagCount = 0;

  MPoint Corner(int t, int k) const {
    return MPoint(coordinates + 3 * static_cast<std::size_t>(corners[3 * static_cast<std::size_t>(t) + k]));
  }
  // With sourceTags {5, 0}, triangle 0 gets tag 5 and triangle 1 falls back to its own index 1.
  int Tag(int t) const {
    if (sourceTags != nullptr && t < sourceTagCount && sourceTags[t] >= 1) return sourceTags[t];
    return t;
  }
  // False when meshing at this length would overflow the index arrays.
  bool FitsAt(double edge) const {
    // Summed as a double, so the total can pass the int32 range without wrapping. The limit is
    // 715,827,882 triangles, and a NaN total fails the comparison and counts as not fitting.
    double total = 0.0;
    for (int t = 0; t < count; ++t) total += EstimateMeshedTriangles(Corner(t, 0), Corner(t, 1), Corner(t, 2), edge);
    return total <= kMaxOutputTriangles;
  }
};

// Reads source.vertices as it stands; for a mesh that came in through a handle, Source has just
// refreshed that pointer.
InputTriangles FromMesh(const TriMesh& source) {
  InputTriangles in;
  in.count = static_cast<int>(source.faces.size() / 3);
  in.corners = source.faces.data();
  in.coordinates = source.vertices;
  in.sourceTags = source.faceTags.data();
  in.sourceTagCount = static_cast<int>(source.faceTags.size());
  return in;
}

// Only corners and tags are handed over, because the points already sit in the locator that the
// mesher shares with the mesh.
void TakeFaces(TriMesh& mesh, const TriangleMesher& mesher) {
  mesh.SetFaces(static_cast<int>(mesher.triangles.size() / 3), mesher.triangles.data(), mesher.tags.data());
}

// First clean-up of a freshly meshed surface; later clean-ups of the mesh
// use the tighter aspect limit.
void CleanNewMesh(TriMesh& mesh, double cleanTolerance) {
  mesh.cleanTolerance = cleanTolerance;
  // Kept as a cosine, about 0.94 for 20 degrees. It must be set before ImproveQuality runs, as
  // must the loose aspect limit, which is tightened to 20 only afterwards.
  mesh.normalTolerance = std::cos(20.0 * M_PI / 180.0);
  mesh.aspectLimit = 1000.0;
  mesh.ImproveQuality(false, 0);
  mesh.aspectLimit = 20.0;
}

// Meshes every input triangle at one target length into a new mesh whose
// point store covers [lo, hi].
std::unique_ptr<TriMesh> MeshAt(const InputTriangles& in, const MPoint& lo, const MPoint& hi, double edge) {
  // The size is estimated before anything is allocated, so a tiny edge on a large input is refused
  // cheaply.
  if (!in.FitsAt(edge)) return nullptr;
  auto mesh = std::make_unique<TriMesh>();
  mesh->boxMin = lo;
  mesh->boxMax = hi;
  // The locator has to exist before the mesher is constructed, since the mesher receives the
  // pointer and adds its points there.
  mesh->CreateLocator(lo, hi, kExpectedPoints);
  TriangleMesher mesher(edge, kMesherBudget, mesh->locator);
  for (int t = 0; t < in.count; ++t) {
    // Set before each triangle so that the faces made from it carry its tag.
    mesher.currentTag = in.Tag(t);
    mesher.MeshTriangle(in.Corner(t, 0), in.Corner(t, 1), in.Corner(t, 2));
  }
  TakeFaces(*mesh, mesher);
  CleanNewMesh(*mesh, 0.025 * edge);
  return mesh;
}

TriMesh* Source(OZI_TriMesh* handle) {
  TriMesh* mesh = api_guard::As<TriMesh>(handle, HandleKind::TriMesh);
  if (mesh == nullptr || mesh->locator == nullptr) return nullptr;
  // Takes the point pointer from the locator again, so that FromMesh and the value loop work on
  // its current storage.
  mesh->vertices = mesh->locator->Points();
  if (mesh->vertexCount < 1 || mesh->vertices == nullptr) return nullptr;
  return mesh;
}

}  // namespace

namespace mesher_slots {

OZI_TriangleMesher* CreateTriangleMesher(int32_t n, const double box[6], double edge) {
  return Guarded<OZI_TriangleMesher*>(nullptr, [&]() -> OZI_TriangleMesher* {
    if (box == nullptr || !std::isfinite(edge) || edge < 0.0) return nullptr;
    double d[3];
    for (int a = 0; a < 3; ++a) {
      d[a] = box[a + 3] - box[a];
      if (!std::isfinite(box[a]) || !std::isfinite(box[a + 3]) || !(d[a] >= 0.0)) return nullptr;
    }
    // A length of 0 asks for a default: a 10 x 20 x 30 box gives 60 / 200 = 0.3. A box without any
    // extent still yields 0 and is refused by the next check.
    if (edge == 0.0) edge = (d[0] + d[1] + d[2]) / 200.0;
    if (!PositiveFinite(edge)) return nullptr;
    const double surface = 2.0 * (d[0] * d[1] + d[1] * d[2] + d[2] * d[0]);
    double budget = std::trunc(4.0 * surface / (edge * edge));
    const double cap = std::max(40000.0, 1.2 * n);
    // Lengthens the edge until the budget meets the cap. For the 10 x 20 x 30 box at 0.3 the
    // surface is 2200 and the budget 97,777; with a cap of 40,000 the edge grows by 1.563 to about
    // 0.469 and the budget drops to 40,000. The cap rises above 40,000 once n exceeds 33,333.
    if (budget > cap) {
      edge *= std::sqrt(budget / cap);
      budget = std::trunc(4.0 * surface / (edge * edge));
    }
    // A large n can lift the cap beyond the int range, where the conversion would be undefined, so
    // the value is limited first.
    const int budgetInt = static_cast<int>(std::min(budget, static_cast<double>(INT32_MAX / 3)));
    const int half = budgetInt / 2;
    const double wanted = std::max(10000, half / 10);
    // Cells per unit length; a flat or needle box spreads them over the
    // extents it has.
    double product = 1.0;
    int extents = 0;
    for (double e : d)
      if (e > 0.0) {
        product *= e;
        ++extents;
      }
    // For extents 10, 20 and 30 and 10,000 wanted cells, r is the cube root of 10000 / 6000, about
    // 1.186, which leads to 12 x 24 x 36 cells. A flat 10 x 20 box uses the square root of 10000 /
    // 200 instead.
    const double r = extents > 0 ? std::pow(wanted / product, 1.0 / extents) : 1.0;
    int cells[3];
    // The added 1 gives a zero extent one cell, and the limit of 4096 stops a long axis from
    // overflowing the int.
    for (int a = 0; a < 3; ++a) cells[a] = static_cast<int>(std::min(d[a] * r, 4096.0)) + 1;
    // Reorders the box from minimum and maximum corners to a minimum and maximum pair per axis.
    const double locatorBox[6] = {box[0], box[3], box[1], box[4], box[2], box[5]};
    auto* locator = new PointLocator(cells[0], cells[1], cells[2], locatorBox, half);
    TriangleMesher* mesher = nullptr;
    // Until the mesher exists this function still owns the locator, so a throwing constructor must
    // not leave it behind.
    try {
      mesher = new TriangleMesher(edge, budgetInt, locator);
    } catch (...) {
      delete locator;
      throw;
    }
    PointLocator::Release(locator);  // the mesher holds the only reference
    return reinterpret_cast<OZI_TriangleMesher*>(static_cast<ApiObject*>(mesher));
  });
}

void DestroyTriangleMesher(OZI_TriangleMesher* handle) {
  GuardedVoid([&] { delete api_guard::As<TriangleMesher>(handle, HandleKind::TriangleMesher); });
}

OZI_TriMesh* MeshFromTriangles(int32_t vertexCount, const double* vertices, int32_t triangleCount,
                               const int32_t* triangles, double edge) {
  return Guarded<OZI_TriMesh*>(nullptr, [&]() -> OZI_TriMesh* {
    if (vertexCount < 1 || !PositiveFinite(edge) || !TriMesh::ValidArrays(triangleCount, triangles, vertexCount, vertices))
      return nullptr;
    // Serves only to measure the box. No source tags are set below, so output faces are tagged
    // with their input triangle's index.
    TriMesh bounds;
    bounds.ComputeBounds(vertexCount, vertices);
    InputTriangles in;
    in.count = triangleCount;
    in.corners = triangles;
    in.coordinates = vertices;
    return Out(MeshAt(in, bounds.boxMin, bounds.boxMax, edge).release());
  });
}

OZI_TriMesh* RemeshTriMesh(OZI_TriMesh* handle, double edge) {
  return Guarded<OZI_TriMesh*>(nullptr, [&]() -> OZI_TriMesh* {
    TriMesh* source = Source(handle);
    if (source == nullptr || !PositiveFinite(edge)) return nullptr;
    return Out(MeshAt(FromMesh(*source), source->boxMin, source->boxMax, edge).release());
  });
}

OZI_TriMesh* RemeshTriMeshWithValues(OZI_TriMesh* handle, const double* values) {
  return Guarded<OZI_TriMesh*>(nullptr, [&]() -> OZI_TriMesh* {
    TriMesh* source = Source(handle);
    if (source == nullptr || values == nullptr) return nullptr;
    const int nv = source->vertexCount;
    // Starting at 1000 means smallest never exceeds that, even when all the lengths are longer.
    double smallest = 1000.0, sum = 0.0;
    for (int i = 0; i < nv; ++i) {
      if (!PositiveFinite(values[i])) return nullptr;
      smallest = std::min(smallest, values[i]);
      sum += values[i];
    }
    const InputTriangles in = FromMesh(*source);
    // Estimates as if every triangle were meshed at the smallest length, so one very short value
    // can refuse the whole mesh.
    if (!in.FitsAt(smallest)) return nullptr;
    auto mesh = std::make_unique<TriMesh>();
    mesh->boxMin = source->boxMin;
    mesh->boxMax = source->boxMax;
    mesh->CreateLocator(source->boxMin, source->boxMax, kExpectedPoints);
    // No common edge length is given; each MeshTriangle call brings the lengths of its three
    // corners.
    TriangleMesherVD mesher(0.0, kMesherBudget, mesh->locator);
    for (int t = 0; t < in.count; ++t) {
      const int32_t* c = in.corners + 3 * static_cast<std::size_t>(t);
      mesher.currentTag = in.Tag(t);
      mesher.MeshTriangle(in.Corner(t, 0), in.Corner(t, 1), in.Corner(t, 2), values[c[0]], values[c[1]], values[c[2]]);
    }
    TakeFaces(*mesh, mesher);
    // Sized by the vertex count that TakeFaces leaves, with edgeLength as filler. The copy then
    // covers only what both arrays hold.
    mesh->vertexValues.resize(static_cast<std::size_t>(mesh->vertexCount), mesher.edgeLength);
    std::copy_n(mesher.values.begin(), std::min(mesher.values.size(), mesh->vertexValues.size()),
                mesh->vertexValues.begin());
    // Lengths 1, 1 and 10 give min(0.01, 0.1) = 0.01, so the shortest edges set the clean-up
    // tolerance.
    const double tolerance = std::min(0.01 * smallest, 0.025 * (sum / nv));
    CleanNewMesh(*mesh, tolerance);
    return Out(mesh.release());
  });
}

OZI_TriMesh* SimplifyMesh(int32_t vertexCount, const double* vertices, int32_t triangleCount,
                          const int32_t* triangles, int32_t divisor, double maxBound, bool smooth) {
  return Guarded<OZI_TriMesh*>(nullptr, [&]() -> OZI_TriMesh* {
    if (divisor <= 0 || std::isnan(maxBound) || triangleCount < 1 ||
        !TriMesh::ValidArrays(triangleCount, triangles, vertexCount, vertices))
      return nullptr;
    auto first = std::make_unique<TriMesh>(triangleCount, triangles, vertexCount, vertices, nullptr);
    // Remeshes finer than the decimation length l by a factor of about the square root of 2: a
    // diagonal of 100 with divisor 50 gives l0 = 1.414 and l = 2.0.
    const double l0 = (first->boxMax - first->boxMin).Length() / divisor / 1.414;
    if (!PositiveFinite(l0)) return nullptr;
    std::unique_ptr<TriMesh> result = MeshAt(FromMesh(*first), first->boxMin, first->boxMax, l0);
    if (result == nullptr) return nullptr;
    const double l = l0 * 1.4142;
    if (first->volume < 0.0 || first->area < 0.0) first->ComputeMeasures();
    double b = 0.025 * l;
    // Twice volume over area approximates a plate's thickness. A 10 x 10 x 1 plate has 200 / 240 =
    // 0.83, so b is 0.083 if maxBound allows it. The floor of 0.025 * l wins over a smaller
    // maxBound and over a negative volume.
    if (first->area > 0.0) b = std::max(b, std::min(maxBound, 0.1 * (2.0 * first->volume / first->area)));
    // Frees the input copy once its measures have been read, before decimation starts.
    first.reset();
    // Works on result in place, so result has to stay alive through both passes.
    CoarseTriMeshGarLandEdge decimator(result.get());
    decimator.Setup(200, l, b, 30.0);
    for (int pass = 0; pass < 2; ++pass) {
      decimator.Run();
      if (smooth) result->Smooth(10.0, b);
    }
    return Out(result.release());
  });
}

// ---- quad mesher ----------------------------------------------------------

OZI_QuadMesher* CreateQuadMesher(OZI_TriMesh* handle) {
  return Guarded<OZI_QuadMesher*>(nullptr, [&]() -> OZI_QuadMesher* {
    TriMesh* source = api_guard::As<TriMesh>(handle, HandleKind::TriMesh);
    if (source == nullptr) return nullptr;
    return reinterpret_cast<OZI_QuadMesher*>(static_cast<ApiObject*>(new QuadMesher(*source)));
  });
}

OZI_QuadMesh* QuadMesherRun(OZI_QuadMesher* handle) {
  return Guarded<OZI_QuadMesh*>(nullptr, [&]() -> OZI_QuadMesh* {
    QuadMesher* mesher = api_guard::As<QuadMesher>(handle, HandleKind::QuadMesher);
    if (mesher == nullptr) return nullptr;
    return reinterpret_cast<OZI_QuadMesh*>(static_cast<ApiObject*>(mesher->Run()));
  });
}

void DestroyQuadMesher(OZI_QuadMesher* handle) {
  GuardedVoid([&] { delete api_guard::As<QuadMesher>(handle, HandleKind::QuadMesher); });
}

// ---- quad mesh reads ------------------------------------------------------

namespace {

QuadMesh* Quads(const void* handle) { return api_guard::As<QuadMesh>(handle, HandleKind::QuadMesh); }

}  // namespace

bool IsQuadMesh(const void* handle) { return Quads(handle) != nullptr; }

int64_t QuadFaceCount(OZI_TriMesh* handle) { return Quads(handle)->GetLiveFaceCount(); }

const int32_t* QuadFaces(OZI_TriMesh* handle) {
  QuadMesh* mesh = Quads(handle);
  // An empty vector's data() need not be null, so null is returned explicitly.
  return mesh->faces.empty() ? nullptr : mesh->faces.data();
}

int64_t QuadVertexCount(OZI_TriMesh* handle) {
  QuadMesh* mesh = Quads(handle);
  mesh->RefreshCounts();
  return mesh->vertexCount;
}

const double* QuadVertices(OZI_TriMesh* handle) {
  QuadMesh* mesh = Quads(handle);
  mesh->RefreshCounts();
  return mesh->vertices;
}

const int32_t* QuadFaceTags(OZI_TriMesh* handle) {
  QuadMesh* mesh = Quads(handle);
  return mesh->faceTags.empty() ? nullptr : mesh->faceTags.data();
}

// The shared points move when the mesher runs again: measure every time.
double QuadArea(OZI_TriMesh* handle) {
  QuadMesh* mesh = Quads(handle);
  mesh->RefreshCounts();
  return mesh->ComputeMeasures();
}

double QuadVolume(OZI_TriMesh* handle) {
  QuadMesh* mesh = Quads(handle);
  mesh->RefreshCounts();
  // ComputeMeasures returns the area, as QuadArea uses it, and leaves the volume in the member
  // read here.
  mesh->ComputeMeasures();
  return mesh->volume;
}

void QuadBounds(OZI_TriMesh* handle, double out[6]) {
  QuadMesh* mesh = Quads(handle);
  if (out == nullptr) return;
  mesh->RefreshCounts();
  mesh->ComputeBounds(mesh->vertexCount, mesh->vertices);
  const double box[6] = {mesh->boxMin.x, mesh->boxMin.y, mesh->boxMin.z, mesh->boxMax.x, mesh->boxMax.y, mesh->boxMax.z};
  std::copy_n(box, 6, out);
}

}  // namespace mesher_slots
