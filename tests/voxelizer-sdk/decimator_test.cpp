// Edge-collapse decimation and per-vertex target lengths through the
// function table.
#include <omp.h>

#include "mesh_table.h"

using namespace meshtable;

namespace {

// Owns a decimator handle of the table.
class Decimator {
 public:
  // Either kind of handle works on the caller's mesh, so the Mesh has to outlive this object.
  // Declaring it first in the same scope is enough, because locals are destroyed in reverse order.
  Decimator(OZI_TriMesh* mesh, bool vertexData)
      : handle_(vertexData ? Api().CreateVertexDataDecimator(mesh) : Api().CreateEdgeDecimator(mesh)) {}
  ~Decimator() { Api().DestroyDecimator(handle_); }
  // A copy would hold the same handle, and both destructors would pass it to DestroyDecimator.
  Decimator(const Decimator&) = delete;
  Decimator& operator=(const Decimator&) = delete;
  OZI_Decimator* get() const { return handle_; }

 private:
  OZI_Decimator* handle_;
};

// Edge length of equilateral triangles that cover the area with n faces.
double EdgeLengthFor(double area, int n) { return std::sqrt(4.0 * area / (std::sqrt(3.0) * n)); }

struct Decimated {
  Arrays mesh;
  int analysis;  // slot 75 sum
};

// Runs a whole decimation on a fresh Mesh made from the input. The edge length follows from the
// area and the target count, and the bound is a fraction of that length, so the same factor suits
// samples of any scale.
Decimated Decimate(const Arrays& input, int target, double boundFactor, bool vertexData = false) {
  Mesh mesh(input);
  const double length = EdgeLengthFor(Area(input), target);
  Decimator d(mesh.get(), vertexData);
  EXPECT_NE(d.get(), nullptr);
  Api().DecimatorSetup(d.get(), target, length, boundFactor * length, 30.0);
  Api().DecimatorRun(d.get());
  int32_t b, n, f;
  // Braced initialisers are evaluated left to right, so the mesh is read back before the topology
  // analysis is called. Its three output counts are dropped and only the returned sum is kept.
  Decimated out{mesh.Read(), Api().MeshAnalyzeTopology(mesh.get(), &b, &n, &f, 30.0)};
  return out;
}

}  // namespace

TEST(EdgeDecimator, BunnyToFivePercent) {
  const Arrays bunny = FromSample("bunny.obj");
  const int target = bunny.triangles() / 20;
  const Decimated d = Decimate(bunny, target, 0.5);
  const double volume = SignedVolume(bunny);
  // The target is a goal rather than an exact count: for a target of 1000, results from 500 to
  // 1250 faces pass.
  EXPECT_LE(d.mesh.triangles(), 1.25 * target);
  EXPECT_GE(d.mesh.triangles(), target / 2);
  EXPECT_EQ(d.analysis, 0);
  EXPECT_TRUE(ClosedAndOriented(d.mesh));
  EXPECT_TRUE(FiniteAndInRange(d.mesh));
  EXPECT_NEAR(SignedVolume(d.mesh), volume, 0.02 * std::fabs(volume));
}

TEST(EdgeDecimator, SameResultAtAnyThreadCount) {
  const Arrays bunny = FromSample("bunny.obj");
  // The thread count is global to the process, so it is saved here and put back before the
  // expectations, leaving later tests unaffected.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const Decimated one = Decimate(bunny, bunny.triangles() / 10, 0.1);
  // Asks for at least 4 threads, so that even a single-core machine compares a serial run with a
  // parallel one.
  omp_set_num_threads(std::max(threads, 4));
  const Decimated many = Decimate(bunny, bunny.triangles() / 10, 0.1);
  omp_set_num_threads(threads);
  // Exact equality of indices and coordinates is intended: a different collapse order or a
  // different rounding of one sum would show up here.
  EXPECT_EQ(one.mesh.corners, many.mesh.corners);
  EXPECT_EQ(one.mesh.coords, many.mesh.coords);
}

// Also guards against endless passes: below 5000 faces a pass that
// collapses nothing must still end the run.
TEST(EdgeDecimator, MeshAtItsTargetKeepsItsFaces) {
  const Arrays sphere = Icosphere(2);
  const Decimated d = Decimate(sphere, sphere.triangles(), 0.1);
  EXPECT_EQ(d.mesh.triangles(), sphere.triangles());
  EXPECT_TRUE(ClosedAndOriented(d.mesh));
}

TEST(EdgeDecimator, OpenMeshKeepsItsBoundaryLoops) {
  const Arrays holes = FromSample("holes.obj");
  const int loops = BoundaryLoops(holes);
  // With no loops in the sample, the comparison after the run could pass as 0 == 0 and prove
  // nothing about boundaries.
  ASSERT_GT(loops, 0);
  const int target = holes.triangles() / 5;
  const Decimated d = Decimate(holes, target, 0.1);
  EXPECT_LT(d.mesh.triangles(), holes.triangles() / 2);
  EXPECT_EQ(BoundaryLoops(d.mesh), loops);
  EXPECT_TRUE(FiniteAndInRange(d.mesh));
}

TEST(EdgeDecimator, BadSetupIsIgnored) {
  const Arrays sphere = Icosphere(3);
  // Reference: a valid set-up alone.
  Mesh reference(sphere);
  const int target = sphere.triangles() / 4;
  const double length = EdgeLengthFor(Area(sphere), target);
  {
    Decimator d(reference.get(), false);
    Api().DecimatorSetup(d.get(), target, length, 0.1 * length, 30.0);
    Api().DecimatorRun(d.get());
  }
  const Arrays expected = reference.Read();
  // The reference must really have lost faces. Otherwise a run that did nothing at all would match
  // it below.
  ASSERT_LT(expected.triangles(), sphere.triangles());
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  // Each row spoils one argument and keeps the other two valid: the length in the first four
  // (zero, negative, NaN, infinite), the bound in the next two, the last argument in the final
  // one.
  const std::vector<std::array<double, 3>> bad = {{0.0, 0.1, 30.0}, {-1.0, 0.1, 30.0}, {nan, 0.1, 30.0},
                                                  {inf, 0.1, 30.0}, {1.0, nan, 30.0},  {1.0, -0.1, 30.0},
                                                  {1.0, 0.1, nan}};
  for (const auto& b : bad) {
    Mesh mesh(sphere);
    Decimator d(mesh.get(), false);
    Api().DecimatorSetup(d.get(), target, length, 0.1 * length, 30.0);
    // Comes after the valid set-up on purpose. A refused call must leave all earlier settings in
    // place; if even its target of 1 were taken over, the run would no longer match the reference.
    Api().DecimatorSetup(d.get(), 1, b[0], b[1], b[2]);  // refused
    Api().DecimatorSetBound(d.get(), nan);                // refused
    Api().DecimatorRun(d.get());
    EXPECT_EQ(mesh.Read().corners, expected.corners) << b[0] << " " << b[1] << " " << b[2];
  }
}

TEST(EdgeDecimator, VertexValueSlotsChangeNothingOnThisHandle) {
  Mesh mesh(Icosphere(1));
  Decimator d(mesh.get(), false);
  std::vector<double> values(Api().MeshGetVertexCount(mesh.get()), 0.5);
  // -7.0 marks untouched entries. Had the slots stored or returned anything, such as the 0.5
  // passed in, the marker would be gone.
  std::vector<double> out(values.size(), -7.0);
  Api().DecimatorSetVertexValues(d.get(), values.data());
  Api().DecimatorGetVertexValues(d.get(), out.data());
  Api().DecimatorComputeSizing(d.get(), 2.0);
  Api().DecimatorComputeSizing2(d.get(), 2.0);
  Api().DecimatorClampValues(d.get(), values.data());
  for (double v : out) EXPECT_EQ(v, -7.0);
  EXPECT_EQ(Api().MeshGetTriangleCount(mesh.get()), 80);
}

TEST(EdgeDecimator, MeshHandleAndNullAreRefused) {
  Mesh mesh(Box(0, 1));
  // A live handle of the wrong kind, so the slots have to tell kinds apart by the object itself
  // and not just by a null test.
  auto* asDecimator = reinterpret_cast<OZI_Decimator*>(mesh.get());
  Api().DecimatorSetup(asDecimator, 1, 1.0, 0.1, 30.0);
  Api().DecimatorRun(asDecimator);
  Api().DecimatorComputeSizing(asDecimator, 1.5);
  Api().DestroyDecimator(asDecimator);
  // The mesh must survive DestroyDecimator as well: 6 box sides of 2 triangles each are still
  // there.
  EXPECT_EQ(Api().MeshGetTriangleCount(mesh.get()), 12);
  EXPECT_EQ(Api().CreateEdgeDecimator(nullptr), nullptr);
  EXPECT_EQ(Api().CreateVertexDataDecimator(nullptr), nullptr);
  // A decimator is no mesh to decimate.
  Decimator real(mesh.get(), true);
  EXPECT_EQ(Api().CreateEdgeDecimator(reinterpret_cast<OZI_TriMesh*>(real.get())), nullptr);
}

TEST(VertexDataDecimator, SizingStaysWithinBoundsAndGradation) {
  const Arrays bunny = FromSample("bunny.obj");
  Mesh mesh(bunny);
  Decimator d(mesh.get(), true);
  const double length = EdgeLengthFor(Area(bunny), bunny.triangles() / 20);
  const double bound = 0.02 * length;
  Api().DecimatorSetup(d.get(), bunny.triangles() / 20, length, bound, 30.0);
  Api().DecimatorComputeSizing(d.get(), 1.5);
  const Arrays a = mesh.Read();
  std::vector<double> values(a.vertices(), -1.0);
  Api().DecimatorGetVertexValues(d.get(), values.data());
  double smallest = length;
  for (double v : values) {
    // The bound is 0.02 of the length, so values may range from 8 * 0.02 = 0.16 of the length up
    // to the full length. The tiny factor only absorbs rounding.
    EXPECT_GE(v, 8.0 * bound * (1 - 1e-12));
    EXPECT_LE(v, length);
    smallest = std::min(smallest, v);
  }
  EXPECT_LT(smallest, length);  // the bunny bends somewhere
  for (const auto& [e, n] : DirectedEdges(a)) {
    const double hi = std::max(values[e.first], values[e.second]);
    const double lo = std::min(values[e.first], values[e.second]);
    // Across an edge the larger value is at most 1.5 times the smaller, so 0.2 allows a neighbour
    // of up to 0.3. The test is symmetric, so the direction of the edge does not matter.
    EXPECT_LE(hi, 1.5 * lo * (1 + 1e-12)) << e.first << "-" << e.second;
  }
  // Slots 58 and 72 are one operation; a gradation below 1.5 means 1.5.
  std::vector<double> again(values.size());
  // Taken literally, a gradation of 1.0 would allow no difference across an edge. Exact equality
  // with the first result shows that 1.5 is used instead.
  Api().DecimatorComputeSizing2(d.get(), 1.0);
  Api().DecimatorGetVertexValues(d.get(), again.data());
  EXPECT_EQ(again, values);
}

TEST(VertexDataDecimator, GradationLimitsANeighbourOfASmallValue) {
  // 4 x 4 flat grid with spacing 2: boundary vertices take the global
  // length 2; inside, one vertex gets 1, the others 10.
  const Arrays grid = Grid(4, 2.0);
  Mesh mesh(grid);
  const Arrays a = mesh.Read();
  Decimator d(mesh.get(), true);
  Api().DecimatorSetup(d.get(), 10, 2.0, 0.01, 30.0);
  // Looks the vertices up by position, so the test does not depend on how the grid is numbered.
  // Both points are interior, as the grid spans 0 to 8.
  const int small = Api().MeshFindVertex(mesh.get(), 2, 2, 0);
  const int centre = Api().MeshFindVertex(mesh.get(), 4, 4, 0);
  ASSERT_GE(small, 0);
  ASSERT_GE(centre, 0);
  std::vector<double> values(a.vertices(), 10.0);
  values[small] = 1.0;
  Api().DecimatorSetVertexValues(d.get(), values.data());
  Api().DecimatorComputeSizing(d.get(), 1.5);
  std::vector<double> out(a.vertices());
  Api().DecimatorGetVertexValues(d.get(), out.data());
  EXPECT_EQ(out[small], 1.0);
  EXPECT_DOUBLE_EQ(out[centre], 1.5);  // min(0.5 * 2 + 1, 1 * 1.5)
  // Two edges away from the small vertex the limit is 1 * 1.5 * 1.5 = 2.25, which also covers the
  // boundary value of 2. None of the initial 10s may remain.
  for (int v = 0; v < a.vertices(); ++v) EXPECT_LE(out[v], 1.5 * 1.5);
}

TEST(VertexDataDecimator, ClampIgnoresValuesAtOrBelowTheBound) {
  Mesh mesh(Icosphere(1));
  const int nv = static_cast<int>(Api().MeshGetVertexCount(mesh.get()));
  Decimator d(mesh.get(), true);
  Api().DecimatorSetup(d.get(), 10, 1.0, 0.1, 30.0);
  // A clamp value takes effect only between the bound 0.1 and the current value, which is the
  // set-up length 1.0. So 0.5 lowers a vertex to 0.5, while the three special entries leave theirs
  // at 1.0.
  std::vector<double> clamp(nv, 0.5);
  clamp[0] = 0.1;   // at the bound: ignored
  clamp[1] = 0.05;  // below: ignored
  clamp[2] = 2.0;   // above the current value: ignored
  Api().DecimatorClampValues(d.get(), clamp.data());
  std::vector<double> out(nv + 1, -1.0);
  Api().DecimatorGetVertexValues(d.get(), out.data());
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 1.0);
  EXPECT_EQ(out[2], 1.0);
  EXPECT_EQ(out[3], 0.5);
  EXPECT_EQ(out[nv], -1.0);  // exactly one value per vertex
}

TEST(VertexDataDecimator, ValuesFollowTheCompactedNumbering) {
  const Arrays bunny = FromSample("bunny.obj");
  Mesh mesh(bunny);
  const Arrays a = mesh.Read();
  double cx = 0.0;
  // Mean x of the vertices, used below to split the mesh into a half with long target lengths and
  // a half with short ones.
  for (int v = 0; v < a.vertices(); ++v) cx += a.point(v)[0] / a.vertices();
  const int target = bunny.triangles() / 10;
  const double length = EdgeLengthFor(Area(bunny), target);
  Decimator d(mesh.get(), true);
  Api().DecimatorSetup(d.get(), target, length, 0.1 * length, 30.0);
  std::vector<double> values(a.vertices());
  for (int v = 0; v < a.vertices(); ++v) values[v] = a.point(v)[0] > cx ? length : 0.5 * length;
  Api().DecimatorSetVertexValues(d.get(), values.data());
  Api().DecimatorRun(d.get());
  const Arrays after = mesh.Read();
  // Vertices must have been removed, or the numbering would not have been compacted and the checks
  // below would show nothing.
  ASSERT_LT(after.vertices(), a.vertices());
  // One extra entry at the end keeps its -1 only if exactly as many values are written as vertices
  // remain.
  std::vector<double> out(after.vertices() + 1, -1.0);
  Api().DecimatorGetVertexValues(d.get(), out.data());
  EXPECT_EQ(out[after.vertices()], -1.0);
  // A vertex keeps the smaller value of everything merged into it and the
  // position of one of them: a full-length value lies on its own side.
  int full = 0;
  for (int v = 0; v < after.vertices(); ++v) {
    EXPECT_TRUE(out[v] == length || out[v] == 0.5 * length) << v;
    if (out[v] == length) {
      EXPECT_GT(after.point(v)[0], cx) << v;
      ++full;
    }
  }
  // Without a surviving full-length value the side check in the loop would never have run.
  EXPECT_GT(full, 0);
  EXPECT_TRUE(ClosedAndOriented(after));
}
