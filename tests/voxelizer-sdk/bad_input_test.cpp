// Bad input through the function table: every slot that reads client arrays
// or sizes is fed broken arrays, degenerate meshes and absurd parameters.
// Broken input must give the slot's neutral result; degenerate input and
// absurd parameters may give a result or none, but never a crash, a read
// outside the client's arrays, a hang or a huge allocation.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "mesh_table.h"

namespace {

using meshtable::Api;
using meshtable::Arrays;
using meshtable::Box;
using meshtable::Mesh;

constexpr double kBadNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Client arrays that are broken in form.
struct BrokenArrays {
  const char* name;
  // Counts are signed 32-bit values, as the table takes them, so a row can hand over a negative
  // one. Corners come three to a triangle and coordinates three to a vertex.
  int32_t triangleCount;
  const int32_t* corners;
  int32_t vertexCount;
  const double* coords;
};

// The sound triangle from which the rows are built, so that a row has a single defect and a
// refusal can be put down to it.
const double kTriangle[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
// The NaN is the x of vertex 1; in the next array the infinity is the y of vertex 2. Neither is in
// the first vertex, so a check of that vertex alone would miss them.
const double kWithNaN[9] = {0, 0, 0, kBadNaN, 0, 0, 0, 1, 0};
const double kWithInf[9] = {0, 0, 0, 1, 0, 0, 0, -kInf, 0};
const int32_t kGood[3] = {0, 1, 2};
// With three vertices the valid corners are 0 to 2, so 3 is the first one outside and catches a
// comparison that is off by one.
const int32_t kPastEnd[3] = {0, 1, 3};
const int32_t kNegative[3] = {0, -1, 2};
// Multiplying INT_MAX by three to get a coordinate offset overflows 32 bits, so the range must be
// checked on the corner itself before the multiplication.
const int32_t kHuge[3] = {0, INT_MAX, 2};

// The row without vertices still passes a valid coordinate pointer, so it is the count that has to
// make corners 0 to 2 invalid.
const BrokenArrays kBroken[] = {
    {"null corners", 1, nullptr, 3, kTriangle},
    {"null coordinates", 1, kGood, 3, nullptr},
    {"negative triangle count", -1, kGood, 3, kTriangle},
    {"negative vertex count", 1, kGood, -3, kTriangle},
    {"no vertices", 1, kGood, 0, kTriangle},
    {"corner past the end", 1, kPastEnd, 3, kTriangle},
    {"negative corner", 1, kNegative, 3, kTriangle},
    {"corner INT_MAX", 1, kHuge, 3, kTriangle},
    {"NaN coordinate", 1, kGood, 3, kWithNaN},
    {"infinite coordinate", 1, kGood, 3, kWithInf},
};

// Creator slots that take a mesh as arrays; each returns whether a handle
// (or mesh) came back and releases it.
struct ArrayCreator {
  // Shown when a check fails; the leading number is the slot in the function table.
  const char* name;
  std::function<bool(const BrokenArrays&)> create;
};

// Binds the mode, so that one slot can appear in the list once for each mode.
std::function<bool(const BrokenArrays&)> PolyhedronVoxelizer(int mode) {
  return [mode](const BrokenArrays& a) {
    OZI_Voxelizer* v = Api().CreatePolyhedronVoxelizer(mode, a.triangleCount, a.corners, a.vertexCount, a.coords);
    // Runs also when creation was refused, so the destroy slot is called with null here, which is
    // the usual outcome in this test.
    Api().DestroyVoxelizer(v);
    return v != nullptr;
  };
}

const std::vector<ArrayCreator>& ArrayCreators() {
  // Built on first use and kept, so the function table is not touched while the program's static
  // objects are being set up.
  static const std::vector<ArrayCreator> creators = {
      {"2 voxelizer mode 1", PolyhedronVoxelizer(1)},
      {"2 voxelizer mode 2", PolyhedronVoxelizer(2)},
      {"2 voxelizer mode 4", PolyhedronVoxelizer(4)},
      {"18 wrap surface",
       [](const BrokenArrays& a) {
         OZI_Surface* s = Api().CreateWrapSurface(a.triangleCount, a.corners, a.vertexCount, a.coords);
         Api().DestroySurface(s);
         return s != nullptr;
       }},
      {"49 ESA mesher",
       [](const BrokenArrays& a) {
         OZI_VoxelMesherESA* m = Api().CreateVoxelMesherESA(a.triangleCount, a.corners, a.vertexCount, a.coords);
         // The ESA mesher is released through the voxelizer's destroy slot.
         Api().DestroyVoxelizer(m);
         return m != nullptr;
       }},
      {"62 mesh from triangles",
       [](const BrokenArrays& a) {
         // This slot takes the vertices before the triangles, the reverse of the creators above.
         // The two counts have the same type, so exchanging them would compile. The Mesh wrapper
         // releases the result when the lambda ends.
         Mesh m(Api().MeshFromTriangles(a.vertexCount, a.coords, a.triangleCount, a.corners, 0.25));
         return m.get() != nullptr;
       }},
      {"88 triangle mesh",
       [](const BrokenArrays& a) {
         Mesh m(Api().CreateTriMesh(a.triangleCount, a.corners, a.vertexCount, a.coords, nullptr));
         return m.get() != nullptr;
       }},
      {"107 simplified mesh",
       [](const BrokenArrays& a) {
         // The vertices come first here as well. The remaining values are ordinary ones, so a
         // refusal has to come from the arrays.
         Mesh m(Api().SimplifyMesh(a.vertexCount, a.coords, a.triangleCount, a.corners, 4, 0.1, true));
         return m.get() != nullptr;
       }},
      {"109 skin surface",
       [](const BrokenArrays& a) {
         OZI_Surface* s = Api().CreateSkinSurface(a.triangleCount, a.corners, a.vertexCount, a.coords);
         Api().DestroySurface(s);
         return s != nullptr;
       }},
  };
  return creators;
}

// Nine creators times ten rows give 90 calls. EXPECT_FALSE lets the rest go on after a failure,
// and the message names both the slot and the row.
TEST(VoxelizerBadInput, CreatorsRefuseBrokenArrays) {
  for (const ArrayCreator& creator : ArrayCreators())
    for (const BrokenArrays& a : kBroken)
      EXPECT_FALSE(creator.create(a)) << creator.name << ": " << a.name;
}

TEST(VoxelizerBadInput, SettersRefuseBrokenArrays) {
  const Arrays box = Box(0, 1);
  for (const BrokenArrays& a : kBroken) {
    SCOPED_TRACE(a.name);
    // Slot 87: triangles added to a mesh; a broken triangle is not added.
    Mesh mesh(box);
    // Read before the call, so the comparison shows a change in the triangles themselves and not
    // just in their number.
    const Arrays before = mesh.Read();
    Api().MeshAddTriangles(mesh.get(), a.triangleCount, a.corners, a.vertexCount, a.coords, nullptr);
    EXPECT_EQ(mesh.Read().corners, before.corners);
    // Slot 24: the mesh of a level set.
    const double bounds[6] = {-1, -1, -1, 2, 2, 2};
    // A valid level set is made anew for each row, so what one row does cannot affect the next.
    // The bounds are the three minima followed by the three maxima.
    OZI_Surface* level = Api().CreateLevelSetFromBox(bounds, 0.5);
    ASSERT_NE(level, nullptr);
    // This slot reports its refusal, whereas the load below returns nothing that is checked and is
    // judged by the surface's mesh.
    EXPECT_FALSE(Api().SurfaceSetMesh(level, a.triangleCount, a.corners, a.vertexCount, a.coords, false));
    // Slot 46: the output mesh of a surface stays empty.
    Api().SurfaceLoadMesh(level, a.triangleCount, a.corners, a.vertexCount, a.coords, nullptr);
    // The mesh is read through the surface and not released on its own; the surface is destroyed
    // right after.
    EXPECT_EQ(Api().MeshGetTriangleCount(Api().SurfaceGetMesh(level)), 0);
    Api().DestroySurface(level);
  }
}

// Triangles that stay inside the arrays the client says it has: a corner
// index below the vertex count is read, never one beyond it.
TEST(VoxelizerBadInput, AddedTrianglesAreReadWithinTheVertexCount) {
  const Arrays box = Box(0, 1);
  Mesh mesh(box);
  // Two vertices handed over, a triangle naming a third one.
  const std::vector<double> two = {5, 5, 5, 6, 5, 5};
  // Only the first triangle is announced, as the count passed is 1. Its corner 2 equals the vertex
  // count of the first call, and reading it would start at two[6], past the six numbers in the
  // vector.
  const int32_t corners[6] = {0, 1, 2, 0, 1, 1};
  Api().MeshAddTriangles(mesh.get(), 1, corners, 2, two.data(), nullptr);
  // The triangle is left out as a whole and the box keeps its own count.
  EXPECT_EQ(Api().MeshGetTriangleCount(mesh.get()), box.triangles());
  // With a vertex count that covers it, the same call adds the triangle.
  const std::vector<double> three = {5, 5, 5, 6, 5, 5, 5, 6, 5};
  Api().MeshAddTriangles(mesh.get(), 1, corners, 3, three.data(), nullptr);
  // Exactly one more than the box had, which also confirms that the first call left nothing
  // behind.
  EXPECT_EQ(Api().MeshGetTriangleCount(mesh.get()), box.triangles() + 1);
}

// Meshes valid in form but degenerate: the slots answer or refuse, and the
// meshes they hand back hold finite coordinates and corners in range.
struct Degenerate {
  const char* name;
  Arrays mesh;
};

std::vector<Degenerate> DegenerateMeshes() {
  std::vector<Degenerate> cases;
  cases.push_back({"empty", Arrays{}});
  // Three different corners at one position: a check that compares corner numbers finds nothing
  // wrong, although the triangle has no extent.
  cases.push_back({"one point three times", Arrays{{0, 1, 2}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {}}});
  // The points lie at x = 0, 1 and 2 on one line, so the bounding box has a length but the
  // triangle has no area and no normal.
  cases.push_back({"collinear", Arrays{{0, 1, 2}, {0, 0, 0, 1, 0, 0, 2, 0, 0}, {}}});
  // The area is 0.5 but there is no volume, and the extent in z is zero, so dividing by that
  // extent would fail.
  cases.push_back({"flat triangle", Arrays{{0, 1, 2}, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {}}});
  // Three triangles on the edge 0-1 (a non-manifold fin).
  cases.push_back({"fin", Arrays{{0, 1, 2, 1, 0, 3, 0, 1, 4}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1}, {}}});
  // The coordinates are finite and pass a check for that, yet the square of an edge, about 4e600,
  // is beyond the range of a double and becomes infinite.
  Arrays huge = Box(-1e300, 1e300);
  cases.push_back({"box of 1e300", huge});
  // The opposite end: the square of 1e-300 underflows to zero, so areas and squared lengths vanish
  // although the points differ.
  cases.push_back({"box of 1e-300", Box(0, 1e-300)});
  Arrays repeated = Box(0, 1);
  // Adds the triangles (0, 0, 0) and (1, 1, 2) to a sound box, so faces without area sit among
  // good ones and share their vertices.
  repeated.corners.insert(repeated.corners.end(), {0, 0, 0, 1, 1, 2});
  cases.push_back({"repeated corners", repeated});
  return cases;
}

// Finite points and corners in range; the mesh stays the caller's.
bool Sane(OZI_TriMesh* mesh) {
  // No mesh counts as sane, because a slot may refuse degenerate input.
  if (mesh == nullptr) return true;
  // Held in 64 bits, so that three times a count below cannot overflow.
  const int64_t nf = Api().MeshGetTriangleCount(mesh), nv = Api().MeshGetVertexCount(mesh);
  const int32_t* corners = Api().MeshGetTriangles(mesh);
  const double* points = Api().MeshGetVertices(mesh);
  Arrays a;
  // The arrays are copied before the check, and an empty mesh or a null pointer leaves the copy
  // empty and is not read.
  if (nf > 0 && corners != nullptr) a.corners.assign(corners, corners + 3 * nf);
  if (nv > 0 && points != nullptr) a.coords.assign(points, points + 3 * nv);
  return meshtable::FiniteAndInRange(a);
}

// Sane, and released.
bool SaneNew(OZI_TriMesh* mesh) { return Sane(Mesh(mesh).get()); }

// Runs one mesh through the slots that take a mesh handle. Calls without a check are there to
// return at all; where a mesh comes back it must be sane. The order matters, since the passes that
// work on the mesh itself come at the end.
void ExerciseMesh(OZI_TriMesh* mesh) {
  // Unlike the creators of surfaces and voxelizers, the plain mesh must exist for each degenerate
  // case, the empty one included. The assertion leaves this function only.
  ASSERT_NE(mesh, nullptr);
  const int32_t nv = static_cast<int32_t>(Api().MeshGetVertexCount(mesh));
  // At least one value, so that data() is a real pointer even for a mesh without vertices.
  std::vector<double> values(static_cast<std::size_t>(std::max(nv, 1)), 0.5);
  // Vertex thickness voxelises at the full resolution: meshes without area only.
  if (Api().MeshGetArea(mesh) == 0.0) Api().MeshComputeVertexThickness(mesh, values.data());
  Api().MeshComputeVertexNormals(mesh);
  int32_t edges[3];
  Api().MeshAnalyzeTopology(mesh, &edges[0], &edges[1], &edges[2], 30.0);
  double stats[16] = {};
  const double thresholds[2] = {0.1, 0.5};
  Api().MeshAnalyzeWithValues(mesh, stats, 2, thresholds);
  // A result of zero or less simply skips the loop, so a refusal needs no handling of its own.
  const int32_t patches = Api().MeshSegmentPatches(mesh, 30.0);
  for (int32_t p = 0; p < patches; ++p) Api().MeshGetPatchFaces(mesh, p);
  Api().MeshLabelComponents(mesh);
  Api().MeshGetMeanThickness(mesh);
  // NaN equals no coordinate, not even itself, so the search has to end without a match.
  Api().MeshFindVertex(mesh, kBadNaN, 0, 0);
  EXPECT_TRUE(SaneNew(Api().RemeshTriMesh(mesh, 0.5)));
  {
    Mesh remeshed(Api().RemeshTriMeshWithValues(mesh, values.data()));
    EXPECT_TRUE(Sane(remeshed.get()));
  }
  OZI_Surface* wrap = Api().CreateWrapSurfaceFromMesh(mesh);
  if (wrap != nullptr) {
    Api().SurfaceBuild(wrap, 4, 32);
    // Checked with Sane and not SaneNew, because the mesh belongs to the surface, which is
    // destroyed below.
    EXPECT_TRUE(Sane(Api().SurfaceGetMesh(wrap)));
  }
  Api().DestroySurface(wrap);
  // The handle is passed on unchecked, so a refused mesher reaches the run and destroy slots as
  // null.
  OZI_QuadMesher* quads = Api().CreateQuadMesher(mesh);
  Api().QuadMesherRun(quads);
  Api().DestroyQuadMesher(quads);
  // Both creators have the same signature, so one body drives either kind of decimator through
  // values, sizing, setup and run, in that order.
  for (auto create : {Api().CreateEdgeDecimator, Api().CreateVertexDataDecimator}) {
    OZI_Decimator* d = create(mesh);
    if (d == nullptr) continue;
    Api().DecimatorSetVertexValues(d, values.data());
    Api().DecimatorComputeSizing(d, 1.2);
    Api().DecimatorSetup(d, 4, 0.5, 0.1, 30.0);
    Api().DecimatorRun(d);
    Api().DestroyDecimator(d);
  }
  // Cleaning, orienting and shell removal work on the given mesh, so they follow the calls that
  // should see it in its degenerate form. The check afterwards covers the same handle.
  Api().MeshClean(mesh, 0.01);
  Api().MeshOrientFaces(mesh);
  Api().MeshRemoveInnerShells(mesh);
  EXPECT_TRUE(Sane(mesh));
}

// An empty array goes to the table as null.
template <typename T>
const T* DataOrNull(const std::vector<T>& v) {
  // For an empty vector data() may or may not be null, so the test fixes it and the slots see the
  // same input everywhere.
  return v.empty() ? nullptr : v.data();
}

TEST(VoxelizerBadInput, DegenerateMeshesThroughEveryMeshSlot) {
  for (const Degenerate& c : DegenerateMeshes()) {
    SCOPED_TRACE(c.name);
    const Arrays& a = c.mesh;
    const int32_t* corners = DataOrNull(a.corners);
    const double* coords = DataOrNull(a.coords);
    // Arrays that are valid in form may still be refused here, hence the null check instead of an
    // assertion.
    for (int32_t mode : {1, 2, 4}) {
      OZI_Voxelizer* v = Api().CreatePolyhedronVoxelizer(mode, a.triangles(), corners, a.vertices(), coords);
      if (v == nullptr) continue;
      Api().VoxelizerSetResolution(v, 64, 8);
      // A resolution of 64 keeps the grid small for each mesh, the box of 1e300 included.
      int32_t dims[3];
      double origin[3], spacing;
      uint8_t* voxels = nullptr;
      Api().VoxelizerRun(v, 4, dims, origin, &spacing, &voxels, false);
      Api().DestroyVoxelizer(v);
    }
    OZI_VoxelMesherESA* esa = Api().CreateVoxelMesherESA(a.triangles(), corners, a.vertices(), coords);
    if (esa != nullptr) {
      int32_t dims[3];
      double origin[3], spacing;
      uint8_t* densities = nullptr;
      Api().ESARun(esa, 4, 32, dims, origin, &spacing, &densities);
      // Cell numbers beyond either end, asked after the run so that there may be a grid to index
      // into.
      Api().ESAQueryCell(esa, INT_MAX, 1);
      Api().ESAQueryCell(esa, -1, 1);
    }
    // Outside the condition on purpose: a refused mesher is handed over as null.
    Api().DestroyVoxelizer(esa);
    // The two surface creators share a signature and are driven alike; a surface that is built
    // must hold a sane mesh.
    for (auto create : {Api().CreateWrapSurface, Api().CreateSkinSurface}) {
      OZI_Surface* s = create(a.triangles(), corners, a.vertices(), coords);
      if (s == nullptr) continue;
      Api().SurfaceBuild(s, 4, 32);
      EXPECT_TRUE(Sane(Api().SurfaceGetMesh(s)));
      Api().DestroySurface(s);
    }
    {
      // The block releases both results before the mesh for the next part is made.
      Mesh meshed(Api().MeshFromTriangles(a.vertices(), coords, a.triangles(), corners, 0.5));
      EXPECT_TRUE(Sane(meshed.get()));
      Mesh simplified(Api().SimplifyMesh(a.vertices(), coords, a.triangles(), corners, 4, 0.1, true));
      EXPECT_TRUE(Sane(simplified.get()));
    }
    Mesh mesh(Api().CreateTriMesh(a.triangles(), corners, a.vertices(), coords, nullptr));
    // A failed assertion inside returns to this loop, so the remaining degenerate meshes are still
    // tried.
    ExerciseMesh(mesh.get());
  }
}

// Parameters far outside any sensible range on a valid box: a refusal or a
// bounded result.
TEST(VoxelizerBadInput, AbsurdParametersOnAValidBox) {
  // The mesh is sound, so a refusal below has to come from the parameters.
  const Arrays box = Box(0, 10);
  const int32_t nf = box.triangles(), nv = box.vertices();
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  // The lambdas refer to the box and its counts by reference, which works because they are called
  // further down in this same function.
  const std::vector<Case> cases = {
      {"voxelizer resolution, margin, feature length, voxels per feature",
       [&] {
         // A large voxels-per-feature count once raised the cell floor above
         // the ceiling, and the grid grew past the largest resolution to a
         // billion cells.
         for (double feature : {0.0, -1.0, 1e-300, 1e300}) {
           // Four feature lengths times four counts give 16 runs, each on a new voxelizer so that
           // settings do not carry over.
           for (int32_t perFeature : {0, -5, 2000, INT_MAX}) {
             SCOPED_TRACE(testing::Message() << "feature " << feature << ", per feature " << perFeature);
             OZI_Voxelizer* v = Api().CreatePolyhedronVoxelizer(1, nf, box.corners.data(), nv, box.coords.data());
             // The assertion returns from the lambda only, and the other cases still run.
             ASSERT_NE(v, nullptr);
             Api().VoxelizerSetResolution(v, INT_MAX, INT_MIN);
             // The absurd resolution is set first and a valid one after it, so the limit checked
             // below is the one for 64, whatever the first call did.
             Api().VoxelizerSetResolution(v, 64, 8);
             Api().VoxelizerSetMargin(v, kBadNaN);
             Api().VoxelizerSetParameter(v, feature);
             int32_t dims[3] = {};
             // A refusal is accepted. A run that succeeds may have at most 70 cells along an axis,
             // 343,000 in total, whatever the feature settings. Origin, spacing and voxels are
             // passed as null, so the slot must not write them unasked.
             if (Api().VoxelizerRun(v, perFeature, dims, nullptr, nullptr, nullptr, false)) {
               for (int32_t n : dims) EXPECT_LE(n, 64 + 6);
             }
             // Called after a refused run too, when there may be no grid to measure or fill.
             Api().VoxelizerComputeThickness(v, nullptr, nullptr, nullptr, nullptr);
             Api().VoxelizerFloodFillOutside(v, 0x88, INT_MIN);
             Api().DestroyVoxelizer(v);
           }
         }
       }},
      {"flood fill of a client array",
       [&] {
         // Exactly the 27 cells of a 3 x 3 x 3 grid, so a wrong size that got through would read
         // past the array.
         uint8_t states[27] = {};
         EXPECT_FALSE(Api().FloodFillOutside(nullptr, 3, 3, 3, 0x88, 0));
         EXPECT_FALSE(Api().FloodFillOutside(states, -3, 3, 3, 0x88, 0));
         // In 32 bits INT_MAX * INT_MAX wraps to 1 and times three gives 3, a harmless looking
         // size; even a signed 64-bit product overflows. The sizes must therefore be checked
         // before they are multiplied.
         EXPECT_FALSE(Api().FloodFillOutside(states, INT_MAX, INT_MAX, 3, 0x88, 0));
       }},
      {"ESA mesher resolution",
       [&] {
         OZI_VoxelMesherESA* m = Api().CreateVoxelMesherESA(nf, box.corners.data(), nv, box.coords.data());
         ASSERT_NE(m, nullptr);
         // Each of the three calls spoils one argument and keeps the other at 4 or 32, the values
         // used for the degenerate meshes above.
         EXPECT_FALSE(Api().ESARun(m, 4, INT_MAX, nullptr, nullptr, nullptr, nullptr));
         EXPECT_FALSE(Api().ESARun(m, 4, -1, nullptr, nullptr, nullptr, nullptr));
         EXPECT_FALSE(Api().ESARun(m, INT_MIN, 32, nullptr, nullptr, nullptr, nullptr));
         Api().DestroyVoxelizer(m);
       }},
      {"surface build, resolution estimate, samples and queries",
       [&] {
         OZI_Surface* s = Api().CreateWrapSurface(nf, box.corners.data(), nv, box.coords.data());
         ASSERT_NE(s, nullptr);
         // The setters give no verdict here, so the bad values may be dropped or kept; the builds
         // and queries after them have to cope either way.
         Api().SurfaceSetDistance(s, kInf);
         Api().SurfaceSetGapSize(s, kBadNaN);
         Api().SurfaceSetModeFlags(s, -1);
         for (double f : {kBadNaN, 0.0, -1.0, 1e300}) Api().SurfaceEstimateResolution(s, f);
         // The largest values must be refused, while the negative ones in the next call may be
         // answered either way.
         EXPECT_FALSE(Api().SurfaceBuild(s, INT_MAX, INT_MAX));
         Api().SurfaceBuild(s, -1, -1);
         // The first point has a NaN and the second is far beyond an int once divided into cells,
         // so converting either to a cell number without a check is undefined.
         const double points[6] = {kBadNaN, 0, 0, 1e300, -1e300, 0};
         double values[2];
         int32_t densities[2];
         // One fault at a time: a negative count, no points, no output. The last call is valid in
         // form, and its count of 2 matches the output arrays.
         Api().SurfaceSamplePoints(s, -1, points, values);
         Api().SurfaceSamplePoints(s, 2, nullptr, values);
         Api().SurfaceSamplePoints(s, 2, points, nullptr);
         Api().SurfaceSamplePoints(s, 2, points, values);
         Api().SurfaceQueryRegion(s, -1, points, densities);
         Api().SurfaceQueryRegion(s, 2, nullptr, densities);
         Api().SurfaceQueryRegion(s, 2, points, densities);
         Api().SurfaceGetCellLabel(s, -1);
         Api().SurfaceGetCellLabel(s, INT_MAX);
         Api().QueryPoint(s, points);
         Api().SurfaceGetPoints(s, nullptr);
         Api().SurfaceSampleThickness(s, nullptr, 0);
         Api().SurfaceProcess(s, kBadNaN);
         Api().DestroySurface(s);
       }},
      {"level sets from grids and boxes",
       [&] {
         const double origin[6] = {0, 0, 0, 0, 0, 0};
         EXPECT_EQ(Api().CreateLevelSetFromGrid(-1, 4, 4, 1.0, origin, nullptr), nullptr);
         // 65536 cubed is 2 to the power 48, which wraps to 0 in 32 bits, so a size check on a
         // narrow product would take this grid for an empty one.
         EXPECT_EQ(Api().CreateLevelSetFromGrid(65536, 65536, 65536, 1.0, origin, nullptr), nullptr);
         EXPECT_EQ(Api().CreateLevelSetFromGrid(4, 4, 4, kBadNaN, origin, nullptr), nullptr);
         EXPECT_EQ(Api().CreateLevelSetFromGrid(4, 4, 4, 0.0, origin, nullptr), nullptr);
         EXPECT_EQ(Api().CreateLevelSetFromGrid(4, 4, 4, 1.0, nullptr, nullptr), nullptr);
         // The first box has its minima above its maxima, the second a NaN as its greatest x.
         const double inverted[6] = {1, 1, 1, 0, 0, 0}, withNaN[6] = {0, 0, 0, kBadNaN, 1, 1};
         const double unit[6] = {0, 0, 0, 1, 1, 1};
         EXPECT_EQ(Api().CreateLevelSetFromBox(nullptr, 0.5), nullptr);
         EXPECT_EQ(Api().CreateLevelSetFromBox(withNaN, 0.5), nullptr);
         EXPECT_EQ(Api().CreateLevelSetFromBox(unit, 0.0), nullptr);
         EXPECT_EQ(Api().CreateLevelSetFromBox(unit, -1.0), nullptr);
         EXPECT_EQ(Api().CreateLevelSetFromBox(unit, kBadNaN), nullptr);
         // The size is positive and finite, so it passes a simple sign check, but a unit box would
         // need about 1e300 cells along each axis.
         EXPECT_EQ(Api().CreateLevelSetFromBox(unit, 1e-300), nullptr);
         // An inverted box may be refused or accepted, so the result, null or not, goes straight
         // to the destroy slot.
         Api().DestroySurface(Api().CreateLevelSetFromBox(inverted, 0.5));
         OZI_Surface* a = Api().CreateLevelSetFromBox(unit, 0.25);
         ASSERT_NE(a, nullptr);
         EXPECT_EQ(Api().CreateLevelSetAligned(a, nullptr), nullptr);
         EXPECT_EQ(Api().CreateLevelSetAligned(a, withNaN), nullptr);
         // May be null for the same reason, in which case the combine slot gets a null second
         // operand together with an operation outside its range.
         OZI_Surface* b = Api().CreateLevelSetAligned(a, inverted);
         Api().LevelSetCombine(a, b, 99);
         Api().LevelSetCombine(a, b, -1);
         Api().DestroySurface(b);
         Api().DestroySurface(a);
       }},
      {"point-cloud wrap",
       [&] {
         const double points[6] = {0, 0, 0, kBadNaN, 1, 1};
         EXPECT_EQ(Api().CreatePointCloudWrap(-1, points, nullptr), nullptr);
         EXPECT_EQ(Api().CreatePointCloudWrap(2, nullptr, nullptr), nullptr);
         // Count and pointer are fine here; one NaN among the six coordinates is enough to refuse
         // the whole cloud.
         EXPECT_EQ(Api().CreatePointCloudWrap(2, points, nullptr), nullptr);
       }},
      {"skin levels and keep boxes",
       [&] {
         OZI_Surface* s = Api().CreateSkinSurface(nf, box.corners.data(), nv, box.coords.data());
         ASSERT_NE(s, nullptr);
         Api().SkinSetLevel(s, INT_MIN);
         Api().SkinSetLevel(s, INT_MAX);
         const OZI_SkinBox inverted = {{5, 5, 5}, {-5, -5, -5}}, withNaN = {{kBadNaN, 0, 0}, {1, 1, 1}};
         // Whether a bad box is kept or dropped is left open; what counts is that the build after
         // it still gives a sane mesh.
         Api().SkinAddRecord(s, &inverted);
         Api().SkinAddRecord(s, &withNaN);
         Api().SurfaceBuild(s, 4, 32);
         EXPECT_TRUE(Sane(Api().SurfaceGetMesh(s)));
         Api().DestroySurface(s);
       }},
      {"triangle mesher and meshing lengths",
       [&] {
         const double unit[6] = {0, 0, 0, 1, 1, 1}, inverted[6] = {1, 1, 1, 0, 0, 0};
         EXPECT_EQ(Api().CreateTriangleMesher(10, inverted, 0.1), nullptr);
         // The results of these two calls may be null or a mesher, and either way they are
         // released at once; only the inverted box above has a fixed answer.
         Api().DestroyTriangleMesher(Api().CreateTriangleMesher(INT_MAX, unit, 1e-300));
         Api().DestroyTriangleMesher(Api().CreateTriangleMesher(INT_MIN, unit, 0.1));
         // Infinity and 1e-300 are both positive, so a test for greater than zero does not stop
         // them; the slot also needs bounds at both ends.
         for (double edge : {0.0, -1.0, kBadNaN, kInf, 1e-300})
           EXPECT_EQ(Api().MeshFromTriangles(nv, box.coords.data(), nf, box.corners.data(), edge), nullptr) << edge;
         Mesh mesh(box);
         for (double edge : {0.0, -1.0, kBadNaN, 1e-300}) EXPECT_EQ(Api().RemeshTriMesh(mesh.get(), edge), nullptr);
         for (double value : {0.0, -1.0, kBadNaN, 1e-300}) {
           // The same bad value for each vertex, so no sound length is left to fall back on.
           const std::vector<double> values(static_cast<std::size_t>(nv), value);
           EXPECT_EQ(Api().RemeshTriMeshWithValues(mesh.get(), values.data()), nullptr) << value;
         }
         // The divisors 0 and -1 make no sense as a division, and INT_MAX leaves nothing of the
         // box's few triangles.
         for (int32_t divisor : {0, -1, INT_MAX})
           EXPECT_EQ(Api().SimplifyMesh(nv, box.coords.data(), nf, box.corners.data(), divisor, 0.1, false), nullptr);
       }},
      {"mesh passes",
       [&] {
         // The passes run one after another on one mesh, so each also meets what the earlier ones
         // left.
         Mesh mesh(box);
         Api().MeshClean(mesh.get(), -1.0);
         Api().MeshClean(mesh.get(), 1e300);
         Api().MeshSegmentPatches(mesh.get(), kBadNaN);
         // A patch number out of range gives null for the faces and zero for the size, so a caller
         // that loops over the size reads nothing.
         EXPECT_EQ(Api().MeshGetPatchFaces(mesh.get(), INT_MAX), nullptr);
         EXPECT_EQ(Api().MeshGetPatchSize(mesh.get(), INT_MIN), 0);
         Api().MeshDeleteFace(mesh.get(), INT_MIN);
         double stats[16];
         const double thresholds[2] = {kBadNaN, -1};
         // A negative number of thresholds must not be used as a length; the next call has a
         // correct count but a NaN and a negative threshold.
         Api().MeshAnalyzeWithValues(mesh.get(), stats, -5, thresholds);
         Api().MeshAnalyzeWithValues(mesh.get(), stats, 2, thresholds);
         Api().MeshAnalyzeTopology(mesh.get(), nullptr, nullptr, nullptr, kBadNaN);
         Api().MeshGetBounds(mesh.get(), nullptr);
         // -1 means that no vertex matches.
         EXPECT_EQ(Api().MeshFindVertex(mesh.get(), kBadNaN, kBadNaN, kBadNaN), -1);
         EXPECT_TRUE(Sane(mesh.get()));
       }},
      {"decimator settings",
       [&] {
         Mesh mesh(box);
         // The second decimator is created on the same mesh after the first has run and been
         // destroyed.
         for (auto create : {Api().CreateEdgeDecimator, Api().CreateVertexDataDecimator}) {
           OZI_Decimator* d = create(mesh.get());
           // The box is valid, so creation must succeed; the bad values come only afterwards.
           ASSERT_NE(d, nullptr);
           Api().DecimatorSetup(d, INT_MIN, kBadNaN, -1.0, kInf);
           Api().DecimatorSetBound(d, kBadNaN);
           Api().DecimatorComputeSizing(d, kBadNaN);
           // The three slots that exchange vertex values get no array, and the run that follows
           // must not depend on one having been given.
           Api().DecimatorSetVertexValues(d, nullptr);
           Api().DecimatorClampValues(d, nullptr);
           Api().DecimatorGetVertexValues(d, nullptr);
           Api().DecimatorRun(d);
           Api().DestroyDecimator(d);
         }
         EXPECT_TRUE(Sane(mesh.get()));
       }},
  };
  for (const Case& c : cases) {
    // Names the case in failures raised inside its lambda, where the message alone would not tell
    // which group was running.
    SCOPED_TRACE(c.name);
    c.call();
  }
}

}  // namespace
