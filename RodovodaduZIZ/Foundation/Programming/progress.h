// progress: a one-line console progress bar drawn through the level-1
// message channel.
//
// Progress(message, n, line_width) prints the message; the bar has
// line_width - length(message) columns (width - 1 dots and a final "|").
// update(p) advances to step p (1 <= p <= n, increasing) and prints the
// columns reached; the last step appends the elapsed time (" 250 ms" or
// " 2.3 sec") and " \n". The destructor completes an unfinished bar.
//
// Cost: O(width) prints over the whole run. Not synchronised: callers that
// advance it from parallel loops do so inside a critical section.
#pragma once

namespace Nomo {

class Progress {
 public:
  Progress(const char* message, int n, int line_width = 79);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(int p);

 private:
  int _current = 0;
  int _n = 0;
  int _printed = 0;
  int _width = 0;
  double _start_time = 0.0;
};

}  // namespace Nomo
