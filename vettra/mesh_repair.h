// The in-place repair of host meshes: the whole-list repair steps that the
// checks run in fix mode (validateOnly false) over the findings of one
// check, and the rebuild of a host mesh from the topology analysis after
// its fix. ValidationOptions::RepairPolyMesh / RepairTriMesh
// (validation_model.h) run the checks in their repair orders.
//
// Each step returns true when it was completed; the calling check appends
// one Unknown finding otherwise. Indices handed in are read with checks: an
// index outside a host table raises OrbSDK::Util::TabOutOfRangeException.
// Cost: the position repairs are quadratic in the number of bad vertices,
// the merges linear in the mesh per merged vertex, the rebuilds linear (tbb
// loops; the caller waits). Main thread; one repair per mesh at a time.
#pragma once

#include <vector>

#include "edge_pairing.h"
#include "manifold_analyzer.h"
#include "orb_bitarray.h"
#include "validation_model.h"

class MNMesh;
class Mesh;

// A triangle vertex with a non-finite position and, in fix mode, the pairs
// of faces around it that share at least two corners.
struct InvalidTriVertex {
  int vertex = -1;
  std::vector<std::pair<int, int>> facePairs;
};

// Moves each VertexPositionInvalid vertex (of `findings`) to the mean of its
// live finite neighbours, best-supplied first; removes those that have none.
// Needs the topology filled in.
bool RepairPolyVertexPositions(MNMesh& mesh, const ValidationResultList& findings);
// Places each record's vertex from its usable face pairs, best-supplied
// first; deletes the vertices of records that have none. Empties `records`.
bool RepairTriVertexPositions(Mesh& mesh, std::vector<InvalidTriVertex>& records);
// Welds the listed edges in order, each merged vertex at the edge's middle;
// a failed weld appends Unknown at once.
bool WeldPolyEdges(MNMesh& mesh, const Tab<int>& edges, ValidationResultList& results);
// Every live face's corners equal to oldIndex become newIndex; a face left
// with two equal corners is marked for deletion.
void ReplaceTriVertexIndex(Mesh& mesh, int oldIndex, int newIndex);
// Merges the close corners of the FaceVerticesCoincident faces (squared
// distance below distance2), then deletes marked faces and merged vertices.
bool MergeCoincidentTriVertices(Mesh& mesh, float distance2, const ValidationResultList& findings);
// Collapses each FaceSmall face that is small in every direction into one
// vertex at the mean of its corners, where that leaves the surface sound
// (small_face_collapse.h); every face that stays appends Unknown to
// `results`. Merged vertices die (polygon) or are deleted (triangle).
void CollapseSmallPolyFaces(MNMesh& mesh, const ValidationResultList& findings, float area, float minEdge2,
                            ValidationResultList& results);
void CollapseSmallTriFaces(Mesh& mesh, const ValidationResultList& findings, float area, float minEdge2,
                           ValidationResultList& results);

// Carries out a plan of PlanEdgeRepair (edge_pairing.h) made from the
// mesh's faces by face index: drops (polygon: kills; triangle: deletes) and
// flips faces with their map and normal corners, adds the vertex copies
// and moves the planned corners onto them. The polygon mesh is left with its
// topology to be filled in again.
void ApplyEdgeRepairPlan(MNMesh& mesh, const EdgeRepairPlan& plan);
void ApplyEdgeRepairPlan(Mesh& mesh, const EdgeRepairPlan& plan);

// Writes the analyser's tables back after ManifoldAnalyzer::Repair.
// `faces` lists the mesh face of every analysis face; `unusedVertices` marks
// the old vertices no handed-over face used; `changed` is true when the fix
// counted a non-manifold vertex or edge. Polygon: vertices, corners, edges
// and fan-ordered vertex lists (also when only the topology was missing);
// vertices left without faces die. Triangle: vertices and corners; vertices
// left without faces are deleted.
bool RebuildPolyMeshFromTopology(MNMesh& mesh, ManifoldAnalyzer& analyzer, const Tab<int>& faces,
                                 const BitArray& unusedVertices, bool changed);
bool RebuildTriMeshFromTopology(Mesh& mesh, ManifoldAnalyzer& analyzer, const BitArray& unusedVertices,
                                bool changed);
