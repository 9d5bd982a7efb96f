// message: the toolkit's printf-style messages, string formatting and
// assertion check.
//
// Messages carry a level bit (PrintLevel); a process-wide mask (255: every
// level passes) filters them; a passing text goes whole to the installed
// print callback or, when none is installed, to standard output.
// Texts shorter than 256 characters are formatted without heap allocation.
//
// Thread safety: every function may be called from any thread. Installing
// or replacing the callback is guarded against concurrent printing; an
// installed callback must itself accept concurrent calls.
//
// Assertions (NOMO_ASSERT / assert_condition): a failed check prints
// "Assert <expr> in file <file> at line <line>: " at level 16; with the
// process-wide throw flag set it prints "\n" and throws int 1, otherwise it
// waits for one key (only when standard input is a terminal), prints "\n"
// and returns so that the caller goes on with its fallback value.
#pragma once

#include <functional>
#include <string>

namespace Nomo {

namespace Message {

enum PrintLevel { PRINT_INFO = 1, PRINT_DEBUG = 2, PRINT_ERROR = 8, PRINT_ASSERT = 16 };

using PrintCallback = std::function<void(PrintLevel level, const char* text)>;

void print_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// `level` is the bit value of a PrintLevel.
void print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Flushes standard output when no callback is installed.
void flush();

// Installs a copy of `callback`; an empty callable restores standard output.
void set_print_callback(PrintCallback callback);

void set_throw_on_assert(bool on);
bool throw_on_assert();

void assert_condition(bool condition, const char* expression, const char* file, int line);

}  // namespace Message

// Formats like printf into a string; no mask, nothing printed.
std::string format_string(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Nomo

// The check stays inline; only a failure calls out.
#define NOMO_ASSERT(expr) \
  (static_cast<bool>(expr) ? static_cast<void>(0) : ::Nomo::Message::assert_condition(false, #expr, __FILE__, __LINE__))
