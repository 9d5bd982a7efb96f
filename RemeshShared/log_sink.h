// log_sink: where the remesher libraries send their messages.
//
// The libraries never write to standard output or standard error. A message
// is one line of text (no line end) with a level; it goes to the sink that
// the caller installed: the command-line tools print it, the plug-in hands
// it to the toolkit's messages (its log file or the host's console), a test
// keeps it. With no sink installed nothing is printed anywhere; the last
// kBacklogLines messages are kept in memory instead (backlog()), so that a
// caller without a sink can still read what the last run said.
//
// Progress lines are written in pieces ("Building .. " now, "done." later):
// part() keeps its piece for the calling thread, and the next whole line of
// that thread (info(), warning(), error()) is sent with the kept pieces in
// front, as one message.
//
//   remesh_log::part() << "Subdividing mesh .. ";
//   ...
//   remesh_log::info() << "done. (split " << splits << " edges)";
//
// Thread safety: every function may be called from any thread. install()
// replaces the sink under a lock; a message already on its way to the old
// sink still ends there, and the old sink lives until that call returns. An
// installed sink must accept concurrent calls.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace remesh_log {

enum class Level { info, warning, error };

// Receives one whole line (without its line end).
using Sink = std::function<void(Level level, const std::string& line)>;

// Messages kept while no sink is installed.
constexpr std::size_t kBacklogLines = 64;

struct Message {
  Level level;
  std::string line;
};

namespace detail {

struct SinkState {
  std::mutex mutex;
  std::shared_ptr<const Sink> sink;
  std::deque<Message> backlog;
};

SinkState& sink_state();

// The pieces of the calling thread's unfinished line.
std::string& pending_pieces();

}  // namespace detail

// Installs `sink` (an empty one removes the sink) and returns the sink it
// replaces (empty when there was none).
Sink install(Sink sink);

// Sends one whole line to the sink, or keeps it in the backlog.
void send(Level level, std::string line);

// The messages sent while no sink was installed, oldest first (at most
// kBacklogLines).
std::vector<Message> backlog();

// Installs a sink for one scope and puts the previous one back at its end.
// Scopes nest; they must end in the reverse order of their start.
class ScopedSink {
 public:
  explicit ScopedSink(Sink sink) : previous_(install(std::move(sink))) {}
  ~ScopedSink() { install(std::move(previous_)); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  Sink previous_;
};

// A line or a piece of one, formatted like an ostream with default flags;
// sent (or kept as a piece) when the object ends, at the end of the
// statement for the temporaries that info() and its siblings return.
class Line {
 public:
  Line(Level level, bool ends_line) : level_(level), ends_line_(ends_line) {}
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  ~Line() {
    try {
      std::string& pieces = detail::pending_pieces();
      pieces += text_.str();
      if (!ends_line_) return;
      std::string line = std::move(pieces);
      pieces.clear();
      send(level_, std::move(line));
    } catch (...) {
      // A message must never end the run it reports on.
    }
  }

  template <class T>
  Line& operator<<(const T& value) {
    text_ << value;
    return *this;
  }

 private:
  std::ostringstream text_;
  Level level_;
  bool ends_line_;
};

inline Line info() { return Line(Level::info, true); }
inline Line warning() { return Line(Level::warning, true); }
inline Line error() { return Line(Level::error, true); }
// A piece of a line that a later info(), warning() or error() ends.
inline Line part() { return Line(Level::info, false); }

}  // namespace remesh_log
