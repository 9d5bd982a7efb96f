// CheckResultSoundness: the last check of a mesh before a boolean, a wrap
// or a repair hands it out. A sound result is a non-empty closed surface
// in which every edge joins exactly two faces of opposite direction along
// it (so consistently oriented), no two faces use the same three nodes, no
// node joins separate fans of faces, every node is on a face, no face has
// its corners on one line, and no two faces cross or touch beyond the
// nodes they share (faces that share no node do not meet at all). With
// SplitNodes Fault, two distinct nodes at one position are a fault too
// (and faces meeting only there touch); with Allowed they count as one node
// for the crossing test, so sheets split at a pinched node (each fan its
// own node at the same place) are sound. Every shell faces the way its
// nesting asks: outward where the other shells wind 0 around it, inward (a
// cavity) where they wind 1 (winding numbers counted along rays with exact
// signs, from a node at a position of no other node; a shell no such ray
// can place is left alone).
// Every geometric decision is exact on the single precision coordinates
// the mesh holds (the values a caller reads back): orientation signs from
// rounded determinants where their error bound decides, from an exact sum
// of products otherwise (Unit_TB_FaceTests.h).
// Input: any mesh of triangles; node tags are set to the node indices.
// Cost: sorts of the directed edges and face node sets, and the crossing
// search of Unit_CrossingFaces.h (a grid of face boxes, O(n) for faces of
// similar size) on up to one thread per processor; the result does not
// depend on the thread count. Reads only (except the node tags).
#pragma once

#include <array>
#include <cstdint>
#include <string>

class TQGM_VirtualMesh;
struct TCrossingFreeFaces;

enum class TSplitNodes { Fault, Allowed };
// Outward: a solid. Inward: a cavity to be added to a solid (a hollowing
// shell), judged as that solid turned inside out.
enum class TSurfaceFacing { Outward, Inward };

struct TResultSoundness {
  std::string Surface;                 // empty, or what is wrong with the surface ("open", "non-manifold ...")
  std::int64_t CrossingPairs = 0;      // face pairs that cross or touch beyond their shared nodes
  std::int64_t FlatFaces = 0;          // faces whose corners lie on one line
  std::int64_t SharedPositions = 0;    // nodes at the position of another node (with SplitNodes Fault)
  std::int64_t MisdirectedShells = 0;  // shells facing against their nesting (inward outside every other shell)
  std::array<float, 3> Where{0, 0, 0};  // a corner of the first fault found

  bool Sound() const {
    return Surface.empty() && CrossingPairs == 0 && FlatFaces == 0 && SharedPositions == 0 && MisdirectedShells == 0;
  }
  // A surface whose only fault, if any, is faces crossing or touching.
  bool OnlyCrossings() const {
    return Surface.empty() && FlatFaces == 0 && SharedPositions == 0 && MisdirectedShells == 0;
  }
  // What is wrong, e.g. "3 crossing or touching face pairs (near 0.5 1 2)";
  // empty when sound.
  std::string Text() const;
};

// Judged (null allowed): what an earlier complete crossing search found
// free of crossings (Unit_CrossingFaces.h); when the mesh's faces and
// positions are the judged ones (SameAsJudged), that answer stands and the
// crossing search is left out.
TResultSoundness CheckResultSoundness(TQGM_VirtualMesh& Mesh, TSplitNodes SplitNodes = TSplitNodes::Fault,
                                      TSurfaceFacing Facing = TSurfaceFacing::Outward,
                                      const TCrossingFreeFaces* Judged = nullptr);

// The closed shells of Mesh (of triangles, closed, crossing itself or not)
// that face inward (negative volume) while the other shells wind 0 or less
// around them: an inward surface, not a cavity. Where (null allowed) gets a
// corner of the first. Node tags are set to the node indices. Cost: as the
// nesting test above.
std::int64_t CountOuterInwardShells(TQGM_VirtualMesh& Mesh, std::array<float, 3>* Where = nullptr);
