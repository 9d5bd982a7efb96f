// Small host utilities: debug output and the performance timer.
// DebugPrint writes to standard error, or to the sink a test installs.
// Thread safety: DebugPrint is serialised; a Timer belongs to one thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "orb_export.h"

// Formats like swprintf and hands the text to the debug output.
ORBSDK_API void DebugPrint(const wchar_t* format, ...);

namespace OrbSDK::Util {
// Replaces the debug output (null restores standard error); for tests.
ORBSDK_API void SetDebugPrintSink(std::function<void(const std::wstring&)> sink);
}  // namespace OrbSDK::Util

namespace OrbSDK::PerformanceTools {

class ORBSDK_API Timer {
 public:
  void StartTimer();
  // Milliseconds since StartTimer.
  double EndTimer();

 private:
  std::chrono::steady_clock::time_point _start = std::chrono::steady_clock::now();
};

}  // namespace OrbSDK::PerformanceTools
