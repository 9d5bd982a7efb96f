// libFuzzer driver of the GTS reader (clang builds with -fsanitize=fuzzer).
#include "gts_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return GtsFuzzOne(data, size); }
