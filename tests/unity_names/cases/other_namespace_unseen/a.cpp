namespace alpha {
namespace {

int helper(int n) { return n + 1; }

}  // namespace

int Step(int n) { return helper(n); }

}  // namespace alpha
