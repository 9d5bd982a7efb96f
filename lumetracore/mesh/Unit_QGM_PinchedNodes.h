// Pinched nodes: a node whose faces form more than one fan across the edges
// at it (two solids touching at one corner, two cones at their tips). Such a
// mesh can be closed and consistently oriented and still be no 2-manifold;
// TQGM_VirtualMesh::IsOK answers false for it.
#pragma once

class TQGM_VirtualMesh;

// True when some node of Mesh is pinched. Walks each node's fan from its
// first face across the edges at the node and compares the faces met with
// the faces using it. Expects a closed mesh (every valid edge on two faces;
// on others it may answer true). Linear time and memory in the faces: the
// faces at each node are gathered in one pass over blocks of faces when the
// node tags are the node indices (else by a radix sort of the node
// addresses), and the fans are walked in blocks of nodes, both on up to one
// thread per processor. Reads
// only (tags included), so several threads may ask at once.
bool QGM_HasPinchedNode(TQGM_VirtualMesh& Mesh);
