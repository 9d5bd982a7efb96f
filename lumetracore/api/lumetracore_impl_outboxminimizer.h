// TLumetraCoreOutboxMinimizer: the rotation under which a mesh instance's
// axis-aligned box is smallest, handed back as a matrix; the mesh itself is
// never changed.
//
// MinimizingType is "Volume" (minimizer type 0), "VolumeFlat" (1, smallest
// extent along z) or "HeightBase" (4), compared exactly; another text is
// refused (3) and the stored type kept. Minimize wraps the instance's basic
// mesh in a placed mesh with its own identity matrix, turns it about its box
// centre (no lift onto the platform) and answers that matrix: 16 singles,
// element (r, c) at 4 r + c, translation in column 3. A mesh without nodes or
// with a non-finite coordinate has no box to minimise: 3, matrix not written.
// The search draws from the library's one random generator: repeated calls in
// one process may differ, a fresh process repeats its sequence.
// Runs on the caller's thread, without progress reports or cancel checks.
// Thread safety: one call at a time per instance.
#pragma once

#include <string>

#include "lumetracore_impl_base.h"
#include "lumetracore_impl_mesh.h"

class TLumetraCoreOutboxMinimizer : public TLumetraCoreBase, public ILumetraCoreOutboxMinimizer {
 public:
  using TLumetraCoreBase::TLumetraCoreBase;

  // Null text or an unknown type: 3, nothing stored.
  void SetMinimizingType(const char* type);
  const std::string& GetMinimizingType() const { return _minimizingType; }
  // The 16 entries of the minimising placement, row by row.
  void Minimize(TLumetraCoreMesh& mesh, float* matrix);

 private:
  std::string _minimizingType = "Volume";
};
