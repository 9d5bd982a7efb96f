// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) between streams and text.
// Base64EncodeStreamToString: the whole stream from its beginning (left at its end).
// Base64DecodeString: writes the bytes at the stream's position; a character
// outside the alphabet or a misplaced "=" raises "Invalid Base64 Character"
// (a trailing group shorter than four characters is an error too).
// Input: non-null stream (assertion). Cost: linear. Thread safety: stateless.
#pragma once

#include <string>

#include "Unit_Stream.h"

std::string Base64EncodeStreamToString(TStream* stream);
void Base64DecodeString(const std::string& text, TStream* stream);
