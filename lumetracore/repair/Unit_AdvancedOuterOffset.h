// TAdvancedOuterOffset: the raw offset surface of a triangle mesh for a
// thickness t, built in the constructor. The result is a closed (after the
// caller's hole repair) but self-overlapping surface whose positively wound
// region is the mesh grown by t (outer offset) or shrunk by t (Inner), plus
// a TSphereCollection of balls of radius t at the corners the surface does
// not round off itself.
//
// 1. Faces are grouped into patches: a patch grows from the largest free
//    face over edge neighbours whose normals stay strictly within the patch
//    angle of the seed face's normal.
// 2. Every patch is copied, moved by t along its seed normal (negated for
//    Inner), and joined to the unmoved patch border by side walls.
// 3. Across each crease where the copies of two patches move apart (convex
//    for the outer offset, concave for Inner) a cylindrical strip of radius t
//    (a wedge) joins the copies, in arc steps of at most the crease step
//    angle.
// 4. Where wedges meet at a node, their ends are closed by a cap over the
//    arc ends (TSphereTriangulation, kind 3) or, when that cap cannot be
//    made (kind 4) or the arc ends do not form one loop (kind 6), by fans to
//    the node plus a sphere of radius t.
//
// Arguments: SourceMesh required (its node edge lists in use), not owned;
// its tags are overwritten (node tags = indices, face tags = patch ids, edge
// tags 0 or border marks). Matrix (null: identity) is applied to every
// source position. Thickness and PatchAngle (degrees) above 0, CreaseStepAngle
// (degrees) above 0 (assertions). Resolution is the layer size of the sphere
// collection. CancelQuery (may be empty) is asked between the stages and
// before every patch and node: a true answer stops without an exception and
// TakeMesh then answers null.
// Errors: "node not found" / "edge not found" (EGeneralException) for a patch
// border through a node or edge that no patch face uses.
// Cost: linear in the mesh plus the patch border walks; memory the output.
// Thread safety: single-threaded; the source mesh belongs to the call.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_SphereCollection.h"

class TAdvancedOuterOffset;

class TAdvancedOuterOffsetPatch : public TObject {
 public:
  TAdvancedOuterOffsetPatch(TAdvancedOuterOffset* Owner, std::int32_t Id, TQGM_Face* Seed, float MaxAngle, bool Inner);

  std::int32_t Id;
  TAdvancedOuterOffset* Owner;
  TVector3f Normal;
  std::unordered_map<std::int32_t, TQGM_Node*> OffsetNodes;  // source node index -> copy node
  std::unordered_map<std::int32_t, TQGM_Edge*> OffsetEdges;  // source edge index -> copy edge

  TQGM_Node* FindOffsetNode(std::int32_t NodeIndex) const;
  TQGM_Edge* FindOffsetEdge(std::int32_t EdgeIndex, const char* Missing) const;

 private:
  void BuildOffsetFaces(const std::vector<TQGM_Face*>& Faces);
  void BuildSideWalls(const TMeshHoleList& Holes, bool Inner);
};

class TAdvancedOuterOffsetWedge : public TObject {
 public:
  TQGM_Edge* Edge = nullptr;
  std::int32_t Steps = 0;
  std::vector<TQGM_Node*> StartArcNodes;
  std::vector<TQGM_Node*> EndArcNodes;
  std::vector<TQGM_Edge*> StartArcEdges;
  std::vector<TQGM_Edge*> EndArcEdges;

  void CloseStartWithFan(TQGM_VirtualMesh* Mesh, TQGM_Node* Base);
  void CloseEndWithFan(TQGM_VirtualMesh* Mesh, TQGM_Node* Base);
};

class TAdvancedOuterOffset : public TObject {
 public:
  static constexpr std::uint8_t kCapped = 3;
  static constexpr std::uint8_t kCapNotPossible = 4;
  static constexpr std::uint8_t kOpenLoop = 6;

  TAdvancedOuterOffset(TQGM_Mesh_Advanced* SourceMesh, const TMMatrix* Matrix, float Thickness, float PatchAngle,
                       float CreaseStepAngle, float Resolution, bool Inner, const TCancelQuery& CancelQuery);
  ~TAdvancedOuterOffset() override;

  // The raw offset surface (null when cancelled); the caller owns it.
  std::unique_ptr<TQGM_BasicMesh> TakeMesh() { return std::move(OutputMesh); }
  const TSphereCollection* GetSphereCollection() const { return SphereCollection.get(); }
  std::int32_t GetPatchCount() const { return static_cast<std::int32_t>(Patches.size()); }
  std::int32_t GetWedgeCount() const;
  // The inner arc positions of the edge's wedge; -1 without a wedge.
  std::int32_t GetWedgeSteps(std::int32_t EdgeIndex) const;
  std::int32_t GetCappedCornerCount() const { return CappedCornerCount; }
  std::int32_t GetSphereCount() const { return SphereCount; }

  // Output node at source node Index (after Matrix), made on first use.
  TQGM_Node* GetBaseNode(std::int32_t Index);
  // Output edge between the base nodes of source edge Index, made on first use.
  TQGM_Edge* GetBaseEdge(std::int32_t Index);
  bool IsOffsetWedgeEdge(const TQGM_Edge* Edge, bool Inner) const;
  TVector3f Position(const TQGM_Node* Node) const;

  TQGM_Mesh_Advanced* SourceMesh;
  std::unique_ptr<TQGM_BasicMesh> OutputMesh;
  float Thickness;
  TMMatrix Matrix;

 private:
  void BuildEdgeWedge(TQGM_Edge* Edge, float Step);
  // The corner kind, 0 when no wedge touches the node.
  std::uint8_t BuildNodeWedge(TQGM_Node* Node);
  void CloseWedgesAtNode(TQGM_Node* Node);
  TAdvancedOuterOffsetPatch* PatchOf(const TQGM_Face* Face) const;

  std::vector<TQGM_Node*> BaseNodes;
  std::vector<TQGM_Edge*> BaseEdges;
  std::vector<std::unique_ptr<TAdvancedOuterOffsetPatch>> Patches;
  std::vector<std::unique_ptr<TAdvancedOuterOffsetWedge>> EdgeWedges;
  std::int32_t CappedCornerCount = 0;
  std::int32_t SphereCount = 0;
  std::unique_ptr<TSphereCollection> SphereCollection;
};
