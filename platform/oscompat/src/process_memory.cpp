/*
 * Scans the status text line by line and adds up the two sizes it needs, which the kernel gives in
 * units of 1024 bytes.
 */
#include "oscompat_process_memory.h"

#include <cstdio>
#include <cstring>

namespace oscompat {

std::uint64_t GetProcessCommittedBytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  std::uint64_t kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long v = 0;
    if ((std::strncmp(line, "VmData:", 7) == 0 && std::sscanf(line + 7, "%llu", &v) == 1) ||
        (std::strncmp(line, "VmStk:", 6) == 0 && std::sscanf(line + 6, "%llu", &v) == 1))
      kib += v;
  }
  std::fclose(f);
  // 300 + 132 KiB gives 442368 bytes.
  return kib * 1024u;
}

}  // namespace oscompat
