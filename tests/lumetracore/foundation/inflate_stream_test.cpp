// The zlib inflate stream: round trips with the compression stream, pieces,
// forward seeks, and damaged or cut data.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_PortableZLib.h"

namespace {

// Compresses Plain in memory. Finish is called and the stream is destroyed before Target is
// measured and rewound, so the bytes returned are the whole zlib stream, trailer included.
std::string Deflated(const std::string& Plain, int Level = 3) {
  TFastMemoryStream Target;
  {
    TPortableZCompressionStream Z(&Target, Level);
    Z.WriteBuffer(Plain.data(), static_cast<std::int64_t>(Plain.size()));
    Z.Finish();
  }
  std::string Bytes(static_cast<std::size_t>(Target.Size()), '\0');
  Target.SetPosition(0);
  Target.ReadBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  return Bytes;
}

TFastMemoryStream Source(const std::string& Bytes) {
  TFastMemoryStream S;
  S.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  S.SetPosition(0);
  return S;
}

std::string Plain(std::size_t Size) {
  std::string Text;
  // 7919 shares no factor with 1000, so the numbers run through all 1000 values before repeating
  // (0, 919, 838, ...). The text is the same on every run without being uniform.
  for (std::size_t i = 0; Text.size() < Size; ++i) Text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  // The loop adds whole lines and can overshoot, so the text is cut to the exact length. For Size
  // 0 the loop never runs.
  Text.resize(Size);
  return Text;
}

TEST(InflateStream, ReadsBackWhatTheCompressionStreamWroteInAnyPieces) {
  for (const std::size_t Size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}}) {
    for (const std::int32_t PieceSize : {1, 7, 65536}) {
      const std::string Text = Plain(Size);
      TFastMemoryStream In = Source(Deflated(Text));
      TPortableZDecompressionStream Z(&In);
      std::string Out;
      std::vector<char> Piece(static_cast<std::size_t>(PieceSize));
      for (;;) {
        const std::int32_t Got = Z.Read(Piece.data(), PieceSize);
        // Zero bytes means the end of the data, not an error. For the empty text the first call
        // already returns it.
        if (Got == 0) break;
        Out.append(Piece.data(), static_cast<std::size_t>(Got));
      }
      EXPECT_EQ(Out, Text) << Size << " in pieces of " << PieceSize;
      EXPECT_EQ(Z.Position(), static_cast<std::int64_t>(Size));
      EXPECT_TRUE(Z.AtEnd());
    }
  }
}

TEST(InflateStream, SeeksForwardOnlyAndKnowsNoSize) {
  const std::string Text = Plain(5000);
  TFastMemoryStream In = Source(Deflated(Text));
  TPortableZDecompressionStream Z(&In);
  EXPECT_EQ(Z.Seek(100, soBeginning), 100);
  // Offsets count inflated bytes: 100 + 10 = 110, so the next byte read must be Text[110].
  EXPECT_EQ(Z.Seek(10, soCurrent), 110);
  char C = 0;
  Z.ReadBuffer(&C, 1);
  EXPECT_EQ(C, Text[110]);
  EXPECT_THROW(Z.Seek(0, soBeginning), ECompressionError);
  EXPECT_THROW(Z.Seek(0, soEnd), ECompressionError);
  EXPECT_THROW(Z.Size(), ECompressionError);
  // The target lies beyond the 5000 bytes of text, so the skip runs out of data and raises a read
  // error, not a compression error.
  EXPECT_THROW(Z.Seek(10000, soBeginning), EReadError);
  EXPECT_THROW(Z.Write(&C, 1), ECompressionError);
}

TEST(InflateStream, DamagedDataRaisesAndCutDataEndsEarly) {
  const std::string Good = Deflated(Plain(20000));
  std::string BadHeader = Good;
  // The low four bits of the first zlib byte name the method and must be 8 for deflate. Here they
  // are 2.
  BadHeader[0] = 0x12;
  std::string BadChecksum = Good;
  // The last byte belongs to the Adler-32 trailer. The deflated data is still intact, so only the
  // checksum comparison can reveal the damage.
  BadChecksum.back() = static_cast<char>(BadChecksum.back() ^ 0x55);
  for (const std::string& Bytes : {BadHeader, BadChecksum, std::string(300, '\x5A')}) {
    TFastMemoryStream In = Source(Bytes);
    TPortableZDecompressionStream Z(&In);
    std::vector<char> Out(30000);
    EXPECT_THROW(Z.ReadBuffer(Out.data(), 20000), ECompressionError);
  }
  TFastMemoryStream In = Source(Good.substr(0, Good.size() / 2));
  TPortableZDecompressionStream Z(&In);
  std::vector<char> Out(30000);
  // A cut stream gives a short count instead of an exception. AtEnd staying false is what tells it
  // from a finished one.
  const std::int32_t Got = Z.Read(Out.data(), 30000);
  EXPECT_LT(Got, 20000);
  EXPECT_FALSE(Z.AtEnd());
  EXPECT_EQ(Z.Read(Out.data(), 10), 0);
}

}  // namespace
