// Loop size below which the QuadriFlow phases stay on the calling thread:
// waking the OpenMP team, and its idle threads spinning afterwards, cost
// more than such a loop gains (far more on a loaded machine, where the
// spinning threads take turns from the working one). Results never depend
// on it (every parallel loop writes disjoint elements).
#pragma once

namespace qflow {

constexpr int PARALLEL_MIN = 16384;

}  // namespace qflow
