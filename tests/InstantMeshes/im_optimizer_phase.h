// Runs one optimiser phase to its end: shared by the field tests and the
// field benchmark.
#pragma once

#include <chrono>
#include <mutex>

#include "optimizer.h"

namespace imtest {

// Requests a phase on all levels and waits for its end; rethrows an error
// raised on the optimiser thread.
inline void run_phase(InstantMeshes::Optimizer& opt, bool orientations) {
  InstantMeshes::MultiResolutionHierarchy& h = opt.hierarchy();
  h.lock.lock();
  if (orientations)
    opt.optimize_orientations(-1);
  else
    opt.optimize_positions(-1);
  h.lock.unlock();
  opt.notify();
  h.lock.lock();
  while (opt.running() && (opt.orientations_requested() || opt.positions_requested()))
    opt.condition().wait_for(h.lock, std::chrono::milliseconds(100));
  h.lock.unlock();
  opt.rethrow_error();
}

}  // namespace imtest
