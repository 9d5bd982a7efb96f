// The outbox minimizer family through the exports of the shared library.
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
using apitest::Vertices;
using Matrix = std::array<float, 16>;

struct Minimizer {
  Minimizer() {
    EXPECT_EQ(lumetracore_createcontext(&context.h), 0);
    EXPECT_EQ(lumetracore_context_createoutboxminimizer(context.h, &minimizer.h), 0);
  }
  void* Mesh(const std::vector<float>& floats, Handle& into) {
    EXPECT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &into.h, floats.size(), floats.data()), 0);
    return into.h;
  }
  std::string Type() {
    char buffer[32] = "?";
    uint32_t needed = 0;
    EXPECT_EQ(lumetracore_outboxminimizer_getminimizingtype(minimizer.h, sizeof buffer, &needed, buffer), 0);
    EXPECT_EQ(needed, std::string(buffer).size());
    return buffer;
  }
  Handle context, minimizer;
};

// Turns every point by Angle (radians) about coordinate axis Axis.
void Turn(std::vector<float>& floats, int axis, double angle) {
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  for (std::size_t i = 0; i < floats.size(); i += 3) {
    const double u = floats[i + a], v = floats[i + b];
    floats[i + a] = static_cast<float>(std::cos(angle) * u - std::sin(angle) * v);
    floats[i + b] = static_cast<float>(std::sin(angle) * u + std::cos(angle) * v);
  }
}

// A 10 x 20 x 40 box turned 30 degrees about x, then 20 degrees about z.
std::vector<float> TurnedBox() {
  std::vector<float> floats = Box({0, 0, 0}, {10, 20, 40});
  Turn(floats, 0, 30.0 * M_PI / 180.0);
  Turn(floats, 2, 20.0 * M_PI / 180.0);
  return floats;
}

// Extents of the vertices placed by M (row order, translation in column 3).
std::array<double, 3> Extents(const std::vector<float>& v, const Matrix& m) {
  std::array<double, 3> lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
  for (std::size_t i = 0; i < v.size(); i += 3) {
    for (int r = 0; r < 3; ++r) {
      const double p = m[4 * r] * v[i] + m[4 * r + 1] * v[i + 1] + m[4 * r + 2] * v[i + 2] + m[4 * r + 3];
      lo[r] = std::min(lo[r], p);
      hi[r] = std::max(hi[r], p);
    }
  }
  return {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
}

}  // namespace

TEST(LumetraCoreOutboxMinimizer, TypesAreStoredExactly) {
  Minimizer m;
  uint32_t needed = 0;
  EXPECT_EQ(lumetracore_outboxminimizer_getminimizingtype(m.minimizer.h, 0, &needed, nullptr), 0);
  EXPECT_EQ(needed, 6u);
  EXPECT_EQ(m.Type(), "Volume");
  for (const char* type : {"VolumeFlat", "HeightBase", "Volume"}) {
    EXPECT_EQ(lumetracore_outboxminimizer_setminimizingtype(m.minimizer.h, type), 0);
    EXPECT_EQ(m.Type(), type);
  }
  ASSERT_EQ(lumetracore_outboxminimizer_setminimizingtype(m.minimizer.h, "HeightBase"), 0);
  for (const char* wrong : {"volume", "Height", "", "HeightBase ", "VolumeFlat\n"})
    EXPECT_EQ(lumetracore_outboxminimizer_setminimizingtype(m.minimizer.h, wrong), 3) << wrong;
  EXPECT_EQ(m.Type(), "HeightBase");
  char small[10];
  EXPECT_EQ(lumetracore_outboxminimizer_getminimizingtype(m.minimizer.h, sizeof small, &needed, small), 5);
  EXPECT_EQ(needed, 10u);
}

TEST(LumetraCoreOutboxMinimizer, ArgumentsAreCheckedInOrder) {
  Minimizer m;
  Handle cube, analyser;
  m.Mesh(Box({0, 0, 0}, {1, 2, 3}), cube);
  ASSERT_EQ(lumetracore_context_createmeshanalyser(m.context.h, &analyser.h), 0);
  Matrix out;
  out.fill(7.0f);
  uint32_t needed = 0;
  char text[16];
  // Set: text, then minimizer (null 3, other family 4), then the text's value.
  EXPECT_EQ(lumetracore_outboxminimizer_setminimizingtype(nullptr, nullptr), 3);
  EXPECT_EQ(lumetracore_outboxminimizer_setminimizingtype(nullptr, "Volume"), 3);
  EXPECT_EQ(lumetracore_outboxminimizer_setminimizingtype(analyser.h, "Volume"), 4);
  EXPECT_EQ(lumetracore_outboxminimizer_setminimizingtype(analyser.h, "x"), 4);
  // Get: the text-out pointers first.
  EXPECT_EQ(lumetracore_outboxminimizer_getminimizingtype(analyser.h, 16, nullptr, nullptr), 3);
  EXPECT_EQ(lumetracore_outboxminimizer_getminimizingtype(nullptr, 16, &needed, text), 3);
  EXPECT_EQ(lumetracore_outboxminimizer_getminimizingtype(m.context.h, 16, &needed, text), 4);
  // Minimize: matrix, then mesh (null included, 4), then minimizer.
  EXPECT_EQ(lumetracore_outboxminimizer_minimize(m.minimizer.h, nullptr, cube.h), 3);
  EXPECT_EQ(lumetracore_outboxminimizer_minimize(nullptr, nullptr, nullptr), 3);
  EXPECT_EQ(lumetracore_outboxminimizer_minimize(nullptr, out.data(), nullptr), 4);
  EXPECT_EQ(lumetracore_outboxminimizer_minimize(m.minimizer.h, out.data(), m.context.h), 4);
  EXPECT_EQ(lumetracore_outboxminimizer_minimize(m.minimizer.h, out.data(), m.minimizer.h), 4);
  EXPECT_EQ(lumetracore_outboxminimizer_minimize(nullptr, out.data(), cube.h), 3);
  EXPECT_EQ(lumetracore_outboxminimizer_minimize(analyser.h, out.data(), cube.h), 4);
  for (float f : out) EXPECT_EQ(f, 7.0f);
}

// A mesh without nodes, or with a coordinate that is not a number, has no box
// to minimise: refused at once instead of spending every restart's budget.
TEST(LumetraCoreOutboxMinimizer, MeshesWithoutMeasurableBoxAreRefused) {
  Minimizer m;
  Handle empty, broken;
  ASSERT_EQ(lumetracore_context_createemptymesh(m.context.h, &empty.h), 0);
  m.Mesh(Box({0, 0, 0}, {1, 1, 1}), broken);
  Matrix poison{};
  poison[0] = poison[5] = poison[10] = poison[15] = 1.0f;
  poison[3] = std::numeric_limits<float>::quiet_NaN();
  // A NaN can no longer reach the nodes through the boundary: the transform
  // is refused and the mesh keeps its box.
  ASSERT_EQ(lumetracore_mesh_apply4times4matrix(broken.h, poison.data()), 3);
  Matrix out;
  out.fill(7.0f);
  for (void* mesh : {empty.h}) {
    for (const char* type : {"Volume", "VolumeFlat", "HeightBase"}) {
      ASSERT_EQ(lumetracore_outboxminimizer_setminimizingtype(m.minimizer.h, type), 0);
      EXPECT_EQ(lumetracore_outboxminimizer_minimize(m.minimizer.h, out.data(), mesh), 3) << type;
    }
  }
  for (float f : out) EXPECT_EQ(f, 7.0f);
}

// Each type on the turned box: the measured box and which extent ends on z.
TEST(LumetraCoreOutboxMinimizer, TurnedBoxComesBackToItsSmallestBox) {
  struct Case {
    const char* type;
    double volume;   // expected box volume, within 0.5 %
    double zExtent;  // expected z extent (0: any), within 0.5 %
    double area;     // expected base area (0: any), within 0.5 %
  };
  const Case cases[] = {
      {"Volume", 8000, 0, 0},
      {"VolumeFlat", 8000, 10, 0},
      {"HeightBase", 8000, 10, 800},
  };
  Minimizer m;
  Handle mesh;
  m.Mesh(TurnedBox(), mesh);
  const std::vector<float> before = Vertices(mesh.h);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(lumetracore_outboxminimizer_setminimizingtype(m.minimizer.h, c.type), 0);
    Matrix out;
    ASSERT_EQ(lumetracore_outboxminimizer_minimize(m.minimizer.h, out.data(), mesh.h), 0);
    ExpectRotation(out);
    const auto e = Extents(before, out);
    EXPECT_NEAR(e[0] * e[1] * e[2], c.volume, 0.005 * c.volume);
    if (c.zExtent > 0) {
      EXPECT_NEAR(e[2], c.zExtent, 0.005 * c.zExtent);
    }
    if (c.area > 0) {
      EXPECT_NEAR(e[0] * e[1], c.area, 0.005 * c.area);
    }
    // The mesh itself is left as it was.
    EXPECT_EQ(Vertices(mesh.h), before);
  }
}

// Among the box-equivalent turns the smallest wins: an axis-aligned box stays put.
TEST(LumetraCoreOutboxMinimizer, AlignedBoxKeepsTheIdentity) {
  Minimizer m;
  Handle mesh;
  m.Mesh(Box({1, 2, 3}, {11, 22, 43}), mesh);
  Matrix out;
  ASSERT_EQ(lumetracore_outboxminimizer_minimize(m.minimizer.h, out.data(), mesh.h), 0);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(out[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-4) << i;
}

// The search draws from the library's one generator seeded at its first draw:
// two fresh processes give the same matrix.
TEST(LumetraCoreOutboxMinimizer, FreshProcessesRepeatTheResult) {
  const auto first = testsupport::run_command(OUTBOX_PROBE_PATH);
  const auto second = testsupport::run_command(OUTBOX_PROBE_PATH);
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(first.output, second.output);
  EXPECT_EQ(first.output.substr(first.output.size() - 3), " 0\n") << first.output;
}
