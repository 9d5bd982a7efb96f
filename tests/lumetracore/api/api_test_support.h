// Helpers of the tests that go through the exports: an instance handle
// released at scope end, the last error text of an instance, and context
// callbacks that record progress and cancel from a chosen call on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// Status reports and cancel answers of one test process.
struct CallbackLog {
  static inline std::vector<double> Reports;
  static inline int CancelCalls = 0;
  static inline int CancelAtCall = 0;  // 0: never

  static void Status(double progress, const char*) { Reports.push_back(progress); }
  static void Cancel(std::uint8_t* abort) {
    ++CancelCalls;
    if (CancelAtCall != 0 && CancelCalls >= CancelAtCall) *abort = 1;
  }
  // Clears the log and sets both callbacks on Context.
  static void Attach(void* context) {
    Reports.clear();
    CancelCalls = 0;
    CancelAtCall = 0;
    EXPECT_EQ(lumetracore_context_setstatuscallback(context, &Status), 0);
    EXPECT_EQ(lumetracore_context_setcancelcallback(context, &Cancel), 0);
  }
};

}  // namespace apitest
