// TUUID: a 16-byte identifier in the GUID layout (Data1 UInt32, Data2 and
// Data3 UInt16, Data4 8 bytes), with three forms:
//   text   "00112233-4455-6677-8899-aabbccddeeff" (lower case, 36 characters);
//   binary 16 bytes: Data1, Data2, Data3 little-endian, then Data4;
//   hex    the binary bytes as 32 upper-case digits.
// CreateNew draws a random (version 4) UUID from the kernel's generator.
// SetFromString raises "invalid uuid string" for a wrong length or missing
// hyphen, and the strict integer conversion error for a non-hex group.
// Reading from a stream that ends early raises "Stream read error".
// Thread safety: none per object; generation is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Unit_Object.h"
#include "Unit_Stream.h"

class TUUID : public TObject {
 public:
  TUUID() = default;  // the nil UUID
  static std::unique_ptr<TUUID> CreateNew();
  static std::unique_ptr<TUUID> CreateCopy(const TUUID* source);
  static std::unique_ptr<TUUID> CreateFromString(const std::string& text);
  static std::unique_ptr<TUUID> CreateFromHex(const std::string& hex);
  static std::unique_ptr<TUUID> CreateFromStream(TStream* stream);

  std::string ToString() const;
  std::string ToHex() const;
  void SaveToStream(TStream* stream) const;
  void SetFromString(const std::string& text);
  void SetFromHex(const std::string& hex);
  void Assign(const TUUID* source);
  bool Equals(const TUUID* other) const;
  // The 16 bytes of the binary form.
  void GetBytes(unsigned char bytes[16]) const;
  void SetBytes(const unsigned char bytes[16]);

  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// True when SetFromString accepts Text.
bool IsValidUUIDString(const std::string& text);
// The text form of a freshly generated UUID.
std::string NewUUIDString();
