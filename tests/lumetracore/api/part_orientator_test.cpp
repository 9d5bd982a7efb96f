// The part orientator family through the exports of the shared library.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api_test_meshes.h"
#include "lumetracore.h"
#include "test_support.h"

namespace {

using apitest::Box;
using apitest::ExpectRotation;
using apitest::Handle;
using apitest::LastText;
using apitest::Vertices;
using OrientMatrix = std::array<float, 16>;

// A context and an orientator of its own for each test, so settings and solutions don't carry
// over. Members are destroyed in reverse order of declaration, so the orientator's handle goes
// before that of the context it was created from.
struct Orientator {
  // The constructor and the helpers that return values use EXPECT, because a gtest ASSERT can only
  // return from a void function. A failure here is recorded, but the test runs on.
  Orientator() {
    EXPECT_EQ(lumetracore_createcontext(&context.h), 0);
    EXPECT_EQ(lumetracore_context_createpartorientator(context.h, &orientator.h), 0);
  }
  // The new mesh is stored in the caller's handle, which has to outlive every use of the returned
  // pointer. The size passed is the number of floats, nine per triangle.
  void* Mesh(const std::vector<float>& floats, Handle& into) {
    EXPECT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &into.h, floats.size(), floats.data()), 0);
    return into.h;
  }
  std::string Constraint() {
    // The longest value, "arbitrary", needs 10 bytes with its terminator. The "?" shows up in the
    // comparison if the call answers 0 without writing anything.
    char buffer[32] = "?";
    uint32_t needed = 0;
    EXPECT_EQ(lumetracore_partorientator_getrotationaxisconstraint(orientator.h, sizeof buffer, &needed, buffer), 0);
    return buffer;
  }
  // Takes the exported getter itself, so one helper serves every float setting. The start value of
  // -1 is expected by no test here, so a getter that writes nothing is noticed.
  float Get(LumetraCoreResult (*get)(LumetraCore_PartOrientator, float*)) {
    float value = -1.0f;
    EXPECT_EQ(get(orientator.h, &value), 0);
    return value;
  }
  int32_t Count() {
    int32_t n = -1;
    EXPECT_EQ(lumetracore_partorientator_getnumberofsolutions(orientator.h, &n), 0);
    return n;
  }
  Handle context, orientator;
};

// Named fields for the four out parameters of getinfoforsolution, so that a test can also pick a
// measure through a pointer to member.
struct Info {
  float outboxVolume = 0, partHeight = 0, supportArea = 0, supportVolume = 0;
};

// When the call fails, the fields may still be 0, which would pass a check for "not negative"; the
// expectation here is what reports that case.
Info InfoOf(void* orientator, int32_t index) {
  Info i;
  EXPECT_EQ(lumetracore_partorientator_getinfoforsolution(orientator, index, &i.outboxVolume, &i.partHeight,
                                                          &i.supportArea, &i.supportVolume),
            0);
  return i;
}

OrientMatrix MatrixOf(void* orientator, int32_t index) {
  OrientMatrix m{};
  EXPECT_EQ(lumetracore_partorientator_getrotationmatrixforsolution(orientator, m.data(), index), 0);
  return m;
}

int32_t BestFor(void* orientator, const char* criterion) {
  int32_t index = -1;
  EXPECT_EQ(lumetracore_partorientator_getindexforbestsolutionfor(orientator, &index, criterion), 0) << criterion;
  return index;
}

// Applies a row-major matrix: row r starts at m[4 * r] and its fourth entry is the shift, so m[11]
// moves along z. With an identity rotation and m[11] = -11 the point (3, -7, 11) lands on (3, -7,
// 0). The last matrix row isn't used. The operands are floats, so callers have to allow for float
// rounding although the result is held in doubles.
std::array<double, 3> Place(const OrientMatrix& m, const float* p) {
  std::array<double, 3> out{};
  for (int r = 0; r < 3; ++r) out[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
  return out;
}

// Lower and upper corner of the vertices placed by M.
std::array<std::array<double, 3>, 2> PlacedBox(const std::vector<float>& v, const OrientMatrix& m) {
  // Start values far outside the parts used here, so the first vertex replaces them all. Without
  // vertices the box would come back inverted.
  std::array<double, 3> lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
  for (std::size_t i = 0; i < v.size(); i += 3) {
    const auto p = Place(m, &v[i]);
    for (int r = 0; r < 3; ++r) {
      lo[r] = std::min(lo[r], p[r]);
      hi[r] = std::max(hi[r], p[r]);
    }
  }
  return {lo, hi};
}

}  // namespace

TEST(LumetraCorePartOrientator, AFreshOrientatorHasTheDefaultsAndNoSolutions) {
  Orientator o;
  EXPECT_EQ(o.Get(lumetracore_partorientator_getsuppportangle), 45.0f);
  EXPECT_EQ(o.Get(lumetracore_partorientator_getsmallestdistancebetweenminima), 90.0f);
  EXPECT_EQ(o.Get(lumetracore_partorientator_getdistancefromplatform), 0.0f);
  // Starts at 7 so that reading 0 afterwards proves the getter wrote it.
  uint8_t bottom = 7;
  EXPECT_EQ(lumetracore_partorientator_getsupportbottomsurface(o.orientator.h, &bottom), 0);
  EXPECT_EQ(bottom, 0);
  EXPECT_EQ(o.Constraint(), "arbitrary");
  EXPECT_EQ(o.Count(), 0);
  OrientMatrix m{};
  float f[4];
  int32_t index = 0;
  // Before any search the solution getters answer 200, even for index 0. That differs from 3 for a
  // bad index after a search and from 6 after a search that failed.
  EXPECT_EQ(lumetracore_partorientator_getrotationmatrixforsolution(o.orientator.h, m.data(), 0), 200);
  EXPECT_EQ(LastText(o.orientator.h), "No mesh orientations available");
  EXPECT_EQ(lumetracore_partorientator_getinfoforsolution(o.orientator.h, 0, &f[0], &f[1], &f[2], &f[3]), 200);
  EXPECT_EQ(lumetracore_partorientator_getindexforbestsolutionfor(o.orientator.h, &index, "part_height"), 200);
}

TEST(LumetraCorePartOrientator, SettersStoreFiniteValuesAndKeepTheOldOnesOtherwise) {
  Orientator o;
  void* h = o.orientator.h;
  EXPECT_EQ(lumetracore_partorientator_setsuppportangle(h, 30.0f), 0);
  EXPECT_EQ(lumetracore_partorientator_setsmallestdistancebetweenminima(h, 20.0f), 0);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Non-finite values have to be refused with 3. The getters after the loop show that the 30 and
  // 20 stored before it survived.
  for (float bad : {nan, inf, -inf}) {
    EXPECT_EQ(lumetracore_partorientator_setsuppportangle(h, bad), 3);
    EXPECT_EQ(lumetracore_partorientator_setsmallestdistancebetweenminima(h, bad), 3);
    EXPECT_EQ(lumetracore_partorientator_setdistancefromplatform(h, bad), 3);
  }
  EXPECT_EQ(o.Get(lumetracore_partorientator_getsuppportangle), 30.0f);
  EXPECT_EQ(o.Get(lumetracore_partorientator_getsmallestdistancebetweenminima), 20.0f);

  // The distance reads 0 while the bottom is not supported.
  EXPECT_EQ(lumetracore_partorientator_setdistancefromplatform(h, 5.0f), 0);
  // The setter stores 5 whatever the bottom flag says; only the getter hides it. Turning the flag
  // on below brings the 5 back without setting it again.
  EXPECT_EQ(o.Get(lumetracore_partorientator_getdistancefromplatform), 0.0f);
  EXPECT_EQ(lumetracore_partorientator_setsupportbottomsurface(h, 1), 0);
  EXPECT_EQ(o.Get(lumetracore_partorientator_getdistancefromplatform), 5.0f);
  uint8_t bottom = 0;
  EXPECT_EQ(lumetracore_partorientator_getsupportbottomsurface(h, &bottom), 0);
  EXPECT_EQ(bottom, 1);

  EXPECT_EQ(lumetracore_partorientator_setrotationaxisconstraint(h, "y"), 0);
  // Names are matched whole and by case, so a capital letter or a trailing space is enough for a
  // refusal, and z is not an accepted axis.
  for (const char* bad : {"X", "z", "", "arbitrary ", "Arbitrary"})
    EXPECT_EQ(lumetracore_partorientator_setrotationaxisconstraint(h, bad), 3) << bad;
  EXPECT_EQ(lumetracore_partorientator_setrotationaxisconstraint(h, nullptr), 3);
  // None of the refused names, nor the null pointer, replaced the "y" set before them.
  EXPECT_EQ(o.Constraint(), "y");
  char small[2] = "?";
  uint32_t needed = 0;
  // A size of 0 with a null buffer only asks for the length. "y" gives 1, so the terminator isn't
  // counted and a caller has to add room for it.
  EXPECT_EQ(lumetracore_partorientator_getrotationaxisconstraint(h, 0, &needed, nullptr), 0);
  EXPECT_EQ(needed, 1u);
  EXPECT_EQ(lumetracore_partorientator_setrotationaxisconstraint(h, "arbitrary"), 0);
  // Nine characters and a terminator don't fit into two bytes, so the call fails with 5.
  EXPECT_EQ(lumetracore_partorientator_getrotationaxisconstraint(h, sizeof small, &needed, small), 5);
}

TEST(LumetraCorePartOrientator, HandlesAndOutPointersAreChecked) {
  Orientator o;
  // Serves twice below: as a handle of the wrong family and as the valid mesh argument of the
  // search.
  Handle mesh;
  o.Mesh(Box({0, 0, 0}, {20, 20, 20}), mesh);
  void* h = o.orientator.h;
  float f = 0;
  uint8_t b = 0;
  int32_t i = 0;
  uint32_t needed = 0;
  OrientMatrix m{};
  // A null orientator gives 3, a handle of another family 4.
  for (void* bad : {static_cast<void*>(nullptr), mesh.h}) {
    const int32_t code = bad == nullptr ? 3 : 4;
    EXPECT_EQ(lumetracore_partorientator_setsuppportangle(bad, 1), code);
    EXPECT_EQ(lumetracore_partorientator_getsuppportangle(bad, &f), code);
    EXPECT_EQ(lumetracore_partorientator_setsupportbottomsurface(bad, 1), code);
    EXPECT_EQ(lumetracore_partorientator_getsupportbottomsurface(bad, &b), code);
    EXPECT_EQ(lumetracore_partorientator_setrotationaxisconstraint(bad, "x"), code);
    EXPECT_EQ(lumetracore_partorientator_getrotationaxisconstraint(bad, 0, &needed, nullptr), code);
    // The mesh argument is valid here, so the code can only come from the orientator handle.
    EXPECT_EQ(lumetracore_partorientator_searchorientations(bad, mesh.h), code);
    EXPECT_EQ(lumetracore_partorientator_getnumberofsolutions(bad, &i), code);
    EXPECT_EQ(lumetracore_partorientator_getrotationmatrixforsolution(bad, m.data(), 0), code);
    EXPECT_EQ(lumetracore_partorientator_getinfoforsolution(bad, 0, &f, &f, &f, &f), code);
    EXPECT_EQ(lumetracore_partorientator_getindexforbestsolutionfor(bad, &i, "part_height"), code);
  }
  // Null out pointers give 3 before the orientator is looked at.
  EXPECT_EQ(lumetracore_partorientator_getsuppportangle(h, nullptr), 3);
  EXPECT_EQ(lumetracore_partorientator_getnumberofsolutions(h, nullptr), 3);
  // No search has run, so index 0 with good pointers would give 200. Getting 3 shows that the
  // pointers are checked first.
  EXPECT_EQ(lumetracore_partorientator_getrotationmatrixforsolution(h, nullptr, 0), 3);
  // One null among the four out pointers is enough for the refusal.
  EXPECT_EQ(lumetracore_partorientator_getinfoforsolution(h, 0, &f, &f, nullptr, &f), 3);
  EXPECT_EQ(lumetracore_partorientator_getindexforbestsolutionfor(h, nullptr, "part_height"), 3);
  EXPECT_EQ(lumetracore_partorientator_getindexforbestsolutionfor(h, &i, nullptr), 3);
  // The mesh argument must be a mesh: null and other kinds give 4.
  EXPECT_EQ(lumetracore_partorientator_searchorientations(h, nullptr), 4);
  EXPECT_EQ(lumetracore_partorientator_searchorientations(h, o.context.h), 4);
  EXPECT_EQ(lumetracore_partorientator_searchorientations(h, h), 4);
  // The refused searches left no solutions behind.
  EXPECT_EQ(o.Count(), 0);
}

TEST(LumetraCorePartOrientator, ACubeKeepsItsSizeInTheAxisTurnsAndStandsOnThePlatform) {
  Orientator o;
  Handle mesh;
  // Placed away from the origin on purpose: the lowest z is 11, so standing on the platform takes
  // a real shift. The edges are 20, which gives faces of 400 and a volume of 8000.
  o.Mesh(Box({3, -7, 11}, {23, 13, 31}), mesh);
  ASSERT_EQ(lumetracore_partorientator_searchorientations(o.orientator.h, mesh.h), 0) << LastText(o.orientator.h);
  const int32_t n = o.Count();
  // Indices 0 to 6 are the part as given and its axis turns; whatever else the search finds comes
  // after them.
  ASSERT_GE(n, 7);
  const std::vector<float> v = Vertices(mesh.h);
  for (int32_t k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    const OrientMatrix m = MatrixOf(o.orientator.h, k);
    ExpectRotation(m);
    const auto box = PlacedBox(v, m);
    EXPECT_NEAR(box[0][2], 0.0, 1e-4);
    const Info info = InfoOf(o.orientator.h, k);
    // At 45 degrees a face needs support when its unit normal points down by more than about
    // 0.707. Two perpendicular normals can't both do that, since their squares would add up to
    // more than 1. So at most one cube face of 400 counts. The bound on the volume is simply the
    // cube's own.
    EXPECT_LE(info.supportArea, 400.0f * (1 + 1e-4f));
    EXPECT_LE(info.supportVolume, 8000.0f * (1 + 1e-4f));
    EXPECT_GE(info.supportArea, 0.0f);
    // Only the axis turns are sure to keep the edges parallel to the axes. A later solution may
    // stand tilted, with a greater height and a larger box.
    if (k < 7) {
      EXPECT_NEAR(info.partHeight, 20.0f, 20.0f * 1e-4f);
      EXPECT_NEAR(info.outboxVolume, 8000.0f, 8000.0f * 1e-4f);
    }
  }
  // Solution 0 is the part as given: identity rotation, lifted onto z = 0.
  const OrientMatrix m0 = MatrixOf(o.orientator.h, 0);
  // Checks the rotation part only; the shift in the fourth column is checked separately.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m0[4 * r + c], r == c ? 1.0f : 0.0f, 1e-4f);
  // The z shift: the bottom at 11 comes down to 0.
  EXPECT_NEAR(m0[11], -11.0f, 1e-4f);
  // Standing on a face the cube needs no support: the bottom is subtracted.
  EXPECT_NEAR(InfoOf(o.orientator.h, 0).supportArea, 0.0f, 1e-3f);
  // The best solution for a measure is the lowest index among those with the
  // smallest value, compared exactly. The part as given and its axis turns
  // measure alike up to rounding, and the rounding of the turns follows the
  // search's draws, which depend on earlier searches in the process. The
  // cube as given needs a support area of exactly 0: solution 0 is the best
  // for it in every search.
  struct Criterion {
    // Pairs the name the export expects with the field that holds the same measure, so one loop
    // can check all four criteria.
    const char* name;
    float Info::*measure;
  };
  for (const Criterion c : {Criterion{"part_height", &Info::partHeight}, Criterion{"outbox_volume", &Info::outboxVolume},
                            Criterion{"support_area", &Info::supportArea},
                            Criterion{"support_volume", &Info::supportVolume}}) {
    // The strict comparison keeps the earlier index on a tie: values 20, 20, 20 give 0, while 20,
    // 20, 19.9 give 2.
    int32_t lowest = 0;
    for (int32_t k = 1; k < n; ++k)
      if (InfoOf(o.orientator.h, k).*c.measure < InfoOf(o.orientator.h, lowest).*c.measure) lowest = k;
    EXPECT_EQ(BestFor(o.orientator.h, c.name), lowest) << c.name;
  }
  EXPECT_EQ(BestFor(o.orientator.h, "support_area"), 0);

  OrientMatrix m{};
  float f = 0;
  int32_t index = 0;
  // The nearest indices on either side of the valid range 0 to n - 1.
  for (int32_t bad : {-1, n}) {
    EXPECT_EQ(lumetracore_partorientator_getrotationmatrixforsolution(o.orientator.h, m.data(), bad), 3);
    EXPECT_EQ(lumetracore_partorientator_getinfoforsolution(o.orientator.h, bad, &f, &f, &f, &f), 3);
  }
  // A shortened criterion name and one in another case are both refused, even though solutions
  // exist.
  EXPECT_EQ(lumetracore_partorientator_getindexforbestsolutionfor(o.orientator.h, &index, "support"), 3);
  EXPECT_EQ(lumetracore_partorientator_getindexforbestsolutionfor(o.orientator.h, &index, "Part_Height"), 3);
}

TEST(LumetraCorePartOrientator, WithBottomSupportTheCubeIsLiftedAndItsBottomCounts) {
  Orientator o;
  Handle mesh;
  o.Mesh(Box({0, 0, 0}, {20, 20, 20}), mesh);
  // Without this flag the distance below would read as 0 and the part would stand directly on the
  // platform.
  ASSERT_EQ(lumetracore_partorientator_setsupportbottomsurface(o.orientator.h, 1), 0);
  ASSERT_EQ(lumetracore_partorientator_setdistancefromplatform(o.orientator.h, 5.0f), 0);
  ASSERT_EQ(lumetracore_partorientator_searchorientations(o.orientator.h, mesh.h), 0) << LastText(o.orientator.h);
  ASSERT_GE(o.Count(), 7);
  const Info info = InfoOf(o.orientator.h, 0);
  // The height is measured from the platform, so the gap counts: 20 + 5 = 25.
  EXPECT_NEAR(info.partHeight, 25.0f, 25.0f * 1e-4f);
  // The bottom face is no longer subtracted, so all of its 20 x 20 needs support.
  EXPECT_NEAR(info.supportArea, 400.0f, 400.0f * 1e-4f);
  EXPECT_NEAR(info.supportVolume, 400.0f * 5.0f, 2000.0f * 1e-4f);  // the bottom 5 above the platform
  const std::vector<float> v = Vertices(mesh.h);
  // The gap holds for every solution, not just for the axis turns: the lowest placed vertex is
  // always at 5.
  for (int32_t k = 0; k < o.Count(); ++k) EXPECT_NEAR(PlacedBox(v, MatrixOf(o.orientator.h, k))[0][2], 5.0, 1e-4) << k;
}

TEST(LumetraCorePartOrientator, AMeshWithoutFacesFailsWithATextAndLeavesNoSolutions) {
  Orientator o;
  Handle empty;
  ASSERT_EQ(lumetracore_context_createemptymesh(o.context.h, &empty.h), 0);
  EXPECT_EQ(lumetracore_partorientator_searchorientations(o.orientator.h, empty.h), 6);
  EXPECT_EQ(LastText(o.orientator.h), "The mesh has no faces to orient");
  EXPECT_EQ(o.Count(), 0);
  int32_t index = 0;
  // After a failed search the answer is 6, where an orientator that has never searched gives 200.
  EXPECT_EQ(lumetracore_partorientator_getindexforbestsolutionfor(o.orientator.h, &index, "part_height"), 6);
  // A later search on a real mesh works again.
  Handle cube;
  // Uses the same orientator again, so the failure must not stick to it.
  o.Mesh(Box({0, 0, 0}, {1, 1, 1}), cube);
  EXPECT_EQ(lumetracore_partorientator_searchorientations(o.orientator.h, cube.h), 0);
  EXPECT_GE(o.Count(), 7);
}

// Support area by the test's own sum over the placed faces; outbox volume and
// part height by the placed vertices.
TEST(LumetraCorePartOrientator, MeasuresOfFandiskMatchThePlacedPart) {
  Orientator o;
  Handle importer, mesh;
  ASSERT_EQ(lumetracore_context_createmeshimporter(o.context.h, &importer.h), 0);
  const std::string path = std::string(TEST_DATA_DIR) + "/fandisk.stl";
  ASSERT_EQ(lumetracore_meshimporter_loadstl(importer.h, &mesh.h, path.c_str()), 0) << LastText(importer.h);
  ASSERT_EQ(lumetracore_partorientator_searchorientations(o.orientator.h, mesh.h), 0) << LastText(o.orientator.h);
  const std::vector<float> v = Vertices(mesh.h);
  uint64_t needed = 0;
  // The first call, with no buffer, only reports how many indices there are; the second fills a
  // vector of that size. Every three indices make one face, and index i refers to the coordinates
  // from v[3 * i] on.
  ASSERT_EQ(lumetracore_mesh_getfaces(mesh.h, 0, &needed, nullptr), 0);
  std::vector<uint32_t> faces(needed);
  ASSERT_EQ(lumetracore_mesh_getfaces(mesh.h, faces.size(), &needed, faces.data()), 0);

  // Faces on the hull along their own normal, in the mesh's own frame.
  struct Face {
    std::array<std::array<double, 3>, 3> p;
    double area;
    // True when no vertex of the part lies beyond the face's plane, so the part could stand on
    // this face.
    bool candidate;
  };
  // The cross product of two edges is as long as twice the triangle's area: legs of 3 and 4 at a
  // right angle give 12, so an area of 6. A face of no area gets a zero normal instead of a
  // division by zero, and adds nothing to any sum below.
  auto normalOf = [](const std::array<std::array<double, 3>, 3>& p, double& area) {
    const double a[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double b[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    std::array<double, 3> n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    area = l / 2;
    for (double& c : n) c = l > 0 ? c / l : 0;
    return n;
  };
  std::vector<Face> mine;
  double totalArea = 0, candidateArea = 0;
  for (std::size_t f = 0; f + 2 < faces.size(); f += 3) {
    Face face{};
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) face.p[k][c] = v[3 * faces[f + k] + c];
    const auto n = normalOf(face.p, face.area);
    // top is how far the face itself reaches along its normal, extreme how far the whole part
    // does. If they agree within 1e-5, the face is on the hull. A cube's side passes; the floor of
    // a pocket doesn't, because the rim reaches further.
    double top = -1e30, extreme = -1e30;
    for (const auto& q : face.p) top = std::max(top, n[0] * q[0] + n[1] * q[1] + n[2] * q[2]);
    for (std::size_t i = 0; i < v.size(); i += 3) extreme = std::max(extreme, n[0] * v[i] + n[1] * v[i + 1] + n[2] * v[i + 2]);
    face.candidate = top + 1e-5 >= extreme;
    totalArea += face.area;
    if (face.candidate) candidateArea += face.area;
    mine.push_back(face);
  }

  // Matches the default support angle of 45 degrees, which this test leaves unchanged. Setting
  // another angle above would need another cosine here.
  const double cos45 = std::cos(M_PI / 4);
  for (int32_t k = 0; k < o.Count(); ++k) {
    SCOPED_TRACE(k);
    const OrientMatrix m = MatrixOf(o.orientator.h, k);
    double overhang = 0, flat = 0;
    for (const Face& face : mine) {
      std::array<std::array<double, 3>, 3> placed;
      for (int c = 0; c < 3; ++c) {
        // The corners were read from floats, so converting them back loses nothing.
        const float p[3] = {static_cast<float>(face.p[c][0]), static_cast<float>(face.p[c][1]),
                            static_cast<float>(face.p[c][2])};
        placed[c] = Place(m, p);
      }
      double area = 0;
      // The normal is taken from the placed corners, so it depends on the returned matrix alone
      // and not on the normal found earlier.
      const auto n = normalOf(placed, area);
      // A face counts when it looks down more steeply than the limit: tilted 30 degrees from level
      // gives 0.866 and counts, 60 degrees gives 0.5 and doesn't.
      if (-n[2] > cos45) overhang += area;
      // Faces the part stands on: on the hull and pointing straight down to within about 0.16
      // degrees. A level face that isn't on the hull hangs above the platform and still needs its
      // support.
      if (face.candidate && 1 + n[2] < 3.82e-6) flat += area;
    }
    // The standing area is taken off only when it is more than 4 % of all hull face area. With
    // 1000 of hull faces, 50 standing flat is subtracted, while 30 stays in the sum.
    const double expected = overhang - (flat > 0.04 * candidateArea ? flat : 0.0);
    const Info info = InfoOf(o.orientator.h, k);
    // The tolerance is a share of the total area, because the expected support area itself can be
    // 0.
    EXPECT_NEAR(info.supportArea, expected, 0.01 * totalArea);
    const auto box = PlacedBox(v, m);
    const double ex = box[1][0] - box[0][0], ey = box[1][1] - box[0][1], ez = box[1][2] - box[0][2];
    EXPECT_NEAR(info.partHeight, ez, 1e-3 * ez);
    EXPECT_NEAR(info.outboxVolume, ex * ey * ez, 1e-3 * ex * ey * ez);
    EXPECT_NEAR(box[0][2], 0.0, 1e-3 * ez);
  }
  // The best support area is no worse than any axis turn.
  const int32_t best = BestFor(o.orientator.h, "support_area");
  for (int32_t k = 0; k < 7; ++k) EXPECT_LE(InfoOf(o.orientator.h, best).supportArea, InfoOf(o.orientator.h, k).supportArea);
}

// The search draws from a generator shared by the whole process, so repeating it in one process
// wouldn't give equal results. Two fresh processes start from the same state, and their printed
// matrices, measures and best indices have to agree to the last character.
TEST(LumetraCorePartOrientator, TwoFreshProcessesFindTheSameSolutions) {
  const auto first = testsupport::run_command(PARTORIENTATOR_PROBE_PATH);
  const auto second = testsupport::run_command(PARTORIENTATOR_PROBE_PATH);
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(first.output, second.output);
  // Makes sure that the matching outputs come from a search that succeeded, not from two equal
  // failures.
  EXPECT_NE(first.output.find("result 0\n"), std::string::npos) << first.output;
}

// Each search draws its sample turns from the process-wide generator, so the
// searches below see different draws. Standing on a face, a box needs no
// support; the rounding in the support sums must never make it negative.
TEST(LumetraCorePartOrientator, SupportMeasuresAreNeverNegativeInRepeatedSearches) {
  Orientator o;
  // A 10 x 20 x 40 box turned by 30 degrees about x, then 20 about z.
  std::vector<float> box = Box({0, 0, 0}, {10, 20, 40});
  // acos(-1) is pi, so these are 30 and 20 degrees in radians.
  const double a = std::acos(-1.0) / 6, b = std::acos(-1.0) / 9;
  for (std::size_t i = 0; i < box.size(); i += 3) {
    // All three values are computed before anything is written back, since y and z each need both
    // old coordinates. The first turn leaves x alone and the second leaves z alone.
    const double x = box[i], y = std::cos(a) * box[i + 1] - std::sin(a) * box[i + 2],
                 z = std::sin(a) * box[i + 1] + std::cos(a) * box[i + 2];
    box[i] = static_cast<float>(std::cos(b) * x - std::sin(b) * y);
    box[i + 1] = static_cast<float>(std::sin(b) * x + std::cos(b) * y);
    box[i + 2] = static_cast<float>(z);
  }
  Handle mesh;
  o.Mesh(box, mesh);
  for (int search = 0; search < 12; ++search) {
    SCOPED_TRACE(search);
    ASSERT_EQ(lumetracore_partorientator_searchorientations(o.orientator.h, mesh.h), 0) << LastText(o.orientator.h);
    // The count is asked for again after each search, as different draws may lead to a different
    // number of solutions.
    for (int32_t k = 0; k < o.Count(); ++k) {
      const Info info = InfoOf(o.orientator.h, k);
      // Compared without a tolerance on purpose: even a tiny negative value left by rounding has
      // to fail.
      EXPECT_GE(info.supportArea, 0.0f) << k;
      EXPECT_GE(info.supportVolume, 0.0f) << k;
    }
  }
}
