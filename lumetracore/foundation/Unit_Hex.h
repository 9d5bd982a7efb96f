// Hexadecimal text of byte buffers.
// BytesToHex: two upper-case digits per byte in buffer order.
// HexToBytes: zeroes Count bytes, then fills them from the hexadecimal
// digits of Text (other characters skipped); never fails.
// Thread safety: stateless, safe.
#pragma once

#include <cstdint>
#include <string>

std::string BytesToHex(const void* buffer, std::int32_t count);
void HexToBytes(const std::string& text, void* buffer, std::int32_t count);
