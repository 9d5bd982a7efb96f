// The retry policy of the remeshers as data: for each engine an ordered
// list of tries (what fault each answers and what it changes), and one loop
// that runs a group of them within the job's time budget.
//
// A try names its group (the fault the group answers), what it changes and
// the number it changes it by: a lattice step multiplies the lattice edge
// of the try before it (of the one kept, for the first try of a group); a
// lattice change sets it to `value` times the kept one's edge plus 1 (so
// -0.02 is 2 % finer); a count step is computed from the count the try
// before it gave (value unused). Engine 1's changes are edge lengths: see
// TryChange. docs/retopology-checks.md shows the same table (a test keeps
// the two one).
//
// run_tries runs the tries of one group in order: for each, `ready` says
// whether it applies (kSkip), ends the group (kEnd) or the caller stopped
// it (kStop); then the budget is asked, and when it is spent the group
// ends: with the budget's failure (the last fault named by `fault`) thrown
// as std::runtime_error, or, for a group whose result so far stands (it is
// sound, or the caller fails it itself), quietly. Then `run` makes the try
// and says whether its result is kept (the group ends), the next try
// follows, none can help (kEnd) or the same try runs once more (kAgain:
// the caller changed what it runs with; the budget is asked again, `ready`
// is not). Thread-safe when the callers' callbacks are; no allocation
// besides the failure text.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "RemeshShared/retry_budget.h"

namespace remesh_tools {

enum class TryChange {
  kLatticeStep,   // lattice edge times `value`, from the try before
  kLatticeNear,   // lattice edge of the kept result times 1 + `value`
  kBorderRings,   // the same lattice, border vertices pulled to their rings (engine 1: held to the border)
  kCountStep,     // lattice scaled towards the target count
  kThinLattice,   // the kept lattice only where the input is thin, longer
                  // elsewhere: `value` times the target count (0: the
                  // optimised lattice elsewhere)
  kThinLatticeWide,  // the same, rising half as fast from the thin parts
  kTargetNear,    // the target count times 1 + `value`
  // Engine 1 (Instant Meshes), edge lengths:
  kCreasesFree,   // the same length again with the crease lines free
  kThinEdges,     // shorter edges where the input is thin, longer elsewhere:
                  // `value` times the first run's face count (0: at the
                  // first run's length), from random start `start`
  kLengthStep,    // edge length times `value`, from the run before
  kThinKept,      // the length of the run that kept the topology only where
                  // the input is thin, longer elsewhere: `value` times the
                  // first run's face count (0: the first run's length elsewhere)
  kLengthBetween, // the length that last lost the topology times `value`
  kLocalEdges,    // the first run's length, `value` times as long near the crossing faces
  kLengthFactor,  // the first run's edge length times `value`
};

struct RetryTry {
  const char* group;    // the fault the tries of this group answer
  const char* name;     // what this try does, as the docs' table says it
  TryChange change;
  double value;
  unsigned start = 0;   // the random start of the fields (engine 1's thin runs)
};

// The groups of engine 2 (QuadriFlow), in the order it runs them.
inline constexpr char kQfLostTopology[] = "topology lost";
inline constexpr char kQfCountOff[] = "count more than 15 % off the target";
inline constexpr char kQfCountFar[] = "topology kept only far above the target count";
inline constexpr char kQfNearby[] = "quads crossing, folded, off the input, turned or off the border";
inline constexpr char kQfLeftOut[] = "a part of the input left out";

// Engine 2 (QuadriFlow): its tries in the order it makes them.
std::span<const RetryTry> quadriflow_tries();

// The groups of engine 1 (Instant Meshes): the runs after a first run that
// lost the topology (thin runs, then shorter edges everywhere, each also
// with the creases free where crease lines held the lattice), after shorter
// edges everywhere kept it only far above the target count, their length
// only where the input is thin, the lengths between the one that kept it
// and the last that lost it, and the runs for
// faces that stay crossed (those apart from each other, or the rest:
// folded at a shared corner, crossing as handed out, a border that strays,
// a part left out).
inline constexpr char kImLostTopology[] = "topology lost";
inline constexpr char kImCountFar[] = "topology kept only far above the target count";
inline constexpr char kImLengthsBetween[] = "topology kept only at shorter edges";
inline constexpr char kImCrossingApart[] = "faces crossing apart";
inline constexpr char kImFolded[] = "faces folded, crossing as handed out, off the border or a part left out";

// Engine 1 (Instant Meshes): its tries in the order it makes them.
std::span<const RetryTry> instant_meshes_tries();

// The group of engine 0 (the outside engine, tried at other targets by the
// plug-in once its quads are mapped onto the input).
inline constexpr char kMappedNearby[] = "mapped quads folded, off the input, turned or leaving out a part";
// Engine 0: its tries at other targets.
std::span<const RetryTry> outside_engine_tries();
// The name of a change as the docs' table writes it ("lattice step").
const char* change_name(TryChange change);
// The tries of `group` in `tries`, in order.
std::span<const RetryTry> tries_of(std::span<const RetryTry> tries, const char* group);

enum class TryStart { kRun, kSkip, kEnd, kStop };
// kEnd: no later try of the group can help (it ends without a result).
// kAgain: the same try once more (the caller changed what it runs with).
enum class TryResult { kNext, kKept, kEnd, kAgain };
enum class TriesOutcome {
  kKept,       // a try's result was kept
  kExhausted,  // every try ran (or was skipped) without one kept
  kStopped,    // `ready` said the caller stopped
  kOutOfTime,  // the budget ran out before a try (only with keep_on_spent)
};
// When the budget runs out: throw (the group's result so far is not
// sound) or end quietly (it is).
enum class WhenSpent { kFail, kKeep };

TriesOutcome run_tries(std::span<const RetryTry> tries, RetryBudget& budget, WhenSpent when_spent,
                       const std::string& what, const std::function<std::string()>& fault,
                       const std::function<TryStart(const RetryTry&)>& ready,
                       const std::function<TryResult(const RetryTry&)>& run);

}  // namespace remesh_tools
