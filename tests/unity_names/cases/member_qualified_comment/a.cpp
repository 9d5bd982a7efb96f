/*
 * Doubles a number through a helper local to this file.
 */
namespace {

double scale(double x) { return 2 * x; }

}  // namespace

double Scaled(double x) { return scale(x); }
