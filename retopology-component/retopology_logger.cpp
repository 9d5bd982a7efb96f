/*
 * Appends time-stamped lines to one log file shared by the whole process. Start reads the path
 * once, opens the file and registers PrintCallback with the toolkit, so a remesher message travels
 * through remesh_log, Nomo::Message and PrintCallback into write_locked. The public functions take
 * the one mutex and leave the file work to the _locked helpers. Stop keeps the path and the
 * callback, so the next toolkit message can open the file again.
 */
#include "retopology_logger.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include <Programming/message.h>

#include "RemeshShared/log_sink.h"

namespace RetopologyLogger {
namespace {

const char* const kFirstStartBanner =
    "-----------------------------------------------------------------------------------------\n"
    "           Starting orbstudio\n"
    "-----------------------------------------------------------------------------------------\n";
const char* const kStartBanner = "#############   orb retopology plugin starting   #############\n";
const char* const kStopBanner = "#############   orb retopology plugin stopping   #############\n";

struct State {
  std::mutex mutex;
  bool initialised = false;
  std::string path;
  std::FILE* file = nullptr;
  // Carried from one write to the next, so a line that arrives in pieces gets one stamp: "ab"
  // followed by "c\n" is logged as "stamp : abc".
  bool atLineStart = true;
};

State& state() {
  static State s;
  return s;
}

// A failed check of this module, reported the way the toolkit reports
// assertions but never thrown: Stop runs in destructors.
void report_failed_check(const char* expression, int line) {
  Nomo::Message::print(Nomo::Message::PRINT_ASSERT, "Assert %s in file %s at line %d: \n", expression, "logger", line);
}

// The remeshers' messages become toolkit messages: to this log when it is
// on, else where the toolkit prints (the host's console).
void route_remesher_messages() {
  remesh_log::install([](remesh_log::Level level, const std::string& line) {
    Nomo::Message::print(level == remesh_log::Level::info ? Nomo::Message::PRINT_INFO : Nomo::Message::PRINT_ERROR,
                         "%s\n", line.c_str());
  });
}

// The local time as "Sun Dec 13 10:20:00 2026", or "-".
std::string time_stamp() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &t) == nullptr || t.tm_wday < 0 || t.tm_wday > 6 ||
      t.tm_mon < 0 || t.tm_mon > 11)
    return "-";
  char text[64];
  // The day is padded to three characters, so the 5th gives "Dec  5" and the 13th "Dec 13", and
  // the columns after it stay aligned.
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[t.tm_wday], kMonths[t.tm_mon], t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, 1900 + t.tm_year);
  return text;
}

// The operations below expect the state's lock to be held.
bool open_locked(State& s) {
  if (s.path.empty()) return false;
  if (s.file != nullptr) return true;
  std::error_code ec;
  const bool exists = std::filesystem::exists(s.path, ec);
  s.file = std::fopen(s.path.c_str(), exists ? "a" : "w");
  if (s.file == nullptr) {
    // Plain printf, because a toolkit message could come back through PrintCallback and wait for
    // the mutex this thread already holds.
    std::printf("Error opening log file: %s\n", s.path.c_str());
    std::fflush(stdout);
    return false;
  }
  s.atLineStart = true;
  return true;
}

bool write_locked(State& s, const char* text) {
  if (s.file == nullptr) return false;
  // Null or empty text counts as written, but only while a file is open.
  if (text == nullptr || *text == '\0') return true;
  std::string stamp;
  bool ok = true;
  for (const char* c = text; *c != '\0'; ++c) {
    if (s.atLineStart) {
      // Fetched at the first line start, so a text that merely continues a line never asks for the
      // time.
      if (stamp.empty()) stamp = time_stamp();
      if (std::fprintf(s.file, "%s : ", stamp.c_str()) < 1) {
        ok = false;
        break;
      }
    }
    if (std::fputc(static_cast<unsigned char>(*c), s.file) == EOF) {
      ok = false;
      break;
    }
    s.atLineStart = *c == '\n';
  }
  // The log should survive a crash of the host.
  if (std::fflush(s.file) != 0) ok = false;
  return ok;
}

}  // namespace

bool Start() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.initialised) {
    // Set before the open is tried, so a later Start skips this block even after a failure and the
    // environment is not read again.
    s.initialised = true;
    route_remesher_messages();
    s.path.clear();
    if (const char* value = std::getenv("RETOPOLOGY_LOG_FILE")) s.path = value;
    // One attempt to open per start, so that a failure is reported once.
    if (!open_locked(s)) return false;
    write_locked(s, kFirstStartBanner);
    Nomo::Message::set_print_callback(
        [](Nomo::Message::PrintLevel level, const char* text) { PrintCallback(level, text); });
  }
  return open_locked(s) && write_locked(s, kStartBanner);
}

bool Stop() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.initialised) {
    // The report may return through PrintCallback, which locks this same non-recursive mutex, so
    // the lock has to be released first.
    lock.unlock();
    report_failed_check("message_logging_initialized", 177);
    lock.lock();
  }
  // Also leaves here when no file is open, so fclose never receives null.
  if (!write_locked(s, kStopBanner)) return false;
  if (std::fclose(s.file) != 0) {
    s.file = nullptr;  // the stream is gone whatever fclose answered
    return false;
  }
  s.file = nullptr;
  return true;
}

bool Open() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.initialised) {
    lock.unlock();
    report_failed_check("false", 25);
    return false;
  }
  return open_locked(s);
}

bool Write(const char* text) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return write_locked(s, text);
}

bool PrintCallback(int level, const char* text) {
  (void)level;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return open_locked(s) && write_locked(s, text);
}

}  // namespace RetopologyLogger
