// The fuzz entry of the GTS reader's stream form: the input is a GTS file.
// Bad input must end in the reader's own errors; anything else (an
// assertion, another exception, a face that is not a triangle) aborts.
#pragma once

#include <cstddef>
#include <cstdint>

int GtsFuzzOne(const std::uint8_t* data, std::size_t size);
