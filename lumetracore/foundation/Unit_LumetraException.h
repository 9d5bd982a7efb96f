// ELumetraException: the library's coded exception, a one-byte error code
// beside its message (the message is kept unchanged).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "Unit_Exceptions.h"

class ELumetraException : public EGeneralException {
 public:
  ELumetraException(std::uint8_t code, std::string message) : EGeneralException(std::move(message)), Code(code) {}

  std::uint8_t Code;
};
