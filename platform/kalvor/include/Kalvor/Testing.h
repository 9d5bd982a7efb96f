// Test hooks of the Kalvor library: a call log, failure injection, and ways
// to make the library behave as other versions of it do. Process-wide and
// locked; meant for tests, off by default (nothing is logged or changed).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Kalvor.h"

namespace Kalvor {
namespace Testing {

// Every call of an operation is logged by its name ("Map::Compute::commit"),
// with its arguments where it has any ("Map::Compute::set_target_face_number(250)"),
// and each step of a long operation ("Map::Compute::commit:optimize").
KALVOR_API void set_call_log(bool on);
KALVOR_API std::vector<std::string> call_log();
KALVOR_API void clear_call_log();

// The named operation (the name as logged, without arguments) fails with
// `message` from now on; an empty message removes the injection.
KALVOR_API void inject_failure(const std::string& operation, const std::string& message);

// Imports split every triangle in three at its centroid (new vertices after
// the imported ones).
KALVOR_API void set_split_triangles(bool on);

// Singularity moves to these work vertices are refused.
KALVOR_API void set_refused_destinations(std::vector<int> vertices);

// Export::QuadMesh reports these symmetry cuts (vertex pairs per cut)
// instead of its own (none).
KALVOR_API void set_symmetry_cut_edges(std::vector<std::vector<std::pair<int, int>>> cuts);

// Called on the computing thread at the start of every step of a long
// operation, before the step's report; may call the installed report.
KALVOR_API void set_step_probe(std::function<void()> probe);

// Back to the defaults: log off and empty, no injections, no splitting, no
// refusals, no scripted cuts.
KALVOR_API void reset();

}  // namespace Testing
}  // namespace Kalvor
