/*
 * Checks message printing and assertion reporting by installing a Capture as the print callback
 * and comparing the level and text of the calls it recorded. The callback is shared state: a
 * Capture holds it until its scope ends, and with no callback set the text goes to standard
 * output. Assertion tests pair a Capture with ThrowingAsserts, under which a failed check throws
 * an int. The last two tests use the throw flag and the callback from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Programming/message.h"
#include "capture.h"

using foundation_test::Capture;
using foundation_test::ThrowingAsserts;
namespace Msg = Nomo::Message;

TEST(Message, CallbackReceivesLevelAndCompleteText) {
  Capture capture;
  Msg::print_error("Error opening %s\n", "a.obj");
  Msg::print_info("i%d", 1);
  Msg::print_debug("d%d", 2);
  Msg::print(16, "a%s", "!");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 4u);
  // print_error reports at level 8, print_info at 1 and print_debug at 2, while print passes its
  // own level through. A trailing newline stays part of the text.
  EXPECT_EQ(lines[0], std::make_pair(8, std::string("Error opening a.obj\n")));
  EXPECT_EQ(lines[1], std::make_pair(1, std::string("i1")));
  EXPECT_EQ(lines[2], std::make_pair(2, std::string("d2")));
  EXPECT_EQ(lines[3], std::make_pair(16, std::string("a!")));
}

TEST(Message, MaskFiltersLevelsOutsideIt) {
  Capture capture;
  Msg::print(4, "unused level");  // bit 4 is within 255: passes
  // 256 & 255 and 512 & 255 are both 0, so neither call reaches the callback.
  Msg::print(256, "outside the mask");
  Msg::print(512, "outside the mask");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, "unused level");
}

TEST(Message, LongTextsArriveWhole) {
  Capture capture;
  // 255 characters plus the terminator fill 256 bytes exactly; the longer texts would be cut by a
  // fixed buffer of that size.
  for (int len : {255, 256, 300, 5000}) {
    std::string s(static_cast<std::size_t>(len), 'x');
    // The capture outlives the loop body, so without this the second round would find two lines.
    capture.clear();
    Msg::print_info("%s", s.c_str());
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second, s) << len;
    EXPECT_EQ(Nomo::format_string("%s", s.c_str()), s) << len;
  }
  EXPECT_EQ(Nomo::format_string("%d-%s", 7, "x"), "7-x");
}

TEST(Message, WithoutCallbackTextGoesToStandardOutput) {
  Msg::set_print_callback(nullptr);
  testing::internal::CaptureStdout();
  Msg::print_error("Error opening %s\n", "a.obj");
  Msg::flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening a.obj\n");
  {
    Capture capture;
    testing::internal::CaptureStdout();
    Msg::print_error("Error opening %s\n", "b.obj");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(capture.text(), "Error opening b.obj\n");
  }
  // The capture uninstalled itself with an empty callable.
  testing::internal::CaptureStdout();
  Msg::print_info("back\n");
  Msg::flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "back\n");
}

TEST(Message, FailedAssertionWithThrowFlagReportsAndThrowsOne) {
  Capture capture;
  ThrowingAsserts throwing;
  try {
    Msg::assert_condition(false, "x > 0", "t.cpp", 12);
    FAIL() << "no throw";
  } catch (int code) {
    EXPECT_EQ(code, 1);
  }
  // One failed check makes two calls at level 16: the text, then a separate newline.
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair(16, std::string("Assert x > 0 in file t.cpp at line 12: ")));
  EXPECT_EQ(lines[1], std::make_pair(16, std::string("\n")));
  // Emptied so that the last check sees only what the passing assertion prints, which must be
  // nothing.
  capture.clear();
  EXPECT_NO_THROW(Msg::assert_condition(true, "x > 0", "t.cpp", 12));
  EXPECT_TRUE(capture.lines().empty());
}

TEST(Message, FailedAssertionWithoutConsoleReturnsWithoutBlocking) {
  // Standard input of a test run is not a terminal: the check must not wait.
  Capture capture;
  Msg::set_throw_on_assert(false);
  Msg::assert_condition(false, "a == b", "f.cpp", 3);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].second, "Assert a == b in file f.cpp at line 3: ");
  EXPECT_EQ(lines[1].second, "\n");
}

TEST(Message, AssertionMacroCarriesExpressionText) {
  Capture capture;
  ThrowingAsserts throwing;
  int n = 0;
  EXPECT_THROW(NOMO_ASSERT(n > 0), int);
  auto lines = capture.lines();
  ASSERT_FALSE(lines.empty());
  // The macro adds its own file and line, so only the start is compared: rfind with position 0
  // matches at the beginning or not at all.
  EXPECT_EQ(lines[0].second.rfind("Assert n > 0 in file ", 0), 0u);
}

TEST(Message, ThrowFlagSetOnOneThreadIsSeenByWorkers) {
  Capture capture;
  ThrowingAsserts throwing;
  std::atomic<int> thrown{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // An exception leaving a thread function would end the process, so each worker catches its
      // own.
      try {
        Msg::assert_condition(false, "worker", "w.cpp", 1);
      } catch (int) {
        ++thrown;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(thrown.load(), 4);
}

TEST(Message, ReplacingCallbackWhilePrintingIsSafe) {
  std::atomic<bool> stop{false};
  std::atomic<long> received{0};
  // Installed before the printers start, so their ticks do not go to standard output.
  Msg::set_print_callback([](Msg::PrintLevel, const char*) {});
  std::vector<std::thread> printers;
  for (int t = 0; t < 4; ++t)
    printers.emplace_back([&] {
      while (!stop) Msg::print_debug("tick %d\n", 1);
    });
  for (int i = 0; i < 2000; ++i) {
    // Each callable owns state that dies when it is replaced.
    auto owned = std::make_shared<int>(i);
    Msg::set_print_callback([owned, &received](Msg::PrintLevel, const char* text) {
      if (*owned >= 0 && text[0] == 't') ++received;
    });
  }
  // The last callable stays installed until the printers have reached it.
  for (int i = 0; i < 2000 && received.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The printers loop until they see this flag, so it must be set before the joins.
  stop = true;
  for (auto& t : printers) t.join();
  // The installed callable refers to the local counter and must be gone before the test returns.
  Msg::set_print_callback(nullptr);
  EXPECT_GT(received.load(), 0);
}
