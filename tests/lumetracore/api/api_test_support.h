// Helpers of the tests that go through the exports: an instance handle
// released at scope end, and the last error text of an instance.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lumetracore.h"

namespace apitest {

struct Handle {
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr) lumetracore_releaseinstance(h);
  }
  void* h = nullptr;
};

inline std::string LastText(void* handle) {
  std::uint8_t has = 0;
  std::uint32_t needed = 0;
  char buffer[512] = {};
  EXPECT_EQ(lumetracore_getlasterror(&has, handle, sizeof buffer, &needed, buffer), 0);
  return buffer;
}

}  // namespace apitest
