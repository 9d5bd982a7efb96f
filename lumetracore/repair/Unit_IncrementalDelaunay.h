// Incremental constrained Delaunay triangulation of integer points.
//
// TIncrementalDelaunayAlgorithm triangulates points with Int32 coordinates
// inside the frame (0,0)..(Width,Height). It starts with the four frame
// corners, five edges (the border and the diagonal F2 F0) and two triangles;
// every insertion is followed by edge flips so the triangulation stays
// Delaunay, and InsertConstraint forces a segment in as a constrained edge
// (never flipped; the halves of a split constrained edge stay constrained).
// All predicates are exact 64-bit integer arithmetic: the frame must keep
// coordinates within about +-2^20 so the in-circle determinant fits.
//
// Records live in blocks of 128 and never move; deleted edges and triangles
// keep their index and are reused, so the counts only grow and callers skip
// records whose Alive flag is 0. Point location is a linear scan (the
// triangulations built here are small). Not thread-safe.
//
// A vertex in the interior of a constraint segment is not supported: the
// caller must make sure no inserted point lies on a constraint other than
// at its ends (an assertion otherwise).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct TIDEdgeRef;
struct TIDEdge;
struct TIDTriangle;

struct TIDVertex {
  int32_t X = 0;
  int32_t Y = 0;
  void* Data = nullptr;
  TIDEdgeRef* Edges = nullptr;
  int32_t Index = 0;
};

struct TIDEdge {
  TIDVertex* A = nullptr;
  TIDVertex* B = nullptr;
  TIDTriangle* Side1 = nullptr;
  TIDTriangle* Side2 = nullptr;
  int32_t Alive = 0;        // -1 live, 0 deleted
  int32_t Constrained = 0;  // -1 constrained, 0 free
  int32_t Index = 0;
  void* Data = nullptr;
};

struct TIDTriangle {
  TIDEdge* E[3] = {nullptr, nullptr, nullptr};
  void* Data = nullptr;
  int32_t Alive = 0;  // -1 live, 0 deleted
  int32_t Index = 0;
};

struct TIDEdgeRef {
  TIDEdge* Edge = nullptr;
  TIDEdgeRef* Next = nullptr;
};

class TIncrementalDelaunayAlgorithm {
 public:
  // 1 <= Width, Height <= 2^28 (assertions; keeps the exact tests in range).
  TIncrementalDelaunayAlgorithm(int32_t Width, int32_t Height);
  ~TIncrementalDelaunayAlgorithm();
  TIncrementalDelaunayAlgorithm(const TIncrementalDelaunayAlgorithm&) = delete;
  TIncrementalDelaunayAlgorithm& operator=(const TIncrementalDelaunayAlgorithm&) = delete;

  // The vertex at (X, Y), new or existing; nullptr outside every live triangle.
  TIDVertex* InsertPoint(int32_t X, int32_t Y);
  // The constrained edge between two distinct vertices.
  TIDEdge* InsertConstraint(TIDVertex* A, TIDVertex* B);
  // Deletes every live triangle with a frame corner (edges stay).
  void RemoveFrameTriangles();
  // Deletes every live triangle that can be reached from a triangle with a
  // frame corner without crossing a constrained edge: what stays is the
  // inside of closed constraint loops (edges stay).
  void RemoveOuterTriangles();

  int32_t GetEdgeCount() const { return EdgeCount; }
  int32_t GetTriangleCount() const { return TriangleCount; }
  int32_t GetVertexCount() const { return VertexCount; }
  TIDEdge* GetEdge(int32_t Index) const;
  TIDTriangle* GetTriangle(int32_t Index) const;
  TIDVertex* GetVertex(int32_t Index) const;
  TIDVertex* GetFrameVertex(int Index) const { return FrameVertices[Index]; }

  // Corners K0, K1, K2 of a triangle (K1 is shared by edges 0 and 1).
  static void GetTriangleVertices(const TIDTriangle* T, TIDVertex*& K0, TIDVertex*& K1,
                                  TIDVertex*& K2);

  // Exact predicates.
  static bool IsCounterClockwise(const TIDVertex* A, const TIDVertex* B, const TIDVertex* C);
  static int SideOfLine(const TIDVertex* A, const TIDVertex* B, const TIDVertex* C);
  // +1 when D lies strictly inside the circle through A, B, C (any order).
  static int InCircle(const TIDVertex* A, const TIDVertex* B, const TIDVertex* C,
                      const TIDVertex* D);
  static bool RayCrossesSegment(const TIDVertex* A, const TIDVertex* B, const TIDVertex* C,
                                const TIDVertex* D);
  // True when the corner of E's other side triangle lies on or outside the
  // circumcircle of T.
  static bool IsLocallyDelaunay(const TIDEdge* E, const TIDTriangle* T);

 private:
  template <typename R>
  struct Store {
    std::vector<std::unique_ptr<R[]>> Blocks;
    int32_t Fill = 128;
    int32_t Count = 0;
    std::vector<R*> Free;
    R* Make();
    R* At(int32_t Index) const { return &Blocks[Index / 128][Index % 128]; }
  };

  TIDVertex* NewVertex(int32_t X, int32_t Y);
  TIDEdge* NewEdge(TIDVertex* A, TIDVertex* B);
  TIDTriangle* NewTriangle(TIDEdge* E0, TIDEdge* E1, TIDEdge* E2);
  void DeleteTriangle(TIDTriangle* T);
  void DeleteEdge(TIDEdge* E);
  TIDEdge* FindEdge(TIDVertex* A, TIDVertex* B) const;
  TIDEdge* FindOrCreateEdge(TIDVertex* A, TIDVertex* B);
  TIDTriangle* LocatePoint(int32_t X, int32_t Y, int& Class) const;
  TIDVertex* SplitEdge(TIDEdge* E, int32_t X, int32_t Y);
  void LegalizeAround(TIDVertex* V);
  void FlipEdge(TIDEdge* E);
  TIDTriangle* FindFirstCrossedTriangle(TIDVertex* A, TIDVertex* B) const;
  void TriangulatePseudoPolygon(const std::vector<TIDVertex*>& Chain, TIDVertex* A, TIDVertex* B,
                                int Lo, int Hi);

  int32_t Width;
  int32_t Height;
  TIDVertex* FrameVertices[4] = {nullptr, nullptr, nullptr, nullptr};
  Store<TIDVertex> Vertices;
  Store<TIDEdge> EdgeStore;
  Store<TIDTriangle> Triangles;
  Store<TIDEdgeRef> Refs;
  int32_t& VertexCount = Vertices.Count;
  int32_t& EdgeCount = EdgeStore.Count;
  int32_t& TriangleCount = Triangles.Count;
  std::vector<TIDEdge*> FlipStack;
};
