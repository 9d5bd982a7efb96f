// CountCrossingFaces: the number of face pairs of a finished mesh that
// cross or touch beyond the nodes they share (the boolean clean-up's test,
// Unit_TB_FaceTests.h, on the single precision coordinates). Distinct
// nodes at the same position count as one node: sheets that touch at split
// nodes (each fan its own node) meet only there, which is no crossing.
// Faces of no area take part in no pair.
// Input: any mesh of triangles (open, non-manifold and empty ones
// included); its node tags must be the node indices. Stop: the count stops
// growing soon after it reaches Stop (a caller that only asks whether there
// is a crossing passes 1).
// Cost: candidate pairs from a grid of face boxes (cells about the size of
// a face, coarser when large faces would fill too many cells), O(n) for a
// surface of faces of similar size; memory a few entries per face. The
// grid's cells are searched on up to one thread per processor; the count
// (below Stop) does not depend on the thread count. Reads only.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

class TQGM_VirtualMesh;

std::int64_t CountCrossingFaces(TQGM_VirtualMesh& Mesh,
                                std::int64_t Stop = std::numeric_limits<std::int64_t>::max());

// CountConflictingFaces: the same search on given Points and Faces (node
// indices into Points). Nodes are told apart by index only; every face
// must have finite corners and a non-zero area. First (null allowed)
// receives the least conflicting pair by face index ({-1, -1} when there is
// none; only meaningful when the count stays below Stop).
std::int64_t CountConflictingFaces(const std::vector<std::array<double, 3>>& Points,
                                   const std::vector<std::array<std::int32_t, 3>>& Faces,
                                   std::int64_t Stop = std::numeric_limits<std::int64_t>::max(),
                                   std::array<std::int32_t, 2>* First = nullptr);

// TCrossingFreeFaces: faces a complete search found free of crossing and
// touching pairs and of faces of no area, and the node positions it judged
// them at (single precision values; Faces index Points). A later check may
// take that answer for the same faces at the same positions, or at
// positions all scaled by one power of two (every sign of the tests, the
// rounded ones included, stays as it was).
struct TCrossingFreeFaces {
  std::vector<std::array<float, 3>> Points;
  std::vector<std::array<std::int32_t, 3>> Faces;
};

// Whether Faces are Judged's faces in the same order and each of Points is
// the judged position times one power of two common to all, exactly.
// Cost: one pass over both.
bool SameAsJudged(const TCrossingFreeFaces& Judged, const std::vector<std::array<double, 3>>& Points,
                  const std::vector<std::array<std::int32_t, 3>>& Faces);
