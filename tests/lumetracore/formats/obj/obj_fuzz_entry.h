// The fuzz entry of the OBJ reader's stream form: the input is OBJ text,
// and, after its first NUL byte, a material library served from memory for
// every "mtllib" name. Bad input must end in the reader's own errors;
// anything else (an assertion, another exception) aborts.
#pragma once

#include <cstddef>
#include <cstdint>

int ObjFuzzOne(const std::uint8_t* data, std::size_t size);
