// TProfiler: timed call trees per thread, written as one HTML page (every call
// a button folding its sub-calls) to ReportFileName when the profiler is
// destroyed. Durations are fractions of a day; the text is "<ms> ms" below
// 5000 ms, otherwise "<s> sec" (both rounded to nearest, ties to even).
// The library installs no profiler. Thread safety: none.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct TCallStack {
  std::vector<std::unique_ptr<TCallStack>> Children;
  double Duration = 0;
  std::string Name;
};

struct TThreadProfiler {
  std::unique_ptr<TCallStack> Root;
};

class TProfiler {
 public:
  TProfiler() = default;
  // Writes the report when ReportFileName is set; a failed write is dropped.
  ~TProfiler();

  // The report lines (without line ends).
  std::vector<std::string> ReportLines() const;
  static std::string DurationText(double days);

  std::vector<std::unique_ptr<TThreadProfiler>> ThreadProfilers;
  std::string ReportFileName;
};
