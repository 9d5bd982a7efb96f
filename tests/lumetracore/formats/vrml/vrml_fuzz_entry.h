// The fuzz entry of the VRML import's stream form: the input is VRML text.
// Bad input must end in the reader's own errors (EGeneralException and
// EVRMLException); anything else (an assertion, another exception) aborts,
// and so does a kept face that is not sane.
#pragma once

#include <cstddef>
#include <cstdint>

int VRMLFuzzOne(const std::uint8_t* data, std::size_t size);
