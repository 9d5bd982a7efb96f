#include "vectors.h"

namespace mesh {

double Length(const geometry::Vec& a, const geometry::Vec& b) {
  // The directive puts geometry::sub in the global namespace for this lookup;
  // a.cpp's mesh::sub is nearer and wins in one unit with it.
  using namespace geometry;
  return norm(sub(a, b));
}

}  // namespace mesh
