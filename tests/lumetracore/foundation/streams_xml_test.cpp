// Streams, encoders, the XML tree and UUIDs.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Unit_BufferedStreamReader.h"
#include "Unit_Conversions.h"
#include "Unit_BufferedStreamWriter.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_Hex.h"
#include "Unit_Mime.h"
#include "Unit_PortableZLib.h"
#include "Unit_TempFileStream.h"
#include "Unit_UUIDGenerator.h"
#include "Unit_XmlNode.h"
#include "test_support.h"

namespace {

// Tests here mostly write through one class, then read back through another or compare with
// literal text, so exact bytes such as CR LF line ends and escapes are part of what is fixed.
// Readers start at the stream's current position, which is why writes are followed by
// SetPosition(0). ReadAll rewinds by itself and leaves the stream at its end. TLimitedStream plays
// a target that runs full, to show that writers turn a short write into an exception. Error cases
// fix the exception type and often the full message, so rewording a message breaks them.
std::string ReadAll(TStream& s) {
  s.SetPosition(0);
  std::string out(static_cast<std::size_t>(s.Size()), '\0');
  s.ReadBuffer(out.data(), static_cast<std::int64_t>(out.size()));
  return out;
}

// A stream that accepts at most `limit` bytes in total.
class TLimitedStream : public TFastMemoryStream {
 public:
  explicit TLimitedStream(std::int64_t limit) : TFastMemoryStream(64), _limit(limit) {}
  // The room is measured from Size(), and the cut count goes back to the caller as a short write,
  // not as an exception. With a limit of 1500 and 1024 bytes stored, a request for 976 stores and
  // returns 476.
  std::int32_t Write(const void* b, std::int32_t count) override {
    std::int64_t room = _limit - Size();
    if (room < count) count = static_cast<std::int32_t>(room < 0 ? 0 : room);
    return TFastMemoryStream::Write(b, count);
  }

 private:
  std::int64_t _limit;
};

}  // namespace

TEST(XmlFile, WrittenThroughTempFileAndBufferedWriterReadsBack) {
  const std::string uuid = NewUUIDString();
  std::string tempName;
  // Declared outside the block so that the parsed document outlives the temp stream it was read
  // from.
  std::unique_ptr<TXMLFile> back;
  {
    TTempFileStream temp;
    tempName = temp.TempFileName;
    const std::string base = tempName.substr(tempName.rfind('/') + 1);
    EXPECT_EQ(base.rfind("lumetra", 0), 0u);
    EXPECT_EQ(base.substr(base.size() - 5), ".temp");
    EXPECT_TRUE(FileExistsUTF8Name(tempName));

    TXMLFile doc;
    // The attributes are set in the order c, a, b, but the expected text has them as a, b, c: the
    // output is sorted by name, not by insertion.
    TXMLNode* item = doc.Root->AddChild("item");
    item->SetAttribute("c", "3 < 4 & \"q\" 'a' >");
    item->SetAttribute("a", uuid);
    item->SetAttributeInt("b", -7);
    item->Text = "dropped because the element has attributes";
    doc.Root->WriteChildText("note", "x < y & z > w", true);
    {
      // The document is far longer than the 16-byte buffer, so it crosses many buffer borders.
      // Flush is needed before temp is read, or the tail would still sit in the writer.
      TBufferedStreamWriter writer(&temp, 16);
      doc.SaveToStream(&writer, true);
      writer.Flush();
    }
    // Escaping differs by place: quotes and apostrophes are escaped in the attribute while its >
    // stays plain, but in element text > becomes &gt;. The item text is absent, and the element
    // closes itself.
    const std::string expected = "<root>\r\n\t<item a=\"" + uuid +
                                 "\" b=\"-7\" c=\"3 &lt; 4 &amp; &quot;q&quot; &apos;a&apos; >\"/>\r\n"
                                 "\t<note>x &lt; y &amp; z &gt; w</note>\r\n</root>\r\n";
    EXPECT_EQ(ReadAll(temp), expected);

    // ReadAll left the position at the end; without this rewind the byte count passed next could
    // not be met.
    temp.SetPosition(0);
    back = TXMLFile::CreateFromStream(&temp, static_cast<std::int32_t>(temp.Size()), false);
  }
  EXPECT_FALSE(FileExistsUTF8Name(tempName));  // gone with its stream

  TXMLNode* item = back->Root->FindChild("item", true);
  EXPECT_EQ(item->GetAttribute("a"), uuid);
  EXPECT_EQ(item->GetAttributeInt("b"), -7);
  EXPECT_EQ(item->GetAttribute("c"), "3 < 4 & \"q\" 'a' >");
  EXPECT_EQ(item->Text, "");
  EXPECT_EQ(back->Root->GetChildText("note"), "x < y & z > w");
  // A document read from a stream writes three or more attributes on their own lines.
  EXPECT_EQ(back->SaveToString(false), "<root>\r\n<item\r\n\ta=\"" + uuid +
                                           "\"\r\n\tb=\"-7\"\r\n\tc=\"3 &lt; 4 &amp; &quot;q&quot; &apos;a&apos; >\"/>\r\n"
                                           "<note>x &lt; y &amp; z &gt; w</note>\r\n</root>\r\n");
}

TEST(XmlNode, TypedValuesAndLookups) {
  TXMLNode n("n");
  // The last argument sets the decimals: 3 gives "2.000", while -1 gives the short form "2".
  n.SetAttributeFloat("f", 2.0, 3);
  n.SetAttributeFloat("g", 2.0, -1);
  n.SetAttributeVector("v", 1, 2.5f, -0.25f);
  n.SetAttribute("t", "True");
  n.SetAttribute("bad", "abc");
  EXPECT_EQ(n.GetAttribute("f"), "2.000");
  EXPECT_EQ(n.GetAttribute("g"), "2");
  EXPECT_EQ(n.GetAttribute("v"), "1.00|2.50|-0.25");
  // A capitalised "True" does not count as true, and a missing attribute reads as false without an
  // exception.
  EXPECT_FALSE(n.GetAttributeBool("t"));
  EXPECT_FALSE(n.GetAttributeBool("missing"));
  // The default of the Read methods covers a missing value only. A value that is present but
  // malformed raises, so bad data is not hidden behind the default.
  EXPECT_THROW(n.ReadAttributeInt("bad", 1), EConvertError);
  EXPECT_EQ(n.ReadAttributeInt("missing", 9), 9);
  n.SetAttribute("v2", "1|2");
  float x, y, z;
  // A vector needs three parts separated by |; the two in "1|2" raise an assertion error instead
  // of leaving z unset.
  EXPECT_THROW(n.GetAttributeVector("v2", x, y, z), EAssertionFailed);
  n.SetAttribute("v3", "1.5|2|3e2");
  n.GetAttributeVector("v3", x, y, z);
  EXPECT_EQ(x, 1.5f);
  EXPECT_EQ(z, 300.0f);
  n.WriteChildText("k", "first", false);
  n.WriteChildText("k", "abc", false);
  EXPECT_EQ(n.GetChildText("k"), "abc");  // the later child of that name
  // Get and Read treat the same text differently: for "abc" GetChildFloat falls back to 0, while
  // ReadChildFloat raises.
  EXPECT_EQ(n.GetChildFloat("k"), 0.0);
  EXPECT_THROW(n.ReadChildFloat("k", 1.0), EConvertError);
  EXPECT_EQ(n.ReadChildFloat("none", 0.1), 0.1);
  try {
    n.GetChildText("none");
    FAIL();
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "Value none not found");
  }
  auto copy = TXMLNode::CreateCopy(&n);
  EXPECT_TRUE(copy->Equals(&n));
  // The copy has its own attributes, so n keeps "2.000". Equals then sees "2" against "2.000" and
  // reports a difference although both are the same number: it compares text.
  copy->SetAttribute("f", "2");
  EXPECT_FALSE(copy->Equals(&n));
  EXPECT_THROW(n.GetChild(5), EGeneralException);
}

TEST(XmlFile, ReadingRulesAndUnsafeInput) {
  // The stream is local to the lambda and gone when it returns, so the returned document must hold
  // everything it needs itself.
  auto parse = [](const std::string& text, bool asChildren = false) {
    TFastMemoryStream s(64);
    s.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    s.SetPosition(0);
    return TXMLFile::CreateFromStream(&s, static_cast<std::int32_t>(text.size()), asChildren);
  };
  // The XML declaration is not written back, and an element without attributes or text is written
  // as an open and close pair, not in the self-closing form.
  auto doc = parse("<?xml version=\"1.0\"?>\n<data/>");
  EXPECT_EQ(doc->Root->Name, "data");
  EXPECT_EQ(doc->SaveToString(true), "<data></data>\r\n");
  // Comments are lost; attribute line breaks and tabs read back as spaces.
  doc = parse("<r><!-- c --><e a=\"x\ny\tz\">t</e></r>");
  EXPECT_EQ(doc->Root->GetChild(0)->GetAttribute("a"), "x y z");
  // The text "t" is lost on saving because e has an attribute. A single attribute stays on the
  // element's line.
  EXPECT_EQ(doc->SaveToString(true), "<r>\r\n\t<e a=\"x y z\"/>\r\n</r>\r\n");
  // With asChildren set, attributes become child elements: b="2" is then found as the text of
  // child b, and the attribute list stays empty.
  doc = parse("<r a=\"1\" b=\"2\"/>", true);
  EXPECT_EQ(doc->Root->GetChildText("b"), "2");
  EXPECT_EQ(doc->Root->Attributes.Count, 0);
  // No DTD processing: a declared entity is never expanded, external ones never fetched.
  try {
    // Two outcomes pass: the parser refuses the input with EGeneralException, or it returns a
    // document whose text holds nothing of the named file.
    auto d = parse("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>");
    EXPECT_EQ(d->Root->Text.find("root:"), std::string::npos);
  } catch (const EGeneralException&) {
  }
  EXPECT_THROW(parse("<r><a></r>"), EGeneralException);
  TFastMemoryStream shortStream(64);
  shortStream.WriteBuffer("<r/>", 4);
  shortStream.SetPosition(0);
  // Asking for 10 bytes of a 4-byte stream raises the read error, although the 4 bytes alone would
  // be a valid document.
  EXPECT_THROW(TXMLFile::CreateFromStream(&shortStream, 10, false), EReadError);
  // Names are checked before writing.
  TXMLFile bad;
  // AddChild accepts the invalid name; the exception comes from the save.
  bad.Root->AddChild("a b");
  EXPECT_THROW(bad.SaveToString(true), EGeneralException);
  TXMLFile badAttr;
  badAttr.Root->SetAttribute("x\"=", "1");
  EXPECT_THROW(badAttr.SaveToString(true), EGeneralException);
  // A target that takes fewer bytes raises the write error.
  TLimitedStream limited(5);
  // Even the document with nothing but its root element is longer than five bytes, so the write is
  // cut short.
  EXPECT_THROW(TXMLFile().SaveToStream(&limited, true), EWriteError);
}

TEST(Uuid, FormsAndErrors) {
  auto u = TUUID::CreateFromString("00112233-4455-6677-8899-aabbccddeeff");
  unsigned char b[16];
  u->GetBytes(b);
  // The first three groups are stored with the low byte first, so 00112233 becomes 33 22 11 00 and
  // 4455 becomes 55 44. The last eight bytes keep their written order. ToHex follows this memory
  // order, so it is not ToString without dashes.
  const unsigned char expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                      0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(std::memcmp(b, expected, 16), 0);
  EXPECT_EQ(u->ToHex(), "33221100554477668899AABBCCDDEEFF");
  EXPECT_EQ(TUUID::CreateFromHex(u->ToHex())->ToString(), "00112233-4455-6677-8899-aabbccddeeff");
  // Surrounding spaces and upper case are accepted on input; the output is lower case.
  EXPECT_EQ(TUUID::CreateFromString("  00112233-4455-6677-8899-AABBCCDDEEFF ")->ToString(), u->ToString());
  EXPECT_EQ(TUUID().ToString(), "00000000-0000-0000-0000-000000000000");
  for (const char* bad : {"{00112233-4455-6677-8899-aabbccddeeff}", "00112233445566778899aabbccddeeff"}) {
    try {
      TUUID::CreateFromString(bad);
      ADD_FAILURE() << bad;
    } catch (const EGeneralException& e) {
      EXPECT_STREQ(e.what(), "invalid uuid string");
    }
    EXPECT_FALSE(IsValidUUIDString(bad));
  }
  // The length and dashes fit here, so the bad digit g surfaces as a conversion error and not as
  // "invalid uuid string".
  EXPECT_THROW(TUUID::CreateFromString("0011223g-4455-6677-8899-aabbccddeeff"), EConvertError);
  auto a = TUUID::CreateNew(), c = TUUID::CreateNew();
  EXPECT_FALSE(a->Equals(c.get()));
  EXPECT_TRUE(a->Equals(TUUID::CreateCopy(a.get()).get()));
  EXPECT_TRUE(IsValidUUIDString(a->ToString()));
  // Binary form round trip; a stream that ends early is an error.
  TFastMemoryStream s(64);
  u->SaveToStream(&s);
  s.SetPosition(0);
  EXPECT_TRUE(TUUID::CreateFromStream(&s)->Equals(u.get()));
  // From offset 6 fewer bytes remain than a whole UUID needs.
  s.SetPosition(6);
  EXPECT_THROW(TUUID::CreateFromStream(&s), EReadError);
}

TEST(Encoders, HexAndBase64) {
  EXPECT_EQ(BytesToHex(nullptr, 0), "");
  const unsigned char bytes[2] = {0x0A, 0xFF};
  EXPECT_EQ(BytesToHex(bytes, 2), "0AFF");
  unsigned char out[16];
  // An odd digit count is accepted: AB fills the first byte and the lone C becomes 0x0C. The array
  // starts uninitialised, so the zero in out[2] shows that HexToBytes clears beyond the decoded
  // bytes.
  HexToBytes("ABC", out, 16);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0x0C);
  EXPECT_EQ(out[2], 0);
  // The sizes cover each padding case: 0, 3 and 45 are whole groups of three, 2 leaves two bytes
  // over, and 1, 46, 1000 and 46081 leave one. For 46 bytes the length is (46 + 2) / 3 * 4 = 64.
  for (std::size_t n : {0u, 1u, 2u, 3u, 45u, 46u, 1000u, 46081u}) {
    TFastMemoryStream src(64), dst(64);
    std::string data;
    for (std::size_t i = 0; i < n; ++i) data += static_cast<char>(i * 37 + 11);
    src.WriteBuffer(data.data(), static_cast<std::int64_t>(n));
    // The source is not rewound after the write, so the encoder must take the whole stream and not
    // just what follows its position.
    const std::string text = Base64EncodeStreamToString(&src);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4) << n;
    Base64DecodeString(text, &dst);
    EXPECT_EQ(ReadAll(dst), data) << n;
  }
  TFastMemoryStream s45(64), s46(64);
  std::string d(46, 'x');
  s45.WriteBuffer(d.data(), 45);
  s46.WriteBuffer(d.data(), 46);
  EXPECT_EQ(Base64EncodeStreamToString(&s45).size(), 60u);
  const std::string t46 = Base64EncodeStreamToString(&s46);
  EXPECT_EQ(t46.size(), 64u);
  EXPECT_EQ(t46.substr(62), "==");
  // The decoder skips nothing: a space, a line break and the URL-alphabet character - each raise.
  for (const char* bad : {"QUJD REVG", "QUJD\nREVG", "QU-D"}) {
    TFastMemoryStream dst(64);
    try {
      Base64DecodeString(bad, &dst);
      ADD_FAILURE() << bad;
    } catch (const EGeneralException& e) {
      EXPECT_STREQ(e.what(), "Invalid Base64 Character");
    }
  }
}

TEST(Encoders, CountingZlibStream) {
  TFastMemoryStream target(64);
  std::vector<unsigned char> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i % 7);
  {
    TPortableZCompressionStream z(&target, 3);
    z.WriteBuffer(data.data(), 600);
    z.WriteBuffer(data.data() + 600, 400);
    // Position counts the bytes put in, 600 + 400, not the compressed bytes that reached the
    // target.
    EXPECT_EQ(z.Position(), 1000);
    z.Finish();
  }
  const std::string packed = ReadAll(target);
  std::vector<unsigned char> unpacked(1000);
  uLongf len = static_cast<uLongf>(unpacked.size());
  // zlib returns Z_OK only for a complete stream, so this also shows that Finish wrote the end.
  // len goes in as the capacity of the output and comes back as the unpacked length.
  ASSERT_EQ(uncompress(unpacked.data(), &len, reinterpret_cast<const Bytef*>(packed.data()),
                       static_cast<uLong>(packed.size())),
            Z_OK);
  EXPECT_EQ(len, 1000u);
  EXPECT_EQ(unpacked, data);
}

TEST(Streams, FileStreamsMemoryStreamsAndBuffers) {
  const std::string missing = "/nonexistent-folder/\xC3\xA9l\xC3\xA9ment.stl";
  try {
    TUniCodeFileStream f(missing, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + missing + "\"");
  }
  EXPECT_THROW(TUniCodeFileStream(missing, fmCreate), EFCreateError);
  // The folder exists, but the function answers true for files only.
  EXPECT_FALSE(FileExistsUTF8Name("/tmp"));
  {
    TTempFileStream a, b;
    EXPECT_NE(a.TempFileName, b.TempFileName);
    std::vector<char> big(2621440, 'q');
    a.WriteBuffer(big.data(), static_cast<std::int64_t>(big.size()));
    a.SetPosition(0);
    std::vector<char> in(3 * 1048576);
    // Read returns what is there instead of raising: 3145728 bytes are asked for, 2621440 come
    // back, and at the end of the file it returns 0.
    EXPECT_EQ(a.Read(in.data(), static_cast<std::int32_t>(in.size())), 2621440);
    EXPECT_EQ(a.Read(in.data(), 10), 0);
    // The same file under its UTF-8 name.
    TUniCodeFileStream again(a.TempFileName, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(again.Size(), 2621440);
  }
  // Memory stream: zeroed growth, clamped seeks, invalid read position.
  TFastMemoryStream m(16);
  std::vector<unsigned char> sixteen(16, 7);
  m.WriteBuffer(sixteen.data(), 16);
  EXPECT_EQ(m.Size(), 16);
  // Sixteen bytes fill the first 16-byte block exactly, yet two blocks exist: reaching the border
  // already adds the next one.
  EXPECT_EQ(m.BlockCount(), 2u);
  EXPECT_EQ(m.Seek(100, soEnd), 16);
  EXPECT_EQ(m.Seek(-1, soBeginning), 0);
  m.SetSize(40);
  // Filled with ones beforehand, so the zeros compared below must come from the stream.
  std::vector<unsigned char> grown(24, 1);
  m.SetPosition(16);
  EXPECT_EQ(m.Read(grown.data(), 24), 24);
  EXPECT_EQ(grown, std::vector<unsigned char>(24, 0));
  // Shrinking to 4 keeps the first block, bytes 0 to 15, so after regrowth byte 8 still holds the
  // 7 written earlier. Code that needs zeros there must write them.
  m.SetSize(4);
  m.SetSize(40);  // the bytes beyond the old size come back zeroed
  m.SetPosition(8);
  unsigned char one = 1;
  EXPECT_EQ(m.Read(&one, 1), 1);
  EXPECT_EQ(one, 7);  // kept blocks keep their bytes: only new blocks are zeroed
  // Shrinking does not pull the position back: it stays at 30, beyond the new size of 10, and the
  // next read raises.
  m.SetPosition(30);
  m.SetSize(10);
  EXPECT_THROW(m.Read(&one, 1), EGeneralException);
  // Buffered writer: data reaches the target in whole buffers, flush on demand.
  TFastMemoryStream target(64);
  {
    TBufferedStreamWriter w(&target, 1024);
    std::vector<char> ten(10, 'a');
    for (int i = 0; i < 100; ++i) w.WriteBuffer(ten.data(), 10);
    EXPECT_EQ(target.Size(), 0);
    EXPECT_THROW(w.Position(), EGeneralException);
    std::vector<char> big(2000, 'b');
    // A write larger than the buffer goes through whole, after the 1000 waiting bytes, so the
    // target holds 3000 and nothing stays behind. Smaller writes, as with w2 below, fill the
    // buffer first.
    EXPECT_EQ(w.Write(big.data(), 2000), 2000);
    EXPECT_EQ(target.Size(), 3000);
    w.WriteBuffer(ten.data(), 10);
    w.Flush();
    EXPECT_EQ(target.Size(), 3010);
  }
  // A short write by the target is an error, never lost data.
  TLimitedStream small(1500);
  TBufferedStreamWriter w2(&small, 1024);
  std::vector<char> chunk(1000, 'c');
  w2.WriteBuffer(chunk.data(), 1000);
  w2.WriteBuffer(chunk.data(), 1000);  // 1024 bytes reach the target
  // Only 1500 - 1024 = 476 bytes of room are left.
  EXPECT_THROW(w2.Flush(), EWriteError);  // the other 976 do not fit
  // CopyFrom: a count from the source's position; 0 copies the whole source.
  TFastMemoryStream whole(64), part(64);
  // Offsets 2990 to 2999 hold the last b bytes and 3000 to 3009 the final a bytes, so this copy
  // also proves that the writer kept the order.
  target.SetPosition(2990);
  EXPECT_EQ(part.CopyFrom(target, 20), 20);
  EXPECT_EQ(ReadAll(part), std::string(10, 'b') + std::string(10, 'a'));
  EXPECT_EQ(whole.CopyFrom(target, 0), 3010);
  EXPECT_EQ(whole.Size(), 3010);
  target.SetPosition(3000);
  // Ten bytes remain after offset 3000; a count that cannot be met raises instead of copying less.
  EXPECT_THROW(part.CopyFrom(target, 20), EReadError);
  // Buffered reader over 10 bytes with BufferSize 4.
  TFastMemoryStream src(64);
  src.WriteBuffer("0123456789", 10);
  src.SetPosition(0);
  TBufferedStreamReader r(&src, 4);
  char buf[3];
  std::vector<int> counts;
  // A read may span refills: the second takes one byte from the first buffer and two from the
  // next. Only the last is short, since 10 = 3 + 3 + 3 + 1.
  for (int i = 0; i < 4; ++i) counts.push_back(r.Read(buf, 3));
  EXPECT_EQ(counts, (std::vector<int>{3, 3, 3, 1}));
  EXPECT_TRUE(r.EndReached());
  EXPECT_EQ(r.SourceSize(), 10);
}
