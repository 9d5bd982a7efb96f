// TTB_SeedFinder: finds, for a triangulation face, the outermost face along
// an exact axis-parallel ray that belongs to a component not yet classified,
// and the face right beyond it. The ray passes through the rational point
// c0 + (c1 - c0) / q + (c2 - c0) / P of a scene triangle (P from 56 primes
// 32003..32503, q from 20 primes 11..89), so it lies strictly inside the
// triangle; only crossings strictly inside scene triangles count. A ray that
// lands exactly on an edge of the re-triangulation is treated as a miss and
// the next prime pair is tried.
// Errors: ETBException 20 (no dominant axis), 23 (a ray found nothing, not
// even its own triangle), 24 (none of the 1120 rays reaches an open face).
// Scene, tree, universe and triangulation are not owned and must outlive the
// finder. Cost: one bucket-tree walk per ray. Thread safety: one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Unit_NU_Universe64.h"
#include "Unit_TB_SceneBucketTree.h"
#include "Unit_TB_Triangulation.h"

// True when the face's component still waits for its classification.
using TTB_OpenFaceQuery = std::function<bool(const TTB_TriangulationFace*)>;

struct TTB_Seed {
  PTB_TriangulationFace Face = nullptr;  // S
  PTB_TriangulationFace Next = nullptr;  // N, null when the ray leaves to infinity
  std::int32_t Axis = 0;
  std::int32_t Kind = 0;       // 0..5, see FindWindingSeed
  bool Negative = false;       // S's plane normal points against the ray
};

class TTB_SeedFinderNU {
 public:
  // All required (assertion); Tree must be built on Scene.
  TTB_SeedFinderNU(TTB_Scene* Scene, TTB_SceneBucketTree* Tree, TNumberUniverse64* Universe,
                   TTB_Triangulation* Triangulation);
  TTB_SeedFinderNU(const TTB_SeedFinderNU&) = delete;
  TTB_SeedFinderNU& operator=(const TTB_SeedFinderNU&) = delete;

  // Seed for the component of Face: S is the crossing of largest parameter
  // whose face is open, N the crossing right after it. Kind: N absent ->
  // 0 (S's normal along the ray) or 1; N present -> 2 + (S against) +
  // 2 x (N along), i.e. 2 (+,-), 3 (-,-), 4 (+,+), 5 (-,+).
  TTB_Seed FindSeed(const TTB_TriangulationFace* Face, const TTB_OpenFaceQuery& IsOpen);

  struct THit {
    PTB_TriangulationFace Face;
    TNumberUniverseQ Param;
  };
  // Casts the ray of (Triangle, P, q); hits in tree order. Returns false
  // when a crossing fell on an edge of the re-triangulation (no face
  // contains it strictly). Raises ETBException 23 when nothing was hit.
  bool CastRay(const TTB_SceneTriangle* Triangle, std::int64_t P, std::int64_t Q, std::int32_t& Axis,
               std::vector<THit>& Hits);
  void ReleaseHits(std::vector<THit>& Hits);

 private:
  TTB_Scene* _scene;
  TTB_SceneBucketTree* _tree;
  TNumberUniverse64* _universe;
  TTB_Triangulation* _triangulation;
  // The triangulation's faces plane by plane: those of plane p are
  // _planeFaces[_planeStart[p] .. _planeStart[p + 1] - 1], in face order.
  std::vector<std::int32_t> _planeStart;
  std::vector<PTB_TriangulationFace> _planeFaces;
  friend class TTB_SceneBucketRayNU;
};
