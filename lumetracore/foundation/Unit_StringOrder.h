// CompareUTF8Keys: the key order of the string-keyed maps. Case-sensitive;
// equal leading bytes are skipped, the two UTF-8 characters holding the first
// differing byte are compared by the C library's locale collation (code point
// order when collation calls distinct characters equal), invalid UTF-8 by byte
// value; a prefix orders first. Returns <0, 0, >0. Thread safety: safe.
#pragma once

#include <cstdint>
#include <string>

std::int32_t CompareUTF8Keys(const std::string& a, const std::string& b);
