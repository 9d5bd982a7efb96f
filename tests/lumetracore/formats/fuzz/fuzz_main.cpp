// libFuzzer driver of one reader entry (FUZZ_ENTRY, set per target).
#include "fuzz_entries.h"
#include "outside_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return FUZZ_ENTRY(data, size); }
