// The mesh library's diagnostic log. Logging goes to the process-wide
// installed TCrashLogger; with none installed (the library installs none)
// every call is a no-op. An installed logger stores warnings (severity <= 3
// through CrashLogException) for listeners and writes one line per message
// with severity <= LogLevel to its stream:
//   "<pid>;<severity>;YYYY-MM-DD HH:MM:ss:zzz;<code>;<message>;\r\n"
// Thread safety: one lock serialises warnings, listener calls and writes;
// the installed reference is read with acquire ordering.
#pragma once

#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Unit_Stream.h"

struct TCrashLoggerWarning {
  TCrashLoggerWarning(std::string msg, double time, std::int32_t code, std::int32_t severity, std::int32_t index)
      : Index(index), Message(std::move(msg)), Time(time), Code(code), Severity(severity) {}
  std::int32_t Index;
  std::string Message;
  double Time;  // days since 1899-12-30, time of day as fraction (local time)
  std::int32_t Code;
  std::int32_t Severity;
};

class TCrashLogger;
using TCrashLoggerListener = std::function<void(TCrashLogger& logger)>;

class TCrashLogger {
 public:
  // Stream may be null (no lines written); not owned.
  TCrashLogger(TStream* stream, std::int32_t logLevel) : Stream(stream), LogLevel(logLevel) {}

  // Logs through the installed logger; nothing without one.
  static void Log(const std::string& msg, std::int32_t code, bool isWarning, std::int32_t severity);
  // One log line for the given local time and milliseconds.
  static std::string FormatLine(std::int32_t processID, std::int32_t severity, const std::tm& local,
                                std::int32_t milliseconds, std::int32_t code, const std::string& msg);

  void AddListener(TCrashLoggerListener listener);
  std::vector<TCrashLoggerWarning> WarningsCopy();

  TStream* Stream;
  std::int32_t LogLevel;
  std::int32_t WarningCount = 0;

 private:
  void LogHere(const std::string& msg, std::int32_t code, bool isWarning, std::int32_t severity);

  std::vector<TCrashLoggerWarning> _warnings;
  std::mutex _lock;
  std::vector<TCrashLoggerListener> _listeners;
};

// Installs a logger (null uninstalls); returns the previous one.
std::unique_ptr<TCrashLogger> InstallCrashLogger(std::unique_ptr<TCrashLogger> logger);

// Hands an exception to the installed logger; Severity <= 3 counts as a warning.
void CrashLogException(const std::exception* e, std::int32_t code, std::int32_t severity);
