// TTB_Interface: the exact predicates of the boolean engine on vertices given
// as three planes (TTB_PlanePoint). Implemented by
// TTB_Interface_Implementation (Unit_TB_Interface_Implementation.h).
#pragma once

#include <cstdint>

#include "Unit_GeometryFunctions.h"
#include "Unit_NU_Universe64.h"
#include "Unit_TB_Plane.h"

class TTB_Interface {
 public:
  virtual ~TTB_Interface() = default;
  // The three planes meet in exactly one point.
  virtual bool IsVertex(const TTB_PlanePoint& Planes) = 0;
  virtual void GetVertexDouble(double& X, double& Y, double& Z, const TTB_PlanePoint& Planes) = 0;
  virtual TVector3f GetVertexSingle(const TTB_PlanePoint& Planes) = 0;
  // Lexicographic order by x, then y, then z: -1, 0 or +1.
  virtual int CompareVertices(const TTB_PlanePoint& A, const TTB_PlanePoint& B) = 0;
  // U := coordinate (Axis + 1) mod 3, V := coordinate (Axis + 2) mod 3,
  // exactly, as rationals of the implementation's universe (the caller owns
  // them and releases them there).
  virtual void GetVertexProjection(const TTB_PlanePoint& Planes, std::int32_t Axis, TNumberUniverseQ& U,
                                   TNumberUniverseQ& V) = 0;
  // Sign of (coordinate Axis of A) - (coordinate Axis of B).
  virtual int CompareVertexCoordinate(const TTB_PlanePoint& A, const TTB_PlanePoint& B, std::int32_t Axis) = 0;
};
