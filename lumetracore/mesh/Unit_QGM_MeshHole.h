// Mesh holes: closed loops of border edges (edges with exactly one face).
//
// TMeshHoleList holds the holes of one hole search and the pools of their
// node and edge records (1024 records per block, never freed singly, never
// moved). A TMeshHole lists records in loop order: node k is the start of
// edge k, the end of edge k is the start of edge k + 1, the last edge ends at
// the first node. The loop runs in the direction of the hole search.
//
// SplitHoles cuts every hole that passes a mesh node more than once into
// simple loops (new holes are appended, the old hole keeps the rest). The
// repeated-node count uses a hash map: linear in the hole's size per pass.
// A hole the walk cannot resolve within E * E steps (E its edge count) keeps
// its edges and gets SplitFailed set (SplitAtSharedNodes cuts it).
//
// Cancel checks: polled every 1000 nodes while counting and every 100000
// walk steps; a true answer raises ECalculationTerminated (holes already cut
// out stay in the list). SplitAtSharedNodes polls every 1000 nodes while
// collecting the passes, before it changes the list.
// Errors: a null owner or record, an out-of-range record index and a broken
// loop are assertion failures naming this module.
// Threads: none; the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_Object.h"
#include "Unit_PackedBitArray.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh.h"

class TMeshHoleList;

struct TMeshHoleNode {
  std::int32_t index;  // position in the pool
  std::int32_t count;  // scratch: records of the same hole on the same mesh node
  TQGM_Node* node;
};

struct TMeshHoleEdge {
  std::int32_t index;     // position in the pool
  std::int32_t position;  // scratch: position in the hole's edge list
  TMeshHoleNode* start;
  TMeshHoleNode* end;
  TQGM_Edge* edge;
};

class TMeshHole : public TObject {
 public:
  explicit TMeshHole(TMeshHoleList* Owner);

  TMeshHoleList* GetOwner() const { return _owner; }
  std::int32_t NodeCount() const { return static_cast<std::int32_t>(_nodes.size()); }
  TMeshHoleNode* GetNode(std::int32_t Index) const;
  std::int32_t EdgeCount() const { return static_cast<std::int32_t>(_edges.size()); }
  TMeshHoleEdge* GetEdge(std::int32_t Index) const;
  // Appends Record, or a new pool record when null; returns it.
  TMeshHoleNode* AddNode(TMeshHoleNode* Record = nullptr);
  TMeshHoleEdge* AddEdge(TMeshHoleEdge* Record = nullptr);
  // Removes the first occurrence (the record itself stays in the pool).
  void RemoveNode(TMeshHoleNode* Record);
  void DeleteEdge(std::int32_t Position);
  // Every set face slot of every hole edge holds a face whose bit is set.
  bool IsInsideSelection(const TPackedBitArray* Selection) const;

  bool SplitFailed = false;

 private:
  friend class TMeshHoleList;
  TMeshHoleList* _owner;
  std::vector<TMeshHoleNode*> _nodes;
  std::vector<TMeshHoleEdge*> _edges;
};

class TMeshHoleList : public TObject {
 public:
  TMeshHoleList() = default;
  TMeshHoleList(const TMeshHoleList&) = delete;
  TMeshHoleList& operator=(const TMeshHoleList&) = delete;

  TMeshHole* AddHole();
  std::int32_t Count() const { return static_cast<std::int32_t>(_holes.size()); }
  TMeshHole* GetHole(std::int32_t Index) const;
  // Frees the hole, not its records.
  void DeleteHole(std::int32_t Index);

  TMeshHoleNode* NewNodeRecord();
  TMeshHoleEdge* NewEdgeRecord();
  // Index within 0 .. capacity - 1.
  TMeshHoleNode* GetNodeRecord(std::int32_t Index) const;
  TMeshHoleEdge* GetEdgeRecord(std::int32_t Index) const;
  std::int32_t NodeRecordCount() const { return _nodeCount; }
  std::int32_t EdgeRecordCount() const { return _edgeCount; }
  std::int32_t NodeRecordCapacity() const { return static_cast<std::int32_t>(_nodeBlocks.size()) * kBlockSize; }
  std::int32_t EdgeRecordCapacity() const { return static_cast<std::int32_t>(_edgeBlocks.size()) * kBlockSize; }

  void SplitHoles(const TCancelQuery& Cancel);
  // Separates holes that meet at mesh nodes, for filling: at a node passed
  // k > 1 times (by one hole or several) the loop arriving on pass i leaves
  // on pass i + 1 (mod k), so two openings touching at a node become two
  // loops instead of one loop around both through the node. Loops that then
  // still pass a node twice are cut there into simple loops (also the
  // interleaved ones SplitHoles leaves). Holes without such nodes stay as
  // they are; rebuilt holes are appended and SplitFailed ends up clear.
  // Linear in the total loop size.
  void SplitAtSharedNodes(const TCancelQuery& Cancel);

  static constexpr std::int32_t kBlockSize = 1024;

 private:
  // True when the hole was cut (repeat), false when it is simple or failed.
  bool SplitOnce(TMeshHole* Hole, const TCancelQuery& Cancel);

  std::vector<std::unique_ptr<TMeshHoleNode[]>> _nodeBlocks;
  std::vector<std::unique_ptr<TMeshHoleEdge[]>> _edgeBlocks;
  std::int32_t _nodeCount = 0;
  std::int32_t _edgeCount = 0;
  std::vector<std::unique_ptr<TMeshHole>> _holes;
};
