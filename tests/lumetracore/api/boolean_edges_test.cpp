// Booleans at their edges through the exports: operands facing inward are
// refused (a cavity is not), every shell of a result faces outward or is a
// cavity, and a near copy far from the origin is answered in bounded time.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "knot_tube_fixture.h"
#include "repairer_results_support.h"

namespace {

using repairtest::CrossingPairs;
using repairtest::FaultOf;
using repairtest::Fixture;
using repairtest::Handle;
using repairtest::LastText;
using repairtest::Read;
using repairtest::Snapshot;

// The triangles of Floats with each face's direction reversed.
std::vector<float> FlippedFaces(std::vector<float> floats) {
  for (std::size_t f = 0; f + 8 < floats.size(); f += 9)
    for (std::size_t k = 0; k < 3; ++k) std::swap(floats[f + 3 + k], floats[f + 6 + k]);
  return floats;
}

std::vector<float> BothSoups(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Per shell of a snapshot (faces joined through their nodes): its signed
// volume and the number of other shells around one of its nodes (ray
// parity in a skew direction, in double: the shells tested do not touch).
struct EdgeShellNesting {
  double volume = 0;
  int around = 0;
};
std::vector<EdgeShellNesting> ShellsOf(const Snapshot& s) {
  const std::size_t nodes = s.vertices.size() / 3, faces = s.faces.size() / 3;
  std::vector<std::size_t> parent(nodes);
  for (std::size_t i = 0; i < nodes; ++i) parent[i] = i;
  std::function<std::size_t(std::size_t)> root = [&](std::size_t x) {
    return parent[x] == x ? x : parent[x] = root(parent[x]);
  };
  for (std::size_t f = 0; f < faces; ++f)
    for (int k = 1; k < 3; ++k) parent[root(s.faces[3 * f + k])] = root(s.faces[3 * f]);
  std::vector<std::size_t> shellOf(nodes, SIZE_MAX), faceShell(faces);
  std::vector<EdgeShellNesting> shells;
  std::vector<std::size_t> probe;
  auto at = [&](std::uint32_t i) {
    return std::array<double, 3>{s.vertices[3 * i], s.vertices[3 * i + 1], s.vertices[3 * i + 2]};
  };
  for (std::size_t f = 0; f < faces; ++f) {
    const std::size_t r = root(s.faces[3 * f]);
    if (shellOf[r] == SIZE_MAX) shellOf[r] = shells.size(), shells.emplace_back(), probe.push_back(s.faces[3 * f]);
    faceShell[f] = shellOf[r];
    const auto o = at(static_cast<std::uint32_t>(probe[shellOf[r]]));
    const auto a = at(s.faces[3 * f]), b = at(s.faces[3 * f + 1]), c = at(s.faces[3 * f + 2]);
    const double u[3] = {a[0] - o[0], a[1] - o[1], a[2] - o[2]}, v[3] = {b[0] - o[0], b[1] - o[1], b[2] - o[2]},
                 w[3] = {c[0] - o[0], c[1] - o[1], c[2] - o[2]};
    shells[shellOf[r]].volume += (u[0] * (v[1] * w[2] - v[2] * w[1]) + u[1] * (v[2] * w[0] - v[0] * w[2]) +
                                  u[2] * (v[0] * w[1] - v[1] * w[0])) / 6.0;
  }
  static constexpr double d[3] = {1.0, 0.3183098861837907, 0.2718281828459045};
  for (std::size_t i = 0; i < shells.size(); ++i) {
    const auto p = at(static_cast<std::uint32_t>(probe[i]));
    std::vector<int> crossings(shells.size(), 0);
    for (std::size_t f = 0; f < faces; ++f) {
      if (faceShell[f] == i) continue;
      const auto a = at(s.faces[3 * f]), b = at(s.faces[3 * f + 1]), c = at(s.faces[3 * f + 2]);
      const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const double q[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
      const double det = e1[0] * q[0] + e1[1] * q[1] + e1[2] * q[2];
      if (det == 0.0) continue;
      const double t[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
      const double bu = (t[0] * q[0] + t[1] * q[1] + t[2] * q[2]) / det;
      if (bu < 0.0 || bu > 1.0) continue;
      const double r[3] = {t[1] * e1[2] - t[2] * e1[1], t[2] * e1[0] - t[0] * e1[2], t[0] * e1[1] - t[1] * e1[0]};
      const double bv = (d[0] * r[0] + d[1] * r[1] + d[2] * r[2]) / det;
      if (bv < 0.0 || bu + bv > 1.0) continue;
      if ((e2[0] * r[0] + e2[1] * r[1] + e2[2] * r[2]) / det > 0.0) ++crossings[faceShell[f]];
    }
    for (const int n : crossings) shells[i].around += n % 2;
  }
  return shells;
}

// Empty when every shell faces outward inside an even number of others and
// inward (a cavity) inside an odd number; else what is wrong.
std::string EdgeShellDirectionFault(const Snapshot& s) {
  int wrong = 0;
  double volume = 0;
  for (const EdgeShellNesting& n : ShellsOf(s))
    if ((n.volume > 0) != (n.around % 2 == 0)) ++wrong, volume = n.volume;
  if (wrong == 0) return "";
  return std::to_string(wrong) + " shells facing the wrong way (one of volume " + std::to_string(volume) + ")";
}

// Unit-size triangles (coordinates one after another) scaled by Size
// around Centre, moved by Shift of the size along the diagonal.
std::vector<float> EdgePlaced(const std::vector<double>& unit, double size, double centre, double shift) {
  std::vector<float> floats;
  floats.reserve(unit.size());
  for (const double v : unit) floats.push_back(static_cast<float>(centre + size * (v + shift / std::sqrt(3.0))));
  return floats;
}

// Soup (a part about 1 across) 1e3 across, 1e6 from the origin, moved
// Shift of its size along (1, 0.7, 0.4).
std::vector<float> FarPlaced(const apitest::TriSoup& soup, double shift) {
  std::vector<float> floats;
  const double dir[3] = {1.0, 0.7, 0.4}, length = std::sqrt(1.0 + 0.49 + 0.16);
  for (const auto& p : soup)
    for (int k = 0; k < 3; ++k) floats.push_back(static_cast<float>(1e6 + 1e3 * (p[k] + shift * dir[k] / length)));
  return floats;
}

// The boundary of a set of unit cells, six cells to the unit.
std::vector<double> EdgeCells(const std::vector<std::array<int, 3>>& cells) {
  const std::vector<float> floats = apitest::Voxels(cells, 1.0f);
  std::vector<double> unit;
  for (const float v : floats) unit.push_back(v / 6.0);
  return unit;
}

// A bracket: a plate with a wall, a step and a slot (many coplanar faces),
// six cells long.
std::vector<std::array<int, 3>> EdgeBracket() {
  std::vector<std::array<int, 3>> cells;
  for (int x = 0; x < 6; ++x)
    for (int y = 0; y < 4; ++y) {
      if (x == 3 && y >= 1 && y <= 2) continue;
      cells.push_back({x, y, 0});
      if (x == 0) cells.push_back({x, y, 1}), cells.push_back({x, y, 2});
      if (x == 5 && y < 2) cells.push_back({x, y, 1});
    }
  return cells;
}

// A 5 x 5 x 2 block with a 2 x 2 grid of holes through it (genus 4).
std::vector<std::array<int, 3>> EdgeHolesBlock() {
  std::vector<std::array<int, 3>> cells;
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 5; ++y)
      if (x % 2 == 0 || y % 2 == 0) cells.push_back({x, y, 0}), cells.push_back({x, y, 1});
  return cells;
}

// What a caller reads back of a boolean: "sound", "refused" or the fault.
std::string EdgeBooleanOutcome(Fixture& f, void* a, void* b, const char* operation, Snapshot* result = nullptr) {
  Handle out;
  const int32_t code = lumetracore_meshrepairer_boolean(f.repairer.h, &out.h, a, b, operation);
  if (code == 6 && out.h == nullptr && LastText(f.repairer.h).rfind("boolean: ", 0) == 0) return "refused";
  if (code != 0) return "code " + std::to_string(code) + " " + LastText(f.repairer.h);
  const Snapshot s = Read(out.h);
  if (result != nullptr) *result = s;
  if (s.faces.empty() && s.vertices.empty()) return "sound";
  std::string fault = FaultOf(s);
  if (fault.empty() && s.ok != 1) fault = "isok 0";
  if (fault.empty() && CrossingPairs(s) != 0) fault = std::to_string(CrossingPairs(s)) + " crossing or touching pairs";
  if (fault.empty()) fault = EdgeShellDirectionFault(s);
  return fault.empty() ? "sound" : fault;
}

}  // namespace

// An operand whose outermost shell faces inward (negative volume) has its
// inside outside: the operation would silently turn into another. It is
// refused with 6 and a text naming it, for each operation and either side.
// A part with a cavity (an inward shell inside an outward one) is taken.
TEST(LumetraCoreBooleanEdges, InwardOperandsAreRefusedCavitiesTaken) {
  Fixture f;
  const std::vector<float> outward = apitest::Box({0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f});
  const std::vector<float> hollow = BothSoups(apitest::Box({0, 0, 0}, {3, 3, 3}), FlippedFaces(apitest::Box({1, 1, 1}, {2, 2, 2})));
  Handle box, inward, inwardHollow, cavity, corner;
  f.Make(outward, box);
  f.Make(FlippedFaces(apitest::Box({0, 0, 0}, {1, 1, 1})), inward);
  f.Make(FlippedFaces(hollow), inwardHollow);
  f.Make(hollow, cavity);
  f.Make(apitest::Box({2.5f, 2.5f, 2.5f}, {3.5f, 3.5f, 3.5f}), corner);
  struct Case {
    const char* name;
    void *a, *b;
    const char* refusal;  // the text's start, or null when taken
    double add, sub, intersect;
  } cases[] = {
      {"A inward", inward.h, box.h, "boolean: mesh A faces inward", 0, 0, 0},
      {"B inward", box.h, inward.h, "boolean: mesh B faces inward", 0, 0, 0},
      {"A inward with a shell inside", inwardHollow.h, box.h, "boolean: mesh A faces inward", 0, 0, 0},
      {"B inward with a shell inside", corner.h, inwardHollow.h, "boolean: mesh B faces inward", 0, 0, 0},
      {"A with a cavity", cavity.h, corner.h, nullptr, 26.875, 25.875, 0.125},
      {"B with a cavity", corner.h, cavity.h, nullptr, 26.875, 0.875, 0.125},
  };
  for (const Case& c : cases) {
    for (const char* operation : {"add", "sub", "intersect"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + operation);
      Handle out;
      const int32_t code = lumetracore_meshrepairer_boolean(f.repairer.h, &out.h, c.a, c.b, operation);
      if (c.refusal != nullptr) {
        EXPECT_EQ(code, 6);
        EXPECT_EQ(out.h, nullptr);
        EXPECT_EQ(LastText(f.repairer.h).rfind(c.refusal, 0), 0u) << LastText(f.repairer.h);
        continue;
      }
      ASSERT_EQ(code, 0) << LastText(f.repairer.h);
      const Snapshot s = Read(out.h);
      EXPECT_EQ(FaultOf(s), "");
      EXPECT_EQ(EdgeShellDirectionFault(s), "");
      const double expected = operation[0] == 'a' ? c.add : operation[0] == 's' ? c.sub : c.intersect;
      EXPECT_NEAR(s.volume, expected, 1e-4);
    }
  }
}

// A part minus its copy moved a thousandth of its size along the diagonal
// leaves thin shells: each must face outward or be a cavity (an 18-face
// sliver inside out outside every other shell is the fault) or the call is
// refused.
// Far near copies (a node two single steps off at 2e6) are answered
// within the clean-up's limit of tries (timed only when verbose).
TEST(LumetraCoreBooleanEdges, ThinShellsFaceOutwardOrAreRefused) {
  struct Part {
    const char* name;
    std::vector<double> unit;
  } parts[] = {{"bracket", EdgeCells(EdgeBracket())}, {"holed block", EdgeCells(EdgeHolesBlock())}};
  struct Placement {
    const char* name;
    double size, centre, shift;
  } placements[] = {
      {"size 1e3, moved 1e-3", 1e3, 0.0, 1e-3},
      {"size 1e4, moved 1e-3", 1e4, 0.0, 1e-3},
      {"size 1e4 at 2e6, moved 1e-5", 1e4, 2e6, 1e-5},
  };
  Fixture f;
  int sound = 0, refused = 0, wrong = 0;
  for (const Part& part : parts) {
    for (const Placement& at : placements) {
      Handle a, b;
      f.Make(EdgePlaced(part.unit, at.size, at.centre, 0.0), a);
      f.Make(EdgePlaced(part.unit, at.size, at.centre, at.shift), b);
      for (const char* operation : {"sub", "add", "intersect"}) {
        SCOPED_TRACE(std::string(part.name) + ", " + at.name + ", " + operation);
        const auto start = std::chrono::steady_clock::now();
        const std::string outcome = EdgeBooleanOutcome(f, a.h, b.h, operation);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (std::getenv("BOOLEAN_EDGES_VERBOSE") != nullptr)
          std::printf("%s, %s, %s: %s in %.2f s\n", part.name, at.name, operation, outcome.c_str(), seconds);
        if (outcome == "sound") {
          ++sound;
        } else if (outcome == "refused") {
          ++refused;
        } else {
          ++wrong;
          ADD_FAILURE() << outcome;
        }
      }
    }
  }
  std::printf("thin shells: %d sound, %d refused, %d wrong\n", sound, refused, wrong);
}

// A sphere minus its copy moved two grid units or less leaves slivers: a
// sliver facing inward outside every other shell is refused, never handed
// out (an independent ray-parity count checks each shell's direction).
TEST(LumetraCoreBooleanEdges, SliversOfNearCopiesFaceOutwardOrAreRefused) {
  const std::array<float, 3> shifts[] = {{0.003f, 0.002f, 0.001f}, {3e-5f, 2e-5f, 1e-5f}};
  int sound = 0, refused = 0, wrong = 0;
  for (const auto& shift : shifts) {
    Fixture f;
    Handle a, b;
    repairtest::LoadMoved(f, "sphere.stl", 100.0f, shift, a, b);
    for (const char* operation : {"sub", "add", "intersect"}) {
      SCOPED_TRACE(std::to_string(shift[0]) + ", " + operation);
      const std::string outcome = EdgeBooleanOutcome(f, a.h, b.h, operation);
      if (outcome == "sound") {
        ++sound;
      } else if (outcome == "refused") {
        ++refused;
      } else {
        ++wrong;
        ADD_FAILURE() << outcome;
      }
    }
  }
  std::printf("slivers: %d sound, %d refused, %d wrong\n", sound, refused, wrong);
}

// A knotted tube (24 rings of 6) and its copy moved a ten-thousandth of
// its diagonal, a million units from the origin: their difference crosses
// itself at nearly every face after rounding. The clean-up stops at its
// limit of tries and says so.
TEST(LumetraCoreBooleanEdges, NearCopiesCrossingAtEveryFaceEndAtTheCleanUpsLimit) {
  const apitest::TriSoup soup = apitest::Normalized(apitest::KnotTube(24, 6, 0.45));
  Fixture f;
  Handle a, b, out;
  f.Make(FarPlaced(soup, 0.0), a);
  f.Make(FarPlaced(soup, 1e-4), b);
  EXPECT_EQ(lumetracore_meshrepairer_boolean(f.repairer.h, &out.h, a.h, b.h, "sub"), 6);
  EXPECT_EQ(out.h, nullptr);
  const std::string text = LastText(f.repairer.h);
  EXPECT_EQ(text.rfind("boolean: the result has ", 0), 0u) << text;
  EXPECT_NE(text.find("could not be resolved within the clean-up's limit of "), std::string::npos) << text;
}

// The holed block 1e4 across, 3e5 from the origin, with its copy moved a
// thousandth of its size: single values there are spaced a quarter of the
// engine's grid unit, and new nodes rounded to them leave faults no
// clean-up settles. On a lattice of multiples of that spacing they need no
// rounding: each result is sound and the volumes add up.
TEST(LumetraCoreBooleanEdges, NearCopiesWhereFloatsAreSpacedNearTheGridUnitAreSound) {
  const std::vector<double> unit = EdgeCells(EdgeHolesBlock());
  Fixture f;
  Handle a, b;
  f.Make(EdgePlaced(unit, 1e4, 3e5, 0.0), a);
  f.Make(EdgePlaced(unit, 1e4, 3e5, 1e-3), b);
  const double volumeA = Read(a.h).volume, volumeB = Read(b.h).volume;
  double volumes[3] = {};
  const char* operations[] = {"add", "sub", "intersect"};
  for (int o = 0; o < 3; ++o) {
    SCOPED_TRACE(operations[o]);
    Snapshot s;
    EXPECT_EQ(EdgeBooleanOutcome(f, a.h, b.h, operations[o], &s), "sound") << LastText(f.repairer.h);
    volumes[o] = s.volume;
  }
  EXPECT_NEAR(volumes[0] + volumes[2], volumeA + volumeB, 5e-5 * volumeA);
  EXPECT_NEAR(volumes[1] + volumes[2], volumeA, 5e-5 * volumeA);
}

// Knotted tubes 1e3 across, 1e6 from the origin, and their copies moved a
// thousandth of their size: single values there are 0.0625 apart. Their
// intersections are made in a frame centred on the model and, moved out,
// with the nodes rounding put at one place merged, and cleaned up there,
// they are sound (the thicker tube needs the
// merge), and the union and intersection add up to both parts. The
// difference of the first cannot be held there: its refusal says so, with
// the spacing of single values.
TEST(LumetraCoreBooleanEdges, FarNearCopiesSoundInACentredFrameAreMovedOutOrRefusedNamingSinglePrecision) {
  struct Tube {
    int rings, sides;
  } tubes[] = {{32, 6}, {36, 8}};
  for (const Tube& tube : tubes) {
    SCOPED_TRACE(std::to_string(tube.rings) + " rings of " + std::to_string(tube.sides));
    const apitest::TriSoup soup = apitest::Normalized(apitest::KnotTube(tube.rings, tube.sides, 0.45));
    Fixture f;
    Handle a, b;
    f.Make(FarPlaced(soup, 0.0), a);
    f.Make(FarPlaced(soup, 1e-3), b);
    const double volumeA = Read(a.h).volume, volumeB = Read(b.h).volume;
    Snapshot added, common;
    EXPECT_EQ(EdgeBooleanOutcome(f, a.h, b.h, "add", &added), "sound") << LastText(f.repairer.h);
    EXPECT_EQ(EdgeBooleanOutcome(f, a.h, b.h, "intersect", &common), "sound") << LastText(f.repairer.h);
    EXPECT_NEAR(added.volume + common.volume, volumeA + volumeB, 1e-4 * volumeA);
    if (tube.sides != 6) continue;
    EXPECT_EQ(EdgeBooleanOutcome(f, a.h, b.h, "sub"), "refused");
    const std::string text = LastText(f.repairer.h);
    EXPECT_EQ(text.rfind("boolean: the result has ", 0), 0u) << text;
    EXPECT_NE(text.find("could not be held in single precision this far from the origin"), std::string::npos) << text;
    EXPECT_NE(text.find("single values there are 0.0625 apart)"), std::string::npos) << text;
  }
}
