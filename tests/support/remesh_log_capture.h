// Keeps what the remesher libraries log (remesh_log) between a start and a
// read, one "\n"-ended line per message: the stand-in for capturing their
// console output, which they no longer write.
//
//   testsupport::CaptureRemeshLog();
//   ... run a remesher ...
//   const std::string log = testsupport::GetCapturedRemeshLog();
//
// One capture at a time; the read puts the sink found at the start back.
#pragma once

#include <mutex>
#include <string>

#include "RemeshShared/log_sink.h"

namespace testsupport {

namespace remesh_log_capture_detail {

struct CaptureState {
  std::mutex mutex;
  std::string text;
  remesh_log::Sink previous;
};

inline CaptureState& capture_state() {
  static CaptureState state;
  return state;
}

}  // namespace remesh_log_capture_detail

inline void CaptureRemeshLog() {
  auto& state = remesh_log_capture_detail::capture_state();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.text.clear();
  }
  state.previous = remesh_log::install([&state](remesh_log::Level, const std::string& line) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.text += line;
    state.text += '\n';
  });
}

inline std::string GetCapturedRemeshLog() {
  auto& state = remesh_log_capture_detail::capture_state();
  remesh_log::install(std::move(state.previous));
  state.previous = nullptr;
  std::lock_guard<std::mutex> lock(state.mutex);
  return std::move(state.text);
}

}  // namespace testsupport
