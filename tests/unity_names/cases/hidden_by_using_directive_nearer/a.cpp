/*
 * Gives the vector from a to b by handing its points to the file-local sub in swapped order.
 */
#include <array>

namespace mesh {
namespace {

using Point = std::array<double, 3>;
Point sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

}  // namespace

Point Edge(const Point& a, const Point& b) { return sub(b, a); }

}  // namespace mesh
