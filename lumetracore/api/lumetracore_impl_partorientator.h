// TLumetraCorePartOrientator: the orientation search of one part through the
// C interface, with its parameters and the solutions of the last search.
//
// Parameters (angles in degrees): support angle 45, smallest distance between
// minima 90, distance from the platform 0 (read back as 0 while the bottom
// support switch is off), bottom support off, axis constraint "arbitrary"
// ("x", "y"). The fast support volume is switched off. A non-finite value is
// refused (3) and the old one kept; so is a constraint text other than
// exactly "arbitrary", "x" or "y".
// Search wraps the mesh instance's basic mesh in a placed mesh with its own
// identity matrix; the mesh is borrowed and must stay alive and unchanged
// while the matrices of that search are read. The previous search's solutions
// are gone from the start of a new search, also when it fails (6 with its
// text; a mesh without faces fails that way and leaves 0 solutions).
// Solution i: 0 the part as given, 1-6 axis-aligned turns, then the minima.
// Queries before any search answer 200. Runs on the caller's thread without
// progress reports or cancel checks. Thread safety: one call at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Unit_PartOrienter.h"
#include "lumetracore_impl_base.h"
#include "lumetracore_impl_mesh.h"

class TLumetraCorePartOrientator : public TLumetraCoreBase, public ILumetraCorePartOrientator {
 public:
  explicit TLumetraCorePartOrientator(std::shared_ptr<TQCContext> context);
  ~TLumetraCorePartOrientator() override;

  TPartOrienterParameters& Parameters() { return _parameters; }
  void SetRotationAxisConstraint(const char* text);
  std::string GetRotationAxisConstraint() const;

  void SearchOrientations(TLumetraCoreMesh& mesh);
  std::int32_t GetNumberOfSolutions() const;
  void GetRotationMatrixForSolution(float* matrix, std::int32_t index) const;
  void GetInfoForSolution(std::int32_t index, float* outboxVolume, float* partHeight, float* supportArea,
                          float* supportVolume) const;
  std::int32_t GetIndexForBestSolutionFor(const std::string& criterion) const;

 private:
  const TAngularPosition& Solution(std::int32_t index) const;

  std::unique_ptr<TPartOrienter> _orienter;
  TPartOrienterParameters _parameters;
};
