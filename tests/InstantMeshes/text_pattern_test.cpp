// The tests' pattern checks of log lines (the cheap stand-in for std::regex).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "text_pattern.h"

namespace {

// Checks the pattern matcher in two ways: a table of texts and patterns with the expected verdict
// and captures, and a list of malformed patterns that must be rejected with an exception. Each
// table row picks through a flag whether the pattern has to cover the whole text or may match
// anywhere in it.
struct TextPatternCase {
  const char* text;
  const char* pattern;
  bool whole;  // pattern_match, else pattern_search
  bool found;
  // Expected captures in order, without the whole match; empty for a pattern without groups.
  std::vector<std::string> groups;
};

}  // namespace

TEST(TextPattern, MatchesLikeTheRegularExpressionSubset) {
  // Backslashes are doubled for C++, so "a\\nb" reaches the matcher as a backslash and an n, which
  // must match a real newline, while the dot must not. In "a{2,3}a" the run and the last letter
  // cover three or four characters, so five fail as a whole match.
  const std::vector<TextPatternCase> cases = {
      {"took 12.5ms\n", "took [0-9.]+ms\n", true, true, {}},
      {"took ms\n", "took [0-9.]+ms\n", true, false, {}},
      {"took 1x5ms\n", "took [0-9.]+ms\n", true, false, {}},
      {"took 12ms\nmore", "took [0-9.]+ms\n", true, false, {}},
      {"a. b", "a\\. b", true, true, {}},
      {"ax b", "a\\. b", true, false, {}},
      {"axb", "a.b", true, true, {}},
      {"a\nb", "a.b", true, false, {}},
      {"a\nb", "a\\nb", true, true, {}},
      {"m.........| 3 ms \n", "m\\.{9}\\| [0-9]+ ms \n", true, true, {}},
      {"m........| 3 ms \n", "m\\.{9}\\| [0-9]+ ms \n", true, false, {}},
      {" 1.5 sec", " [0-9]+\\.[0-9] sec", true, true, {}},
      {" 1.55 sec", " [0-9]+\\.[0-9] sec", true, false, {}},
      // Backtracking: the greedy run gives back what the rest needs.
      {"1234", "[0-9]+4", true, true, {}},
      {"aaa", "a{2,3}a", true, true, {}},
      {"aaaaa", "a{2,3}a", true, false, {}},
      {"ab", "ac?b", true, true, {}},
      {"b", "a*b", true, true, {}},
      {"Z", "[^a-z]", true, true, {}},
      {"q", "[^a-z]", true, false, {}},
      {"Sun Dec  3 10:20:00 2026 : hi", "([A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] \\d\\d:\\d\\d:\\d\\d \\d{4}) : (.*)",
       true, true, {"Sun Dec  3 10:20:00 2026", "hi"}},
      {"Sun Dec 43 10:20:00 2026 : hi", "([A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] \\d\\d:\\d\\d:\\d\\d \\d{4}) : (.*)",
       true, false, {}},
      // Search: the leftmost match anywhere, groups of that match.
      {"x\nDone in 7s.\ny", "Done in [1-9][0-9]*s\\.\n", false, true, {}},
      {"x\nDone in 07s.\ny", "Done in [1-9][0-9]*s\\.\n", false, false, {}},
      {"e: 3s, r: 10s. e: 4s, r: 5s.", "e: ([0-9]+)s, r: ([0-9]+)s\\.", false, true, {"3", "10"}},
      {"", "", true, true, {}},
      {"abc", "", false, true, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> groups;
    const bool found = c.whole ? testsupport::pattern_match(c.text, c.pattern, &groups)
                               : testsupport::pattern_search(c.text, c.pattern, &groups);
    EXPECT_EQ(found, c.found) << '"' << c.text << "\" against \"" << c.pattern << '"';
    // Captures are compared only after an expected match; a wrong verdict has already been
    // reported above.
    if (found && c.found) {
      EXPECT_EQ(groups, c.groups) << c.pattern;
    }
  }
}

TEST(TextPattern, MalformedPatternsThrow) {
  // Each string breaks one rule, such as an unclosed bracket, bounds in reverse order ({3,2}) or a
  // repeat with nothing before it. "x|y" and "\\w" are valid in full regular expressions but lie
  // outside this subset, so they must throw rather than be taken literally.
  for (const char* bad : {"a(b", "a)b", "[ab", "a{2", "a{3,2}", "x|y", "+a", "\\w", "a\\", "[z-a]"})
    EXPECT_THROW(testsupport::pattern_match("ab", bad), std::invalid_argument) << bad;
}
