// TQGM_Mesh_Stitcher: closes narrow gaps and cracks between open borders of
// an advanced mesh; TKDTree: the box-query tree of border nodes it uses.
//
// Construction tags the faces (1 takes part, or the face's bit of the
// selection), welds duplicate nodes (TQGM_Mesh_Advanced::MergeDuplicateNodes)
// and puts every border node (a node with an edge of exactly one tagged face)
// into the tree. Stitch then
//   1. merges double border edges;
//   2. welds pairs of border nodes closer than the tolerance (strictly),
//      closest pair first (equal distances: the older candidate), and merges
//      double border edges again;
//   3. inserts border nodes that lie within the tolerance of the inside of a
//      border edge (and farther than the tolerance from both its ends) into
//      that edge, closest first: the edge's face is split in two through the
//      node, or, when the node is the face's opposite corner (a sliver), the
//      face and the edge are removed;
//   4. merges double border edges and deletes edges without faces.
// Merging uses only tagged faces' border edges when a selection was given,
// and checks the orientation of a last pair only with strict orientation.
// Split faces get their attributes interpolated at the corners' and the
// node's barycentric positions.
//
// Errors: "invalid mesh topology (stitch start)" / "(stitch end)" when the
// topology is not sane before or after; ECalculationTerminated when the
// cancel check answers true (before phase 1, after its collection, after
// each weld; phase 2 is not cancellable). The mesh keeps every change made.
// Progress (optional): 10 after the first merge, phase 1 in 10..30, 40 after
// it, phase 2 in 40..90, 100 at the end.
// Cost: candidate searches are box queries among the border nodes; each
// weld or insertion is proportional to the candidates it touches.
// Threads: none.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "Unit_PackedBitArray.h"
#include "Unit_PriorityQueue.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_Advanced.h"

// A KD tree of mesh nodes for closed-box queries. Points are added, the tree
// is built once, points can then be removed; removed points are never
// answered. Points compare lexicographically from the splitting axis on.
class TKDTree {
 public:
  void Clear();
  // Before Build only.
  void AddPoint(TQGM_Node* Point);
  void Build();
  // A point that is not in the tree is ignored.
  void RemovePoint(const TQGM_Node* Point);
  // Every live point with each coordinate inside [Minimum, Maximum].
  void QueryBox(const TVector3f& Minimum, const TVector3f& Maximum, std::vector<TQGM_Node*>& List) const;
  // Every live point, left subtrees first.
  void CollectAll(std::vector<TQGM_Node*>& List) const;

 private:
  struct TRecord {
    std::int32_t Kind;  // 0, 1, 2: inner, splitting on x, y, z; 3 leaf; 4 removed leaf
    TVector3f Split;
    TRecord* Parent;
    TRecord* First;     // inner: left child
    TRecord* Second;    // inner: right child
    TQGM_Node* Point;   // leaf
  };
  TRecord* BuildRange(std::vector<TRecord*>& Leaves, std::size_t Begin, std::size_t End, std::int32_t Axis);
  bool RemoveBelow(TRecord* R, const TQGM_Node* Point);
  void Prune(TRecord* R);

  std::deque<TRecord> _records;
  std::vector<TRecord*> _leaves;
  TRecord* _root = nullptr;
};

class TQGM_Mesh_Stitcher {
 public:
  TQGM_Mesh_Stitcher(TQGM_Mesh_Advanced* Mesh, float Tolerance, bool StrictOrientation,
                     const TPackedBitArray* FaceSelection);
  void Stitch(TProgressHandler* Progress, const TCancelQuery& Cancel);

 private:
  struct TPairCandidate;
  struct TPairLink {
    TPairCandidate* Candidate;
    TPairLink* Next;
  };
  struct TPairCandidate {
    std::int32_t Id;
    TQGM_Node* A;  // stays
    TQGM_Node* B;  // welded into A
    float Priority;
  };
  struct TEdgeCandidate {
    std::int32_t Id;
    TQGM_Node* Node;
    TQGM_Edge* Edge;
    float Priority;
    TEdgeCandidate* Next;  // of the same edge
  };

  // Phase 1
  void CollectPairCandidates(TQGM_Node* P);
  void RemovePairCandidatesOf(TQGM_Node* Node);
  void UnlinkPair(TQGM_Node* Node, const TPairCandidate* Candidate);
  void Weld(TPairCandidate* Candidate);
  // Phase 2
  void CollectEdgeCandidates(TQGM_Edge* Edge);
  void RemoveEdgeCandidatesOf(const TQGM_Edge* Edge);
  void Insert(TEdgeCandidate* Candidate);
  TQGM_Edge* AddEdge(TQGM_Node* A, TQGM_Node* B);

  TPairCandidate* NewPairCandidate();
  void FreePairCandidate(TPairCandidate* C);
  TPairLink* NewLink();
  TEdgeCandidate* NewEdgeCandidate();
  void FreeEdgeCandidate(TEdgeCandidate* C);

  TQGM_Mesh_Advanced* _mesh;
  float _tolerance;
  bool _strict;
  bool _hasSelection;
  TKDTree _tree;
  std::unique_ptr<TPriorityQueue> _queue;

  std::deque<TPairCandidate> _pairs;
  std::vector<TPairCandidate*> _freePairs;
  std::deque<TPairLink> _links;
  std::vector<TPairLink*> _freeLinks;
  std::vector<TPairLink*> _nodeChains;  // by node tag
  std::deque<TEdgeCandidate> _edgeCandidates;
  std::vector<TEdgeCandidate*> _freeEdgeCandidates;
  std::vector<TEdgeCandidate*> _edgeChains;  // by edge index
  std::vector<TQGM_Node*> _found;
};
