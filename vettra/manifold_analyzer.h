// ManifoldAnalyzer: the topology analysis of a plain polygon list. Finds
// directed edges that occur more than once (MeshEdgeNonManifold, one finding
// per surplus occurrence) and vertices whose faces form more than one fan
// (VertexNonManifold); Repair also removes both: surplus occurrences are
// detached onto new vertices, detached faces are joined back where that
// makes no directed edge repeat, and every fan of a vertex beyond the first
// gets a vertex of its own. Purely combinatorial: no positions are read.
//
// Input (copied by the constructor):
//   vertexIndices  the vertex at every face corner, face after face;
//   faceOffsets    face count + 1 entries, faceOffsets[f] is the first
//                  corner of face f and the last entry the corner count;
//   numVertices    vertex count; every corner index lies in [0, numVertices).
// Every face needs at least three corners and no vertex at two corners of
// one face. Input that breaks this raises, before any work:
// OrbSDK::Util::TabOutOfRangeException for a corner index outside the
// vertices, std::invalid_argument for bad offsets, short faces and repeated
// vertices. Vertices used by no face are ignored.
//
// Output tables (public members, read by the caller after one run):
//   cornerEdges    per corner, the edge leaving it;
//   edges          four ints per edge (first face, second face, first corner,
//                  second corner), -1 on the second side of a boundary
//                  edge; ids in order of the first corner that uses them;
//   vertexOrigins  per result vertex, the input vertex it copies;
//   vertexFaces, vertexCorners  per vertex its faces and its corner in each,
//                  fan after fan, each fan in walking order.
// Validate leaves the input lists unchanged and, when it found a repeated
// directed edge, no edge table and no rings (and reports no vertex).
//
// Cost: about linear in the corner count (searches around vertices of high
// valence are logarithmic), some 70 bytes of working memory per corner; the
// loops run on tbb and the caller waits. Findings and tables do not depend
// on the thread count. One analyser serves one run on one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "orb_tab.h"
#include "validation_model.h"

class ManifoldAnalyzer {
 public:
  ManifoldAnalyzer(const Tab<int>& vertexIndices, const Tab<int>& faceOffsets, int numVertices);
  ManifoldAnalyzer(const ManifoldAnalyzer&) = delete;
  ManifoldAnalyzer& operator=(const ManifoldAnalyzer&) = delete;

  // Findings of the input; both counts are written.
  ValidationResultList Validate(std::int64_t& nonManifoldVertexCount, std::int64_t& nonManifoldEdgeCount);
  // Findings of the input; the tables then describe the repaired list.
  ValidationResultList Repair(std::int64_t& nonManifoldVertexCount, std::int64_t& nonManifoldEdgeCount);

  int numVertices;
  Tab<int> vertexIndices;
  Tab<int> faceOffsets;
  Tab<int> cornerEdges;
  Tab<int> edges;
  Tab<int> vertexOrigins;
  std::vector<std::vector<int>> vertexFaces;
  std::vector<std::vector<int>> vertexCorners;

 private:
  struct Work;

  void Analyze(ValidationResultList& results, std::int64_t& nonManifoldVertexCount,
               std::int64_t& nonManifoldEdgeCount, bool repair);
  void CheckInput() const;
  int FaceCount() const;

  // Topology steps (manifold_analyzer.cpp).
  void BuildHalfEdges(Work& work);
  void FindDuplicates(Work& work, ValidationResultList& results);
  void BuildEdgeTable(Work& work);
  void BuildEdgeSets(Work& work);
  void WalkFans(Work& work);
  void SplitVertices(Work& work, int surplus);
  void CompactEdges();

  // Edge repair steps (manifold_repair.cpp).
  void DetachDuplicates(Work& work);
  void DetachHalfEdge(Work& work, int v, int t, int& newVertex);
  void MoveNextHalfEdge(Work& work, int nb, int face, int nextCorner);
  void RestitchCopies(Work& work);
  // A trial join: corner k of face g moves onto the spare vertex; undone in
  // place when the join is refused.
  struct Trial {
    struct Moved {
      int edge;
      int record[4];
      int added;  // the new record of the spare's side of a split edge, or -1
      int corner;
      int other;  // the split edge's far end
    };
    int face, corner, vertex;
    Moved moved[2];
  };
  Trial TryJoin(Work& work, int g, int k, int spare);
  void UndoJoin(Work& work, const Trial& trial, int spare);
  bool CanStitch(Work& work, int a, int b);
  void Stitch(Work& work, int a, int b);
  int LabelFaceComponents(Tab<int>& components);

  friend struct ManifoldAnalyzerTestProbe;
};
