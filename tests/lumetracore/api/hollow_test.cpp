// Hollowing, offset shells and the trapped-powder analysis through the exports.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "api_test_meshes.h"
#include "api_test_support.h"
#include "lumetracore.h"
#include "repairer_results_support.h"
#include "test_support.h"

namespace {

using apitest::Box;
using apitest::Handle;
using apitest::LastText;

std::vector<double>& gHollowReports = apitest::CallbackLog::Reports;
int& gHollowCancelCalls = apitest::CallbackLog::CancelCalls;
int& gHollowCancelAtCall = apitest::CallbackLog::CancelAtCall;

struct HollowFixture {
  HollowFixture() {
    EXPECT_EQ(lumetracore_createcontext(&context.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshrepairer(context.h, &repairer.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshanalyser(context.h, &analyser.h), 0);
    apitest::CallbackLog::Attach(context.h);
  }
  void Mesh(std::vector<float> floats, Handle& mesh) {
    ASSERT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &mesh.h, floats.size(), floats.data()), 0);
  }
  Handle context, repairer, analyser;
};

// The triangles of A followed by those of B turned inside out.
std::vector<float> WithInvertedInside(std::vector<float> a, const std::vector<float>& b) {
  for (std::size_t t = 0; t < b.size(); t += 9) {
    for (int k : {0, 2, 1}) a.insert(a.end(), b.begin() + t + 3 * k, b.begin() + t + 3 * k + 3);
  }
  return a;
}

struct Result {
  uint32_t faces = 0;
  float volume = 0;
  uint8_t ok = 0;
  std::array<float, 3> lo{}, hi{};
};

Result MeasureHollow(void* mesh) {
  Result r;
  EXPECT_EQ(lumetracore_mesh_getfacecount(mesh, &r.faces), 0);
  EXPECT_EQ(lumetracore_mesh_volume(mesh, &r.volume), 0);
  EXPECT_EQ(lumetracore_mesh_isok(mesh, &r.ok), 0);
  EXPECT_EQ(lumetracore_mesh_outbox(mesh, r.lo.data(), r.hi.data()), 0);
  return r;
}

}  // namespace

// The 10-cube offset by 1 on a 0.25 grid: the outer solid spans about
// (-1..11)^3 with rounded edges, the inner one about (1..9)^3; the hollowing
// shell is the inner surface inverted, "hollow" adds the input to it.
TEST(LumetraCoreHollow, ModesOfTheTenCube) {
  struct Case {
    const char* mode;
    float lo, hi;       // expected outbox on every axis
    float volumeLow, volumeHigh;
    uint8_t ok;         // closed and of volume >= 0
  } cases[] = {
      {"outeroffset", -1, 11, 1000 + 600 + 12 * 10 * 0.785f - 30, 1728, 1},
      {"inneroffset", 1, 9, 480, 530, 1},
      {"hollowingshell", 1, 9, -530, -480, 0},
      {"hollow", 0, 10, 1000 - 530, 1000 - 480, 1},
  };
  for (const Case& c : cases) {
    HollowFixture f;
    Handle cube, out;
    f.Mesh(Box({0, 0, 0}, {10, 10, 10}), cube);
    ASSERT_EQ(lumetracore_meshrepairer_hollow(f.repairer.h, &out.h, cube.h, 1.0f, 0.25f, c.mode), 0)
        << c.mode << ": " << LastText(f.repairer.h);
    const Result r = MeasureHollow(out.h);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(r.lo[a], c.lo, 0.25f) << c.mode;  // one cell
      EXPECT_NEAR(r.hi[a], c.hi, 0.25f) << c.mode;
    }
    EXPECT_GT(r.volume, c.volumeLow) << c.mode;
    EXPECT_LT(r.volume, c.volumeHigh) << c.mode;
    EXPECT_EQ(r.ok, c.ok) << c.mode;
    // The input is left as it was.
    const Result input = MeasureHollow(cube.h);
    EXPECT_EQ(input.faces, 12u);
    EXPECT_NEAR(input.volume, 1000.0f, 1e-3f);
    // Progress (a fraction) starts at 0, never goes back and ends at 1.
    ASSERT_FALSE(gHollowReports.empty());
    EXPECT_EQ(gHollowReports.front(), 0.0);
    EXPECT_EQ(gHollowReports.back(), 1.0);
    for (std::size_t i = 1; i < gHollowReports.size(); ++i) EXPECT_GE(gHollowReports[i], gHollowReports[i - 1]) << c.mode;
  }
}

TEST(LumetraCoreHollow, BadArgumentsAndCancelHandNothingOut) {
  HollowFixture f;
  Handle cube, open;
  f.Mesh(Box({0, 0, 0}, {10, 10, 10}), cube);
  std::vector<float> floats = Box({0, 0, 0}, {10, 10, 10});
  floats.resize(floats.size() - 9);  // one face missing
  f.Mesh(floats, open);
  struct Case {
    const char* name;
    void* mesh;
    float thickness, cell;
    const char* mode;
    int32_t code;
  } cases[] = {
      {"thickness 0", cube.h, 0.0f, 0.25f, "outeroffset", 6},
      {"negative thickness", cube.h, -1.0f, 0.25f, "hollow", 6},
      {"NaN thickness", cube.h, NAN, 0.25f, "hollow", 6},
      {"cell 0", cube.h, 1.0f, 0.0f, "outeroffset", 6},
      {"NaN cell", cube.h, 1.0f, NAN, "outeroffset", 6},
      {"grid too large", cube.h, 1.0f, 1e-4f, "outeroffset", 6},
      {"mode is case sensitive", cube.h, 1.0f, 0.25f, "Hollow", 3},
  };
  for (const Case& c : cases) {
    void* out = nullptr;
    EXPECT_EQ(lumetracore_meshrepairer_hollow(f.repairer.h, &out, c.mesh, c.thickness, c.cell, c.mode), c.code)
        << c.name;
    EXPECT_EQ(out, nullptr) << c.name;
  }
  // A missing face leaves a hole in the raw offset surface that its repair
  // closes: the offset of the open cube is still a closed solid.
  Handle grown;
  ASSERT_EQ(lumetracore_meshrepairer_hollow(f.repairer.h, &grown.h, open.h, 1.0f, 0.25f, "outeroffset"), 0)
      << LastText(f.repairer.h);
  EXPECT_EQ(MeasureHollow(grown.h).ok, 1);

  // A cancel anywhere, from the raw offset to the last layer of the marching
  // cubes (the last poll), gives 6 with the cancellation text and no mesh.
  gHollowCancelCalls = 0;
  gHollowCancelAtCall = 0;
  Handle whole;
  ASSERT_EQ(lumetracore_meshrepairer_hollow(f.repairer.h, &whole.h, cube.h, 1.0f, 0.25f, "hollow"), 0);
  const int polls = gHollowCancelCalls;
  ASSERT_GT(polls, 10);
  for (int at : {1, 2, 3, polls / 2, polls}) {
    gHollowCancelCalls = 0;
    gHollowCancelAtCall = at;
    void* out = nullptr;
    EXPECT_EQ(lumetracore_meshrepairer_hollow(f.repairer.h, &out, cube.h, 1.0f, 0.25f, "hollow"), 6) << at;
    EXPECT_EQ(out, nullptr) << at;
    EXPECT_NE(LastText(f.repairer.h).find("GENERAL_CALCULATIONTHREAD_TERMINATE"), std::string::npos)
        << at << ": " << LastText(f.repairer.h);
  }
  gHollowCancelAtCall = 0;
}

TEST(LumetraCoreTrappedPowder, CavitiesAndSolids) {
  HollowFixture f;
  Handle solid, sealed, small, corner;
  f.Mesh(Box({0, 0, 0}, {10, 10, 10}), solid);
  // A 10-cube with a sealed 6-cube cavity (inner shell inverted).
  f.Mesh(WithInvertedInside(Box({0, 0, 0}, {10, 10, 10}), Box({2, 2, 2}, {8, 8, 8})), sealed);
  // Two 10-cubes sharing one corner: 15 nodes, one of them non-manifold.
  std::vector<float> two = Box({0, 0, 0}, {10, 10, 10});
  const std::vector<float> second = Box({10, 10, 10}, {20, 20, 20});
  two.insert(two.end(), second.begin(), second.end());
  f.Mesh(two, corner);
  struct Case {
    const char* name;
    void* mesh;
    double width;
    uint8_t traps;
  } cases[] = {
      {"solid cube", solid.h, 1.0, 0},
      {"sealed cavity", sealed.h, 1.0, 1},
      {"two cubes on a corner", corner.h, 1.0, 0},
  };
  for (const Case& c : cases) {
    uint8_t traps = 9;
    ASSERT_EQ(lumetracore_meshanalyser_trappedpowderanalysis(f.analyser.h, &traps, c.mesh, c.width), 0)
        << c.name << ": " << LastText(f.analyser.h);
    EXPECT_EQ(traps, c.traps) << c.name;
  }
  // The analysis works on a copy: the shared corner stays one node.
  uint32_t nodes = 0;
  EXPECT_EQ(lumetracore_mesh_getvertexcount(corner.h, &nodes), 0);
  EXPECT_EQ(nodes, 15u);
  uint8_t traps = 9;
  EXPECT_EQ(lumetracore_meshanalyser_trappedpowderanalysis(f.analyser.h, &traps, solid.h, 0.0), 6);
  EXPECT_EQ(lumetracore_meshanalyser_trappedpowderanalysis(f.analyser.h, &traps, solid.h, NAN), 6);
}

// The pipeline's fixed lengths (raster resolution 0.25, slicer and mesh
// builder grids) once made small models come out empty with success (a
// 10-cube stored in metres had no offset at all) and coarse in z. The same
// cube and sphere at 1/1024 of the size give the same faces with the nodes
// scaled exactly; at 1/1000, a sound result of the scaled volume.
TEST(LumetraCoreHollow, ResultsDoNotDependOnTheUnit) {
  HollowFixture f;
  Handle importer;
  ASSERT_EQ(lumetracore_context_createmeshimporter(f.context.h, &importer.h), 0);
  const std::string spherePath = testsupport::data_path("sphere.stl");
  struct Case {
    const char* shape;
    const char* mode;
  } cases[] = {{"cube", "outeroffset"}, {"cube", "inneroffset"},   {"cube", "hollowingshell"},
               {"cube", "hollow"},      {"sphere", "outeroffset"}, {"sphere", "hollow"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + " " + c.mode);
    std::vector<float> reference;
    std::vector<uint32_t> referenceFaces;
    float referenceVolume = 0;
    for (const float scale : {1.0f, 0x1p-10f, 1e-3f}) {
      SCOPED_TRACE(scale);
      Handle mesh, out;
      if (std::string(c.shape) == "cube") {
        f.Mesh(Box({0, 0, 0}, {10, 10, 10}), mesh);
      } else {
        ASSERT_EQ(lumetracore_meshimporter_loadstl(importer.h, &mesh.h, spherePath.c_str()), 0);
      }
      const float factors[3] = {scale, scale, scale};
      ASSERT_EQ(lumetracore_mesh_scale(mesh.h, factors), 0);
      ASSERT_EQ(lumetracore_meshrepairer_hollow(f.repairer.h, &out.h, mesh.h, 1.0f * scale, 0.5f * scale, c.mode), 0)
          << LastText(f.repairer.h);
      const std::vector<float> nodes = apitest::Vertices(out.h);
      const std::vector<uint32_t> faces = apitest::Faces(out.h);
      EXPECT_EQ(apitest::SurfaceFault(nodes.size() / 3, faces), "");
      const Result r = MeasureHollow(out.h);
      if (scale == 1.0f) {
        ASSERT_GT(faces.size(), 3u * 100u);
        reference = nodes;
        referenceFaces = faces;
        referenceVolume = r.volume;
      } else if (scale == 0x1p-10f) {
        ASSERT_EQ(faces, referenceFaces);
        ASSERT_EQ(nodes.size(), reference.size());
        for (std::size_t i = 0; i < nodes.size(); ++i) ASSERT_EQ(nodes[i], reference[i] * scale) << i;
      } else {
        const double expected = static_cast<double>(referenceVolume) * scale * scale * scale;
        EXPECT_NEAR(r.volume, expected, 0.01 * std::fabs(expected));
      }
    }
  }
}

// The trapped-powder analysis at any unit: a 10-cube holding a 6-cube
// cavity that opens through a 0.5-wide channel traps powder at a width of
// 2 (the channel closes, the cavity stays); the solid cube does not. Small
// models once met a least cell of 0.25 whatever their size.
TEST(LumetraCoreTrappedPowder, AnswersDoNotDependOnTheUnit) {
  HollowFixture f;
  std::vector<std::array<int, 3>> cells;  // cells of side 0.5
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 20; ++y)
      for (int z = 0; z < 20; ++z) {
        const bool cavity = x >= 4 && x < 16 && y >= 4 && y < 16 && z >= 4 && z < 16;
        const bool channel = x == 10 && y == 10 && z >= 16;
        if (!cavity && !channel) cells.push_back({x, y, z});
      }
  const std::vector<float> open = apitest::Voxels(cells, 0.5f);
  for (const float scale : {1.0f, 0x1p-10f, 1e-3f}) {
    SCOPED_TRACE(scale);
    std::vector<float> cavity = open, solid = Box({0, 0, 0}, {10, 10, 10});
    for (float& v : cavity) v *= scale;
    for (float& v : solid) v *= scale;
    Handle a, b;
    f.Mesh(cavity, a);
    f.Mesh(solid, b);
    for (const auto& [mesh, expected] : {std::pair{a.h, 1}, std::pair{b.h, 0}}) {
      uint8_t traps = 9;
      ASSERT_EQ(lumetracore_meshanalyser_trappedpowderanalysis(f.analyser.h, &traps, mesh, 2.0 * scale), 0)
          << LastText(f.analyser.h);
      EXPECT_EQ(traps, expected);
    }
  }
}

// Broken inputs: the offsets are closed 2-manifolds; the hollowed part holds
// the input itself, so it fails rather than hand out an open or non-manifold
// mesh with success (it once returned 0 with the cube's border edges or the
// two boxes' shared face twice).
TEST(LumetraCoreHollow, BrokenInputsGiveSoundOffsetsOrFail) {
  HollowFixture f;
  std::vector<float> open = Box({0, 0, 0}, {10, 10, 10});
  open.resize(open.size() - 9);  // one face missing
  std::vector<float> faceToFace = Box({0, 0, 0}, {10, 10, 10});
  const std::vector<float> second = Box({10, 0, 0}, {20, 10, 10});
  faceToFace.insert(faceToFace.end(), second.begin(), second.end());
  // A fin inside the cube: a triangle and the same triangle reversed.
  std::vector<float> fin = Box({0, 0, 0}, {10, 10, 10});
  const float triangle[9] = {2, 2, 5, 8, 2, 5, 5, 8, 5};
  fin.insert(fin.end(), triangle, triangle + 9);
  for (int k : {0, 2, 1}) fin.insert(fin.end(), triangle + 3 * k, triangle + 3 * k + 3);
  struct Case {
    const char* name;
    const std::vector<float>* floats;
  } cases[] = {{"open cube", &open}, {"boxes face to face", &faceToFace}, {"cube with a fin", &fin}};
  for (const Case& c : cases) {
    Handle mesh;
    f.Mesh(*c.floats, mesh);
    for (const char* mode : {"outeroffset", "inneroffset", "hollowingshell", "hollow"}) {
      SCOPED_TRACE(std::string(c.name) + " " + mode);
      Handle out;
      const int32_t code = lumetracore_meshrepairer_hollow(f.repairer.h, &out.h, mesh.h, 1.0f, 0.5f, mode);
      if (std::string(mode) == "hollow") {
        EXPECT_EQ(code, 6);
        EXPECT_EQ(out.h, nullptr);
        EXPECT_NE(LastText(f.repairer.h).find("hollow"), std::string::npos) << LastText(f.repairer.h);
        continue;
      }
      ASSERT_EQ(code, 0) << LastText(f.repairer.h);
      EXPECT_EQ(apitest::SurfaceFault(out.h), "");
    }
  }
}

// Raster corners exactly at the iso level once put the vertices of all
// their crossing edges on one point, merged into one node shared by two
// separate fans of faces: the inner offset of a cube holding a fin (a
// triangle and its reverse) failed at these sizes.
TEST(LumetraCoreHollow, CornersAtTheIsoLevelKeepTheSurfaceManifold) {
  HollowFixture f;
  std::vector<float> fin = Box({0, 0, 0}, {10, 10, 10});
  const float triangle[9] = {2, 2, 5, 8, 2, 5, 5, 8, 5};
  fin.insert(fin.end(), triangle, triangle + 9);
  for (int k : {0, 2, 1}) fin.insert(fin.end(), triangle + 3 * k, triangle + 3 * k + 3);
  Handle mesh;
  f.Mesh(fin, mesh);
  const std::pair<float, float> sizes[] = {{1.0f, 0.3f}, {0.8660254f, 0.34641016f}};  // thickness, cell
  for (const auto& [thickness, cell] : sizes) {
    for (const char* mode : {"inneroffset", "hollowingshell"}) {
      SCOPED_TRACE(std::string(mode) + " " + std::to_string(thickness) + " " + std::to_string(cell));
      Handle out;
      ASSERT_EQ(lumetracore_meshrepairer_hollow(f.repairer.h, &out.h, mesh.h, thickness, cell, mode), 0)
          << LastText(f.repairer.h);
      EXPECT_EQ(apitest::SurfaceFault(out.h), "");
    }
  }
}

// The enlargement of small models follows the size of the work, thickness
// included: a tiny cube grown by 1 is about a ball of radius 1 (not a model
// enlarged until its own diagonal reaches 100, which put the offset past
// the slicing range).
TEST(LumetraCoreHollow, TinyPartsWithAThickOffset) {
  HollowFixture f;
  for (const float side : {1e-3f, 1e-10f}) {
    SCOPED_TRACE(side);
    Handle cube, out;
    f.Mesh(Box({0, 0, 0}, {side, side, side}), cube);
    ASSERT_EQ(lumetracore_meshrepairer_hollow(f.repairer.h, &out.h, cube.h, 1.0f, 0.5f, "outeroffset"), 0)
        << LastText(f.repairer.h);
    EXPECT_EQ(apitest::SurfaceFault(out.h), "");
    const Result r = MeasureHollow(out.h);
    EXPECT_GT(r.volume, 3.0f);
    EXPECT_LT(r.volume, 4.5f);
  }
}
