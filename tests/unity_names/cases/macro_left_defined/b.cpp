// A member named like a.cpp's macro is rewritten in one unit with it.
struct Range {
  int LIMIT;
};

int Top(const Range& r) { return r.LIMIT; }
