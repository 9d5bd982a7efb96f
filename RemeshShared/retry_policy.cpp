#include "RemeshShared/retry_policy.h"

#include <cstring>
#include <iterator>
#include <stdexcept>

namespace remesh_tools {

namespace {

// Where only a finer lattice kept the topology and the count stays far
// above the target: that lattice only where the input is thin, for the
// target count, 25 % more quads, then the optimised lattice elsewhere; then
// the same reaching twice as far around the thin parts (for the target
// count, then the optimised lattice elsewhere).
// Nearby lattices: 2, 4, 6 % finer and coarser, nearest first (the steps
// written as products so that they are the numbers the lattice always got).
constexpr RetryTry kQuadriFlowTries[] = {
    {kQfLostTopology, "lattice 0.9 times as fine", TryChange::kLatticeStep, 0.9},
    {kQfLostTopology, "lattice 0.81 times as fine", TryChange::kLatticeStep, 0.9},
    {kQfLostTopology, "lattice 0.73 times as fine", TryChange::kLatticeStep, 0.9},
    {kQfCountOff, "lattice scaled towards the target", TryChange::kCountStep, 0},
    {kQfCountOff, "lattice scaled towards the target, by the measured growth", TryChange::kCountStep, 0},
    {kQfCountFar, "the kept lattice where the input is thin, the target count", TryChange::kThinLattice, 1},
    {kQfCountFar, "the kept lattice where the input is thin, 25 % more quads", TryChange::kThinLattice, 1.25},
    {kQfCountFar, "the kept lattice where the input is thin, the optimised lattice elsewhere", TryChange::kThinLattice, 0},
    {kQfCountFar, "the kept lattice where the input is thin and wider around it, the target count", TryChange::kThinLatticeWide, 1},
    {kQfCountFar, "the kept lattice where the input is thin and wider around it, the optimised lattice elsewhere", TryChange::kThinLatticeWide, 0},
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

// After a first run that lost the topology: its length again with the
// creases free (where they held the lattice), thin runs at about the first
// run's count, then nearer it and from other random starts, then at the
// first run's length; then shorter edges everywhere. Where only a run at
// less than 0.75 times the first run's length kept it, that length only
// where the input is thin (for the first run's count, 25 % more faces, then
// at the first run's length elsewhere); then (none of those sound) lengths
// between, longest first. For faces crossing apart: a thin run, runs with
// shorter edges near them (the first of them again from another random
// start of the fields: whether a part thinner than the quads is left out
// turns on how the lattice falls), then everywhere; for the other faults
// found on the faces: the border held, a thin run, then lengths 2, 4 and
// 6 % shorter and longer, nearest first.
constexpr RetryTry kInstantMeshesTries[] = {
    {kImLostTopology, "the same edge length, creases free", TryChange::kCreasesFree, 0},
    {kImLostTopology, "edges shorter where the input is thin, the same count", TryChange::kThinEdges, 1},
    {kImLostTopology, "edges shorter where the input is thin, 15 % more faces", TryChange::kThinEdges, 1.15},
    {kImLostTopology, "edges shorter where the input is thin, 15 % more faces, field start 1", TryChange::kThinEdges, 1.15, 1},
    {kImLostTopology, "edges shorter where the input is thin, 15 % more faces, field start 2", TryChange::kThinEdges, 1.15, 2},
    {kImLostTopology, "edges shorter where the input is thin, 30 % more faces", TryChange::kThinEdges, 1.3},
    {kImLostTopology, "edges shorter where the input is thin, 30 % more faces, field start 1", TryChange::kThinEdges, 1.3, 1},
    {kImLostTopology, "edges shorter where the input is thin, 30 % more faces, field start 2", TryChange::kThinEdges, 1.3, 2},
    {kImLostTopology, "edges shorter where the input is thin, 50 % more faces", TryChange::kThinEdges, 1.5},
    {kImLostTopology, "edges shorter where the input is thin, 50 % more faces, field start 1", TryChange::kThinEdges, 1.5, 1},
    {kImLostTopology, "the first run's length, shorter where the input is thin (at most 30 % more faces)", TryChange::kThinEdges, 0},
    {kImLostTopology, "edges 0.75 times as long", TryChange::kLengthStep, 0.75},
    {kImLostTopology, "edges 0.56 times as long", TryChange::kLengthStep, 0.75},
    {kImLostTopology, "edges 0.42 times as long", TryChange::kLengthStep, 0.75},
    {kImCountFar, "the kept run's length where the input is thin, the first run's count", TryChange::kThinKept, 1},
    {kImCountFar, "the kept run's length where the input is thin, 25 % more faces", TryChange::kThinKept, 1.25},
    {kImCountFar, "the kept run's length where the input is thin, the first run's length elsewhere", TryChange::kThinKept, 0},
    {kImLengthsBetween, "0.95 times the length that lost it", TryChange::kLengthBetween, 0.95},
    {kImLengthsBetween, "0.88 times the length that lost it", TryChange::kLengthBetween, 0.88},
    {kImCrossingApart, "edges shorter where the input is thin, the same count", TryChange::kThinEdges, 1},
    {kImCrossingApart, "edges 0.6 times as long near the crossing faces", TryChange::kLocalEdges, 0.6},
    {kImCrossingApart, "edges 0.6 times as long near the crossing faces, field start 1", TryChange::kLocalEdges, 0.6, 1},
    {kImCrossingApart, "edges 0.4 times as long near the crossing faces", TryChange::kLocalEdges, 0.4},
    {kImCrossingApart, "edges 8 % shorter", TryChange::kLengthFactor, 0.92},
    {kImCrossingApart, "edges 15 % shorter", TryChange::kLengthFactor, 0.85},
    {kImFolded, "open inputs: the same edge length, lattice held to the border", TryChange::kBorderRings, 0},
    {kImFolded, "edges shorter where the input is thin, the same count", TryChange::kThinEdges, 1},
    {kImFolded, "edges 2 % shorter", TryChange::kLengthFactor, 0.98},
    {kImFolded, "edges 2 % longer", TryChange::kLengthFactor, 1.02},
    {kImFolded, "edges 4 % shorter", TryChange::kLengthFactor, 0.96},
    {kImFolded, "edges 4 % longer", TryChange::kLengthFactor, 1.04},
    {kImFolded, "edges 6 % shorter", TryChange::kLengthFactor, 0.94},
    {kImFolded, "edges 6 % longer", TryChange::kLengthFactor, 1.06},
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
std::span<const RetryTry> instant_meshes_tries() { return kInstantMeshesTries; }

const char* change_name(TryChange change) {
  switch (change) {
    case TryChange::kLatticeStep: return "lattice step";
    case TryChange::kLatticeNear: return "lattice near";
    case TryChange::kBorderRings: return "border held";
    case TryChange::kCountStep: return "count step";
    case TryChange::kThinLattice: return "thin lattice";
    case TryChange::kThinLatticeWide: return "thin lattice wide";
    case TryChange::kTargetNear: return "target near";
    case TryChange::kCreasesFree: return "creases free";
    case TryChange::kThinEdges: return "thin edges";
    case TryChange::kLengthStep: return "length step";
    case TryChange::kThinKept: return "thin kept";
    case TryChange::kLengthBetween: return "length between";
    case TryChange::kLocalEdges: return "local edges";
    case TryChange::kLengthFactor: return "length factor";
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
    TryResult result = TryResult::kAgain;
    while (result == TryResult::kAgain) {
      if (budget.spent()) {
        if (when_spent == WhenSpent::kFail) throw std::runtime_error(budget.failure(what, fault()));
        return TriesOutcome::kOutOfTime;
      }
      result = run(t);
    }
    if (result == TryResult::kKept) return TriesOutcome::kKept;
    if (result == TryResult::kEnd) return TriesOutcome::kExhausted;
  }
  return TriesOutcome::kExhausted;
}

}  // namespace remesh_tools
