/*
 * Routes messages to one process-wide logger held in an atomic slot. Log loads that pointer and
 * LogHere does the work: it takes the time once, stores a warning and calls the listeners, then
 * writes a line if the severity passes LogLevel. The two steps filter independently, so a message
 * may take both, one or neither.
 */
#include "Unit_CrashLogger.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "Unit_System.h"

namespace {

struct TLoggerSlot {
  std::atomic<TCrashLogger*> Logger{nullptr};
  // The slot owns the installed logger and deletes it at normal process exit.
  ~TLoggerSlot() { delete Logger.exchange(nullptr, std::memory_order_acq_rel); }
} gLogger;

void LocalNow(std::tm& local, std::int32_t& ms, double& days) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  localtime_r(&t, &local);
  ms = static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  // Local day count since 1899-12-30 with the time of day as fraction.
  const double localSeconds = static_cast<double>(t) + static_cast<double>(local.tm_gmtoff) + ms / 1000.0;
  // 25569 is the number of days from 1899-12-30 to 1970-01-01, so noon local time on 1970-01-01
  // gives 25569.5.
  days = localSeconds / 86400.0 + 25569.0;
}

}  // namespace

std::string TCrashLogger::FormatLine(std::int32_t processID, std::int32_t severity, const std::tm& local,
                                     std::int32_t milliseconds, std::int32_t code, const std::string& msg) {
  char time[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
  std::snprintf(time, sizeof(time), "%04d-%02d-%02d %02d:%02d:%02d:%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
  return std::to_string(processID) + ";" + std::to_string(severity) + ";" + time + ";" + std::to_string(code) + ";" +
         msg + ";\r\n";
}

void TCrashLogger::Log(const std::string& msg, std::int32_t code, bool isWarning, std::int32_t severity) {
  TCrashLogger* logger = gLogger.Logger.load(std::memory_order_acquire);
  if (logger) logger->LogHere(msg, code, isWarning, severity);
}

void TCrashLogger::LogHere(const std::string& msg, std::int32_t code, bool isWarning, std::int32_t severity) {
  std::tm local{};
  std::int32_t ms = 0;
  double days = 0;
  LocalNow(local, ms, days);
  if (isWarning) {
    std::lock_guard<std::mutex> g(_lock);
    // Takes the count before it is raised, so the first warning has index 0.
    _warnings.emplace_back(msg, days, code, severity, WarningCount);
    ++WarningCount;
    // Listeners run while _lock is held, and the mutex is not recursive: a listener must not call
    // AddListener or WarningsCopy, or log through this logger. It can read the public fields.
    for (auto& l : _listeners)
      if (l) l(*this);
  }
  if (severity <= LogLevel && Stream) {
    std::lock_guard<std::mutex> g(_lock);
    const std::string line = FormatLine(TSystemInformation::GetProcessID(), severity, local, ms, code, msg);
    // Moves to the end first, so a line is appended wherever the stream was last positioned.
    Stream->Seek(0, soEnd);
    Stream->WriteBuffer(line.data(), static_cast<std::int64_t>(line.size()));
  }
}

void TCrashLogger::AddListener(TCrashLoggerListener listener) {
  std::lock_guard<std::mutex> g(_lock);
  _listeners.push_back(std::move(listener));
}

std::vector<TCrashLoggerWarning> TCrashLogger::WarningsCopy() {
  std::lock_guard<std::mutex> g(_lock);
  // The copy is made before the guard releases the lock.
  return _warnings;
}

std::unique_ptr<TCrashLogger> InstallCrashLogger(std::unique_ptr<TCrashLogger> logger) {
  // Ownership of the new logger passes to the slot and that of the old one to the caller; ignoring
  // the result deletes the old logger.
  return std::unique_ptr<TCrashLogger>(gLogger.Logger.exchange(logger.release(), std::memory_order_acq_rel));
}

void CrashLogException(const std::exception* e, std::int32_t code, std::int32_t severity) {
  if (!e) return;
  TCrashLogger::Log(e->what(), code, severity <= 3, severity);
}
