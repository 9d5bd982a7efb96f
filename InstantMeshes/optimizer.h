// Field optimiser: smooths the orientation and then the position field of a
// multiresolution hierarchy on a thread of its own, coarsest level first,
// 6 iterations per level, pushing each level's result one level down, and
// ends a phase with the level-0 freeze pass (and, for orientations, the
// propagation of the finished field to the coarser levels).
//
// An `interactive` optimiser also pushes the coarse levels down to every
// finer one each half second (for display): its result then depends on
// timing; deterministic runs use a non-interactive one.
//
// Usage: construct (starts the thread), set the symmetries and the extrinsic
// flag, request a phase with optimize_orientations / optimize_positions and
// notify(); wait on `cond` together with the hierarchy's `lock` until both
// request flags are clear (a waiter holding the lock may end a phase early:
// propagate the orientation solution, clear both flags, notify()). Finish with
// shutdown(), which joins the thread; the destructor does so too.
// An exception on the optimiser thread ends the phase and the thread; it is
// kept and rethrown on the caller's thread by rethrow_error().
// The hierarchy must outlive the optimiser. Not to be shared by two callers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <thread>
#include <vector>

#include "hierarchy.h"

namespace InstantMeshes {

struct SingularityMoveRequest {
  bool orientation = true;
  std::vector<uint32_t> path;  // faces, current face last
};

class Optimizer {
 public:
  Optimizer(MultiResolutionHierarchy& mRes, bool interactive);
  ~Optimizer();
  Optimizer(const Optimizer&) = delete;
  Optimizer& operator=(const Optimizer&) = delete;

  void set_rosy(int rosy) { mRoSy = rosy; }
  void set_posy(int posy) { mPoSy = posy; }
  void set_extrinsic(bool extrinsic) { mExtrinsic = extrinsic; }
  int rosy() const { return mRoSy; }
  int posy() const { return mPoSy; }
  bool extrinsic() const { return mExtrinsic; }

  void optimize_orientations(int level);
  void optimize_positions(int level);
  // Appends a singularity move (served at level 0 between iterations); the
  // caller holds the hierarchy's lock.
  void move_singularity(const SingularityMoveRequest& request) { mMoveRequests.push_back(request); }
  void notify() { mCond.notify_all(); }
  void shutdown();

  // Rethrows an exception raised on the optimiser thread, if any (call after
  // shutdown or once the phase has ended).
  void rethrow_error();
  bool failed() const { return mFailed.load(); }

  // State read by waiters (under the hierarchy's lock).
  bool running() const { return mRunning.load(); }
  bool orientations_requested() const { return mOptimizeOrientations; }
  bool positions_requested() const { return mOptimizePositions; }
  float progress() const { return mProgress; }
  std::condition_variable_any& condition() { return mCond; }
  MultiResolutionHierarchy& hierarchy() { return mRes; }
  // Ends the running phase early; the caller holds the hierarchy's lock.
  void stop_phase();

 protected:
  void run();
  void run_iteration();

  MultiResolutionHierarchy& mRes;
  std::vector<SingularityMoveRequest> mMoveRequests;
  std::atomic<bool> mRunning{true};
  bool mOptimizeOrientations = false;
  bool mOptimizePositions = false;
  std::thread mThread;
  std::condition_variable_any mCond;
  int mLevel = -1;
  int mLevelIterations = 0;
  bool mHierarchical = false;
  int mRoSy = -1;
  int mPoSy = -1;
  bool mExtrinsic = true;
  bool mInteractive;
  float mProgress = 1.0f;
  uint64_t mProgressCounter = 0;
  std::chrono::steady_clock::time_point mLastUpdate;
  std::exception_ptr mError;
  std::atomic<bool> mFailed{false};
};

}  // namespace InstantMeshes
