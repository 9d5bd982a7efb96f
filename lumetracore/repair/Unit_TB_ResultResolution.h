// TB_ResolveResult: the last step of a boolean before its result is handed
// out. Snapping the input to the grid, rounding new nodes to single
// precision and moving the result back from the engine's local origin leave
// input corners a few units in the last place off, new nodes up to about a
// grid unit off the input faces they were cut from, and so face pairs that
// cross or touch, faces of no area and distinct nodes at one position.
//
// Steps: (1) each input corner takes back the nearest result node within 16
// units in the last place of the largest coordinate (those nodes are fixed:
// input corners keep their coordinates); when no fault is found the result
// is handed out unchanged; (2) each new node moves onto the nearest point of
// the (up to three independent) input face planes within one grid unit of
// it; (3) each remaining fault is resolved by, in this order, flipping an
// edge of its faces, nudging one of its new nodes by a few units in the
// last place, collapsing an edge from one of its new nodes to a neighbour,
// or merging a cluster of new nodes (joined by edges between new nodes,
// within four grid units of the node they merge into; when at most 64
// faults are left after that, 16 and then 64 grid units) into a node of
// or next to the fault's faces, input corners first (the cluster's faces
// around that node are re-made as one fan around it). Every change is
// kept only when the surface stays a 2-manifold, no changed face (other
// than a sliver) turns over or loses its area, the enclosed volume changes
// by at most 1e-9 of the cube of the box diagonal (flips, collapses and
// merges) and no changed face crosses or touches any other
// face (checked locally through a box tree whose boxes only grow).
// (4) Crossings still left (sheets meeting at a grazing angle, which the
// engine's grid made it cut a face or more away from where they cross)
// are cut: the crossing faces are split along their crossing segments
// (new nodes where an edge passes through a face or three faces meet,
// rounded to single precision) and, of their pieces and of the faces
// spreading from them, only those with the outside in front (winding
// number 0, counted along a ray) are kept: the surface becomes the
// boundary of the region it winds around at least once. A new node left
// joining separate fans gives each further fan a new node a few units in
// the last place into it (at an input corner the boolean fails). Step (3) then runs again; at most three cuts.
// (5) When faults remain (at most 256), step (3) runs once more where a
// flip, collapse or merge whose faces would meet others may also move one
// new node of those faces by 1, 2 or 4 units in the last place: far from
// the origin, where single values lie wide apart, new nodes rounded onto a
// line through an input corner can lie a unit on its wrong side, which no
// single change mends. Results that steps (1) to (4) settle never get here.
// (6) When faults still remain and two grid units (at least two units in
// the last place) are less than the reach of step (1), as far from the
// origin, all steps run once more from the engine's nodes with that reach
// in step (1): a new node up to 16 units off a corner the result no longer
// holds would otherwise be put onto it and fixed there, across the other
// operand. Its failure names the faults of the first run.
// A cut is applied only when every crossing is a plain segment, the
// surface stays closed and manifold along its edges and the volume
// changes by at most 1e-7 of the cube of the box diagonal.
// Steps (3) to (5) try at most one fault per face of the result and 1024
// more in all (a count, not a clock): sheets lying on one another over wide
// areas, which leave a fault at nearly every face, fail then with the
// faults left and the limit named, and step (6) is not tried.
//
// Input: Result, a closed compacted mesh; Input, the operands as given to
// the engine in one mesh (its nodes mark the input corners, its faces the
// planes of step 2; its node tags are set to indices); ReversedFrom, the
// first face of Input added reversed (a subtracted operand; its faces are
// read in their operand's corner order), or Input's face count; GridUnit,
// the engine's grid unit. Returns Result itself when it has no fault, else a
// rebuilt mesh (node order kept, unused nodes left out; each face keeps the
// per-face records of the face it comes from, a flipped face those of the
// face whose slot it takes, corner records following the corners). Raises
// EGeneralException naming the fault when the result is open or
// non-manifold (or, after a cut, pinched), or when faults remain.
// Crossing test: exact orientation signs on the coordinates (double
// precision first, an exact sum of products where its rounding could
// change the sign: neighbours lying exactly in one plane do not meet);
// faces that share no node must not meet at all, faces that share a node
// or an edge must not meet beyond it.
// Cost: a box tree over the faces and one walk over its pairs of leaves
// whose boxes meet, O(n log n), at the start and once more at the end (a
// result without faults costs no more than that); each attempted change
// re-checks only
// the faces around it, each round only the faults left by the one before;
// a cut costs a full fault search, a ray per piece and per judged face and
// a rebuilt box tree.
// Threads: the searches over all faces or nodes (the box tree's build, the
// fault search, the topology check, the matching of input corners) run on
// one thread per processor, the changes on the caller's thread; the result
// does not depend on the thread count.
#pragma once

#include <cstdint>
#include <memory>

class TQGM_BasicMesh;
class TQGM_VirtualMesh;
struct TCrossingFreeFaces;

struct TTB_ResolutionCounts {
  std::int32_t Faults = 0;     // crossing or touching pairs and faces of no area found first
  std::int32_t Refitted = 0;   // new nodes moved back onto the input faces
  std::int32_t Flipped = 0;    // edges flipped
  std::int32_t Nudged = 0;     // new nodes moved by a few units in the last place
  std::int32_t Collapsed = 0;  // edges collapsed
  std::int32_t Cut = 0;        // faces cut along their crossings
  bool LimitReached = false;   // the faults tried reached their limit (the call fails)
};

// Judged (null allowed) receives the faces and node positions of the mesh
// returned, as the last fault search found them free of crossings (for the
// final check, Unit_CrossingFaces.h); left empty on failure.
std::unique_ptr<TQGM_BasicMesh> TB_ResolveResult(std::unique_ptr<TQGM_BasicMesh> Result, TQGM_VirtualMesh& Input,
                                                 std::int32_t ReversedFrom, float GridUnit,
                                                 TTB_ResolutionCounts* Counts, TCrossingFreeFaces* Judged = nullptr);
