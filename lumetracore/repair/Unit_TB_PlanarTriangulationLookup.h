// TTB_PlanarTriangulationLookup: the re-triangulation of one scene triangle
// as triangles over edges, each carrying a set of Int32 labels, and a depth
// first flood fill that gives every triangle reached from a seed the labels
// of the neighbour that reached it toggled by the labels of the shared edge
// (symmetric difference). Records live in blocked stores that never move and
// refer to one another by address. AddTriangle raises ETBException 21 for a
// third triangle on one edge. Cost: Propagate O(triangles + labels log
// labels). Thread safety: none; one lookup per thread.
#pragma once

#include <cstdint>

#include "Unit_GenericRecordBuffer.h"

struct TTB_LookupLabel {
  std::int32_t Label;
  TTB_LookupLabel* Next;
};

struct TTB_LookupTriangle;

struct TTB_LookupEdge {
  std::int32_t Id;
  TTB_LookupLabel* Labels;
  TTB_LookupTriangle* First;
  TTB_LookupTriangle* Second;
};

struct TTB_LookupTriangle {
  TTB_LookupEdge* Edges[3];
  TTB_LookupLabel* Labels;
  std::int32_t Visited;
};

class TTB_PlanarTriangulationLookup {
 public:
  TTB_PlanarTriangulationLookup();
  TTB_PlanarTriangulationLookup(const TTB_PlanarTriangulationLookup&) = delete;
  TTB_PlanarTriangulationLookup& operator=(const TTB_PlanarTriangulationLookup&) = delete;

  TTB_LookupEdge* AddEdge(std::int32_t Id);
  // Edge / Triangle required (assertion); the label goes to the list's head.
  void AddEdgeLabel(TTB_LookupEdge* Edge, std::int32_t Label);
  void AddTriangleLabel(TTB_LookupTriangle* Triangle, std::int32_t Label);
  // The three edges required and distinct (assertion).
  TTB_LookupTriangle* AddTriangle(TTB_LookupEdge* E0, TTB_LookupEdge* E1, TTB_LookupEdge* E2);
  // Seed required (assertion). Triangles not reached keep their labels and
  // stay unvisited.
  void Propagate(TTB_LookupTriangle* Seed);

  std::int32_t TriangleCount() const { return _triangles.Count; }
  std::int32_t EdgeCount() const { return _edges.Count; }
  // Null outside the range.
  TTB_LookupTriangle* GetTriangle(std::int32_t Index) const;
  TTB_LookupEdge* GetEdge(std::int32_t Index) const;

  static bool HasLabels(const TTB_LookupTriangle* Triangle);
  // -1 without labels.
  static std::int32_t MaxLabel(const TTB_LookupTriangle* Triangle);

 private:
  void TransferLabels(TTB_LookupTriangle* From, TTB_LookupTriangle* To);

  TGenericRecordBuffer _edges;
  TGenericRecordBuffer _triangles;
  TGenericRecordBuffer _triangleLabels;
  TGenericRecordBuffer _edgeLabels;
};
