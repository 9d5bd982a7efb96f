// Results of the mesh repairer's booleans, wrap, hollowing and default
// repair through the exports of the shared library: sound meshes (closed,
// manifold, no repeated face, no unused node) or a clear error.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "boolean_crossing_cases.h"
#include "repairer_results_support.h"
#include "wrap_crossing_check.h"

using namespace repairtest;
using apitest::Box;
using apitest::LastText;

// Booleans of a real part and its moved copy, and of a part with itself:
// sound meshes without unused nodes, volumes adding up.
TEST(LumetraCoreBooleanResults, ResultsAreSoundMeshes) {
  Fixture f;
  Handle a, b;
  LoadPair(f, "fandisk.stl", a, b);
  const Snapshot sa = Read(a.h), sb = Read(b.h);
  const Snapshot sum = Combine(f, a.h, b.h, "add");
  const Snapshot difference = Combine(f, a.h, b.h, "sub");
  const Snapshot common = Combine(f, a.h, b.h, "intersect");
  const Snapshot itself = Combine(f, a.h, a.h, "intersect");
  const Snapshot nothing = Combine(f, a.h, a.h, "sub");
  for (const auto& [name, s] : {std::pair{"union", &sum}, std::pair{"difference", &difference},
                                std::pair{"intersection", &common}, std::pair{"A and A", &itself}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FaultOf(*s), "");
    EXPECT_EQ(s->ok, 1);
  }
  EXPECT_NEAR(sum.volume + common.volume, sa.volume + sb.volume, 1e-5 * (sa.volume + sb.volume));
  EXPECT_NEAR(difference.volume + common.volume, sa.volume, 1e-5 * sa.volume);
  EXPECT_NEAR(itself.volume, sa.volume, 1e-5 * sa.volume);
  EXPECT_TRUE(nothing.faces.empty());
  EXPECT_TRUE(nothing.vertices.empty()) << nothing.vertices.size() / 3 << " nodes without faces";
}

// An open operand has no inside: the boolean refuses it and names it.
TEST(LumetraCoreBooleanResults, OpenOperandsAreRefused) {
  Fixture f;
  Handle open, box;
  f.Load("holes.stl", open);
  f.Make(Box({-0.2f, -0.2f, -0.2f}, {0.2f, 0.2f, 0.2f}), box);
  for (const auto& [a, b, name] : {std::tuple{open.h, box.h, "mesh A"}, std::tuple{box.h, open.h, "mesh B"}}) {
    for (const char* operation : {"add", "sub", "intersect"}) {
      SCOPED_TRACE(std::string(name) + " " + operation);
      Handle out;
      EXPECT_EQ(lumetracore_meshrepairer_boolean(f.repairer.h, &out.h, a, b, operation), 6);
      EXPECT_EQ(out.h, nullptr);
      EXPECT_NE(LastText(f.repairer.h).find(name), std::string::npos) << LastText(f.repairer.h);
    }
  }
}

// The wrap replaces the caller's mesh only by a sound surface. Two boxes
// meeting along one edge give an edge of four faces: each box keeps its own
// nodes along it (they once made the wrap fail).
TEST(LumetraCoreBooleanResults, WrapIsSoundOrLeavesTheMesh) {
  Fixture f;
  std::vector<float> overlapping = Box({0, 0, 0}, {1, 1, 1});
  const std::vector<float> second = Box({0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f});
  overlapping.insert(overlapping.end(), second.begin(), second.end());
  std::vector<float> edgeToEdge = Box({0, 0, 0}, {1, 1, 1});
  const std::vector<float> diagonal = Box({1, 1, 0}, {2, 2, 1});
  edgeToEdge.insert(edgeToEdge.end(), diagonal.begin(), diagonal.end());
  Handle sound, touching, open;
  f.Make(overlapping, sound);
  f.Make(edgeToEdge, touching);
  f.Load("holes.stl", open);

  ASSERT_EQ(lumetracore_meshrepairer_wrap(f.repairer.h, sound.h), 0) << LastText(f.repairer.h);
  const Snapshot wrapped = Read(sound.h);
  EXPECT_EQ(FaultOf(wrapped), "");
  EXPECT_NEAR(wrapped.volume, 1.875f, 1e-4f);

  for (void* mesh : {touching.h, open.h}) {
    const Snapshot before = Read(mesh);
    const int32_t code = lumetracore_meshrepairer_wrap(f.repairer.h, mesh);
    const Snapshot after = Read(mesh);
    if (code == 0) {
      EXPECT_EQ(FaultOf(after), "");
    } else {
      EXPECT_EQ(code, 6);
      EXPECT_NE(LastText(f.repairer.h).find("wrap"), std::string::npos) << LastText(f.repairer.h);
      EXPECT_TRUE(SameBytes(before, after));
    }
  }
  const Snapshot touchingAfter = Read(touching.h);
  EXPECT_EQ(FaultOf(touchingAfter), "");
  EXPECT_NEAR(touchingAfter.volume, 2.0f, 1e-4f);
  EXPECT_EQ(CrossingPairsOfPositions(touchingAfter), 0u);
}

// The default repair's clean-up lengths follow the model's size: a sound
// model of unit size keeps its faces, and no node is left without a face.
TEST(LumetraCoreBooleanResults, DefaultRepairKeepsASoundUnitSizeModel) {
  Fixture f;
  Handle mesh;
  f.Load("bunny.stl", mesh);
  const Snapshot before = Read(mesh.h);
  ASSERT_EQ(lumetracore_meshrepairer_defaultrepair(f.repairer.h, mesh.h), 0) << LastText(f.repairer.h);
  const Snapshot after = Read(mesh.h);
  EXPECT_EQ(FaultOf(after), "");
  EXPECT_EQ(after.faces.size(), before.faces.size());
  EXPECT_NEAR(after.volume, before.volume, 1e-5 * before.volume);
}

// Offsets work around a local origin: the ten-cube at 1e6 gives the faces
// of the same cube at the origin, moved there within float spacing; at 1e38
// single precision cannot hold the cells and the call fails.
TEST(LumetraCoreBooleanResults, HollowingFarFromTheOrigin) {
  Fixture f;
  const float far = 1.0e6f;
  Handle near, away, lost;
  f.Make(Box({0, 0, 0}, {10, 10, 10}), near);
  f.Make(Box({0, 0, far}, {10, 10, far + 10}), away);
  f.Make(Box({0, 0, 1e38f}, {10, 10, 1e38f}), lost);
  for (const char* mode : {"outeroffset", "hollow"}) {
    SCOPED_TRACE(mode);
    Handle a, b, c;
    ASSERT_EQ(lumetracore_meshrepairer_hollow(f.repairer.h, &a.h, near.h, 1.0f, 0.5f, mode), 0)
        << LastText(f.repairer.h);
    ASSERT_EQ(lumetracore_meshrepairer_hollow(f.repairer.h, &b.h, away.h, 1.0f, 0.5f, mode), 0)
        << LastText(f.repairer.h);
    const Snapshot sa = Read(a.h), sb = Read(b.h);
    EXPECT_EQ(FaultOf(sa), "");
    EXPECT_EQ(FaultOf(sb), "");
    ASSERT_EQ(sa.faces, sb.faces);
    ASSERT_EQ(sa.vertices.size(), sb.vertices.size());
    const double spacing = 0.0625;  // of single precision at 1e6
    for (std::size_t i = 0; i < sa.vertices.size(); ++i) {
      const double shift = i % 3 == 2 ? far : 0.0;
      ASSERT_NEAR(static_cast<double>(sb.vertices[i]) - shift, sa.vertices[i], spacing) << i;
    }
    EXPECT_EQ(lumetracore_meshrepairer_hollow(f.repairer.h, &c.h, lost.h, 1.0f, 0.5f, mode), 6);
    EXPECT_EQ(c.h, nullptr);
  }
}

// The small-shell limit follows the model's size: parts a few hundredths
// across (a model stored in metres) keep all their shells. The repair's
// lengths follow the size too, so every size gives the same faces.
TEST(LumetraCoreBooleanResults, SmallModelsKeepTheirShells) {
  Fixture f;
  std::size_t faces = 0;
  for (const float s : {1.0f, 0.05f, 0.002f}) {
    SCOPED_TRACE(s);
    Handle a, b;
    f.Make(Box({0, 0, 0}, {s, s, s}), a);
    f.Make(Box({s / 2, s / 2, s / 2}, {1.5f * s, 1.5f * s, 1.5f * s}), b);
    const Snapshot sum = Combine(f, a.h, b.h, "add");
    EXPECT_EQ(FaultOf(sum), "");
    EXPECT_NEAR(sum.volume, 1.875 * s * s * s, 1e-5 * s * s * s);
    ASSERT_EQ(lumetracore_meshrepairer_defaultrepair(f.repairer.h, a.h), 0) << LastText(f.repairer.h);
    const Snapshot repaired = Read(a.h);
    EXPECT_EQ(FaultOf(repaired), "");
    EXPECT_GE(repaired.faces.size(), 36u);
    if (faces == 0) faces = repaired.faces.size();
    EXPECT_EQ(repaired.faces.size(), faces);
    EXPECT_NEAR(repaired.volume, s * s * s, 1e-5 * s * s * s);
  }
}

// Beyond a diagonal of 100 000 the engine's grid unit stops at 1 and every
// edge was cut below 30 400 units: the union of two boxes of size 1e6 gave
// 69 020 faces where size 10 gives 236. Operands that large are shrunk by a
// power of two for the engine, so every size gives the same faces.
TEST(LumetraCoreBooleanResults, LargeOperandsAreNotRefinedByTheirUnit) {
  Fixture f;
  std::size_t faces[3] = {0, 0, 0};
  for (const float s : {10.0f, 1e6f, 1e7f}) {
    SCOPED_TRACE(s);
    Handle a, b;
    f.Make(Box({0, 0, 0}, {s, s, s}), a);
    f.Make(Box({s / 2, s / 4, s / 8}, {1.5f * s, 1.25f * s, 1.125f * s}), b);
    const char* operations[] = {"add", "sub", "intersect"};
    const double volumes[] = {1.671875, 0.671875, 0.328125};
    for (int i = 0; i < 3; ++i) {
      const Snapshot r = Combine(f, a.h, b.h, operations[i]);
      EXPECT_EQ(FaultOf(r), "") << operations[i];
      EXPECT_NEAR(r.volume, volumes[i] * s * s * s, 1e-5 * s * s * s) << operations[i];
      if (faces[i] == 0) faces[i] = r.faces.size();
      EXPECT_EQ(r.faces.size(), faces[i]) << operations[i];
    }
  }
}

// Snapping to the grid, rounding new nodes to single precision and moving
// the result back from a local origin once left crossing and touching faces
// and input corners off their coordinates: small parts moved by a large, a
// tiny and a near-coplanar shift (every face pair checked), also a shift
// below the engine's grid (a fiftieth of a grid unit), and tiny parts (whose
// grid unit would fall below its 1e-6 floor). Where the sheets of the two
// parts lie a few grid units apart the difference may fail with 6, never
// give a crossing result.
TEST(LumetraCoreBooleanResults, MovedCopiesGiveSurfacesWithoutCrossings) {
  const MovedCase cases[] = {
      {"sphere, a fifth across", "sphere.stl", 100.0f, {40.0f, 30.0f, 20.0f}, kNoneMayFail},
      {"cube, tiny shift", nullptr, 10.0f, {0.003f, 0.002f, 0.001f}, kNoneMayFail},
      {"cube, near-coplanar", nullptr, 10.0f, {5.0f, 1e-4f, -1e-4f}, kNoneMayFail},
      {"small cube, near-coplanar", nullptr, 0.01f, {0.005f, 1e-7f, 1e-7f}, kNoneMayFail},
      {"sphere, shift of two grid units", "sphere.stl", 100.0f, {0.003f, 0.002f, 0.001f}, kSubMayFail},
      {"sphere, shift below the grid", "sphere.stl", 100.0f, {3e-5f, 2e-5f, 1e-5f}, kSubMayFail},
      {"sphere at 1e-5 scale, a fifth across", "sphere.stl", 1e-5f, {4e-6f, 3e-6f, 2e-6f}, kNoneMayFail},
      {"sphere at 1e-8 scale, a fifth across", "sphere.stl", 1e-8f, {4e-9f, 3e-9f, 2e-9f}, kNoneMayFail},
  };
  for (const MovedCase& k : cases) CheckMovedCase(k);
}

namespace {

// Distance from X to the triangle A, B, C.
double PointTriangleDistance(const crossing::P3& X, const crossing::P3& A, const crossing::P3& B,
                             const crossing::P3& C) {
  auto sub = [](const crossing::P3& p, const crossing::P3& q) { return crossing::P3{p[0] - q[0], p[1] - q[1], p[2] - q[2]}; };
  auto dot = [](const crossing::P3& p, const crossing::P3& q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; };
  auto segment = [&](const crossing::P3& P, const crossing::P3& Q) {
    const crossing::P3 d = sub(Q, P), w = sub(X, P);
    const double t = std::clamp(dot(w, d) / std::max(dot(d, d), 1e-300), 0.0, 1.0);
    const crossing::P3 e{w[0] - t * d[0], w[1] - t * d[1], w[2] - t * d[2]};
    return std::sqrt(dot(e, e));
  };
  const crossing::P3 u = sub(B, A), v = sub(C, A), w = sub(X, A);
  const crossing::P3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double nn = dot(n, n);
  if (nn > 0) {
    const double d = dot(w, n) / nn;
    const crossing::P3 p{X[0] - d * n[0], X[1] - d * n[1], X[2] - d * n[2]};
    auto side = [&](const crossing::P3& P, const crossing::P3& Q) {
      const crossing::P3 a = sub(Q, P), b = sub(p, P);
      return dot(crossing::P3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}, n);
    };
    if (side(A, B) >= 0 && side(B, C) >= 0 && side(C, A) >= 0) return std::fabs(d) * std::sqrt(nn);
  }
  return std::min({segment(A, B), segment(B, C), segment(C, A)});
}

// Writes S as an OBJ file whose faces all use one material of colour Rgb.
void WriteColouredObj(const std::string& base, const Snapshot& s, const char* rgb) {
  std::FILE* mtl = std::fopen((base + ".mtl").c_str(), "w");
  ASSERT_NE(mtl, nullptr);
  std::fprintf(mtl, "newmtl paint\nKd %s\n", rgb);
  std::fclose(mtl);
  std::FILE* obj = std::fopen((base + ".obj").c_str(), "w");
  ASSERT_NE(obj, nullptr);
  const std::string name = base.substr(base.find_last_of('/') + 1);
  std::fprintf(obj, "mtllib %s.mtl\n", name.c_str());
  for (std::size_t i = 0; i + 2 < s.vertices.size(); i += 3)
    std::fprintf(obj, "v %.9g %.9g %.9g\n", s.vertices[i], s.vertices[i + 1], s.vertices[i + 2]);
  std::fprintf(obj, "usemtl paint\n");
  for (std::size_t f = 0; f + 2 < s.faces.size(); f += 3)
    std::fprintf(obj, "f %u %u %u\n", s.faces[f] + 1, s.faces[f + 1] + 1, s.faces[f + 2] + 1);
  std::fclose(obj);
}

// The red channel of each face of a saved OBJ file (from its materials), in
// the order the faces are written (their corners in Faces, the vertices in
// Points); -1 for a face without a material.
std::vector<double> FaceReds(const std::string& base, std::vector<crossing::P3>& points,
                             std::vector<std::array<uint32_t, 3>>& faces) {
  std::map<std::string, double> red;
  std::ifstream mtl(base + ".mtl");
  std::string line, current;
  while (std::getline(mtl, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "newmtl") in >> current;
    if (key == "Kd") in >> red[current];
  }
  std::vector<double> reds;
  std::ifstream obj(base + ".obj");
  current.clear();
  while (std::getline(obj, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "usemtl") in >> current;
    if (key == "v") {
      crossing::P3 p{};
      in >> p[0] >> p[1] >> p[2];
      points.push_back(p);
    }
    if (key != "f") continue;
    std::array<uint32_t, 3> n{};
    for (uint32_t& i : n) {
      std::string corner;
      in >> corner;
      i = static_cast<uint32_t>(std::stoul(corner)) - 1;
    }
    faces.push_back(n);
    const auto it = red.find(current);
    reds.push_back(it == red.end() ? -1.0 : it->second);
  }
  return reds;
}

}  // namespace

// Resolving the crossings of a boolean's result rebuilds the mesh: per-face
// data (here the colours of materials read from OBJ files: A red, B blue)
// was once dropped there. Every face of the result must keep a colour, and
// a red face must lie on A's surface, a blue one on B's.
TEST(LumetraCoreBooleanResults, ResolvedResultsKeepFaceColours) {
  const MovedCase cases[] = {
      {"sphere, a fifth across", "sphere.stl", 100.0f, {40.0f, 30.0f, 20.0f}, kNoneMayFail},
      {"cube, tiny shift", nullptr, 10.0f, {0.003f, 0.002f, 0.001f}, kNoneMayFail},
  };
  const std::string folder = ::testing::TempDir();
  for (const MovedCase& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    Handle plainA, plainB, exporter;
    LoadMoved(f, k.file, k.scale, k.offset, plainA, plainB);
    ASSERT_EQ(lumetracore_context_createmeshexporter(f.context.h, &exporter.h), 0);
    const Snapshot sa = Read(plainA.h), sb = Read(plainB.h);
    const std::string baseA = folder + "colour_a", baseB = folder + "colour_b", baseR = folder + "colour_r";
    WriteColouredObj(baseA, sa, "1 0 0");
    WriteColouredObj(baseB, sb, "0 0 1");
    Handle a, b;
    ASSERT_EQ(lumetracore_meshimporter_loadobj(f.importer.h, &a.h, (baseA + ".obj").c_str()), 0);
    ASSERT_EQ(lumetracore_meshimporter_loadobj(f.importer.h, &b.h, (baseB + ".obj").c_str()), 0);
    for (const char* operation : {"add", "sub", "intersect"}) {
      SCOPED_TRACE(operation);
      Handle out;
      ASSERT_EQ(lumetracore_meshrepairer_boolean(f.repairer.h, &out.h, a.h, b.h, operation), 0) << LastText(f.repairer.h);
      ASSERT_EQ(lumetracore_meshexporter_saveobj(exporter.h, out.h, (baseR + ".obj").c_str()), 0);
      const Snapshot s = Read(out.h);
      std::vector<crossing::P3> points;
      std::vector<std::array<uint32_t, 3>> faces;
      const std::vector<double> reds = FaceReds(baseR, points, faces);
      ASSERT_EQ(reds.size(), s.faces.size() / 3);
      std::size_t uncoloured = 0, misplaced = 0;
      for (std::size_t i = 0; i < reds.size(); ++i) {
        if (reds[i] != 0.0 && reds[i] != 1.0) {
          ++uncoloured;
          continue;
        }
        const Snapshot& source = reds[i] == 1.0 ? sa : sb;
        crossing::P3 centre{0, 0, 0};
        for (uint32_t n : faces[i])
          for (int c = 0; c < 3; ++c) centre[c] += points.at(n)[c] / 3.0;
        double nearest = 1e300;
        for (std::size_t g = 0; g + 2 < source.faces.size(); g += 3)
          nearest = std::min(nearest, PointTriangleDistance(centre, crossing::At(source, source.faces[g]),
                                                            crossing::At(source, source.faces[g + 1]),
                                                            crossing::At(source, source.faces[g + 2])));
        if (nearest > 1e-4 * k.scale) ++misplaced;
      }
      EXPECT_EQ(uncoloured, 0u);
      EXPECT_EQ(misplaced, 0u);
    }
  }
}

namespace {

// The cow sample without every Stride-th face (37: about 160 small holes;
// 0: none), scaled by Scale.
void LoadPunched(Fixture& f, const char* name, float scale, Handle& mesh, std::size_t stride = 37,
                 std::size_t first = 0) {
  Handle whole;
  const std::string path = testsupport::data_path(name);
  ASSERT_EQ(lumetracore_meshimporter_loadobj(f.importer.h, &whole.h, path.c_str()), 0);
  const Snapshot s = Read(whole.h);
  std::vector<uint32_t> kept;
  for (std::size_t i = 0; i < s.faces.size() / 3; ++i) {
    if (stride == 0 || i % stride != first) kept.insert(kept.end(), s.faces.begin() + 3 * i, s.faces.begin() + 3 * i + 3);
  }
  ASSERT_EQ(lumetracore_context_createmesh(f.context.h, &mesh.h, static_cast<uint32_t>(s.vertices.size() / 3),
                                           static_cast<uint32_t>(kept.size() / 3), s.vertices.size(), s.vertices.data(),
                                           kept.size(), kept.data()),
            0);
  const float factors[3] = {scale, scale, scale};
  ASSERT_EQ(lumetracore_mesh_scale(mesh.h, factors), 0);
}

}  // namespace

// The repairs' lengths (stitching, hole filling, degenerate faces,
// sparsification) follow the model's size: the same punched model stored in
// other units closes to the same faces at the same places. Fixed lengths
// once left tiny models open or shrunk to a few faces, and made stitching
// pair every border node with every other. The extended repair's nodes sit
// on its boolean grid, whose unit follows the box: positions agree within it.
TEST(LumetraCoreBooleanResults, RepairsDoNotDependOnTheUnit) {
  Fixture f;
  using Repair = LumetraCoreResult (*)(LumetraCore_MeshRepairer, LumetraCore_Mesh);
  struct Case {
    const char* name;
    Repair repair;
    float tolerance;
    const char* model;
  };
  // The cow crosses itself: its extended repair has pinched nodes and fails.
  for (const auto& [name, repair, tolerance, model] :
       {Case{"default", lumetracore_meshrepairer_defaultrepair, 1e-5f, "cow.obj"},
        Case{"extended", lumetracore_meshrepairer_extendedrepair, 1e-4f, "elephant.obj"}}) {
    Snapshot reference;
    for (const float scale : {1.0f, 100.0f, 0.01f, 0.001f}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(scale));
      Handle mesh;
      LoadPunched(f, model, scale, mesh);
      ASSERT_EQ(repair(f.repairer.h, mesh.h), 0) << LastText(f.repairer.h);
      Snapshot s = Read(mesh.h);
      EXPECT_EQ(FaultOf(s), "");
      EXPECT_EQ(s.ok, 1);
      for (float& v : s.vertices) v /= scale;
      if (reference.faces.empty()) {
        reference = s;
        continue;
      }
      EXPECT_EQ(s.faces, reference.faces);
      if (s.vertices.size() != reference.vertices.size()) {
        ADD_FAILURE() << s.vertices.size() / 3 << " nodes, not " << reference.vertices.size() / 3;
        continue;
      }
      for (std::size_t i = 0; i < s.vertices.size(); ++i) EXPECT_NEAR(s.vertices[i], reference.vertices[i], tolerance) << i;
    }
  }
}

// Operands that touch at a node, or a self-crossing operand (the cow crosses
// itself in 101 face pairs), can leave a node joining separate fans of faces.
// Such results came back with 0 while `isok` answered 0 (cow with a moved
// copy, all three operations); now every result is sound or the boolean
// fails with 6 and a text.
TEST(LumetraCoreBooleanResults, TouchingOrSelfCrossingOperandsGiveSoundResultsOrFail) {
  Fixture f;
  for (const float scale : {1e-3f, 1.0f, 1e6f}) {
    Handle box, corner, cow, cowCopy;
    f.Make(Box({0, 0, 0}, {scale, scale, scale}), box);
    f.Make(Box({scale, scale, scale}, {2 * scale, 2 * scale, 2 * scale}), corner);
    LoadPunched(f, "cow.obj", scale, cow, 0);
    ASSERT_EQ(lumetracore_mesh_duplicate(cow.h, &cowCopy.h), 0);
    const float offset[3] = {0.2f * scale, 0.1f * scale, 0.05f * scale};
    ASSERT_EQ(lumetracore_mesh_move(cowCopy.h, offset), 0);
    const std::pair<void*, void*> pairs[] = {{box.h, corner.h}, {cow.h, cowCopy.h}};
    for (const auto& [a, b] : pairs) {
      for (const char* operation : {"add", "sub", "intersect"}) {
        SCOPED_TRACE(std::string(a == box.h ? "boxes on a corner " : "cow and moved copy ") + operation + " at " +
                     std::to_string(scale));
        Handle out;
        const LumetraCoreResult r = lumetracore_meshrepairer_boolean(f.repairer.h, &out.h, a, b, operation);
        if (r != 0) {
          EXPECT_EQ(r, 6);
          EXPECT_NE(LastText(f.repairer.h), "");
          continue;
        }
        const Snapshot s = Read(out.h);
        EXPECT_EQ(FaultOf(s), "");
        EXPECT_EQ(s.ok, 1);
      }
    }
  }
}

// Models of any size are repaired and wrapped in proportion: the double
// torus (punched for the repairs) at diagonals from 0.013 to 1.3e7 comes out
// with about as many faces as at its own size. Above a diagonal of 100 the
// lengths of the repairs stayed fixed, and the degenerate-face removal
// refined every edge to below 61: both repairs gave 18 148 faces at x300 and
// 122 708 at x700 (932 at x1). Beyond a diagonal of 100 000 the engine's
// grid unit stops at 1: the extended repair and the wrap cut every edge to
// below 30 400 (x1e5: 10 010 faces, x1e6: over 100 000).
TEST(LumetraCoreBooleanResults, LargeModelsAreNotRefinedByTheirUnit) {
  Fixture f;
  using Repair = LumetraCoreResult (*)(LumetraCore_MeshRepairer, LumetraCore_Mesh);
  struct Operation {
    const char* name;
    Repair repair;
    std::size_t stride;  // every stride-th face left out (0: none)
  } operations[] = {{"default", lumetracore_meshrepairer_defaultrepair, 37},
                    {"extended", lumetracore_meshrepairer_extendedrepair, 37},
                    {"wrap", lumetracore_meshrepairer_wrap, 0}};
  for (const Operation& op : operations) {
    std::size_t reference = 0;
    for (const float scale : {1.0f, 0.001f, 100.0f, 300.0f, 700.0f, 1000.0f, 1e5f, 1e6f}) {
      SCOPED_TRACE(std::string(op.name) + " " + std::to_string(scale));
      Handle mesh;
      LoadPunched(f, "double-torus.obj", scale, mesh, op.stride);
      if (op.repair(f.repairer.h, mesh.h) != 0) {
        ADD_FAILURE() << LastText(f.repairer.h);
        continue;
      }
      const Snapshot s = Read(mesh.h);
      EXPECT_EQ(FaultOf(s), "");
      EXPECT_EQ(s.ok, 1);
      const std::size_t faces = s.faces.size() / 3;
      if (reference == 0) reference = faces;
      EXPECT_LE(faces, 2 * reference);
      EXPECT_GE(2 * faces, reference);
    }
  }
}

// The wrap takes self-crossing input: the cow (101 crossing pairs) and the
// camel (20) wrap to sound surfaces at every size, without crossings, where
// sheets of the outer surface touch each keeping its own nodes. Edges of
// four faces once made the cow's wrap fail at every size, and the camel's
// at x0.001 (the engine's grid floor of 1e-6 then also changed the faces).
TEST(LumetraCoreBooleanResults, WrapOfSelfCrossingModels) {
  Fixture f;
  for (const char* model : {"cow.obj", "camel.obj"}) {
    std::size_t reference = 0;
    for (const float scale : {1.0f, 0.001f, 1000.0f}) {
      SCOPED_TRACE(std::string(model) + " at " + std::to_string(scale));
      Handle mesh;
      LoadPunched(f, model, scale, mesh, 0);
      const Snapshot input = Read(mesh.h);
      if (lumetracore_meshrepairer_wrap(f.repairer.h, mesh.h) != 0) {
        ADD_FAILURE() << LastText(f.repairer.h);
        continue;
      }
      const Snapshot s = Read(mesh.h);
      EXPECT_EQ(FaultOf(s), "");
      EXPECT_EQ(s.ok, 1);
      EXPECT_EQ(CrossingPairsOfPositions(s), 0u);
      EXPECT_NEAR(s.volume, input.volume, 1e-3 * input.volume);
      if (reference == 0) reference = s.faces.size();
      EXPECT_NEAR(static_cast<double>(s.faces.size()), static_cast<double>(reference), 0.01 * reference);
    }
  }
}

// A repair's result is a function of its input alone: the same tiny model
// repaired before and after other work gives the same bytes (nodes welded
// in address order once made it depend on the process's history).
TEST(LumetraCoreBooleanResults, DefaultRepairRepeatsItself) {
  Fixture f;
  Handle first, other, second;
  LoadPunched(f, "cow.obj", 0.01f, first, 0);
  ASSERT_EQ(lumetracore_meshrepairer_defaultrepair(f.repairer.h, first.h), 0) << LastText(f.repairer.h);
  f.Load("holes.stl", other);
  ASSERT_EQ(lumetracore_meshrepairer_defaultrepair(f.repairer.h, other.h), 0) << LastText(f.repairer.h);
  LoadPunched(f, "cow.obj", 0.01f, second, 0);
  ASSERT_EQ(lumetracore_meshrepairer_defaultrepair(f.repairer.h, second.h), 0) << LastText(f.repairer.h);
  EXPECT_TRUE(SameBytes(Read(first.h), Read(second.h)));
}

// The wrap and the extended repair take broken input, but hand out only a
// sound surface: a punched or self-crossing scan, an open part and a cube
// too far out for the engine's grid. They once returned 0 with a node where
// two fans of faces meet (cow punched elsewhere: the wrap a 126-face
// remnant; extended repair of the cows and the open part) or, at 1e38, with
// every face gone. A
// failed wrap leaves the mesh as it was.
TEST(LumetraCoreBooleanResults, WrapAndExtendedRepairAreSoundOrFail) {
  Fixture f;
  struct Case {
    const char* name;
    const char* model;  // null: the 10-cube at z = 1e38
    std::size_t stride, first;  // every stride-th face from First left out
  } cases[] = {{"punched cow", "cow.obj", 37, 0},
               {"cow punched elsewhere", "cow.obj", 37, 5},
               {"self-crossing cow", "cow.obj", 0, 0},
               {"open part", "holes.obj", 0, 0},
               {"cube at 1e38", nullptr, 0, 0}};
  for (const Case& c : cases) {
    for (const bool wrap : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (wrap ? " wrap" : " extended repair"));
      Handle mesh;
      if (c.model != nullptr) {
        LoadPunched(f, c.model, 1.0f, mesh, c.stride, c.first);
      } else {
        const float up[3] = {0, 0, 1e38f};
        f.Make(Box({0, 0, 0}, {10, 10, 10}), mesh);
        // At 1e38 the cube's corners meet: the move itself is refused, the mesh kept.
        const Snapshot near = Read(mesh.h);
        ASSERT_EQ(lumetracore_mesh_move(mesh.h, up), 13);
        ASSERT_EQ(Read(mesh.h).vertices, near.vertices);
        continue;
      }
      const Snapshot before = Read(mesh.h);
      const int32_t code = wrap ? lumetracore_meshrepairer_wrap(f.repairer.h, mesh.h)
                                : lumetracore_meshrepairer_extendedrepair(f.repairer.h, mesh.h);
      const Snapshot after = Read(mesh.h);
      if (code == 0) {
        EXPECT_EQ(apitest::SurfaceFault(after.vertices.size() / 3, after.faces), "");
        EXPECT_EQ(FaultOf(after), "");
        EXPECT_EQ(CrossingPairsOfPositions(after), 0u);
        continue;
      }
      EXPECT_EQ(code, 6);
      EXPECT_FALSE(LastText(f.repairer.h).empty());
      EXPECT_TRUE(SameBytes(before, after));
    }
  }
}

// The hollowed part holds the outer surface: a closed, manifold but
// self-crossing input (the cow, 89 crossing pairs) gives a part that does
// not cross itself, or the call fails. Its own surface was once handed on
// unchanged with 0.
TEST(LumetraCoreBooleanResults, HollowOfASelfCrossingModel) {
  Fixture f;
  Handle cow;
  const std::string path = testsupport::data_path("cow.obj");
  ASSERT_EQ(lumetracore_meshimporter_loadobj(f.importer.h, &cow.h, path.c_str()), 0);
  const Snapshot input = Read(cow.h);
  ASSERT_EQ(FaultOf(input), "");
  for (const float thickness : {0.02f, 0.05f}) {
    SCOPED_TRACE(thickness);
    Handle out;
    const int32_t code =
        lumetracore_meshrepairer_hollow(f.repairer.h, &out.h, cow.h, thickness, thickness / 2, "hollow");
    EXPECT_TRUE(SameBytes(input, Read(cow.h)));
    if (code != 0) {
      EXPECT_EQ(code, 6);
      EXPECT_EQ(out.h, nullptr);
      EXPECT_NE(LastText(f.repairer.h).find("hollow"), std::string::npos);
      continue;
    }
    const Snapshot s = Read(out.h);
    EXPECT_EQ(FaultOf(s), "");
    EXPECT_EQ(s.ok, 1);
    EXPECT_EQ(CrossingPairsOfPositions(s), 0u);
    EXPECT_GT(s.volume, 0.0f);
    EXPECT_LT(s.volume, input.volume);
  }
}

// Self-crossing inputs built as one mesh, at three sizes: the wrap and the
// extended repair give a surface that does not cross itself (sheets may
// touch at nodes of their own), or fail with 6 and leave the mesh as it
// was. The extended repair's clean-up once moved nodes of the cow and of
// the open part until 8 and 17 face pairs crossed, and returned 0. The two
// samples at 1e-3 run in the heavy sibling (wrap_crossing_heavy_test.cpp;
// the repairs' lengths follow the unit, see RepairsDoNotDependOnTheUnit).
TEST(LumetraCoreBooleanResults, WrapAndExtendedRepairDoNotCrossThemselves) {
  Fixture f;
  // Two boxes overlapping in a corner, given as one mesh.
  std::vector<float> boxes = Box({0, 0, 0}, {2, 2, 2});
  const std::vector<float> second = Box({1, 1, 1}, {3, 3, 3});
  boxes.insert(boxes.end(), second.begin(), second.end());
  // A box whose top is a fan around a node pushed down through the bottom:
  //   top corners at z = 2, the fan's centre at (1, 1, -1).
  std::vector<float> pushed;
  {
    const std::vector<float> box = Box({0, 0, 0}, {2, 2, 2});
    for (std::size_t t = 0; t < box.size(); t += 9) {
      if (box[t + 2] == 2 && box[t + 5] == 2 && box[t + 8] == 2) continue;  // the top goes
      pushed.insert(pushed.end(), box.begin() + t, box.begin() + t + 9);
    }
    const float top[4][3] = {{0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}};
    for (int k = 0; k < 4; ++k) {
      pushed.insert(pushed.end(), top[k], top[k] + 3);
      pushed.insert(pushed.end(), top[(k + 1) % 4], top[(k + 1) % 4] + 3);
      pushed.insert(pushed.end(), {1.0f, 1.0f, -1.0f});
    }
  }
  struct Case {
    const char* name;
    const std::vector<float>* floats;  // null: the sample
    const char* sample;
  } cases[] = {{"overlapping boxes", &boxes, nullptr},
               {"box pushed through itself", &pushed, nullptr},
               {"cow", nullptr, "cow.obj"},
               {"open part", nullptr, "holes.obj"}};
  for (const Case& c : cases) {
    for (const float scale : {1e-3f, 1.0f, 1e6f}) {
      if (c.floats == nullptr && scale == 1e-3f) continue;  // in the heavy sibling
      for (const bool wrap : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale) + (wrap ? " wrap" : " extended repair"));
        Handle mesh;
        if (c.floats != nullptr) {
          f.Make(*c.floats, mesh);
          const float factors[3] = {scale, scale, scale};
          ASSERT_EQ(lumetracore_mesh_scale(mesh.h, factors), 0);
        } else {
          LoadPunched(f, c.sample, scale, mesh, 0);
        }
        CheckWrapOrExtendedRepairDoesNotCross(f, mesh, wrap);
      }
    }
  }
}
