/*
 * Converts a stream to Base64 text and back in fixed-size pieces, so that only the text is held in
 * memory as a whole. Encoding rewinds the stream and turns every three bytes into four characters;
 * decoding reverses this group by group and writes each finished piece at the stream's current
 * position. Both directions rely on piece sizes that are whole numbers of groups.
 */
#include "Unit_Mime.h"

#include <cstdint>

#include "Unit_Assert.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "=" also gives -1, so padding in the first two places of a group is rejected.
int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

[[noreturn]] void InvalidCharacter() { throw EGeneralException("Invalid Base64 Character"); }

// Only the last piece may have a length that is not a multiple of three, since a shorter tail is
// padded: the single byte 77 becomes "TQ==".
void EncodePiece(const unsigned char* in, int n, std::string& out) {
  for (int i = 0; i < n; i += 3) {
    const int left = n - i;
    std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16;
    if (left > 1) v |= static_cast<std::uint32_t>(in[i + 1]) << 8;
    if (left > 2) v |= in[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[v & 63] : '=';
  }
}

}  // namespace

std::string Base64EncodeStreamToString(TStream* stream) {
  LUM_ASSERT(stream != nullptr, "Unit_Mime");
  stream->SetPosition(0);
  std::string out;
  const std::int64_t size = stream->Size();
  if (size > 0) out.reserve(static_cast<std::size_t>((size + 2) / 3 * 4));
  unsigned char piece[45 * 1024];
  for (;;) {
    const std::int32_t got = stream->Read(piece, sizeof(piece));
    EncodePiece(piece, got, out);  // 45-byte multiples join without padding
    // A short read is taken as the end of the stream.
    if (got < static_cast<std::int32_t>(sizeof(piece))) break;
  }
  return out;
}

void Base64DecodeString(const std::string& text, TStream* stream) {
  LUM_ASSERT(stream != nullptr, "Unit_Mime");
  std::string bytes;
  // A multiple of four, so no group straddles two pieces.
  const std::size_t pieceChars = 88 * 1024;
  for (std::size_t start = 0; start < text.size(); start += pieceChars) {
    const std::size_t end = start + pieceChars < text.size() ? start + pieceChars : text.size();
    bytes.clear();
    for (std::size_t g = start; g < end; g += 4) {
      if (g + 4 > end) InvalidCharacter();
      const int a = Value(text[g]), b = Value(text[g + 1]);
      const bool pad2 = text[g + 2] == '=', pad3 = text[g + 3] == '=';
      const int c = pad2 ? 0 : Value(text[g + 2]);
      const int d = pad3 ? 0 : Value(text[g + 3]);
      if (a < 0 || b < 0 || c < 0 || d < 0) InvalidCharacter();
      bytes += static_cast<char>((a * 4 + b / 16) & 255);
      if (!pad2) {
        bytes += static_cast<char>((b * 16 + c / 4) & 255);
        if (!pad3) bytes += static_cast<char>((c * 64 + d) & 255);
      }
    }
    // Earlier pieces are already written if a later one throws.
    stream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }
}
