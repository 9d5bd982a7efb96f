// One time budget for the retries of a remeshing job: the first run (or
// try) sets it, every later try asks before it starts.
//
// The budget is `factor` times the time of the first run (counted from
// the budget's making), at least `least_seconds` (8 times and 180 s by
// default: on a loaded machine the retry chains of sound runs on the sample
// models take up to about 12 times their first run and 90 s, and a budget
// close to that would make their outcome depend on the load; chains that
// would run for many minutes stop). The environment variable REMESH_RETRY_BUDGET_SECONDS, when set
// to a number at least 0, replaces it (a test forces expiry with 0).
// Before first_run_done() no retry is spent; the preparation of the first
// run (subdivision, hierarchy) asks preparation_spent() as it goes: it may
// take the least budget (or the forced one) before it stops with
// preparation_failure(). failure() gives the text a caller fails with: the
// last fault and the seconds spent.
//
// One budget may serve a whole job of several runs (the plug-in makes one
// per modifier evaluation and hands it to every element's engine runs): the
// first run of the job sets it, later first runs count as spent time. Thread-safe (elements may run side by side); cheap
// (a clock read and a lock per question).
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace remesh_tools {

class RetryBudget {
 public:
  explicit RetryBudget(double factor = 8.0, double least_seconds = 180.0)
      : factor_(factor), least_(least_seconds), start_(std::chrono::steady_clock::now()) {
    if (const char* text = std::getenv("REMESH_RETRY_BUDGET_SECONDS")) {
      char* end = nullptr;
      const double v = std::strtod(text, &end);
      if (end != text && *end == '\0' && std::isfinite(v) && v >= 0) forced_ = v;
    }
  }
  RetryBudget(const RetryBudget&) = delete;
  RetryBudget& operator=(const RetryBudget&) = delete;

  // The first run ended: the budget starts to count from now (later calls
  // change nothing).
  void first_run_done() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (first_ >= 0) return;
    first_ = elapsed();
    budget_ = forced_ >= 0 ? forced_ : std::max(least_, factor_ * first_);
    retries_start_ = std::chrono::steady_clock::now();
  }
  bool started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_ >= 0;
  }
  // Seconds since the budget was made.
  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  // Seconds of retries so far (0 before the first run ended).
  double retry_seconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return retry_seconds_locked();
  }
  double budget() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return budget_;
  }
  // Whether another try may start.
  bool spent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_ >= 0 && retry_seconds_locked() >= budget_;
  }
  // Whether the preparation before the first run has taken the least
  // budget (the forced one when set): it stops then.
  bool preparation_spent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_ < 0 && elapsed() > (forced_ >= 0 ? forced_ : least_);
  }
  // "<what>: the preparation ran out of the time budget (0.2 s of 0.0 s
  // before the first run)".
  std::string preparation_failure(const std::string& what) const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "the preparation ran out of the time budget (%.1f s of %.1f s before the first run)",
                  elapsed(), forced_ >= 0 ? forced_ : least_);
    return what + ": " + buf;
  }
  // "<what>: the retries ran out of their time budget (12.3 s of 10.0 s
  // after a first run of 2.5 s); the last fault: <fault>".
  std::string failure(const std::string& what, const std::string& fault) const {
    std::lock_guard<std::mutex> lock(mutex_);
    char buf[160];
    std::snprintf(buf, sizeof buf, "the retries ran out of their time budget (%.1f s of %.1f s after a first run of %.1f s)",
                  retry_seconds_locked(), budget_, first_ < 0 ? 0.0 : first_);
    return what + ": " + buf + "; the last fault: " + fault;
  }

 private:
  double retry_seconds_locked() const {
    if (first_ < 0) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - retries_start_).count();
  }

  double factor_, least_;
  double forced_ = -1;
  double first_ = -1;
  double budget_ = 0;
  std::chrono::steady_clock::time_point start_, retries_start_;
  mutable std::mutex mutex_;
};

}  // namespace remesh_tools
