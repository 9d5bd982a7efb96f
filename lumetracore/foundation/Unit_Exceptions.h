// The mesh library's general exception: a message text and nothing else.
// Every exception of the library derives from it.
#pragma once

#include <exception>
#include <string>
#include <utility>

class EGeneralException : public std::exception {
 public:
  explicit EGeneralException(std::string message) : _message(std::move(message)) {}
  const char* what() const noexcept override { return _message.c_str(); }
  const std::string& Message() const noexcept { return _message; }

 private:
  std::string _message;
};
