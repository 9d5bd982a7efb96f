#include "message.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace Nomo {

namespace {

constexpr unsigned kPrintMask = 255;
constexpr int kStackBuffer = 256;

std::atomic<bool> g_throw_on_assert{false};

// The callback is held behind a shared pointer: printers take a reference
// under a shared lock and call it outside the lock, so a replacement never
// destroys a callable that another thread is still running.
struct CallbackSlot {
  std::shared_mutex mutex;
  std::shared_ptr<const Message::PrintCallback> callback;
};

CallbackSlot& slot() {
  static CallbackSlot s;
  return s;
}

std::shared_ptr<const Message::PrintCallback> current_callback() {
  CallbackSlot& s = slot();
  std::shared_lock lock(s.mutex);
  return s.callback;
}

void emit(int level, const char* text) {
  if ((static_cast<unsigned>(level) & kPrintMask) == 0) return;
  auto cb = current_callback();
  if (cb) {
    (*cb)(static_cast<Message::PrintLevel>(level), text);
  } else {
    std::printf("%s", text);
  }
}

// Formats into `stack` when the text fits, else into `heap`; returns the
// text or null when the format cannot be formatted.
const char* format_into(char* stack, std::vector<char>& heap, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(stack, kStackBuffer, format, args);
  if (length < 0) {
    va_end(copy);
    return nullptr;
  }
  if (length < kStackBuffer) {
    va_end(copy);
    return stack;
  }
  heap.resize(static_cast<std::size_t>(length) + 1);
  std::vsnprintf(heap.data(), heap.size(), format, copy);
  va_end(copy);
  return heap.data();
}

void vemit(int level, const char* format, va_list args) {
  char stack[kStackBuffer];
  std::vector<char> heap;
  const char* text = format_into(stack, heap, format, args);
  if (text != nullptr) emit(level, text);
}

}  // namespace

namespace Message {

void print_info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vemit(PRINT_INFO, format, args);
  va_end(args);
}

void print_debug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vemit(PRINT_DEBUG, format, args);
  va_end(args);
}

void print_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vemit(PRINT_ERROR, format, args);
  va_end(args);
}

void print(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vemit(level, format, args);
  va_end(args);
}

void flush() {
  if (!current_callback()) std::fflush(stdout);
}

void set_print_callback(PrintCallback callback) {
  std::shared_ptr<const PrintCallback> next;
  if (callback) next = std::make_shared<const PrintCallback>(std::move(callback));
  CallbackSlot& s = slot();
  std::shared_ptr<const PrintCallback> previous;
  {
    std::unique_lock lock(s.mutex);
    previous = std::move(s.callback);
    s.callback = std::move(next);
  }
  // `previous` dies here, outside the lock, once no printer holds it.
}

void set_throw_on_assert(bool on) { g_throw_on_assert.store(on, std::memory_order_relaxed); }

bool throw_on_assert() { return g_throw_on_assert.load(std::memory_order_relaxed); }

void assert_condition(bool condition, const char* expression, const char* file, int line) {
  if (condition) return;
  print(PRINT_ASSERT, "Assert %s in file %s at line %d: ", expression, file, line);
  if (throw_on_assert()) {
    print(PRINT_ASSERT, "\n");
    throw int(1);
  }
  // A process without a console must not block on a failed assertion.
  if (isatty(STDIN_FILENO)) std::getchar();
  print(PRINT_ASSERT, "\n");
}

}  // namespace Message

std::string format_string(const char* format, ...) {
  char stack[kStackBuffer];
  std::vector<char> heap;
  va_list args;
  va_start(args, format);
  const char* text = format_into(stack, heap, format, args);
  va_end(args);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace Nomo
