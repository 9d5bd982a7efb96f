// TMeshHoleTria: the minimum-weight triangulation of one hole loop.
//
// Among all triangulations of the loop polygon that use only the loop's own
// nodes it finds one of least total weight; a triangle weighs its area, a
// nearly degenerate one (|cross product| below 1e-4, of the loop enlarged as
// set by SetEnlargement) the penalty 10000. The work is dynamic programming over loop positions; among equal costs the
// smallest apex wins. Every triangle (a, b, c) has a < b < c, so it runs like
// the loop: a loop delivered by the hole search gives faces that continue the
// orientation of their neighbours.
//
// Large loops: a loop of more than kMaxTableNodes nodes is first cut along
// its shortest chord between two nodes at least a quarter of the loop apart,
// recursively, and each part is triangulated on its own. Smaller loops are
// triangulated in one table, so their result does not depend on the cut.
//
// Input: a hole with its node records set; fewer than 3 nodes give nothing.
// Cost: O(n^3) time and O(n^2) memory for one table of n nodes, so at most
// about 1000^3 / 6 candidate evaluations (four at a time) and 12 MB per
// table; the chord search of a cut is O(m^2) for a part of m nodes.
// Cancellation: the check is asked after creating every 1000th table row, and
// after more than 400000 accumulated candidate evaluations (and every 1000
// rows of a chord search); a true answer raises ECalculationTerminated.
// Progress (optional): 0..20 for the first row, 20..80 for the spans.
// Threads: none; one instance per thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Unit_Progress.h"
#include "Unit_QGM_MeshHole.h"

class TMeshHoleTria {
 public:
  using TTriangle = std::array<std::int32_t, 3>;
  static constexpr std::int32_t kMaxTableNodes = 1000;
  static constexpr float kDegeneratePenalty = 10000.0f;

  // Weights are taken of the loop enlarged by Factor, a power of two (exact):
  // the caller's way to make the fixed degeneracy threshold follow a small
  // model's size. 1 (the default) weighs the loop as it is; kept across holes.
  void SetEnlargement(float Factor) { _enlargement = Factor; }
  // Forgets the triangles of an earlier hole; the hole is borrowed.
  void SetHole(TMeshHole* Hole);
  // Appends the triangles of the current hole (a hole must be set).
  void Triangulate(TProgressHandler* Progress, const TCancelQuery& Cancel);

  std::int32_t TriangleCount() const { return static_cast<std::int32_t>(_triangles.size()); }
  const TTriangle& GetTriangle(std::int32_t Index) const;
  // The node count of the largest polygon that went through one table since
  // the last SetHole (0 when none did).
  std::int32_t LargestTableSize() const { return _largestTable; }

  // Weight of the triangle over three loop positions, in single precision.
  float TriangleWeight(std::int32_t A, std::int32_t B, std::int32_t C) const;

 private:
  // Positions: increasing loop positions forming one polygon.
  void TriangulatePolygon(const std::vector<std::int32_t>& Positions, TProgressHandler* Progress,
                          const TCancelQuery& Cancel);
  void ComputeTable(const std::vector<std::int32_t>& Positions, TProgressHandler* Progress,
                    const TCancelQuery& Cancel);
  void ExtractTriangles(const std::vector<std::int32_t>& Positions, std::int32_t I, std::int32_t K);
  std::int32_t& Split(std::int32_t Row, std::int32_t I);

  TMeshHole* _hole = nullptr;
  std::vector<TTriangle> _triangles;
  std::vector<std::int32_t> _split;       // triangular, rows 0..n-2
  std::vector<std::int64_t> _rowOffsets;  // start of each row in the flat tables
  std::int32_t _largestTable = 0;
  float _enlargement = 1.0f;
};
