/*
 * Maps percentages of nested operations onto one overall Position through a stack of ranges, whose
 * innermost entry Map applies. PushInterval starts a range at the current Position, the setters
 * move inside it, and PopInterval jumps to its end; each push needs a matching pop. Finish and
 * Reset empty the stack, the base range included, after which percentages count as overall values.
 */
#include "Unit_Progress.h"

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"

TProgressHandler::TProgressHandler() { _intervals.push_back(TProgressInterval{0.0f, 100.0f}); }

TProgressHandler::TProgressHandler(TProgressEvent callback) : TProgressHandler() {
  OnProgress = std::move(callback);
  if (OnProgress) OnProgress(0, std::string());
}

float TProgressHandler::Map(float percent) const {
  if (_intervals.empty()) return percent;
  const TProgressInterval& r = _intervals.back();
  const float d = r.End - r.Start;
  // In a range 20..60, 50 percent gives 50 * 40 / 100 + 20 = 40.
  return (percent * d) / 100.0f + r.Start;
}

void TProgressHandler::Report(const std::string& text) {
  if (OnProgress) OnProgress(GetPercent(), text);
}

std::int32_t TProgressHandler::GetPercent() const {
  // Converting NaN to an integer is undefined, so it is reported as 0.
  if (std::isnan(Position)) return 0;
  // Ties to even under the default rounding mode.
  return static_cast<std::int32_t>(std::nearbyint(Position));
}

void TProgressHandler::SetProgress(std::int32_t percent, const std::string& text) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  Text = text;
  Position = Map(static_cast<float>(percent));
  Report(Text);
}

void TProgressHandler::SetProgressChecked(std::int32_t percent, const std::string& text) {
  LUM_ASSERT(percent >= 0 && percent <= 100, "Unit_Progress");
  if (!text.empty()) Text = text;
  Position = Map(static_cast<float>(percent));
  Report(text);
}

void TProgressHandler::PushInterval(float endPercent) {
  float e = Map(endPercent);
  // endPercent is relative to the enclosing range. If its end lies behind Position, the new range
  // becomes empty instead of running backwards. At Position 30 in 0..100, an end of 50 opens
  // 30..50.
  if (e < Position) e = Position;
  _intervals.push_back(TProgressInterval{Position, e});
}

void TProgressHandler::PopInterval() {
  if (_intervals.empty()) return;
  Position = _intervals.back().End;
  _intervals.pop_back();
  Report(std::string());
}

void TProgressHandler::Finish() {
  while (!_intervals.empty()) PopInterval();
  Position = 100.0f;
  Report(std::string());
}

void TProgressHandler::Reset() {
  Finish();
  Position = 0.0f;
  Text.assign(1, ' ');
  Report(Text);
}

const TProgressInterval* TProgressHandler::CurrentInterval() const {
  return _intervals.empty() ? nullptr : &_intervals.back();
}

void RaiseIfCancelled(const TCancelQuery& query) {
  // An empty query counts as not cancelled; calling it would throw std::bad_function_call.
  if (query && query()) throw ECalculationTerminated();
}
