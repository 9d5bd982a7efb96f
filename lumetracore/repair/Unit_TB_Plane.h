// Exact integer planes of the boolean engine and the triangle range tests.
//
// TTB_Plane is Normal . P + D = 0 with a 32-bit normal and a 64-bit offset.
// A plane in normal form has gcd(Normal, D) = 1 and its first non-zero
// normal component (x, y, z order) positive, so both orientations of one
// plane give one record and equal point sets give equal records.
//
// Range: a triangle is valid when every edge vector (corner (i+1) mod 3 -
// corner i, Int32) has components of magnitude <= 32000 and a squared
// length <= 1024000000, and its normal is not zero. Only then do normals fit
// 32 bits and offsets 64 bits; TTB_PlaneFromTriangle refuses anything else
// with ETBException 1 and TTB_PlaneThroughSegment checks its segment
// (ETBException 8, 6, 4, 2). Missing arguments and broken internal
// conditions are assertions naming Unit_TB_Plane.
// Everything is exact integer arithmetic without state: safe on any thread.
#pragma once

#include <array>
#include <cstdint>

#include "Unit_IntegerGeometry.h"

struct TTB_Plane {
  TInt32Vector Normal;
  std::int64_t D;
};
using PTB_Plane = TTB_Plane*;

// A point given as the single meeting point of three planes.
using TTB_PlanePoint = std::array<const TTB_Plane*, 3>;

// How a crossing point of triangles A and B arises: edge k of A through the
// face of B, or edge k of B through the face of A.
enum TTB_IntersectionType : std::uint8_t {
  itEdgeA0FaceB = 0,
  itEdgeA1FaceB,
  itEdgeA2FaceB,
  itEdgeB0FaceA,
  itEdgeB1FaceA,
  itEdgeB2FaceA
};

// Three grid corners and the numbers of their source mesh vertices.
struct TTB_Triangle {
  TInt32Vector Corners[3];
  std::int32_t Vertices[3];
};

void TTB_SetTriangle(TTB_Triangle& T, const TInt32Vector& C0, const TInt32Vector& C1, const TInt32Vector& C2,
                     std::int32_t V0, std::int32_t V1, std::int32_t V2);

bool TTB_TriangleInRange(const TTB_Triangle* T);
// (corner1 - corner0) x (corner2 - corner0); exact for triangles in range.
TInt64Vector TTB_TriangleNormal(const TTB_Triangle* T);
bool TTB_TriangleIsNonDegenerate(const TTB_Triangle* T);
bool TTB_TriangleIsValid(const TTB_Triangle* T);

// Euclid with the truncating remainder; the result may be negative
// (gcd(12, -18) = -6), callers take its magnitude. gcd(a, 0) = a.
std::int64_t GcdInt64(std::int64_t A, std::int64_t B);

TTB_Plane TTB_PlaneFromTriangle(const TTB_Triangle* T);
bool TTB_PlaneIsNormalized(const TTB_Plane& Plane);
// Lexicographic on Normal x, y, z, then D: -1, 0 or 1.
int TTB_ComparePlanes(const TTB_Plane* A, const TTB_Plane* B);
bool TTB_PlanesHaveSameNormal(const TTB_Plane* A, const TTB_Plane* B);
bool TTB_PointOnPlane(const TTB_Plane& Plane, const TInt32Vector& Point);
// Index of the component of largest magnitude, the lower index on ties.
int TTB_DominantAxis(const TInt32Vector& V);
// A plane in normal form through A and B that crosses Plane: through the
// midpoint of A-B moved max(10, floor(|B - A| / 2)) units along Plane's
// dominant normal axis, towards the side the normal points to.
TTB_Plane TTB_PlaneThroughSegment(const TTB_Plane& Plane, const TInt32Vector& A, const TInt32Vector& B);
