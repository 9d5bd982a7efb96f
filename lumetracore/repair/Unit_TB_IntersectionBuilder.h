// TTB_IntersectionBuilder: finds the crossing triangle pairs of a boolean
// scene. Execute walks the candidate pairs of the bucket tree; TestPair runs
// the exact triangle test on one pair and records a crossing along a
// segment (result 1) in the builder's container. Pairs on one plane are
// never tested (their overlaps belong to the plane's own triangulation);
// shared edges, coplanar contacts and single-point touches record nothing.
//
// The scene and the tree are required, the tree must be built on the scene
// (assertions); each is freed with the builder only when its flag says so.
// The container belongs to the builder until ExtractContainer.
// Thread safety: one builder per thread; several builders may share one
// scene and tree (read only, besides the tree's atomic pair counter).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_TB_Intersection.h"
#include "Unit_TB_SceneBucketTree.h"

// What the exact test reads of a scene triangle, side by side: its corners
// and their vertex numbers, its plane and whether its edges are within the
// test's range.
struct TTB_CandidateTriangle {
  TInt32Vector Corners[3];
  std::int32_t Vertices[3];
  std::int32_t Plane;
  bool InRange;
};

class TTB_IntersectionBuilder {
 public:
  TTB_IntersectionBuilder(TTB_Scene* Scene, bool OwnsScene, TTB_SceneBucketTree* Tree, bool OwnsTree);
  // Builders on one scene may share its triangles' records (from
  // CandidateTriangles).
  TTB_IntersectionBuilder(TTB_Scene* Scene, bool OwnsScene, TTB_SceneBucketTree* Tree, bool OwnsTree,
                          std::shared_ptr<const std::vector<TTB_CandidateTriangle>> Triangles);
  // Per scene triangle, in index order: its record (56 bytes a triangle).
  static std::shared_ptr<const std::vector<TTB_CandidateTriangle>> CandidateTriangles(const TTB_Scene* Scene);
  virtual ~TTB_IntersectionBuilder();
  TTB_IntersectionBuilder(const TTB_IntersectionBuilder&) = delete;
  TTB_IntersectionBuilder& operator=(const TTB_IntersectionBuilder&) = delete;

  // Every candidate pair of the tree through TestPair.
  virtual void Execute(TProgressHandler* Progress, const TCancelQuery& Cancel) = 0;
  void TestPair(std::int32_t I, std::int32_t J);
  // TestPair for a candidate pair of the tree (its boxes overlap): the same
  // answer, without comparing the boxes again, and with each triangle's
  // edge range checked once when the builder is made.
  void TestCandidatePair(std::int32_t I, std::int32_t J);
  // The container found so far; the caller owns it, the builder starts a new one.
  TTB_IntersectionContainer* ExtractContainer();
  const TTB_IntersectionContainer* GetContainer() const { return _container.get(); }
  TTB_SceneBucketTree* GetTree() const { return _tree; }

 protected:
  TTB_Scene* _scene;
  bool _ownsScene;
  std::unique_ptr<TTB_IntersectionContainer> _container;
  TTB_SceneBucketTree* _tree;
  bool _ownsTree;
  std::shared_ptr<const std::vector<TTB_CandidateTriangle>> _triangles;  // from CandidateTriangles
};

class TTB_IntersectionBuilderImplementation : public TTB_IntersectionBuilder {
 public:
  using TTB_IntersectionBuilder::TTB_IntersectionBuilder;
  void Execute(TProgressHandler* Progress, const TCancelQuery& Cancel) override;
};
