// Narrows a long to int and adds one, through a helper local to this file.
static int helper(long n) { return static_cast<int>(n) + 1; }

int Next(long n) { return helper(n); }
