// TTB_Interface_Implementation: the exact predicates of the boolean engine.
//
// IsVertex, CompareVertexCoordinate and CompareVertices run on fixed-width
// integers on the stack (64-bit minors, 128-bit determinants and right-hand
// sides, 192-bit numerators, 256-bit fraction products): no allocation. They
// are exact for planes of valid scene triangles (normals within 2 * 32000^2,
// offsets within 64 bits), which is all the engine makes.
// GetVertexDouble, GetVertexSingle and GetVertexProjection solve the system
// in rationals of the number universe given at construction (required, not
// owned) and give every temporary number back before returning; the
// projection's results belong to the caller. The rational solve raises
// ETBException 17 when the planes have no single common point.
// Missing planes, an axis outside 0..2 and asking the position of a
// non-vertex are assertions naming Unit_TB_Interface_Implementation.
// Thread safety: one instance and its universe per thread.
#pragma once

#include "Unit_TB_Interface.h"

class TTB_Interface_Implementation : public TTB_Interface {
 public:
  explicit TTB_Interface_Implementation(TNumberUniverse64* Universe);

  bool IsVertex(const TTB_PlanePoint& Planes) override;
  void GetVertexDouble(double& X, double& Y, double& Z, const TTB_PlanePoint& Planes) override;
  TVector3f GetVertexSingle(const TTB_PlanePoint& Planes) override;
  int CompareVertices(const TTB_PlanePoint& A, const TTB_PlanePoint& B) override;
  void GetVertexProjection(const TTB_PlanePoint& Planes, std::int32_t Axis, TNumberUniverseQ& U,
                           TNumberUniverseQ& V) override;
  int CompareVertexCoordinate(const TTB_PlanePoint& A, const TTB_PlanePoint& B, std::int32_t Axis) override;

  // The vertex's coordinates as rationals of the universe (owned by the
  // caller); ETBException 17 when the planes have no single common point.
  void SolveVertex(const TTB_PlanePoint& Planes, TNumberUniverseQ& X, TNumberUniverseQ& Y, TNumberUniverseQ& Z);

 private:
  TNumberUniverse64* _universe;
};
