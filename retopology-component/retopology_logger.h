// Process-wide log file of the retopology plug-in. Logging is on when the
// environment variable RETOPOLOGY_LOG_FILE names a file at the first Start
// (changing it later has no effect). The first start writes a banner and
// routes every toolkit message (Nomo::Message) here; it also turns the
// remeshers' messages (remesh_log) into toolkit messages, logging on or
// not (info as PRINT_INFO, warnings and errors as PRINT_ERROR). Every Start
// and Stop writes its own banner, and Stop closes the file, which the next
// write reopens in append mode. Each line begins with the local time as the
// C library's 24-character calendar text and " : "; one time stamp is
// taken per write and used for all the lines of that write.
//
// Thread safety: every operation may be called from any thread; opening,
// writing and closing are serialised by one lock, so the texts of two
// writes never interleave and no write uses a file that Stop is closing.
#pragma once

namespace RetopologyLogger {

// Run by every construction of a modifier: false when logging is off or
// the banner could not be written.
bool Start();
// Run by every destruction of a modifier: writes the stop banner and closes
// the file; false when nothing was open or closing failed.
bool Stop();
// Opens the file when logging is on and it is not open yet. A file that
// exists is appended to; a failure prints "Error opening log file: <path>".
bool Open();
// Appends text (narrow characters, unchanged, with the time stamps).
bool Write(const char* text);
// The toolkit's print callback: writes text when the log can be opened.
bool PrintCallback(int level, const char* text);

}  // namespace RetopologyLogger
