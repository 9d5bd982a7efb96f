// The log file: banners of modifiers created and deleted, toolkit messages
// with their time stamps, reopening in append mode, an unwritable path and
// printing from several threads. Each case runs in a fresh child process,
// because a process decides about its log once, at its first modifier.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <Programming/message.h>
#include <orb_objects.h>

#include "child_process.h"
#include "class_descriptors.h"
#include "retopology_logger.h"
#include "text_pattern.h"

namespace {

namespace fs = std::filesystem;

// A run of 89 dashes, spelled as a count so that the expected banner lines can be compared
// exactly.
const std::string kDashes(89, '-');
const std::string kStart = "#############   orb retopology plugin starting   #############";
const std::string kStop = "#############   orb retopology plugin stopping   #############";

// Create hands back a void pointer, so the cast relies on the descriptor making a Modifier. The
// caller ends its life with DeleteThis. Call it inside a child and after the environment is set,
// since the first modifier settles the log for the whole process.
Modifier* new_modifier() { return static_cast<Modifier*>(GetRetopologyComponentDesc()->Create(false)); }

// Removes what an earlier run left under this name. The log is opened for appending, so a leftover
// file would add lines and upset the exact line counts.
std::string temp_file(const std::string& name) {
  const fs::path p = fs::path(::testing::TempDir()) / name;
  fs::remove(p);
  return p.string();
}

// Line feeds are dropped. A file that cannot be opened gives an empty list, so a missing log shows
// up as a failed size or content check.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Unlike read_lines, this keeps the line feeds, so a missing or extra one at the end is noticed.
std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stamped line: "Sun Dec 13 10:20:00 2026 : <text>".
struct Stamped {
  std::string stamp, text;
};
// Returns the stamp and the text behind " : ". A line that does not match records a non-fatal
// failure and gives two empty strings, so the caller goes on and its own comparisons fail as well.
// The day is padded with a space: the fifth is written " 5".
Stamped split_stamp(const std::string& line) {
  std::vector<std::string> m;
  if (!testsupport::pattern_match(
          line, R"(([A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] \d\d:\d\d:\d\d \d{4}) : (.*))", &m)) {
    ADD_FAILURE() << "line without time stamp: \"" << line << "\"";
    return {};
  }
  return {m[0], m[1]};
}

std::vector<std::string> texts_of(const std::vector<std::string>& lines) {
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(split_stamp(l).text);
  return texts;
}

}  // namespace

TEST(RetopologyLogger, BannersMessagesAndReopening) {
  const std::string log = temp_file("retopology_banners.log");
  ASSERT_EQ(testsupport::run_in_child([&] {
              // Set in the child only, so the parent's environment and the other cases stay as
              // they were.
              setenv("RETOPOLOGY_LOG_FILE", log.c_str(), 1);
              Modifier* first = new_modifier();
              Modifier* second = new_modifier();
              first->DeleteThis();  // stops and closes the log
              // The log is closed at this point, so this print has to reopen it. It appends
              // without a new banner, and the text stays an unfinished line until the next call
              // brings the line feed: both calls give one line with one stamp.
              Nomo::Message::print_info("a message without line feed");
              Nomo::Message::print_info(", continued\n");
              Nomo::Message::print_info("two\nlines\n");
              second->DeleteThis();
            }),
            0);
  const std::vector<std::string> lines = read_lines(log);
  // The opening banner comes once per process, but each modifier adds its own starting line. The
  // first stopping line stands before the messages and the second after them, which shows that the
  // reopened log kept its earlier content.
  const std::vector<std::string> expected = {kDashes, "           Starting orbstudio", kDashes, kStart, kStart, kStop,
                                             "a message without line feed, continued", "two", "lines", kStop};
  EXPECT_EQ(texts_of(lines), expected);
  // The banner's lines were written in one call: one stamp for all three.
  ASSERT_EQ(lines.size(), expected.size());
  EXPECT_EQ(split_stamp(lines[0]).stamp, split_stamp(lines[2]).stamp);
  // "two" and "lines" came from a single call, so they must share a stamp even if the clock ticks
  // between two calls.
  EXPECT_EQ(split_stamp(lines[7]).stamp, split_stamp(lines[8]).stamp);
  // The stamp has a fixed width: 3+1+3+1+2+1+8+1+4 = 24 characters, without the line feed that
  // ctime would add.
  EXPECT_EQ(split_stamp(lines[0]).stamp.size(), 24u);
}

TEST(RetopologyLogger, AnExistingLogIsAppendedTo) {
  const std::string log = temp_file("retopology_existing.log");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // child starts.
  std::ofstream(log) << "earlier run\n";
  ASSERT_EQ(testsupport::run_in_child([&] {
              setenv("RETOPOLOGY_LOG_FILE", log.c_str(), 1);
              new_modifier()->DeleteThis();
            }),
            0);
  const std::vector<std::string> lines = read_lines(log);
  // One earlier line, three of the banner, one starting and one stopping line make 6.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_EQ(split_stamp(lines[4]).text, kStart);
  EXPECT_EQ(split_stamp(lines[5]).text, kStop);
}

TEST(RetopologyLogger, WithoutAUsableFileMessagesStayOnStandardOutput) {
  const std::string bad = "/nonexistent-folder-of-retopology/x.log";
  // The output is everything the child may print, compared as a whole: a banner that strayed to
  // standard output would fail the case too.
  struct Case {
    const char* name;
    const char* value;  // null: variable unset
    std::string output;
  };
  const Case cases[] = {
      {"unset", nullptr, "a message\n"},
      {"empty", "", "a message\n"},
      // Opens, but every write fails: the messages are lost, nothing breaks.
      {"full device", "/dev/full", ""},
      // One report per start: two modifiers and the direct Start below.
      {"unwritable", bad.c_str(),
       "Error opening log file: " + bad + "\nError opening log file: " + bad + "\nError opening log file: " + bad +
           "\na message\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = temp_file(std::string("retopology_stdout_") + c.name);
    ASSERT_EQ(testsupport::run_in_child(
                  [&] {
                    if (c.value != nullptr) setenv("RETOPOLOGY_LOG_FILE", c.value, 1);
                    else unsetenv("RETOPOLOGY_LOG_FILE");
                    Modifier* first = new_modifier();
                    Modifier* second = new_modifier();
                    first->DeleteThis();
                    second->DeleteThis();
                    // Expected false in all four cases, including the device that opens but takes
                    // no data.
                    EXPECT_FALSE(RetopologyLogger::Start());
                    EXPECT_FALSE(RetopologyLogger::Write("nowhere\n"));
                    Nomo::Message::print_info("a message\n");
                  },
                  out),
              0);
    EXPECT_EQ(read_all(out), c.output);
  }
}

TEST(RetopologyLogger, NothingIsOpenedBeforeTheFirstStart) {
  const std::string log = temp_file("retopology_unstarted.log");
  ASSERT_EQ(testsupport::run_in_child([&] {
              // The path is usable, so the missing file at the end can only mean that nothing
              // tried to open it.
              setenv("RETOPOLOGY_LOG_FILE", log.c_str(), 1);
              EXPECT_FALSE(RetopologyLogger::Open());
              EXPECT_FALSE(RetopologyLogger::Write("text\n"));
              EXPECT_FALSE(RetopologyLogger::Stop());
              EXPECT_FALSE(RetopologyLogger::PrintCallback(1, "text\n"));
            }),
            0);
  EXPECT_FALSE(fs::exists(log));
}

TEST(RetopologyLogger, MessagesFromManyThreadsStayWhole) {
  const std::string log = temp_file("retopology_threads.log");
  constexpr int kThreads = 8, kMessages = 200;
  ASSERT_EQ(testsupport::run_in_child([&] {
              setenv("RETOPOLOGY_LOG_FILE", log.c_str(), 1);
              // Created before the threads, so the four opening lines come first in the file.
              Modifier* mod = new_modifier();
              std::vector<std::thread> threads;
              for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([t] {
                  for (int i = 0; i < kMessages; ++i)
                    Nomo::Message::print_info("thread %d message %d first line\nthread %d message %d second line\n", t,
                                              i, t, i);
                });
              // All threads must be done before the modifier goes, or messages could land behind
              // the stopping line that the last check expects at the end.
              for (auto& th : threads) th.join();
              mod->DeleteThis();
            }),
            0);
  const std::vector<std::string> lines = read_lines(log);
  // Four opening lines, 2 * 8 * 200 = 3200 message lines and one stopping line: 3205.
  ASSERT_EQ(lines.size(), 4u + 2u * kThreads * kMessages + 1u);
  std::vector<int> next(kThreads, 0);
  // Starts behind the opening lines and takes one message, that is two lines, per step. The last
  // pair is 3202 and 3203; the condition leaves out the stopping line at 3204.
  for (std::size_t k = 4; k + 1 < lines.size(); k += 2) {
    const Stamped a = split_stamp(lines[k]), b = split_stamp(lines[k + 1]);
    int t = -1, i = -1, t2 = -2, i2 = -2;
    ASSERT_EQ(std::sscanf(a.text.c_str(), "thread %d message %d first line", &t, &i), 2) << a.text;
    ASSERT_EQ(std::sscanf(b.text.c_str(), "thread %d message %d second line", &t2, &i2), 2) << b.text;
    // Must stay fatal and ahead of the use of t as an index into next.
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(t2, t);
    EXPECT_EQ(i2, i);
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++);  // each thread's messages in order
    EXPECT_EQ(a.stamp, b.stamp);
  }
  EXPECT_EQ(split_stamp(lines.back()).text, kStop);
}
