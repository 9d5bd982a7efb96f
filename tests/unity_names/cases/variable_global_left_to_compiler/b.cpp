// Both in the global namespace: one unit of the two fails to compile
// (an ambiguous name) instead of binding silently.
static const double kTolerance = 1e-3;

bool Close(double a, double b) { return a - b < kTolerance; }
