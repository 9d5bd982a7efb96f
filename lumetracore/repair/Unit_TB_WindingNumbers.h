// TTB_WindingNumbers: the winding numbers on both sides of every face of a
// finished triangulation, and the export of the faces that bound the region
// whose winding number exceeds a level. Components (faces joined by edges)
// get one seed each from an exact ray (TTB_SeedFinderNU); the numbers then
// spread around every edge in angular order. Crossing a face against its
// normal adds its winding step (Back - Front = step).
// Export: a face is kept when exactly one side lies above the level and is
// written so that the higher side lies behind it; where more than two kept
// faces meet at an edge every pair gets its own output edge.
// Errors: ETBException 18/19 (faces around an edge cannot be ordered),
// the seed finder's 20/23/24, EGeneralException "invalid face in
// windingnumbers", ECalculationTerminated (cancel asked every 100
// components). Triangulation and seed finder are not owned.
// Cost: one ray per component plus O(faces) propagation. Thread safety: one
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_Progress.h"
#include "Unit_TB_SeedFinder.h"
#include "Unit_TB_TriangulationTopology.h"
#include "Unit_TB_WindingNumberComponent.h"

struct TTB_WindingNumberFaceInfo {
  std::int32_t Front;
  std::int32_t Back;
};

// +1 when P comes before Q turning clockwise from R in the (u, v) plane,
// -1 when Q comes first; ETBException 19 when they cannot be ordered.
int TB_CompareAroundEdge(std::array<std::int64_t, 2> P, std::array<std::int64_t, 2> Q,
                         std::array<std::int64_t, 2> R);

// The faces using Edge, in topology order.
std::vector<PTB_TriangulationFace> TB_FacesAtEdge(const TTB_TriangulationTopology& Topology, std::int32_t Edge);

// The face met next turning around Edge from Face's Side (0 front, 1 back)
// among Candidates (Face itself on its other side when there are none);
// NextSide is the side of that face looking back at Face. ETBException 18
// when no candidate gives a projection axis.
PTB_TriangulationFace TB_SelectNextFace(const TTB_Triangulation& Triangulation, PTB_TriangulationFace Face,
                                        PTB_TriangulationEdge Edge,
                                        const std::vector<PTB_TriangulationFace>& Candidates, int Side,
                                        int& NextSide);

class TTB_WindingNumbers_Implementation {
 public:
  TTB_WindingNumbers_Implementation(TTB_Triangulation* Triangulation, TTB_SeedFinderNU* SeedFinder);

  void Compute(TProgressHandler* Progress, const TCancelQuery& Cancel);
  // Boundary of winding number >= 1 / >= Count. Frees the edge-face lists
  // before writing the target (a later call builds them again). With
  // UsedNodesOnly the nodes no written face uses are left out.
  void ExportUnion(TQGM_VirtualMesh* Target, float Scale, bool UsedNodesOnly = false);
  void ExportLevel(TQGM_VirtualMesh* Target, std::uint32_t Count, float Scale, bool UsedNodesOnly = false);

  const TTB_WindingNumberFaceInfo& GetWindingNumbers(std::int32_t Face) const;
  const TTB_WindingNumberComponentList& GetComponents() const { return *_components; }

  // The face met next turning around Edge from Face's Side (0 front, 1
  // back) among Candidates; NextSide is that face's side looking back.
  PTB_TriangulationFace SelectNextFace(PTB_TriangulationFace Face, PTB_TriangulationEdge Edge,
                                       const std::vector<PTB_TriangulationFace>& Candidates, int Side,
                                       int& NextSide) const;

 private:
  void BuildAdjacency();
  void BuildComponents();
  void PropagateComponent(PTB_TriangulationFace Seed);
  void PropagateAroundEdge(std::int32_t Edge, std::int32_t Face);
  bool HasDirectedEdge(std::int32_t Edge, std::int32_t Face) const;
  bool IsSelected(const TTB_TriangulationFace* Face, bool& Flip) const;
  bool IsSelected(std::int32_t Face, bool& Flip) const;
  void ExportToMesh(TQGM_VirtualMesh* Target, float Scale, bool UsedNodesOnly);

  TTB_Triangulation* _triangulation;
  TTB_SeedFinderNU* _seedFinder;
  std::unique_ptr<TTB_WindingNumberComponentList> _components;
  std::vector<TTB_WindingNumberFaceInfo> _info;
  std::vector<char> _edgeDone;
  std::vector<PTB_TriangulationFace> _aroundEdge, _otherFaces;  // PropagateAroundEdge's lists
  // Read by the walks over the faces (filled side by side before them):
  // each face's edges, which of them run along its corner order (bit k for
  // edge k) and its winding step; the faces of edge e (in topology order:
  // the highest face index first) are listed in _edgeFaces[_edgeFirst[e] ..
  // _edgeFirst[e + 1]) as 2 x face + 1 when the face runs along e, 2 x face
  // otherwise. Built by BuildAdjacency when _edgeFirst is empty.
  std::vector<std::array<std::int32_t, 3>> _faceEdges;
  std::vector<std::uint8_t> _forward;
  std::vector<std::int32_t> _step, _edgeFirst, _edgeFaces;
  std::int32_t FaceAt(std::int32_t At) const { return _edgeFaces[static_cast<std::size_t>(At)] >> 1; }
  bool RunsAlongAt(std::int32_t At) const { return _edgeFaces[static_cast<std::size_t>(At)] & 1; }
  std::vector<char> _visited;  // faces reached by the propagation
  std::int32_t _level = 0;
};
