// Loop size below which the QuadriFlow phases stay on the calling thread:
// waking the OpenMP team costs more than such a loop. Results never depend
// on it (every parallel loop writes disjoint elements).
#pragma once

namespace qflow {

constexpr int PARALLEL_MIN = 512;

}  // namespace qflow
