// Whole-list repair steps that the checks call in fix mode (validateOnly
// false) over the findings of one check. Each returns true when its step
// was completed; the calling check appends one Unknown finding otherwise.
//
// Until the in-place repair is built, every step here leaves the mesh as it
// is and answers false, so a fix-mode run reports the defect as not
// repaired instead of claiming success.
#pragma once

#include <vector>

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

bool RepairPolyVertexPositions(MNMesh& mesh, const ValidationResultList& findings);
bool RepairTriVertexPositions(Mesh& mesh, std::vector<InvalidTriVertex>& records);
// Welds the listed edges in order; a failed weld appends Unknown at once.
bool WeldPolyEdges(MNMesh& mesh, const Tab<int>& edges, ValidationResultList& results);
bool MergeCoincidentTriVertices(Mesh& mesh, float distance2, const ValidationResultList& findings);
bool CollapseSmallPolyFaces(MNMesh& mesh, const ValidationResultList& findings, ValidationResultList& results);
bool CollapseSmallTriFaces(Mesh& mesh, const ValidationResultList& findings);
// Writes the analyser's repaired tables back into the host mesh.
bool RebuildPolyMeshFromTopology(MNMesh& mesh, ManifoldAnalyzer& analyzer, const Tab<int>& faces,
                                 const BitArray& unusedVertices);
bool RebuildTriMeshFromTopology(Mesh& mesh, ManifoldAnalyzer& analyzer, const BitArray& unusedVertices);
