#include "mesh_repair.h"

// Not built yet: every step leaves the mesh unchanged and reports that it
// could not be completed.

bool RepairPolyVertexPositions(MNMesh&, const ValidationResultList&) { return false; }
bool RepairTriVertexPositions(Mesh&, std::vector<InvalidTriVertex>&) { return false; }
bool WeldPolyEdges(MNMesh&, const Tab<int>&, ValidationResultList&) { return false; }
bool MergeCoincidentTriVertices(Mesh&, float, const ValidationResultList&) { return false; }
bool CollapseSmallPolyFaces(MNMesh&, const ValidationResultList&, ValidationResultList&) { return false; }
bool CollapseSmallTriFaces(Mesh&, const ValidationResultList&) { return false; }
bool RebuildPolyMeshFromTopology(MNMesh&, ManifoldAnalyzer&, const Tab<int>&, const BitArray&) { return false; }
bool RebuildTriMeshFromTopology(Mesh&, ManifoldAnalyzer&, const BitArray&) { return false; }
