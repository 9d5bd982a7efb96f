// Checks of log and message lines against a pattern: a small, cheap to
// compile stand-in for std::regex in tests.
//
//   testsupport::pattern_match(line, "took [0-9.]+ms\n")       whole text
//   testsupport::pattern_search(text, "Done in ([0-9]+)s", &groups)  any part
//
// Pattern syntax (a subset of ECMAScript regular expressions, same meaning):
// literal characters; `\` escapes the next one (`\d` is a digit; `\n`, `\r`,
// `\t` the control characters); `.` is any character but `\n` and `\r`;
// `[...]` a class with ranges (`[^...]` negated); a quantifier `?`, `*`, `+`,
// `{n}` or `{n,m}` after a single character or class (greedy, with
// backtracking); `(` ... `)` a capture group (no quantifier on a group, no
// alternation). `groups`, when given, receives the text of each group of the
// match. A malformed pattern throws std::invalid_argument.
#pragma once

#include <bitset>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

namespace text_pattern_detail {

struct PatternNode {
  enum Kind { kClass, kOpen, kClose } kind = kClass;
  std::bitset<256> chars;
  size_t min = 1, max = 1;
  size_t group = 0;
};

inline size_t pattern_count(std::string_view p, size_t& i) {
  size_t n = 0, digits = 0;
  while (i < p.size() && p[i] >= '0' && p[i] <= '9') n = n * 10 + static_cast<size_t>(p[i++] - '0'), ++digits;
  if (digits == 0) throw std::invalid_argument("pattern: count expected in " + std::string(p));
  return n;
}

// Adds the characters of the escape after the `\` at p[i - 1]; false for an
// escape it does not know.
inline bool add_escaped(std::string_view p, size_t& i, std::bitset<256>& chars) {
  if (i == p.size()) return false;
  const char e = p[i++];
  if (e == 'd') {
    for (char d = '0'; d <= '9'; ++d) chars.set(static_cast<unsigned char>(d));
  } else if (e == 'n' || e == 'r' || e == 't') {
    chars.set(static_cast<unsigned char>(e == 'n' ? '\n' : e == 'r' ? '\r' : '\t'));
  } else if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9')) {
    return false;
  } else {
    chars.set(static_cast<unsigned char>(e));
  }
  return true;
}

inline std::vector<PatternNode> compile_pattern(std::string_view p, size_t& groups) {
  std::vector<PatternNode> nodes;
  std::vector<size_t> open;
  groups = 0;
  auto bad = [&p](const char* what) { throw std::invalid_argument(std::string("pattern: ") + what + " in " + std::string(p)); };
  for (size_t i = 0; i < p.size();) {
    PatternNode n;
    const char c = p[i++];
    if (c == '(') {
      n.kind = PatternNode::kOpen;
      n.group = groups++;
      open.push_back(n.group);
      nodes.push_back(n);
      continue;
    }
    if (c == ')') {
      if (open.empty()) bad("unmatched )");
      n.kind = PatternNode::kClose;
      n.group = open.back();
      open.pop_back();
      nodes.push_back(n);
      continue;
    }
    if (c == '|' || c == '?' || c == '*' || c == '+' || c == '{' || c == '^' || c == '$') bad("unsupported or misplaced operator");
    if (c == '.') {
      n.chars.set();
      n.chars.reset('\n');
      n.chars.reset('\r');
    } else if (c == '\\') {
      if (!add_escaped(p, i, n.chars)) bad("unsupported escape");
    } else if (c == '[') {
      const bool negate = i < p.size() && p[i] == '^';
      if (negate) ++i;
      bool closed = false;
      while (i < p.size()) {
        unsigned char lo = static_cast<unsigned char>(p[i++]);
        if (lo == ']') {
          closed = true;
          break;
        }
        if (lo == '\\') {
          if (!add_escaped(p, i, n.chars)) bad("unsupported escape");
          continue;
        }
        unsigned char hi = lo;
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
          hi = static_cast<unsigned char>(p[i + 1]);
          i += 2;
          if (hi < lo) bad("reversed range");
        }
        for (unsigned v = lo; v <= hi; ++v) n.chars.set(v);
      }
      if (!closed) bad("unclosed [");
      if (negate) n.chars.flip();
    } else {
      n.chars.set(static_cast<unsigned char>(c));
    }
    if (i < p.size()) {
      const char q = p[i];
      if (q == '?') n.min = 0, n.max = 1, ++i;
      else if (q == '*') n.min = 0, n.max = std::string_view::npos, ++i;
      else if (q == '+') n.min = 1, n.max = std::string_view::npos, ++i;
      else if (q == '{') {
        ++i;
        n.min = n.max = pattern_count(p, i);
        if (i < p.size() && p[i] == ',') {
          ++i;
          n.max = pattern_count(p, i);
          if (n.max < n.min) bad("reversed count");
        }
        if (i == p.size() || p[i] != '}') bad("unclosed {");
        ++i;
      }
    }
    nodes.push_back(n);
  }
  if (!open.empty()) bad("unclosed (");
  return nodes;
}

// Whether nodes[k..] match text from `pos` on (up to the text's end when
// `to_end`); records the group bounds of the match in `bounds`.
inline bool match_pattern_at(const std::vector<PatternNode>& nodes, size_t k, std::string_view text, size_t pos,
                             bool to_end, std::vector<size_t>& bounds) {
  if (k == nodes.size()) return !to_end || pos == text.size();
  const PatternNode& n = nodes[k];
  if (n.kind != PatternNode::kClass) {
    bounds[2 * n.group + (n.kind == PatternNode::kClose ? 1 : 0)] = pos;
    return match_pattern_at(nodes, k + 1, text, pos, to_end, bounds);
  }
  size_t run = 0;
  while (run < n.max && pos + run < text.size() && n.chars.test(static_cast<unsigned char>(text[pos + run]))) ++run;
  for (size_t taken = run + 1; taken-- > n.min;)
    if (match_pattern_at(nodes, k + 1, text, pos + taken, to_end, bounds)) return true;
  return false;
}

inline bool run_pattern(std::string_view text, std::string_view pattern, bool whole, std::vector<std::string>* groups) {
  size_t count = 0;
  const std::vector<PatternNode> nodes = compile_pattern(pattern, count);
  std::vector<size_t> bounds(2 * count, 0);
  for (size_t start = 0; start <= text.size(); ++start) {
    if (match_pattern_at(nodes, 0, text, start, whole, bounds)) {
      if (groups) {
        groups->clear();
        for (size_t g = 0; g < count; ++g)
          groups->emplace_back(text.substr(bounds[2 * g], bounds[2 * g + 1] - bounds[2 * g]));
      }
      return true;
    }
    if (whole) break;
  }
  return false;
}

}  // namespace text_pattern_detail

// Whether the whole of `text` matches `pattern`.
inline bool pattern_match(std::string_view text, std::string_view pattern, std::vector<std::string>* groups = nullptr) {
  return text_pattern_detail::run_pattern(text, pattern, true, groups);
}

// Whether some part of `text` matches `pattern` (the leftmost match fills `groups`).
inline bool pattern_search(std::string_view text, std::string_view pattern,
                           std::vector<std::string>* groups = nullptr) {
  return text_pattern_detail::run_pattern(text, pattern, false, groups);
}

}  // namespace testsupport
