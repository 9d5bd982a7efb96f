/*
 * Scales a millisecond duration up through nested unit steps, then prints the result with its
 * suffix.
 */
#include "common.h"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace InstantMeshes {

std::string time_string(double time, bool precise) {
  if (std::isnan(time) || std::isinf(time)) return "inf";
  std::string suffix = "ms";
  // Comparisons are strict, so an exact boundary keeps the smaller unit: 60000 gives "60.0s",
  // 90000 gives "1.5m".
  if (time > 1000) {
    time /= 1000;
    suffix = "s";
    if (time > 60) {
      time /= 60;
      suffix = "m";
      if (time > 60) {
        time /= 60;
        suffix = "h";
        if (time > 24) {
          time /= 24;
          suffix = "d";
        }
      }
    }
  }
  std::ostringstream os;
  os << std::setprecision(precise ? 4 : 1) << std::fixed << time << suffix;
  return os.str();
}

}  // namespace InstantMeshes
