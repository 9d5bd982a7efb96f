/*
 * Checks the text progress bar and the progress and cancel state shared between threads. The bar
 * tests hold a Capture while the bar prints and compare the output piece by piece: the message,
 * the columns due at each step, then a time text. The columns fill what the message leaves of the
 * line width. The Interrupter tests write from one thread and read from others, and join them
 * before the final checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Programming/interrupter.h"
#include "Programming/progress.h"
#include "capture.h"
#include "text_pattern.h"

using foundation_test::Capture;

namespace {

// Texts printed between two points, one entry per print.
std::vector<std::string> texts(Capture& c) {
  // The first member of each captured pair must be 1 here; an entry of another kind is reported as
  // a failure, but its text is still returned.
  std::vector<std::string> out;
  for (auto& l : c.lines()) {
    EXPECT_EQ(l.first, 1);
    out.push_back(l.second);
  }
  return out;
}

// The elapsed time differs from run to run, so only its form is checked: whole milliseconds, or
// seconds with one decimal.
bool is_time_text(const std::string& s) {
  return testsupport::pattern_match(s, " [0-9]+ ms") || testsupport::pattern_match(s, " [0-9]+\\.[0-9] sec");
}

}  // namespace

TEST(Progress, SmallRunPrintsColumnsThenBarThenTime) {
  Capture capture;
  // Message of 3 characters with line width 13: 10 columns, n = 4.
  Nomo::Progress bar("abc", 4, 13);
  EXPECT_EQ(texts(capture), std::vector<std::string>{"abc"});
  // After step p there are floor(10 * p / 4) columns in all, that is 2, 5, 7 and 10, so the steps
  // add 2, 3, 2 and 3.
  const int expected_new_columns[] = {2, 3, 2, 3};
  int printed = 0;
  for (int p = 1; p <= 4; ++p) {
    capture.clear();
    bar.update(p);
    auto t = texts(capture);
    const int cols = expected_new_columns[p - 1];
    // Fatal on failure, because the loop below reads t up to index cols - 1.
    ASSERT_GE(t.size(), static_cast<std::size_t>(cols)) << p;
    for (int i = 0; i < cols; ++i) EXPECT_EQ(t[i], printed + i < 9 ? "." : "|") << p << " " << i;
    printed += cols;
    if (p < 4) {
      EXPECT_EQ(t.size(), static_cast<std::size_t>(cols));
    } else {
      ASSERT_EQ(t.size(), static_cast<std::size_t>(cols) + 2);
      EXPECT_TRUE(is_time_text(t[cols])) << t[cols];
      EXPECT_EQ(t[cols + 1], " \n");
    }
  }
  capture.clear();
  bar.update(4);  // same step: nothing
  EXPECT_TRUE(capture.lines().empty());
}

TEST(Progress, MessageAsWideAsLineHasNoColumns) {
  Capture capture;
  // 79 characters at width 79 leave no columns, so a line break stands between the message and the
  // time.
  std::string message(79, 'm');
  {
    Nomo::Progress bar(message.c_str(), 3, 79);
    bar.update(1);
    bar.update(3);
  }
  auto t = texts(capture);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], message);
  EXPECT_EQ(t[1], "\n");
  EXPECT_TRUE(is_time_text(t[2])) << t[2];
  EXPECT_EQ(t[3], " \n");
}

TEST(Progress, DestructionCompletesUnfinishedBar) {
  Capture capture;
  {
    Nomo::Progress bar("m", 5, 11);  // 10 columns
    // Step 2 of 5 accounts for 4 of the 10 columns. The end of the scope runs the destructor,
    // which has to add the other 6 and the time.
    bar.update(2);
  }
  std::string all = capture.text();
  EXPECT_TRUE(testsupport::pattern_match(all, "m\\.{9}\\| [0-9]+ ms \n") ||
              testsupport::pattern_match(all, "m\\.{9}\\| [0-9]+\\.[0-9] sec \n"))
      << all;
}

TEST(Progress, SteppingBackwardsIsAnAssertion) {
  Capture capture;
  foundation_test::ThrowingAsserts throwing;
  Nomo::Progress bar("m", 5, 11);
  // From step 3, going to 2 or 0 is backwards and 6 is past the 5 steps. The closing update(5)
  // shows that the bar still accepts a valid step after the refused ones.
  bar.update(3);
  EXPECT_THROW(bar.update(2), int);
  EXPECT_THROW(bar.update(6), int);
  EXPECT_THROW(bar.update(0), int);
  bar.update(5);
}

TEST(Interrupter, ProgressAndCancelAreConsistentAcrossThreads) {
  Nomo::Interrupter interrupter;
  EXPECT_EQ(interrupter.get_progress(), 0.0);
  EXPECT_FALSE(interrupter.interrupt_requested());

  std::atomic<bool> done{false};
  // A watcher clears this when a value falls below its previous one or exceeds 1; the main thread
  // reads it after the joins.
  std::atomic<bool> monotonic{true};
  std::vector<std::thread> watchers;
  for (int t = 0; t < 3; ++t)
    watchers.emplace_back([&] {
      double last = 0.0;
      while (!done) {
        double p = interrupter.get_progress();
        if (p < last || p > 1.0) monotonic = false;
        last = p;
      }
    });
  std::thread worker([&] {
    // The last value is 20000 / 20000.0, exactly 1.0, which the equality check after the joins
    // relies on.
    for (int i = 1; i <= 20000; ++i) {
      interrupter.set_progress(i / 20000.0);
      if (interrupter.interrupt_requested()) break;
    }
  });
  worker.join();
  // Set only after the worker has ended, so the watchers poll through the whole run; without it
  // their loops would not end.
  done = true;
  for (auto& t : watchers) t.join();
  EXPECT_TRUE(monotonic.load());
  EXPECT_EQ(interrupter.get_progress(), 1.0);

  std::thread canceller([&] { interrupter.request_interrupt(); });
  canceller.join();
  std::atomic<int> seen{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] { seen += interrupter.interrupt_requested() ? 1 : 0; });
  for (auto& t : readers) t.join();
  EXPECT_EQ(seen.load(), 4);
  EXPECT_TRUE(interrupter.interrupt_requested());
}

namespace {
// A subclass overriding set_progress, as the editor's task interrupter does.
class ForwardingInterrupter : public Nomo::Interrupter {
 public:
  void set_progress(double p) override {
    forwarded.push_back(p);
    // The base keeps the value that get_progress returns, so an override that left this out would
    // record 0.5 but not report it.
    Nomo::Interrupter::set_progress(p);
  }
  std::vector<double> forwarded;
};
}  // namespace

TEST(Interrupter, SubclassReceivesProgressThroughBase) {
  ForwardingInterrupter f;
  Nomo::Interrupter& base = f;
  base.set_progress(0.5);
  EXPECT_EQ(f.forwarded, std::vector<double>{0.5});
  EXPECT_EQ(base.get_progress(), 0.5);
}
