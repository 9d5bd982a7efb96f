// TTB_TriangleCollection: the snapped input triangles of the boolean scene,
// each with its source mesh face, that face's index and the numbers (tags)
// of its three corner nodes. Records sit in blocks and never move.
// AddTriangle raises ETBException 2 when an edge vector has a component of
// magnitude above 32000 or a squared length above 1024000000, and drops a
// triangle whose snapped corners are collinear (returns null).
// Cost: O(1) per triangle. Thread safety: none.
#pragma once

#include <cstdint>

#include "Unit_QGM_Mesh.h"
#include "Unit_TB_Plane.h"
#include "Unit_TB_SceneBuilderRecords.h"

struct TTB_TriangleCollectionRecord {
  TTB_Triangle Triangle;  // corners in the face's traversal order, node numbers
  TQGM_Face* SourceFace;
  std::int32_t SourceFaceIndex;
};

class TTB_TriangleCollection {
 public:

  TTB_TriangleCollectionRecord* AddTriangle(const TInt32Vector& C0, const TInt32Vector& C1, const TInt32Vector& C2,
                                            TQGM_Face* SourceFace, std::int32_t SourceFaceIndex, std::int32_t N0,
                                            std::int32_t N1, std::int32_t N2);
  // Adds T as it is: the caller has checked that it is in range and not
  // degenerate (as AddTriangle does).
  TTB_TriangleCollectionRecord* AddCheckedTriangle(const TTB_Triangle& T, TQGM_Face* SourceFace,
                                                   std::int32_t SourceFaceIndex);
  std::int32_t GetCount() const { return _records.Count(); }
  // Null outside 0 .. count - 1.
  TTB_TriangleCollectionRecord* GetTriangle(std::int32_t Index) const;

 private:
  TTB_RecordBlocks<TTB_TriangleCollectionRecord> _records;
};
