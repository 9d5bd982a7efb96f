// The check operations of the validator, one per kind of defect, for the
// host polygon mesh (MNMesh) and triangle mesh (Mesh). ValidationOptions::
// ValidatePolyMesh / ValidateTriMesh run them in their fixed orders; the
// repair entry points run them with validateOnly false.
//
// Every check appends its findings to `results` in one step, in ascending
// element order (the same list at any thread count). With validateOnly true
// the mesh is not changed (triangle checks set and later clear the deletion
// mark 32); with validateOnly false each check also repairs element by
// element what it found, and the whole-list repairs of mesh_repair.h run
// over its findings. Thresholds arrive in single precision.
//
// Input: any mesh, also with out-of-range corner indices, faces of fewer
// than three corners and non-finite positions: such faces are reported and
// left out of the geometric checks, never read through.
// Cost: linear in the mesh size; the per-element checks run as tbb
// reductions (grain 10000, geometric face checks 8000) and the caller waits.
// One check at a time per mesh.
#pragma once

#include "validation_model.h"

class MNMesh;
class Mesh;

// Polygon mesh.
void CheckPolyMapChannels(MNMesh& mesh, bool validateOnly, ValidationResultList& results);
void CheckPolyVertices(MNMesh& mesh, bool validateOnly, ValidationResultList& results);
// Bad faces: fewer than three corners, or one vertex at two corners that
// are not neighbours (FaceDegenerate); a corner index outside the vertices
// (FaceVertexIndexInvalid); then the map faces of the channels. Returns the
// number of findings.
int CheckPolyFaces(MNMesh& mesh, bool validateOnly, ValidationResultList& results);
int CheckPolyNullEdges(MNMesh& mesh, ValidationResultList& results);
void CheckPolyManifold(MNMesh& mesh, bool validateOnly, ValidationResultList& results);
void CheckPolyCoincidentEdges(MNMesh& mesh, float distance, bool validateOnly, ValidationResultList& results);
void CheckPolyIsolatedVertices(MNMesh& mesh, bool validateOnly, ValidationResultList& results);
// angle in radians.
void CheckPolyNonPlanarFaces(MNMesh& mesh, float angle, ValidationResultList& results);
bool IsPolyFacePlanar(const MNMesh& mesh, int face, float cosThreshold);
void CheckPolySpecifiedNormals(MNMesh& mesh, bool validateOnly, ValidationResultList& results);
// In fix mode the faces small in every direction collapse to points where
// that leaves the surface sound (mesh_repair.h); edges at a collapsed point
// stay at least minEdge long.
void CheckPolySmallFaces(MNMesh& mesh, float area, bool validateOnly, ValidationResultList& results,
                         float minEdge = 0.0f);

// Triangle mesh.
void CheckTriMapChannels(Mesh& mesh, bool validateOnly, ValidationResultList& results);
void ClearTriDeletionMarks(Mesh& mesh);
void CheckTriVertices(Mesh& mesh, bool validateOnly, ValidationResultList& results);
int CheckTriDegenerateFaces(Mesh& mesh, bool validateOnly, ValidationResultList& results);
int CheckTriFaces(Mesh& mesh, bool validateOnly, ValidationResultList& results);
void CheckTriCoincidentVertices(Mesh& mesh, float distance, bool validateOnly, ValidationResultList& results);
void CheckTriIsolatedVertices(Mesh& mesh, bool validateOnly, ValidationResultList& results);
void CheckTriManifold(Mesh& mesh, bool validateOnly, ValidationResultList& results);
void CheckTriSpecifiedNormals(Mesh& mesh, bool validateOnly, ValidationResultList& results);
void CheckTriSmallFaces(Mesh& mesh, float area, bool validateOnly, ValidationResultList& results,
                        float minEdge = 0.0f);

// Timed self-intersection search with the debug line of its duration.
void RunTimedSelfIntersectionSearch(const MNMesh& mesh, const ValidationOptions& options,
                                    ValidationResultList& results);
void RunTimedSelfIntersectionSearch(const Mesh& mesh, const ValidationOptions& options,
                                    ValidationResultList& results);
