// FindSelfIntersections: the pairs of faces of a mesh that cut through each
// other, one FaceSelfIntersect finding per kept pair.
//
// Broad phase: the box of every usable face in a box tree (median splits,
// leaves of at most 5 faces), asked face by face for the faces whose boxes
// touch (closed boxes). Narrow phase: the face test of FacesCross (fan
// triangles, the toolkit's tolerant triangle test with each triangle's own
// terms computed once), so faces that share an edge or a vertex, coplanar
// overlaps and degenerate triangles are never reported with the default
// tolerances. The search tests positions scaled by the power of two that
// brings the largest side of the usable faces' box into [1, 2) (exact in
// float), so the findings do not depend on the unit the model is stored in.
//
// Usable faces: live (polygon mesh) or not marked for deletion (triangle
// mesh, flag 32), at least three corners, every corner index below the
// vertex count and every corner position finite. Other faces are left out
// of the search altogether, so they neither read outside the mesh nor take
// a pair slot from a live crossing.
//
// Kept pairs: keyed by the smaller face index a, the larger as partner: the
// first face after a, in a's query order, that a crosses as A, else the
// smallest face after a that crosses a as A; so a face is the smaller index
// of at most one finding. Each touching pair is tested from its smaller face
// and tested the other way round only when the first test got past the
// side tests (which read the same numbers either way). Findings (vertex -1, faces (smaller, larger), channel
// -1) are appended in ascending order of the smaller index.
//
// Arguments: coplanarityRelTol is the relative tolerance for planarity (a
// negative value is reported once on the toolkit's error output and its
// absolute value used); intersectionRelTol the relative intersection
// tolerance (negative shrinks the crossing segments). The mesh is only read.
//
// Cost: O(n log n) for the tree plus the candidate tests; memory O(n).
// Runs on the calling thread; the same mesh gives the same list every time.
// Concurrent searches on distinct or unchanged meshes are safe.
#pragma once

#include <utility>
#include <vector>

#include "Math/ge_point.h"
#include "validation_model.h"

class MNMesh;
class Mesh;

// The power of two that brings the largest side of the box [lo, hi] into
// [1, 2), kept small enough that no coordinate in the box reaches 2^40; 1
// for an empty, flat or non-finite box. The triangle test's flatness floor
// is an absolute area: testing positions scaled by this factor (exact in
// float) makes its answers independent of the unit of the model the box
// bounds.
float SelfIntersectionScale(const double lo[3], const double hi[3]);

// The face test: Nomo::GeomUtils::polygons_intersect (A's fan triangles as
// T1, B's as T2) on the points scaled by unitScale (the
// SelfIntersectionScale of the model the faces belong to), except that
// with a tolerance that does not widen a triangle pair sharing exactly one
// corner is confirmed in double, so that near-coplanar faces touching only
// at a shared vertex are not reported.
bool FacesCross(int countA, const Nomo::GePoint3<float>* a, int countB, const Nomo::GePoint3<float>* b,
                double coplanarityRelTol, double intersectionRelTol, float unitScale);

// Kept pairs (smaller, larger) in ascending order of the smaller index.
std::vector<std::pair<int, int>> FindSelfIntersectingPairs(const MNMesh& mesh, double coplanarityRelTol,
                                                           double intersectionRelTol);
std::vector<std::pair<int, int>> FindSelfIntersectingPairs(const Mesh& mesh, double coplanarityRelTol,
                                                           double intersectionRelTol);

void FindSelfIntersections(const MNMesh& mesh, double coplanarityRelTol, double intersectionRelTol,
                           ValidationResultList& results);
void FindSelfIntersections(const Mesh& mesh, double coplanarityRelTol, double intersectionRelTol,
                           ValidationResultList& results);
