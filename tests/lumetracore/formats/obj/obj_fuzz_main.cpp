// libFuzzer driver of the OBJ reader (clang builds with -fsanitize=fuzzer).
#include "obj_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return ObjFuzzOne(data, size); }
