// TTB_Wrap_Implementation: the outer wrap surface of a finished
// triangulation. Component by component (outermost first, by exact seed
// rays), the sides of faces reachable from outside are flooded around every
// edge in angular order; components enclosed by the unreached side of an
// outer component get a deeper level and are dropped. Faces with exactly one
// reached side are written, facing the reached side; where four wrap faces
// meet at an edge each pair gets its own output edge.
// Errors: ETBException 18/19 and the seed finder's 20/23/24,
// EGeneralException "invalid face in wrap", ECalculationTerminated (cancel
// asked every 100 components). Triangulation and seed finder not owned.
// Cost: one ray per component plus O(faces). Thread safety: one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_Progress.h"
#include "Unit_TB_SeedFinder.h"
#include "Unit_TB_TriangulationTopology.h"
#include "Unit_TB_WrapComponent.h"

class TTB_Wrap_Implementation {
 public:
  TTB_Wrap_Implementation(TTB_Triangulation* Triangulation, TTB_SeedFinderNU* SeedFinder);

  void Calculate(TProgressHandler* Progress, const TCancelQuery& Cancel);
  // Clears the faces of every component below the outermost level.
  void RemoveInnerComponents();
  void ExportToMesh(TQGM_VirtualMesh* Target, float Scale);

  // Side bits per face: 1 front reached, 2 back reached, 4 removed.
  std::uint8_t GetFlags(std::int32_t Face) const { return _flags[static_cast<std::size_t>(Face)]; }
  std::int32_t GetLevel(std::int32_t Component) const { return _levels[static_cast<std::size_t>(Component)]; }

 private:
  void BuildComponents();
  bool IsEnclosedBy(const TTB_TriangulationFace* Outer, std::int32_t Axis) const;
  std::vector<PTB_TriangulationFace> Others(PTB_TriangulationEdge Edge, const TTB_TriangulationFace* Face) const;

  TTB_Triangulation* _triangulation;
  TTB_SeedFinderNU* _seedFinder;
  std::unique_ptr<TTB_TriangulationTopology> _topology;
  std::vector<std::int32_t> _componentOf;
  std::vector<PTB_TriangulationFace> _seeds;
  std::vector<bool> _done;
  std::vector<std::int32_t> _levels;
  std::vector<std::uint8_t> _flags;
};
