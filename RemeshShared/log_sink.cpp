// Out-of-line code of log_sink.h.
#include "RemeshShared/log_sink.h"

namespace remesh_log {

namespace detail {

SinkState& sink_state() {
  // Built on the first call, so a message sent while other static objects are still being
  // constructed finds it ready.
  static SinkState state;
  return state;
}

std::string& pending_pieces() {
  thread_local std::string pieces;
  return pieces;
}

}  // namespace detail

Sink install(Sink sink) {
  std::shared_ptr<const Sink> next;
  // An empty sink leaves `next` null, which is how send() recognises that none is installed.
  if (sink) next = std::make_shared<const Sink>(std::move(sink));
  detail::SinkState& state = detail::sink_state();
  std::shared_ptr<const Sink> previous;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    previous = std::move(state.sink);
    state.sink = std::move(next);
  }
  return previous ? *previous : Sink();
}

void send(Level level, std::string line) {
  detail::SinkState& state = detail::sink_state();
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // The copied pointer keeps the sink alive after the lock is released; calling it outside the
    // lock lets a sink call send() or install() itself without deadlock.
    sink = state.sink;
    if (!sink) {
      // Installing a sink later neither replays nor clears these lines.
      state.backlog.push_back({level, std::move(line)});
      while (state.backlog.size() > kBacklogLines) state.backlog.pop_front();
      return;
    }
  }
  (*sink)(level, line);
}

std::vector<Message> backlog() {
  detail::SinkState& state = detail::sink_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  return std::vector<Message>(state.backlog.begin(), state.backlog.end());
}

}  // namespace remesh_log
