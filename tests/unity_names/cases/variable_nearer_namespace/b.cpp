static const double kTolerance = 1e-3;

namespace solver {

// Means the global tolerance; a.cpp's solver one is nearer in one unit.
bool Close(double a, double b) { return a - b < kTolerance && b - a < kTolerance; }

}  // namespace solver
