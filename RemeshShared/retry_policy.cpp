#include "RemeshShared/retry_policy.h"

#include <cstring>
#include <iterator>
#include <stdexcept>

namespace remesh_tools {

namespace {

// Nearby lattices: 2, 4, 6 % finer and coarser, nearest first (the steps
// written as products so that they are the numbers the lattice always got).
constexpr RetryTry kQuadriFlowTries[] = {
    {kQfLostTopology, "lattice 0.9 times as fine", TryChange::kLatticeStep, 0.9},
    {kQfLostTopology, "lattice 0.81 times as fine", TryChange::kLatticeStep, 0.9},
    {kQfLostTopology, "lattice 0.73 times as fine", TryChange::kLatticeStep, 0.9},
    {kQfCountOff, "lattice scaled towards the target", TryChange::kCountStep, 0},
    {kQfCountOff, "lattice scaled towards the target, by the measured growth", TryChange::kCountStep, 0},
    {kQfNearby, "open inputs: the same lattice, border held to the input's", TryChange::kBorderRings, 0},
    {kQfNearby, "lattice 2 % finer", TryChange::kLatticeNear, -(0.02 * 1)},
    {kQfNearby, "lattice 2 % coarser", TryChange::kLatticeNear, 0.02 * 1},
    {kQfNearby, "lattice 4 % finer", TryChange::kLatticeNear, -(0.02 * 2)},
    {kQfNearby, "lattice 4 % coarser", TryChange::kLatticeNear, 0.02 * 2},
    {kQfNearby, "lattice 6 % finer", TryChange::kLatticeNear, -(0.02 * 3)},
    {kQfNearby, "lattice 6 % coarser", TryChange::kLatticeNear, 0.02 * 3},
    {kQfLeftOut, "lattice 0.9 times as fine", TryChange::kLatticeStep, 0.9},
    {kQfLeftOut, "lattice 0.81 times as fine", TryChange::kLatticeStep, 0.9},
    {kQfLeftOut, "lattice 0.73 times as fine", TryChange::kLatticeStep, 0.9},
};

// Targets 2, 4 and 6 % lower and higher, nearest first.
constexpr RetryTry kOutsideEngineTries[] = {
    {kMappedNearby, "target 2 % lower", TryChange::kTargetNear, -(0.02 * 1)},
    {kMappedNearby, "target 2 % higher", TryChange::kTargetNear, 0.02 * 1},
    {kMappedNearby, "target 4 % lower", TryChange::kTargetNear, -(0.02 * 2)},
    {kMappedNearby, "target 4 % higher", TryChange::kTargetNear, 0.02 * 2},
    {kMappedNearby, "target 6 % lower", TryChange::kTargetNear, -(0.02 * 3)},
    {kMappedNearby, "target 6 % higher", TryChange::kTargetNear, 0.02 * 3},
};

}  // namespace

std::span<const RetryTry> quadriflow_tries() { return kQuadriFlowTries; }
std::span<const RetryTry> outside_engine_tries() { return kOutsideEngineTries; }

const char* change_name(TryChange change) {
  switch (change) {
    case TryChange::kLatticeStep: return "lattice step";
    case TryChange::kLatticeNear: return "lattice near";
    case TryChange::kBorderRings: return "border held";
    case TryChange::kCountStep: return "count step";
    case TryChange::kTargetNear: return "target near";
  }
  return "?";
}

std::span<const RetryTry> tries_of(std::span<const RetryTry> tries, const char* group) {
  size_t first = 0;
  while (first < tries.size() && std::strcmp(tries[first].group, group) != 0) ++first;
  size_t last = first;
  while (last < tries.size() && std::strcmp(tries[last].group, group) == 0) ++last;
  return tries.subspan(first, last - first);
}

TriesOutcome run_tries(std::span<const RetryTry> tries, RetryBudget& budget, WhenSpent when_spent,
                       const std::string& what, const std::function<std::string()>& fault,
                       const std::function<TryStart(const RetryTry&)>& ready,
                       const std::function<TryResult(const RetryTry&)>& run) {
  for (const RetryTry& t : tries) {
    const TryStart start = ready(t);
    if (start == TryStart::kSkip) continue;
    if (start == TryStart::kEnd) return TriesOutcome::kExhausted;
    if (start == TryStart::kStop) return TriesOutcome::kStopped;
    if (budget.spent()) {
      if (when_spent == WhenSpent::kFail) throw std::runtime_error(budget.failure(what, fault()));
      return TriesOutcome::kOutOfTime;
    }
    const TryResult result = run(t);
    if (result == TryResult::kKept) return TriesOutcome::kKept;
    if (result == TryResult::kEnd) return TriesOutcome::kExhausted;
  }
  return TriesOutcome::kExhausted;
}

}  // namespace remesh_tools
