/*
 * Answers processor and process queries from the operating system.
 */
#include "Unit_System.h"

#include <sched.h>
#include <unistd.h>

std::int32_t TSystemInformation::NumberOfProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first, so a thread restricted to 4 of 16 processors gets 4; the online
  // count is the fallback.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::int32_t>(n) : 1;
}

std::int32_t TSystemInformation::GetProcessID() { return static_cast<std::int32_t>(getpid()); }
