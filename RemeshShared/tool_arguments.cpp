// Out-of-line code of tool_arguments.h.
#include "RemeshShared/tool_arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

namespace remesh_tools {

namespace {

// A whole number in [low, high] written in decimal digits (a sign allowed).
bool whole_number(const std::string& text, long long low, long long high, long long& value) {
  // k is where the digits begin, after at most one sign. Empty text and a sign alone both leave k
  // equal to the size and are refused.
  std::size_t k = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (k == text.size()) return false;
  for (std::size_t i = k; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  // strtoll clamps on overflow and tells of it only through errno, which must therefore be cleared
  // first. The digit check above already ruled out blanks and trailing text, so no end pointer is
  // needed.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v < low || v > high) return false;
  value = v;
  return true;
}

// A finite number in [low, high], whole when asked.
bool number_in_range(const std::string& text, const ToolOption& o, double& value) {
  // Whole options go through the digit check, so "1e3" and "4.0" are refused here although strtod
  // would read both.
  if (o.whole) {
    long long v = 0;
    if (!whole_number(text, static_cast<long long>(o.low), static_cast<long long>(o.high), v)) return false;
    value = static_cast<double>(v);
    return true;
  }
  // strtod skips leading blanks, and for empty text it stops at once on the final '\0', which
  // would pass below as 0.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // "nan" and "inf" are words strtod accepts. NaN fails both range comparisons, so only isfinite
  // keeps it out.
  if (*end != '\0' || !std::isfinite(v) || v < o.low || v > o.high) return false;
  value = v;
  return true;
}

std::string bound_text(double v) {
  // Whole bounds print in full: 100000000 would come out of the stream as 1e+08. The limit keeps
  // the cast within long long.
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  std::ostringstream text;
  text << v;
  return text.str();
}

std::string range_text(double low, double high, bool whole) {
  return std::string(whole ? "a whole number" : "a number") + " from " + bound_text(low) + " to " + bound_text(high);
}

int refuse(const char* program, const ToolSyntax& syntax, const std::string& message) {
  std::cerr << message << "\nusage: " << program << syntax.usage << std::endl;
  return 2;
}

bool is_option(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

}  // namespace

int parse_tool_arguments(int argc, const char* const* argv, const ToolSyntax& syntax, ToolArguments& arguments) {
  const char* program = argc > 0 ? argv[0] : "tool";
  // Help has a pass of its own so that it wins even when a bad argument stands before it.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << "usage: " << program << syntax.usage << "\n" << syntax.help << std::flush;
      return 0;
    }
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!is_option(arg)) {
      positional.push_back(arg);
      continue;
    }
    const auto eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const ToolOption* option = nullptr;
    for (const ToolOption& o : syntax.options)
      if (name == o.name) option = &o;
    // A form that does not fit the option is refused both ways: a flag given as "--name=1" is
    // reported as unknown, a valued option without '=' as needing a value.
    if (option == nullptr || (eq == std::string::npos) != (option->value == nullptr))
      return option == nullptr || option->value == nullptr
                 ? refuse(program, syntax, "unknown option " + arg)
                 : refuse(program, syntax, name + " needs a value: " + name + "=" + (option->whole ? "N" : "S"));
    if (option->flag != nullptr) {
      *option->flag = true;
      continue;
    }
    // Values are stored as they are read, so a later refusal leaves earlier options already set.
    if (!number_in_range(arg.substr(eq + 1), *option, *option->value))
      return refuse(program, syntax,
                    "bad value " + arg + ": " + range_text(option->low, option->high, option->whole));
  }
  if (positional.size() < 2)
    return refuse(program, syntax, positional.empty() ? "missing input and output paths" : "missing output path");
  if (positional.size() > 3) return refuse(program, syntax, "surplus argument " + positional[3]);
  arguments.input = positional[0];
  arguments.output = positional[1];
  // Without a third path-like argument the target keeps the value the caller gave it.
  if (positional.size() == 3) {
    long long target = 0;
    if (!whole_number(positional[2], 1, kMaxToolTarget, target))
      return refuse(program, syntax,
                    "bad " + std::string(syntax.target_name) + " " + positional[2] + ": " +
                        range_text(1, kMaxToolTarget, true));
    arguments.target = static_cast<int>(target);
  }
  return -1;
}

}  // namespace remesh_tools
