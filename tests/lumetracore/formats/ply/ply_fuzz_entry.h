// The fuzz entry of the PLY reader's stream form: the input is a PLY file.
// Bad input must end in the reader's own errors; anything else (an
// assertion, another exception, a kept face that is not sane) aborts.
#pragma once

#include <cstddef>
#include <cstdint>

int PlyFuzzOne(const std::uint8_t* data, std::size_t size);
