// TOBB: an oriented bounding box (three axes, centre, full edge lengths) and
// its separating-axis overlap test.
//
// A corner is Centre + a Size.x Axis0 + b Size.y Axis1 + c Size.z Axis2 with
// a, b, c each -0.5 or +0.5. OBBProjectionInterval takes the corners in the
// order (-,-,-), (+,-,-), (+,+,-), (-,+,-), (-,-,+), (+,-,+), (+,+,+), (-,+,+).
// Intervals that only touch overlap. OBBOverlap tests the six face axes, then
// the nine cross products; a cross product not longer than Epsilon (nearly
// parallel axes) is skipped. Epsilon must be > 0 (assertion).
// OBBTransform moves the centre as a point and turns the axes by the 3x3
// part; sizes stay and the axes are not normalised again.
// Single precision throughout; stateless, safe from any thread.
#pragma once

#include "Unit_GeometryFunctions.h"
#include "Unit_Matrix.h"

struct TOBB {
  TVector3f Axis0;
  TVector3f Axis1;
  TVector3f Axis2;
  TVector3f Centre;
  TVector3f Size;
};
static_assert(sizeof(TOBB) == 15 * sizeof(float), "a box is fifteen singles");

TVector3f OBBCorner(const TOBB& Box, float A, float B, float C);
void OBBProjectionInterval(const TOBB& Box, const TVector3f& Direction, float& Least, float& Greatest);
bool OBBOverlapOnAxis(const TOBB& A, const TOBB& B, const TVector3f& Direction);
bool OBBOverlap(const TOBB& A, const TOBB& B, float Epsilon);
TOBB OBBTransform(const TOBB& Box, const TMMatrix& Matrix);

// OBBAxesSquare: the axes are of unit length and square to each other
// (within 2e-6). OBBOverlapSquare: the verdict of OBBOverlap for two boxes
// with square axes, from the box-to-box rotation instead of projections of
// both boxes on every axis; a near touch is still decided by the corners.
bool OBBAxesSquare(const TOBB& Box);
bool OBBOverlapSquare(const TOBB& A, const TOBB& B, float Epsilon);
