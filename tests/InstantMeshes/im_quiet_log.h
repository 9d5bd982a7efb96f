// Keeps the remesher's log out of the test output unless the test fails:
// a Quiet in scope captures the log and prints it at its end after a failure.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "remesh_log_capture.h"

namespace imtest {

struct Quiet {
  Quiet() { testsupport::CaptureRemeshLog(); }
  ~Quiet() {
    std::string log = testsupport::GetCapturedRemeshLog();
    if (testing::Test::HasFailure()) std::cout << log;
  }
};

}  // namespace imtest
