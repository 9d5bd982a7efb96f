// Export convention of the host SDK stand-in: classes and functions marked
// ORBSDK_API keep default visibility in the orbsdk shared library, whatever
// -fvisibility the tree compiles with.
#pragma once

#define ORBSDK_API __attribute__((visibility("default")))

#include <cstdint>

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using ULONG = std::uint32_t;
using USHORT = std::uint16_t;
using MtlID = std::uint16_t;
using TimeValue = int;
using BOOL = int;
