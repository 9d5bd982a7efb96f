// Small meshes and line patterns shared by the scan-line raster tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../mesh/mesh_test_support.h"
#include "Unit_RasterInterval.h"

// Two triangles a, b, c and a, c, d (winding does not matter to the rasters).
inline void AddQuad(std::vector<TTriangle>& T, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
  T.push_back({a, b, c});
  T.push_back({a, c, d});
}

// Axis-aligned box Lo..Hi as a closed mesh of twelve triangles.
inline std::unique_ptr<TQGM_BasicMesh> BoxMesh(const TVector3f& Lo, const TVector3f& Hi) {
  std::vector<TVector3f> P;
  for (const TVector3f& C : CubePoints()) P.push_back({Lo[0] + C[0] * (Hi[0] - Lo[0]), Lo[1] + C[1] * (Hi[1] - Lo[1]), Lo[2] + C[2] * (Hi[2] - Lo[2])});
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Mesh, P, CubeTriangles());
  return Mesh;
}

// A square ring prism 0.5..12.5 with a tunnel 4.5..8.5 in x and y along z.
//   +---------+
//   |  +---+  |   top view, tunnel through every z
//   |  |   |  |
//   |  +---+  |
//   +---------+
inline std::unique_ptr<TQGM_BasicMesh> TunnelBlock() {
  std::vector<TVector3f> P;
  const float Outer[2] = {0.5f, 12.5f}, Inner[2] = {4.5f, 8.5f};
  for (float z : {0.5f, 12.5f}) {
    for (const float* S : {Outer, Inner}) {
      P.push_back({S[0], S[0], z});
      P.push_back({S[1], S[0], z});
      P.push_back({S[1], S[1], z});
      P.push_back({S[0], S[1], z});
    }
  }
  // Indices: bottom outer 0-3, bottom inner 4-7, top outer 8-11, top inner 12-15.
  std::vector<TTriangle> T;
  for (std::int32_t k = 0; k < 4; ++k) {
    const std::int32_t n = (k + 1) % 4;
    AddQuad(T, k, n, 4 + n, 4 + k);            // bottom ring
    AddQuad(T, 8 + k, 12 + k, 12 + n, 8 + n);  // top ring
    AddQuad(T, k, 8 + k, 8 + n, n);            // outer wall
    AddQuad(T, 4 + k, 4 + n, 12 + n, 12 + k);  // tunnel wall
  }
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Mesh, P, T);
  return Mesh;
}

// A box 0.5..10.5 without its top face: a cup open to +z.
inline std::unique_ptr<TQGM_BasicMesh> Cup() {
  std::vector<TVector3f> P;
  for (const TVector3f& C : CubePoints()) P.push_back({0.5f + 10 * C[0], 0.5f + 10 * C[1], 0.5f + 10 * C[2]});
  std::vector<TTriangle> T = CubeTriangles();
  T.erase(T.begin() + 2, T.begin() + 4);  // side 1 is the top
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Mesh, P, T);
  return Mesh;
}

inline TOutbox MeshBox(TQGM_VirtualMesh& Mesh) {
  TOutbox B;
  Mesh.GetOutbox(B, nullptr);
  return B;
}

inline TOutbox MakeBox(float X0, float Y0, float Z0, float X1, float Y1, float Z1) {
  return TOutbox{{X0, Y0, Z0, 1}, {X1, Y1, Z1, 1}};
}

// A line from a pattern such as "..###....." ('#' occupied).
inline std::unique_ptr<TIntervalRasterLine> PatternLine(TIntSLLNodeHeap& Heap, const std::string& Pattern) {
  auto Line = std::make_unique<TIntervalRasterLine>(&Heap, static_cast<std::int32_t>(Pattern.size()));
  bool Occupied = false;
  std::int32_t Run = 0;
  for (char c : Pattern) {
    if ((c == '#') == Occupied) {
      ++Run;
    } else {
      Line->AddRun(Run);
      Occupied = !Occupied;
      Run = 1;
    }
  }
  Line->AddRun(Run);
  if (Occupied) Line->AddRun(0);
  return Line;
}

// The cells of a line as a pattern; checks the run invariants on the way.
inline std::string LinePattern(const TIntervalRasterLine& Line) {
  const std::vector<std::int32_t> Runs = Line.RunList();
  EXPECT_EQ(Runs.size() % 2, 1u) << "odd run count";
  std::string S;
  for (std::size_t i = 0; i < Runs.size(); ++i) {
    EXPECT_GE(Runs[i], 0);
    S.append(static_cast<std::size_t>(std::max(Runs[i], 0)), i % 2 == 1 ? '#' : '.');
  }
  EXPECT_EQ(static_cast<std::int32_t>(S.size()), Line.Length) << "runs add up to the length";
  return S;
}
