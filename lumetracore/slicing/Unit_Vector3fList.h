// TVector3fList: a growable list of TVector3f records (128 per block, never
// moved) with preset unit direction sets, evenly spaced directions round an
// axis, and whole-list transforms, normalisation and bounds.
// Presets (normalised): 0 the eight cube corners, 1 the six axis directions
// -z, -y, -x, +x, +y, +z, 2 the twelve icosahedron vertices, 3 the twenty
// dodecahedron vertices; any other kind is empty.
// Input: CreateCircle needs count >= 1 and axis 0..2 (x, y, z), Transform a
// matrix (assertions). GetVector answers null outside the list.
// Cost: O(n) per whole-list operation. Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "Unit_GenericRecordBuffer.h"
#include "Unit_GeometryFunctions.h"
#include "Unit_Matrix.h"

class TVector3fList : public TGenericRecordBuffer {
 public:
  TVector3fList();

  // Every vector of Source, transformed as a point by Matrix when given.
  static std::unique_ptr<TVector3fList> CreateCopy(const TVector3fList& source, const TMMatrix* matrix);
  static std::unique_ptr<TVector3fList> CreatePreset(std::uint8_t kind);
  // Count vectors: the start (1, 0, 0) about z, (0, 0, 1) about x and y, then
  // each further rotation by 2 pi / count about the axis.
  static std::unique_ptr<TVector3fList> CreateCircle(std::int32_t count, std::int32_t axis);

  void Add(const TVector3f& v);
  void AddArray(std::span<const TVector3f> vectors);
  TVector3f* GetVector(std::int32_t index) const { return static_cast<TVector3f*>(GetRecord(index)); }

  // Each vector transformed as a point (translation included).
  void Transform(const TMMatrix* matrix);
  // Rotation about the direction of Rotation by its length in radians.
  void Rotate(const TVector3f& rotation);
  // A zero vector stays zero.
  void NormalizeAll();
  // Minimum x, y, z then maximum x, y, z; an empty list gives +3.4e38 and -3.4e38.
  void GetBounds(float bounds[6]) const;
  // Bounds of this list and Other together, both transformed by Matrix when
  // given; appends (untransformed, ascending index, once each) the vectors of
  // Other that lie strictly beyond this list's transformed bounds on an axis.
  void AddExtremeVectors(float bounds[6], const TVector3fList& other, const TMMatrix* matrix);
};
