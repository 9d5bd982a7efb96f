// Whether single precision can keep quads apart at the place of a part.
//
// The remeshers hand out float coordinates. Far from the origin floats are
// coarse (their step is 1/32 at 3e5): quads whose edges are only a few
// steps long round onto each other there (edges of length zero, faces
// crossing), whatever frame they were computed in. float_place_problem
// refuses a quad edge shorter than kFloatStepsPerEdge steps of the floats
// at the part's largest coordinate (`lo`/`hi` its box in the coordinates
// handed out, `quad_edge` in the same unit); `area` (0: unknown) lets the
// text name the most quads that fit. Empty when the quads fit. The result
// check (result_check.h) still judges what is handed out; this refuses up
// front what it could only fail after a long run. Cheap; thread-safe.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace remesh_tools {

constexpr double kFloatStepsPerEdge = 1.5;

// The distance from a float of magnitude `magnitude` to the next larger one.
inline double float_step_at(double magnitude) {
  const float m = static_cast<float>(std::abs(magnitude));
  return static_cast<double>(std::nextafter(m, std::numeric_limits<float>::infinity())) - static_cast<double>(m);
}

inline std::string float_place_problem(const std::array<double, 3>& lo, const std::array<double, 3>& hi,
                                       double quad_edge, double area = 0) {
  double far = 0;
  for (size_t k = 0; k < 3; ++k) far = std::max({far, std::abs(lo[k]), std::abs(hi[k])});
  const double step = float_step_at(far);
  if (!(quad_edge > 0) || quad_edge >= kFloatStepsPerEdge * step) return {};
  std::ostringstream text;
  text.precision(3);
  text << "quad edges of about " << quad_edge << " are shorter than " << kFloatStepsPerEdge
       << " steps of single precision where the part lies (coordinates up to " << far << ", step " << step
       << "): the coordinates handed out cannot keep the quads apart; move the part nearer the origin";
  const double edge = kFloatStepsPerEdge * step;
  if (area > 0) text << " or ask for at most " << std::max(1LL, static_cast<long long>(area / (edge * edge))) << " quads";
  else text << " or ask for fewer quads";
  return text.str();
}

}  // namespace remesh_tools
