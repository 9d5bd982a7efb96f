// Committed memory of the running process, standing in for the page-file
// usage of the Windows process memory counters: the virtual data size
// (VmData + VmStk of /proc/self/status) in bytes, 0 when it cannot be read.
// Thread safety: any thread.
#pragma once

#include <cstdint>

namespace oscompat {

std::uint64_t GetProcessCommittedBytes();

}  // namespace oscompat
