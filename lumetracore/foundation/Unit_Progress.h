// TProgressHandler: one progress reporter with nested percentage ranges.
// An operation opens a sub-range of its caller's range (PushInterval with the
// caller's end percent), reports 0..100 inside it (SetProgress) and closes it
// (PopInterval). Each report carries the overall position rounded to the
// nearest integer, ties to even. Mapping (single precision):
//   position = (Percent * (End - Start)) / 100 + Start.
// TCancelQuery is polled by long operations at their own stride; a true
// answer ends them with ECalculationTerminated (Unit_CalculationThread.h);
// RaiseIfCancelled does that poll.
// Thread safety: none; one thread at a time (reports run on that thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using TProgressEvent = std::function<void(std::int32_t percent, const std::string& text)>;
using TCancelQuery = std::function<bool()>;

struct TProgressInterval {
  float Start;
  float End;
};

class TProgressHandler {
 public:
  TProgressHandler();
  // Stores the callback and, when set, reports (0, "") at once.
  explicit TProgressHandler(TProgressEvent callback);

  // Clamps Percent to 0..100, stores Text (also when empty), maps and reports.
  void SetProgress(std::int32_t percent, const std::string& text);
  // Percent outside 0..100 is an assertion failure; an empty Text keeps the
  // stored text (the report carries the given text).
  void SetProgressChecked(std::int32_t percent, const std::string& text);
  void PushInterval(float endPercent);
  // Closes the innermost range; Position := its End; reports (percent, "").
  void PopInterval();
  // Pops every range (each reports), then Position 100 and reports (100, "").
  void Finish();
  // Finish, then Position 0, Text " ", reports (0, " ").
  void Reset();
  std::int32_t GetPercent() const;
  // The innermost range, null when none is open.
  const TProgressInterval* CurrentInterval() const;

  TProgressEvent OnProgress;
  float Position = 0;
  std::string Text;

  std::size_t IntervalCount() const { return _intervals.size(); }

 private:
  float Map(float percent) const;
  void Report(const std::string& text);

  std::vector<TProgressInterval> _intervals;
};

// Polls Query (when set) and raises ECalculationTerminated on a true answer.
void RaiseIfCancelled(const TCancelQuery& query);
