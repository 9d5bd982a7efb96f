// libFuzzer driver of the VRML import (clang builds with -fsanitize=fuzzer).
#include "vrml_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return VRMLFuzzOne(data, size); }
