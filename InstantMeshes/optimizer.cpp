/*
 * Runs field smoothing on a worker thread, one iteration at a time, holding the hierarchy's lock
 * during each. A request selects orientations or positions and a starting level; the worker then
 * smooths from coarse to fine, six iterations per level, handing each result down, or stays on one
 * level until stopped. After level 0 it finishes the field and goes idle. An exception ends the
 * thread and is kept for the caller to rethrow.
 */
#include "optimizer.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include "field.h"
#include "singularity_moving.h"
#include "smoothing.h"

namespace InstantMeshes {

// The thread starts in the body, after the members are initialised, since run() uses them at once.
// The hierarchy is held by reference and must outlive this object.
Optimizer::Optimizer(MultiResolutionHierarchy& mRes_, bool interactive)
    : mRes(mRes_), mInteractive(interactive), mLastUpdate(std::chrono::steady_clock::now()) {
  mThread = std::thread(&Optimizer::run, this);
}

Optimizer::~Optimizer() {
  // Destroying a std::thread that is still joinable would terminate the program.
  if (mThread.joinable()) shutdown();
}

// A negative level asks for the full coarse-to-fine pass, so the levels must already be built; any
// other level is smoothed alone, with no iteration limit. No wake-up is sent here: an idle worker
// notices the request when its timed wait ends or someone notifies it.
void Optimizer::optimize_orientations(int level) {
  if (level < 0) {
    mLevel = static_cast<int>(mRes.levels()) - 1;
    mHierarchical = true;
  } else {
    mLevel = level;
    mHierarchical = false;
  }
  // run_iteration() freezes only a field whose flag is clear, so a restart above level 0 has to
  // clear it.
  if (level != 0) mRes.orientations_frozen = false;
  mLevelIterations = 0;
  mOptimizeOrientations = true;
  mOptimizePositions = false;
  mLastUpdate = std::chrono::steady_clock::now();
}

void Optimizer::optimize_positions(int level) {
  if (level < 0) {
    mLevel = static_cast<int>(mRes.levels()) - 1;
    mHierarchical = true;
  } else {
    mLevel = level;
    mHierarchical = false;
  }
  if (level != 0) mRes.positions_frozen = false;
  mLevelIterations = 0;
  mOptimizePositions = true;
  mOptimizeOrientations = false;
  mLastUpdate = std::chrono::steady_clock::now();
}

void Optimizer::shutdown() {
  // Written under the lock so that the run loop cannot miss the wake-up.
  mRes.lock.lock();
  mRunning = false;
  mRes.lock.unlock();
  notify();
  if (mThread.joinable()) mThread.join();
}

// Takes no lock itself although it changes fields the worker uses, so the caller should hold
// mRes.lock. The propagation comes first because the flag cleared next tells whether orientations
// were being smoothed.
void Optimizer::stop_phase() {
  if (mOptimizeOrientations) mRes.propagate_solution(mRoSy);
  mOptimizeOrientations = mOptimizePositions = false;
  notify();
}

void Optimizer::rethrow_error() {
  if (mError) {
    std::exception_ptr e = mError;
    // Cleared first, so that an error is reported once.
    mError = nullptr;
    std::rethrow_exception(e);
  }
}

void Optimizer::run() {
  for (;;) {
    mRes.lock.lock();
    try {
      if (!mRunning) {
        mRes.lock.unlock();
        break;
      }
      bool stop = false;
      // The wait gives up the lock while sleeping, so others can rebuild the hierarchy or post a
      // request; both conditions are then tested afresh.
      while (mRes.levels() == 0 || (!mOptimizeOrientations && !mOptimizePositions)) {
        // A timed wait also recovers from a request made without the lock.
        mCond.wait_for(mRes.lock, std::chrono::milliseconds(50));
        if (!mRunning) {
          stop = true;
          break;
        }
      }
      if (stop) {
        mRes.lock.unlock();
        break;
      }
      run_iteration();
    } catch (...) {
      // End the phase and the thread; the caller rethrows after the join.
      mError = std::current_exception();
      mFailed = true;
      mOptimizeOrientations = mOptimizePositions = false;
      mRunning = false;
      mRes.lock.unlock();
      notify();
      break;
    }
    mRes.lock.unlock();
  }
}

void Optimizer::run_iteration() {
  const int levels = static_cast<int>(mRes.levels());
  const int c = mLevel;
  const int r = mLevelIterations++;
  if (r == 0 && mHierarchical && c == levels - 1) mProgressCounter = 0;
  // mLevelIterations was already incremented above, so this holds in the sixth iteration, when r
  // is 5.
  const bool lastIteration = mHierarchical && mLevelIterations >= 6;
  const auto now = std::chrono::steady_clock::now();
  // A full push carries the current level down to level 0, so the finest level shows intermediate
  // results; interactive runs do this at most about twice a second.
  const bool fullPush =
      (mInteractive && std::chrono::duration_cast<std::chrono::milliseconds>(now - mLastUpdate).count() > 500) ||
      !mHierarchical;

  ProgressNotify notifyProgress = [this](uint32_t count) {
    mProgressCounter += count;
    // With 1000 total vertices and a count of 3000, progress is 3000 / 6000 = 0.5.
    if (mHierarchical)
      mProgress = static_cast<float>(mProgressCounter) / (6.0f * static_cast<float>(mRes.total_vertices));
    else
      mProgress = 1.0f;
  };

  if (mOptimizeOrientations) {
    OrientationMatch match;
    RotateSteps rotate;
    // Chosen anew in each iteration. An unsupported symmetry throws, which run() catches and which
    // ends the thread.
    switch (mRoSy) {
      case 2:
        match = mExtrinsic ? orientation_match_extrinsic_2 : orientation_match_intrinsic_2;
        rotate = rotate_steps_2;
        break;
      case 4:
        match = mExtrinsic ? orientation_match_extrinsic_4 : orientation_match_intrinsic_4;
        rotate = rotate_steps_4;
        break;
      case 6:
        match = mExtrinsic ? orientation_match_extrinsic_6 : orientation_match_intrinsic_6;
        rotate = rotate60;
        break;
      default: throw std::runtime_error("Invalid rotation symmetry type " + std::to_string(mRoSy) + "!");
    }
    smooth_orientations(mRes, c, match, rotate, notifyProgress);
    if (c > 0 && (lastIteration || fullPush)) {
      // Each step fills level i from level i + 1, so the order must descend. From c = 3 a last
      // iteration fills only level 2, a full push levels 2, 1 and 0.
      for (int i = c - 1; i >= (fullPush ? 0 : c - 1); --i)
        if (mRes.vertices[static_cast<size_t>(i) + 1].cols() > 0) push_down_orientations(mRes, i);
    }
  }

  if (mOptimizePositions) {
    PositionMatch match;
    LatticeOp nearest;
    switch (mPoSy) {
      case 3:
        match = mExtrinsic ? position_match_extrinsic_3 : position_match_intrinsic_3;
        nearest = lattice_round_3;
        break;
      case 4:
        match = mExtrinsic ? position_match_extrinsic_4 : position_match_intrinsic_4;
        nearest = lattice_round_4;
        break;
      default: throw std::runtime_error("Invalid position symmetry type " + std::to_string(mPoSy) + "!");
    }
    smooth_positions(mRes, c, match, nearest, notifyProgress);
    if (c > 0 && (lastIteration || fullPush)) {
      for (int i = c - 1; i >= (fullPush ? 0 : c - 1); --i)
        if (mRes.vertices[static_cast<size_t>(i) + 1].cols() > 0) push_down_positions(mRes, i);
    }
  }

  if (mHierarchical && mLevelIterations >= 6) {
    mLevel--;
    mLevelIterations = 0;
    // Level 0 is done. Freezing comes before the propagation so that coarser levels receive the
    // final orientations, and the flags are cleared last because the steps above read them.
    if (mLevel < 0) {
      if (mOptimizeOrientations && !mRes.orientations_frozen && mRoSy == 4)
        freeze_orientations(mRes, 0, mExtrinsic ? orientation_steps_extrinsic_4 : orientation_steps_intrinsic_4);
      if (mOptimizePositions && !mRes.positions_frozen && mPoSy == 4)
        freeze_positions(mRes, 0, mExtrinsic ? position_coords_extrinsic_4 : position_coords_intrinsic_4);
      if (mOptimizeOrientations) mRes.propagate_solution(mRoSy);
      mOptimizeOrientations = mOptimizePositions = false;
      notify();
    }
  }

  // Makes one move per iteration, along the path from its back. A path {7, 5, 9} moves 9 to 5,
  // then 5 to 7, and is dropped in the third iteration; a failed move drops the whole request.
  if (!mMoveRequests.empty() && mLevel == 0) {
    SingularityMoveRequest& request = mMoveRequests.back();
    if (request.path.size() < 2) {
      mMoveRequests.pop_back();
    } else {
      uint32_t from = request.path.back(), to = request.path[request.path.size() - 2];
      bool ok = request.orientation ? move_orientation_singularity(mRes, from, to)
                                    : move_position_singularity(mRes, from, to);
      if (ok)
        request.path.pop_back();
      else
        mMoveRequests.pop_back();
    }
    if (mMoveRequests.empty()) {
      // Lets a single-level run end: six more iterations smooth level 0 around the moved
      // singularities, then the branch above closes the phase.
      mHierarchical = true;
      mLevelIterations = 0;
    }
  }

  // Read again rather than reusing now, so the 500 ms count from the end of the push.
  if (fullPush) mLastUpdate = std::chrono::steady_clock::now();
}

}  // namespace InstantMeshes
