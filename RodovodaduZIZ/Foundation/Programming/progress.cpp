/*
 * Turns step counts into bar columns and prints them as they are reached. The constructor's
 * message takes its share of the line, and an update draws just the columns still owed since the
 * last one. Reaching the last step closes the line with the time since construction; the
 * destructor drives the bar there if the caller did not.
 */
#include "progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "message.h"

namespace Nomo {

namespace {

double now_seconds() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(ns.count()) / 1e9;
}

}  // namespace

Progress::Progress(const char* message, int n, int line_width) : _n(n) {
  Message::print_info("%s", message);
  _width = line_width - static_cast<int>(std::strlen(message));
  if (_width <= 0) {
    _width = 0;
    Message::print_info("\n");
  }
  Message::flush();
  _start_time = now_seconds();
}

Progress::~Progress() {
  if (_current < _n) {
    try {
      update(_n);
    } catch (...) {
      // A destructor must not throw; a failed assertion here only ends the bar.
    }
  }
}

void Progress::update(int p) {
  Message::assert_condition(1 <= p && p <= _n, "1 <= p && p <= n", __FILE__, __LINE__);
  if (p == _current) return;
  Message::assert_condition(p > _current, "p > current", __FILE__, __LINE__);
  _current = p;
  if (_n <= 0) return;
  int q = std::clamp(p, 1, _n);
  // With 60 columns and 4 steps, step 1 gives 15 and step 3 gives 45. Multiplying in double keeps
  // a large product from overflowing int.
  int target = static_cast<int>(std::trunc(static_cast<double>(_width) * q / _n));
  if (target > _printed) {
    for (int i = _printed; i < target; ++i) Message::print_info("%s", i < _width - 1 ? "." : "|");
    Message::flush();
    _printed = target;
  }
  if (p >= _n) {
    double t = now_seconds() - _start_time;
    if (t < 1.0)
      Message::print_info(" %.0f ms", t * 1000.0);
    else
      Message::print_info(" %.1f sec", t);
    Message::print_info(" \n");
  }
}

}  // namespace Nomo
