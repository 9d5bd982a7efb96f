// TQGS_HatchGraph: chains the loose hatch segments of one slice layer into
// polylines. Both ends of every hatch are snapped to a square grid of
// Precision (quotient in single precision, rounded to nearest, ties to even);
// hatches meeting at a grid point share a graph node. WritePolylines walks the
// graph into chains that always continue along the straightest free segment
// (the first candidate of a node's edge list wins ties) and appends each
// chain as a contour of grid-snapped points to a target layer; a chain round
// a loop ends on its first point.
// A hatch whose ends snap to one grid point gets an edge record (it counts in
// the 1-based hatch indices) but is never linked nor written.
// SortMode: 0 shortest edge first, 1 by hatch order, other values creation
// order. JoinChains false: one two-point polyline per hatch. ConsecutiveOnly:
// a chain continues only with the hatch preceding the current one.
// Input: the slice (not owned, must outlive the graph) and Precision > 0
// (assertions); hatch ends must snap within the int32 range
// (EQGS_HatchGraph "hatch end outside the grid range" otherwise, nothing kept).
// Cost: O(n log n) to build, O(n d) to walk (d the largest node degree).
// Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_Exceptions.h"
#include "Unit_FastPointerList.h"
#include "Unit_FastStack.h"
#include "Unit_GenericRecordBuffer.h"
#include "Unit_QGS_HatchGraphTree.h"
#include "Unit_QGS_SliceFile.h"

class EQGS_HatchGraph : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

struct THatchGraphEdge {
  THatchGraphNode* node0;
  THatchGraphNode* node1;
  const TQGS_SliceHatch* hatch;
  std::int32_t polyline;  // 0 while free
  std::int32_t position;  // 1-based place in its chain
  std::int32_t index;     // 1-based hatch number in layer order
};

struct THatchGraphLink {
  THatchGraphEdge* edge;
  THatchGraphLink* next;
};

class TQGS_HatchGraph : public TObject {
 public:
  TQGS_HatchGraph(const TQGS_Slice* slice, float precision, std::uint8_t sortMode, bool joinChains,
                  bool consecutiveOnly);
  ~TQGS_HatchGraph() override;
  TQGS_HatchGraph(const TQGS_HatchGraph&) = delete;
  TQGS_HatchGraph& operator=(const TQGS_HatchGraph&) = delete;

  void WritePolylines(TQGS_Slice* target);

  // Non-degenerate edges in creation order (sorted by the last WritePolylines).
  std::int32_t EdgeCount() const { return _edges.Count(); }
  std::int32_t NodeCount() const { return _tree.Count; }

  const float Precision;
  const std::uint8_t SortMode;
  const bool JoinChains;
  const bool ConsecutiveOnly;

 private:
  void AddHatch(const TQGS_SliceHatch* hatch);
  THatchGraphNode* LookupNode(float x, float y);
  THatchGraphEdge* NextEdge(THatchGraphEdge* arriving, THatchGraphNode* node);
  THatchGraphNode* TraceChain(THatchGraphEdge* start, THatchGraphNode* node, std::int32_t polyline,
                              TFastPointerList& chain);
  THatchGraphEdge* EdgeAt(std::int32_t i) { return static_cast<THatchGraphEdge*>(_edges.GetItem(i)); }

  const TQGS_Slice* _slice;
  THatchGraphTree _tree;
  TGenericRecordBuffer _nodes;
  TGenericRecordBuffer _edgeRecords;
  TGenericRecordBuffer _links;
  TFastStack _spareNodes;
  TFastPointerList _edges;
};
