// TTriangleCollectionGraph: turns integer triangles into unique nodes (by
// position), unique planes (normal form), unique edges (unordered node pair)
// and triangle records, and gives every edge two planes of different
// orientation: the planes of two triangles meeting there, or, where all its
// triangles lie in one plane, an extra plane through the edge
// (CompleteEdges). Every triangle corner is then the meeting point of the
// triangle's plane and the two edge planes at that corner.
//
// Input: triangles valid for TTB_PlaneFromTriangle (edges within 32000 grid
// units, not degenerate). Errors are ETBException: 1 invalid triangle, 4 an
// edge from a node to itself, 5 a missing triangle or record, 6 an edge node
// off the plane to attach, 7 an edge without any plane when completing.
// Records live in blocks that never move while the graph lives; node,
// plane and edge indices are creation order; a node's Tag is the vertex
// number of the corner that created it.
// Cost: expected O(1) per added triangle (open-addressed lookups). Thread safety:
// none (AddTriangles works out planes and edges on two threads itself).
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_GridPointMap.h"
#include "Unit_TB_Plane.h"
#include "Unit_TB_SceneBuilderRecords.h"

struct TTriangleCollectionNode {
  TInt32Vector Position;
  std::int32_t Index;
  std::int32_t Tag;
};

struct TTriangleCollectionPlane {
  TTB_Plane Plane;
  std::int32_t Index;
};

struct TTriangleCollectionEdge {
  TTriangleCollectionNode* NodeA;  // the end with the smaller Index
  TTriangleCollectionNode* NodeB;
  std::int32_t Index;
  TTriangleCollectionPlane* FirstPlane;   // null until attached
  TTriangleCollectionPlane* SecondPlane;  // null until attached
};

struct TTriangleCollectionTriangle {
  TTriangleCollectionPlane* Plane;
  TTriangleCollectionEdge* Edges[3];  // edge k joins corners k and (k + 1) mod 3
  void* Data;
  std::int32_t Value;
};

class TTriangleCollectionGraph {
 public:
  TTriangleCollectionGraph();
  ~TTriangleCollectionGraph();
  TTriangleCollectionGraph(const TTriangleCollectionGraph&) = delete;
  TTriangleCollectionGraph& operator=(const TTriangleCollectionGraph&) = delete;

  // Room for about TriangleCount triangles of a closed mesh (no other effect).
  void Reserve(std::int32_t TriangleCount);
  // Adds the triangle's nodes, plane, edges and a triangle record.
  TTriangleCollectionTriangle* AddTriangle(const TTB_Triangle* Triangle, void* Data, std::int32_t Value);
  // The same with the triangle's plane already known: Plane must be
  // TTB_PlaneFromTriangle(Triangle) of a valid Triangle (so that planes can
  // be worked out side by side before the triangles are added in order).
  TTriangleCollectionTriangle* AddTriangle(const TTB_Triangle* Triangle, const TTB_Plane& Plane, void* Data,
                                           std::int32_t Value);
  // One triangle for AddTriangles: Plane is TTB_PlaneFromTriangle(Triangle)
  // of a valid Triangle.
  struct TInput {
    const TTB_Triangle* Triangle;
    const TTB_Plane* Plane;
    void* Data;
    std::int32_t Value;
  };
  // Adds the triangles in order: the same graph, indices and records as
  // AddTriangle on each in turn. Corner vertex numbers below VertexCount
  // remember their node, so that most corners skip the position lookup;
  // planes and edges are then found side by side.
  void AddTriangles(const std::vector<TInput>& Triangles, std::int32_t VertexCount);
  // Gives every edge with one plane a second one through the edge.
  void CompleteEdges();
  // Every edge has two planes with different normals.
  bool IsComplete() const;

  std::int32_t NodeCount() const { return _nodes.Count(); }
  std::int32_t PlaneCount() const { return _planes.Count(); }
  std::int32_t EdgeCount() const { return _edges.Count(); }
  std::int32_t TriangleCount() const { return _triangles.Count(); }
  // Null outside 0 .. count - 1.
  TTriangleCollectionNode* GetNode(std::int32_t Index) const;
  TTriangleCollectionPlane* GetPlane(std::int32_t Index) const;
  TTriangleCollectionEdge* GetEdge(std::int32_t Index) const;
  TTriangleCollectionTriangle* GetTriangle(std::int32_t Index) const;
  // The three nodes in the triangle's corner order.
  static void TriangleNodes(const TTriangleCollectionTriangle* Triangle, TTriangleCollectionNode*& N0,
                            TTriangleCollectionNode*& N1, TTriangleCollectionNode*& N2);

 private:
  TTriangleCollectionNode* FindOrAddNode(const TInt32Vector& Position, std::int32_t Tag);
  TTriangleCollectionPlane* FindOrAddPlane(const TTB_Plane& Plane);
  TTriangleCollectionEdge* FindOrAddEdge(TTriangleCollectionNode* A, TTriangleCollectionNode* B);
  // A before B in index order; IndexA and IndexB are their indices (given
  // so that a found edge costs no node read), Hash is EdgeHash of those.
  TTriangleCollectionEdge* FindOrAddOrderedEdge(TTriangleCollectionNode* A, TTriangleCollectionNode* B,
                                                std::int32_t IndexA, std::int32_t IndexB, std::uint64_t Hash);
  static void AttachPlane(TTriangleCollectionEdge* Edge, TTriangleCollectionPlane* Plane);

  TTB_RecordBlocks<TTriangleCollectionNode> _nodes;
  TTB_RecordBlocks<TTriangleCollectionPlane> _planes;
  TTB_RecordBlocks<TTriangleCollectionEdge> _edges;
  TTB_RecordBlocks<TTriangleCollectionTriangle> _triangles;
  // Lookups by value only (never walked): record creation order alone gives
  // the indices. Planes and edges sit in open-addressed tables (linear
  // probing, power-of-two size, at most half full). A plane slot holds the
  // record index with the high bits of its hash (a record is read only when
  // those bits match); an edge slot holds its two node indices, so that a
  // lookup never waits on an edge record.
  struct TSlot {
    std::uint32_t Check;
    std::int32_t Record;  // -1: empty
  };
  struct TRecordTable {
    std::vector<TSlot> Slots;
    std::size_t Count = 0;
    void Reserve(std::size_t Entries);
  };
  template <typename TRecord, typename TSame, typename TMake>
  TRecord* FindOrAdd(TRecordTable& Table, const TTB_RecordBlocks<TRecord>& Records, std::uint64_t Hash,
                     const TSame& Same, const TMake& Make, std::uint64_t (*HashOf)(const TRecord*));
  struct TEdgeSlot {
    std::int32_t A;
    std::int32_t B;
    std::int32_t Record;  // -1: empty
  };
  struct TEdgeTable {
    std::vector<TEdgeSlot> Slots;
    std::size_t Count = 0;
    void Reserve(std::size_t Entries);
    void Grow();
  };
  TGridPointMap<TTriangleCollectionNode*> _nodeMap;
  TRecordTable _planeTable;
  TEdgeTable _edgeTable;
};
