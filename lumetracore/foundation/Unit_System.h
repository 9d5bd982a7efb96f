// TSystemInformation: the processor count (logical processors available to
// the process, at least 1) and the process identifier. Thread safety: safe.
#pragma once

#include <cstdint>

class TSystemInformation {
 public:
  static std::int32_t NumberOfProcessors();
  static std::int32_t GetProcessID();
};
