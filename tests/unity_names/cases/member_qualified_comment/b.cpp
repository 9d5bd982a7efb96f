#include <string>

#include "units.h"

// A member, a name of another namespace, a comment and a text: scale(1).
double Convert(const units::Ruler& r) {
  const std::string label = "scale(2)";
  return r.scale + r.ptr->scale + units::scale(3.0) + static_cast<double>(label.size());
}
