/*
 * Keeps integer triangles as records tied to their mesh faces: AddTriangle builds a triangle from
 * corners and node numbers, range-checks and filters it, then passes it to AddCheckedTriangle, the
 * step that makes the record.
 */
#include "Unit_TB_TriangleCollection.h"

#include "Unit_TB_Exception.h"

TTB_TriangleCollectionRecord* TTB_TriangleCollection::AddTriangle(const TInt32Vector& C0, const TInt32Vector& C1,
                                                                  const TInt32Vector& C2, TQGM_Face* SourceFace,
                                                                  std::int32_t SourceFaceIndex, std::int32_t N0,
                                                                  std::int32_t N1, std::int32_t N2) {
  TTB_Triangle T;
  TTB_SetTriangle(T, C0, C1, C2, N0, N1, N2);
  if (!TTB_TriangleInRange(&T)) throw ETBException(2);
  // A dropped triangle takes no record, so record indices count kept triangles only and callers
  // must expect null.
  if (!TTB_TriangleIsNonDegenerate(&T)) return nullptr;
  return AddCheckedTriangle(T, SourceFace, SourceFaceIndex);
}

TTB_TriangleCollectionRecord* TTB_TriangleCollection::AddCheckedTriangle(const TTB_Triangle& T, TQGM_Face* SourceFace,
                                                                         std::int32_t SourceFaceIndex) {
  TTB_TriangleCollectionRecord* Record = _records.New();
  *Record = TTB_TriangleCollectionRecord{T, SourceFace, SourceFaceIndex};
  return Record;
}

TTB_TriangleCollectionRecord* TTB_TriangleCollection::GetTriangle(std::int32_t Index) const {
  return _records.Get(Index);
}
