// QuadMesher: turns a triangle mesh into a quad mesh by pairing
// neighbouring triangles.
//
// Works on its own copy of the input (`work`): the copy is cut into patches
// at 60-degree edges, each pair of neighbouring triangles is scored by the
// shape of the quad it would form and by how flat it lies, every patch is
// covered by a breadth-first tree that follows the best neighbours first,
// and the tree is matched from its leaves; a tree node with three tree
// neighbours is split at its centroid so that each piece can join one
// neighbour. The pairs become the quads of `result`, which is cleaned of
// doublets and of diagonals between two valence-3 vertices, smoothed twice
// and projected back onto the triangles of `work`.
// Every face is paired at most once, so quads never overlap. `result`
// shares the vertex store of `work` and belongs to the mesher.
// Input: a triangle mesh with finite coordinates (any topology; non-manifold
// edges end patches). Cost: about linear in the face count.
// Thread safety: none; one thread per mesher.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "api_object.h"
#include "quad_mesh.h"
#include "trimesh.h"

class QuadMesher : public ApiObject {
 public:
  explicit QuadMesher(const TriMesh& source);

  // Pairs, builds and finishes the quads; returns `result`. A second run
  // starts again from the (changed) working mesh.
  QuadMesh* Run();

  // 1 for a square, falling with the worst corner's departure from 90 degrees.
  static double QuadQuality(const TriMesh& mesh, const std::array<int32_t, 4>& q);
  static bool SharesEdge(const TriMesh& mesh, int a, int b);

  TriMesh work;
  QuadMesh result;
  std::vector<std::pair<int32_t, int32_t>> pairs;
  struct Node {
    int32_t face, parent, child1, child2;
  };
  std::vector<Node> nodes;
  std::vector<int32_t> vertexFlags;

 private:
  void PairTriangles();
  void BuildQuads();
  void FinishQuads();

  // Tree edits and matching.
  int Degree(int n) const;
  void Detach(int n);
  // Detaches n from its parent and its children from n.
  void Consume(int n);
  bool Pair(int f, int g);
  bool Shares(int a, int b) const { return a >= 0 && b >= 0 && SharesEdge(work, a, b); }
  int OtherChild(int parent, int child) const;
  void MatchNode(int n);
  void SplitParent(int n, int p, int g);
  void SplitGrandparent(int n, int p, int g, int s, bool sHasChildren);
  void PairAroundSplit(int s, int f, int a, int b);
  // Splits face at its centroid, keeping keep's index; false when either the
  // face is already paired or the split could not be made.
  bool Split(int face, int keep, int out[3]);
  int FaceOf(int n) const { return n >= 0 ? nodes[n].face : -1; }

  // Quad clean-up on plain vertex-to-quad lists.
  void BuildQuadLists(std::vector<std::vector<int32_t>>& around) const;
  void RemoveDoublets();
  void CollapseValenceThreePairs();
  void SmoothSweep(bool ascending);
  MPoint ProjectOntoWork(int v, const MPoint& point) const;

  std::vector<uint8_t> paired_;
  std::vector<std::vector<int32_t>> workFaces_;  // faces of work around each vertex
};
