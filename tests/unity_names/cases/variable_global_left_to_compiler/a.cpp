/*
 * Tests a step against a file-local tolerance, strictly: 1e-12 itself does not pass.
 */
namespace {

constexpr double kTolerance = 1e-12;

}  // namespace

bool Converged(double step) { return step < kTolerance; }
