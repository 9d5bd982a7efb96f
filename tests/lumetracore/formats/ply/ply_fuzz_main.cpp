// libFuzzer driver of the PLY reader (clang builds with -fsanitize=fuzzer).
#include "ply_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return PlyFuzzOne(data, size); }
