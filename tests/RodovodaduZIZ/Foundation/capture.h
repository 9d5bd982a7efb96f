// Installs a print callback that records every (level, text) it receives,
// and uninstalls it when the scope ends.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Programming/message.h"

namespace foundation_test {

class Capture {
 public:
  Capture() {
    Nomo::Message::set_print_callback([this](Nomo::Message::PrintLevel level, const char* text) {
      std::lock_guard lock(_mutex);
      _lines.emplace_back(static_cast<int>(level), text);
    });
  }
  ~Capture() { Nomo::Message::set_print_callback(nullptr); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::pair<int, std::string>> lines() {
    std::lock_guard lock(_mutex);
    return _lines;
  }
  std::string text() {
    std::lock_guard lock(_mutex);
    std::string all;
    for (const auto& l : _lines) all += l.second;
    return all;
  }
  void clear() {
    std::lock_guard lock(_mutex);
    _lines.clear();
  }

 private:
  std::mutex _mutex;
  std::vector<std::pair<int, std::string>> _lines;
};

// Turns throwing assertions on for one scope.
class ThrowingAsserts {
 public:
  ThrowingAsserts() : _was(Nomo::Message::throw_on_assert()) { Nomo::Message::set_throw_on_assert(true); }
  ~ThrowingAsserts() { Nomo::Message::set_throw_on_assert(_was); }

 private:
  bool _was;
};

}  // namespace foundation_test
