// The bunny scaled by 100 and lifted 5 above the platform, plain and
// subdivided Level times, as point and triangle arrays and as a mesh.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "Unit_QGM_Mesh_Advanced.h"
#include "bench_support.h"

namespace supportbench {

// Part turns the sample into plain float points and index triples and keeps one TPart per level
// for the process. BuildMesh makes nodes first, then shared edges and faces, because edges are
// looked up by node number and a face is given as three edges.
struct TPart {
  std::vector<TVector3f> Points;
  std::vector<std::array<std::int32_t, 3>> Triangles;
};

inline const TPart& Part(int Level) {
  static std::map<int, TPart> Cache;
  auto It = Cache.find(Level);
  if (It != Cache.end()) return It->second;
  const benchsupport::SampleMesh& S = benchsupport::sample("bunny.obj", Level);
  TPart P;
  double Low = 1e300;
  // Low must be final before the points are shifted: a lowest z of -0.3 gives Low = -30 and ends
  // at -30 + 30 + 5 = 5.
  for (const auto& v : S.vertices) Low = std::min(Low, v[2] * 100);
  for (const auto& v : S.vertices)
    P.Points.push_back({float(v[0] * 100), float(v[1] * 100), float(v[2] * 100 - Low + 5)});
  for (const auto& f : S.faces) P.Triangles.push_back({f[0], f[1], f[2]});
  return Cache.emplace(Level, std::move(P)).first->second;
}

inline std::unique_ptr<TQGM_Mesh_Advanced> BuildMesh(const TPart& P) {
  auto* Basic = new TQGM_BasicMesh();
  for (const TVector3f& Q : P.Points) {
    TQGM_Node* N = Basic->AddNode();
    N->x = Q[0], N->y = Q[1], N->z = Q[2];
  }
  std::map<std::pair<std::int32_t, std::int32_t>, TQGM_Edge*> Edges;
  const auto Edge = [&](std::int32_t a, std::int32_t b) {
    // Sorting the pair lets (7, 3) and (3, 7) find one edge, and the reference stores a new edge
    // straight into the map.
    TQGM_Edge*& E = Edges[{std::min(a, b), std::max(a, b)}];
    if (E == nullptr) E = Basic->AddEdge(Basic->GetNode(a), Basic->GetNode(b));
    return E;
  };
  for (const auto& T : P.Triangles) Basic->AddFace(Edge(T[0], T[1]), Edge(T[1], T[2]), Edge(T[2], T[0]));
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(Basic, true);
}

}  // namespace supportbench
