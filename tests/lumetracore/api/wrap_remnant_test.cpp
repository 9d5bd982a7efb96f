// The wrap and the extended repair of open scan-like meshes through the
// exports: a sound surface that is a wrap of the whole part, or 6 with a
// text and the mesh as it came (never a few pieces left of the part).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "repairer_results_support.h"

namespace {

using repairtest::Fixture;
using repairtest::Handle;
using repairtest::LastText;
using repairtest::Snapshot;

// The box diagonal of a snapshot's nodes.
double DiagonalOfSnapshot(const Snapshot& s) {
  std::array<double, 3> lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (std::size_t i = 0; i + 2 < s.vertices.size(); i += 3)
    for (int k = 0; k < 3; ++k) lo[k] = std::min<double>(lo[k], s.vertices[i + k]), hi[k] = std::max<double>(hi[k], s.vertices[i + k]);
  double d = 0;
  for (int k = 0; k < 3; ++k) d += (hi[k] - lo[k]) * (hi[k] - lo[k]);
  return std::sqrt(d);
}

// The cow sample cut open: only faces with every node below the middle of
// its box in x are kept (one large opening). With a small closed box beside
// it (a hundredth of the cow's length), its outside reaches everything but
// that box.
void LoadOpenCow(Fixture& f, bool withSmallBox, Handle& mesh) {
  Handle whole;
  const std::string path = testsupport::data_path("cow.obj");
  ASSERT_EQ(lumetracore_meshimporter_loadobj(f.importer.h, &whole.h, path.c_str()), 0);
  const Snapshot s = repairtest::Read(whole.h);
  float lo[3], hi[3];
  ASSERT_EQ(lumetracore_mesh_outbox(whole.h, lo, hi), 0);
  const float middle = (lo[0] + hi[0]) / 2;
  std::vector<float> floats;
  for (std::size_t i = 0; i + 2 < s.faces.size(); i += 3) {
    bool kept = true;
    for (int k = 0; k < 3; ++k) kept = kept && s.vertices[3 * s.faces[i + k]] < middle;
    if (!kept) continue;
    for (int k = 0; k < 3; ++k)
      floats.insert(floats.end(), s.vertices.begin() + 3 * s.faces[i + k], s.vertices.begin() + 3 * s.faces[i + k] + 3);
  }
  if (withSmallBox) {
    const float side = (hi[0] - lo[0]) / 100;
    const std::vector<float> box = apitest::Box({hi[0] + side, lo[1], lo[2]}, {hi[0] + 2 * side, lo[1] + side, lo[2] + side});
    floats.insert(floats.end(), box.begin(), box.end());
  }
  f.Make(floats, mesh);
}

}  // namespace

// An open animal with a small closed box beside it: the outside reaches in
// through the opening, and the wrap once answered 0 with the box alone (a
// remnant of the part). A wrap whose box diagonal is below half the input's
// or whose area is below a tenth of it fails with 6 and leaves the mesh as
// it was. Every wrap or extended repair of the open fixtures is sound (no
// crossing or touching faces beyond nodes at one position) and no remnant,
// or fails so.
TEST(WrapRemnant, WrapsOfOpenScansAreWholeOrFail) {
  using Repair = LumetraCoreResult (*)(LumetraCore_MeshRepairer, LumetraCore_Mesh);
  struct Operation {
    const char* name;
    Repair repair;
  } operations[] = {{"wrap", lumetracore_meshrepairer_wrap}, {"extended", lumetracore_meshrepairer_extendedrepair}};
  struct Input {
    const char* name;
    int kind;  // 0 open cow, 1 open cow and a small box, 2 the holes sample
    bool remnantWrap;  // the wrap keeps only a remnant: it must fail
  } inputs[] = {{"open cow", 0, false}, {"open cow and a small box", 1, true}, {"holes sample", 2, false}};
  Fixture f;
  for (const Input& in : inputs) {
    for (const Operation& op : operations) {
      SCOPED_TRACE(std::string(op.name) + " of " + in.name);
      Handle mesh;
      if (in.kind == 2) {
        f.Load("holes.stl", mesh);
      } else {
        LoadOpenCow(f, in.kind == 1, mesh);
      }
      const Snapshot before = repairtest::Read(mesh.h);
      const int code = op.repair(f.repairer.h, mesh.h);
      const Snapshot after = repairtest::Read(mesh.h);
      if (in.remnantWrap && op.repair == lumetracore_meshrepairer_wrap) {
        EXPECT_EQ(code, LUMETRACORE_ERROR_GENERICEXCEPTION) << after.faces.size() / 3 << " faces";
        EXPECT_NE(LastText(f.repairer.h).find("remnant"), std::string::npos) << LastText(f.repairer.h);
      }
      if (code == 0) {
        EXPECT_EQ(repairtest::FaultOf(after), "");
        EXPECT_EQ(after.ok, 1);
        EXPECT_EQ(repairtest::CrossingPairsOfPositions(after), 0u);
        EXPECT_GE(DiagonalOfSnapshot(after), 0.5 * DiagonalOfSnapshot(before));
        EXPECT_GE(after.area, 0.1f * before.area);
        continue;
      }
      EXPECT_EQ(code, LUMETRACORE_ERROR_GENERICEXCEPTION);
      EXPECT_FALSE(LastText(f.repairer.h).empty());
      EXPECT_TRUE(repairtest::SameBytes(before, after));
    }
  }
}
