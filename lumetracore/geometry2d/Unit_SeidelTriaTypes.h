// Records of the Seidel trapezoidation shared by its exact and double
// instances: the search-structure node, the trapezoid (on the point record
// of the instance's graph) and the error raised for degenerate input.
// Nodes and trapezoids live in element heaps of 256 (see the _NodeHeap and
// _TrapHeap units of each instance).
#pragma once

#include <cstdint>

#include "Unit_Exceptions.h"
#include "Unit_PlanarGraphContainerImpl.h"

// Degenerate input of the triangulation: "Point on line", "Line on line"
// or "Illegal tree node type".
class ESTria : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

enum TSTNodeType : std::uint8_t { ntEmpty = 0, ntPoint = 1, ntLine = 2, ntLeaf = 3 };

struct TSTriaNode {
  TSTNodeType Kind;  // ntEmpty in a fresh node
  // Point node: before the point in the sweep order; line node: above the line.
  TSTriaNode* Left;
  // Point node: at or after the point; line node: on or below the line.
  TSTriaNode* Right;
  // Point node: the graph point record; line node: the graph line record
  // (TPlanarGraphLine); leaf: the trapezoid.
  void* Data;
};

template <class TPoint>
struct TSTriaTrap {
  std::int32_t Index;     // slot in the trapezoid table, -1 in a fresh record
  std::uint8_t PassSide;  // while threading: 1 leaves through NextUpper, 2 through NextLower
  TPoint* LowPoint;       // vertex on the low wall; nullptr: unbounded towards low
  TPoint* HighPoint;      // vertex on the high wall; nullptr: unbounded towards high
  TPlanarGraphLine* UpperLine;  // nullptr: unbounded above
  TPlanarGraphLine* LowerLine;  // nullptr: unbounded below
  // Neighbours across the low wall, meeting above resp. below its vertex.
  TSTriaTrap* PrevUpper;
  TSTriaTrap* PrevLower;
  // Neighbours across the high wall, above resp. below its vertex.
  TSTriaTrap* NextUpper;
  TSTriaTrap* NextLower;
  TSTriaNode* Node;  // the trapezoid's leaf in the search structure
};
