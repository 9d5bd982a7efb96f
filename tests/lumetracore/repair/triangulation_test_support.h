// Re-triangulated boolean scenes for tests: a scene with its crossing pairs
// and an empty triangulation, plus readings of the faces (area and
// orientation from the node approximations, comparable face keys).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Unit_TB_IntersectionBuilder.h"
#include "Unit_TB_Interface_Implementation.h"
#include "Unit_TB_Triangulation_Implementation.h"
#include "scene_test_support.h"

struct TTriangulatedScene {
  explicit TTriangulatedScene(std::unique_ptr<TTB_Scene> S) : Scene(std::move(S)), Predicates(&Universe) {
    TTB_SceneBucketTree Tree(Scene.get());
    TTB_IntersectionBuilderImplementation Builder(Scene.get(), false, &Tree, false);
    Builder.Execute(nullptr, nullptr);
    Intersections.reset(Builder.ExtractContainer());
    Triangulation = std::make_unique<TTB_Triangulation>(Scene.get(), false, Intersections.get(), false, &Predicates);
  }

  void TriangulateAll() {
    TTB_Triangulator_Implementation Triangulator(Triangulation.get(), &Universe);
    for (std::int32_t p = 0; p < Scene->GetPlaneCount(); ++p) Triangulator.TriangulatePlane(p);
  }

  std::unique_ptr<TTB_Scene> Scene;
  std::unique_ptr<TTB_IntersectionContainer> Intersections;
  TNumberUniverse64 Universe;
  TTB_Interface_Implementation Predicates;
  std::unique_ptr<TTB_Triangulation> Triangulation;
};

// A sample mesh of tests/data together with a copy of itself turned by 0.3
// about (1, 2, 3) and moved by (0.31, 0.17, 0.05).
inline std::unique_ptr<TQGM_BasicMesh> SampleWithTurnedCopy(const std::string& Name) {
  auto Mesh = LoadSampleMesh(Name);
  auto Copy = LoadSampleMesh(Name);
  TMMatrix Turn = TMMatrix::CreateRotationXYZAngle(1, 2, 3, 0.3f);
  Turn.AddTranslation(0.31f, 0.17f, 0.05f);
  Mesh->AddMesh(Copy.get(), &Turn, false, false);
  return Mesh;
}

// (corner 1 - corner 0) x (corner 2 - corner 0) in grid units.
inline std::array<double, 3> FaceCross(const TTB_TriangulationFace* Face) {
  const auto n = TB_GetFaceNodes(Face);
  double a[3], b[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = static_cast<double>(n[1]->Approx[k]) - n[0]->Approx[k];
    b[k] = static_cast<double>(n[2]->Approx[k]) - n[0]->Approx[k];
  }
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline double FaceArea(const TTB_TriangulationFace* Face) {
  const auto c = FaceCross(Face);
  return 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

// The face turns positively about the normal of its plane.
inline bool RunsAlongPlaneNormal(const TTB_Scene& Scene, const TTB_TriangulationFace* Face) {
  const auto c = FaceCross(Face);
  const TInt32Vector& n = Scene.GetPlane(Face->Plane)->Normal;
  return c[0] * n[0] + c[1] * n[1] + c[2] * n[2] > 0;
}

// Plane, source triangle, winding step and the corner positions in chain
// order, starting at the smallest: equal for equal faces of two runs.
using TFaceKey = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::array<std::array<float, 3>, 3>>;

inline TFaceKey MakeFaceKey(const TTB_TriangulationFace* Face) {
  const auto n = TB_GetFaceNodes(Face);
  std::array<std::array<float, 3>, 3> p;
  for (int k = 0; k < 3; ++k) p[k] = {n[k]->Approx[0], n[k]->Approx[1], n[k]->Approx[2]};
  std::rotate(p.begin(), std::min_element(p.begin(), p.end()), p.end());
  return {Face->Plane, Face->Data.SourceTriangle, Face->Data.WindingStep, p};
}

inline std::vector<TFaceKey> FaceKeys(const TTB_Triangulation& T) {
  std::vector<TFaceKey> keys;
  for (std::int32_t i = 0; i < T.GetFaceCount(); ++i) keys.push_back(MakeFaceKey(T.GetFace(i)));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// No two nodes stand at the same exact point.
inline void ExpectDistinctNodes(const TTB_Triangulation& T, TTB_Interface& Predicates) {
  for (std::int32_t i = 0; i < T.GetNodeCount(); ++i)
    for (std::int32_t j = i + 1; j < T.GetNodeCount(); ++j)
      ASSERT_NE(Predicates.CompareVertices(T.GetNode(i)->Point, T.GetNode(j)->Point), 0) << i << " " << j;
}
