// TB_SameSurfaceUpToRounding: whether two meshes are one surface whose
// corners single precision rounded apart (a part and its copy moved by less
// than a spacing of single values, far from the origin): a one-to-one map
// of the nodes of B onto the nodes of A in which every coordinate of a node
// of B equals its partner's or is the next single value above or below it,
// and which maps the faces of B onto the faces of A (the same corners in the
// same turning order; faces in any order). The exact boolean of two such
// operands is made of slivers no single value can hold apart: the
// repairer's boolean then takes B as A.
//
// Input: any two meshes (deleted faces and unused nodes are skipped). A
// node of B that finds no partner or more than one, a node of A taken
// twice, a face count or a face that differs, a coordinate that is not
// finite: false. Node tags of both meshes are set to their indices.
// Cost: O(n log n): a sort of A's nodes, 27 searches per node of B, a sort
// of the faces of each mesh.
// Threads: one thread; it writes the meshes' node tags only.
#pragma once

class TQGM_VirtualMesh;

bool TB_SameSurfaceUpToRounding(TQGM_VirtualMesh& A, TQGM_VirtualMesh& B);
