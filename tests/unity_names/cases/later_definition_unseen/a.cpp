#include "helpers.h"

// Calls the shared helper; b.cpp's file-local one comes after it.
int Count(int n) { return helper(n); }
