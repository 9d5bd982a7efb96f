/*
 * Converts an identifier between its four fields, 16 bytes and text. The binary and hex forms both
 * pass through GetBytes and SetBytes, which alone fix the byte order, while the text form is built
 * from the fields directly. The factories create an empty object and fill it through the matching
 * setter, so a failed conversion returns no object.
 */
#include "Unit_UUIDGenerator.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "Unit_Assert.h"
#include "Unit_Conversions.h"
#include "Unit_Hex.h"

namespace {
constexpr const char* kModule = "Unit_UUIDGenerator";

// The kernel may deliver fewer bytes than asked or be interrupted by a signal, so the call repeats
// until the buffer is full. On another error the bytes still lacking come from std::random_device,
// one draw for each.
void RandomBytes(unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(r);
  }
  if (got < n) {
    std::random_device rd;
    for (; got < n; ++got) out[got] = static_cast<unsigned char>(rd());
  }
}

std::int64_t HexGroup(const std::string& s, std::size_t pos, std::size_t len) {
  // The dollar sign marks the group as hexadecimal. The mask keeps the low 32 bits, so a group
  // that comes back negative turns into its unsigned value: -1 becomes 4294967295.
  return StrToInt("$" + s.substr(pos, len)) & 0xFFFFFFFFLL;
}
}  // namespace

std::unique_ptr<TUUID> TUUID::CreateNew() {
  unsigned char b[16];
  RandomBytes(b, sizeof(b));
  auto u = std::make_unique<TUUID>();
  u->SetBytes(b);
  // Only the top four bits are replaced: 0xABCD becomes 0x4BCD, so the third text group starts
  // with 4.
  u->Data3 = static_cast<std::uint16_t>((u->Data3 & 0x0FFF) | 0x4000);  // version 4
  // The top two bits become 10: 0xFF turns into 0xBF and 0x00 into 0x80.
  u->Data4[0] = static_cast<std::uint8_t>((u->Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return u;
}

std::unique_ptr<TUUID> TUUID::CreateCopy(const TUUID* source) {
  LUM_ASSERT(source != nullptr, kModule);
  auto u = std::make_unique<TUUID>();
  u->Assign(source);
  return u;
}

std::unique_ptr<TUUID> TUUID::CreateFromString(const std::string& text) {
  auto u = std::make_unique<TUUID>();
  u->SetFromString(text);
  return u;
}

std::unique_ptr<TUUID> TUUID::CreateFromHex(const std::string& hex) {
  auto u = std::make_unique<TUUID>();
  u->SetFromHex(hex);
  return u;
}

std::unique_ptr<TUUID> TUUID::CreateFromStream(TStream* stream) {
  LUM_ASSERT(stream != nullptr, kModule);
  unsigned char b[16];
  stream->ReadBuffer(b, sizeof(b));
  auto u = std::make_unique<TUUID>();
  u->SetBytes(b);
  return u;
}

// Shifts give the same bytes on any host. A Data1 of 0x00112233 is stored as 33 22 11 00, so the
// hex form is not the text form with its hyphens removed.
void TUUID::GetBytes(unsigned char b[16]) const {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(Data1 >> (8 * i));
  b[4] = static_cast<unsigned char>(Data2);
  b[5] = static_cast<unsigned char>(Data2 >> 8);
  b[6] = static_cast<unsigned char>(Data3);
  b[7] = static_cast<unsigned char>(Data3 >> 8);
  for (int i = 0; i < 8; ++i) b[8 + i] = Data4[i];
}

void TUUID::SetBytes(const unsigned char b[16]) {
  // Widened to unsigned before shifting, since a byte of 0x80 or more moved up by 24 would not fit
  // a signed int.
  Data1 = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
          static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  Data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
  Data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
  for (int i = 0; i < 8; ++i) Data4[i] = b[8 + i];
}

std::string TUUID::ToString() const {
  char buf[40];
  // The first two bytes of Data4 form one group: 0x88 and 0x99 print as 8899. The 36 characters
  // and the terminator fit the buffer.
  std::snprintf(buf, sizeof(buf), "%.08x-%.04x-%.04x-%.04x-%.02x%.02x%.02x%.02x%.02x%.02x", Data1, Data2, Data3,
                Data4[0] * 256 + Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
  return buf;
}

std::string TUUID::ToHex() const {
  unsigned char b[16];
  GetBytes(b);
  return BytesToHex(b, 16);
}

void TUUID::SaveToStream(TStream* stream) const {
  LUM_ASSERT(stream != nullptr, kModule);
  unsigned char b[16];
  GetBytes(b);
  stream->WriteBuffer(b, sizeof(b));
}

void TUUID::SetFromString(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  std::string s = text.substr(b, e - b);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Tested before any field changes. A group that fails to convert further down leaves the fields
  // before it already overwritten.
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
    throw EGeneralException("invalid uuid string");
  Data1 = static_cast<std::uint32_t>(HexGroup(s, 0, 8));
  Data2 = static_cast<std::uint16_t>(HexGroup(s, 9, 4));
  Data3 = static_cast<std::uint16_t>(HexGroup(s, 14, 4));
  const auto n = static_cast<std::uint32_t>(HexGroup(s, 19, 4));
  Data4[0] = static_cast<std::uint8_t>(n / 256);
  Data4[1] = static_cast<std::uint8_t>(n % 256);
  // Reads two digits each at positions 24, 26 and so on up to 34.
  for (int i = 0; i < 6; ++i) Data4[2 + i] = static_cast<std::uint8_t>(HexGroup(s, 24 + 2 * static_cast<std::size_t>(i), 2));
}

void TUUID::SetFromHex(const std::string& hex) {
  unsigned char b[16];
  HexToBytes(hex, b, 16);
  SetBytes(b);
}

void TUUID::Assign(const TUUID* source) {
  LUM_ASSERT(source != nullptr, kModule);
  Data1 = source->Data1;
  Data2 = source->Data2;
  Data3 = source->Data3;
  for (int i = 0; i < 8; ++i) Data4[i] = source->Data4[i];
}

bool TUUID::Equals(const TUUID* other) const {
  LUM_ASSERT(other != nullptr, kModule);
  if (Data1 != other->Data1 || Data2 != other->Data2 || Data3 != other->Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (Data4[i] != other->Data4[i]) return false;
  return true;
}

// Parses into a scratch object, so surrounding blanks and upper-case digits count as valid here
// too.
bool IsValidUUIDString(const std::string& text) {
  try {
    TUUID u;
    u.SetFromString(text);
    return true;
  } catch (...) {
    return false;
  }
}

std::string NewUUIDString() { return TUUID::CreateNew()->ToString(); }
