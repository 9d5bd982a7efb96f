// STL reading and writing through QGM_LoadSTLFile / QGM_LoadSTLStream: kind
// detection, the ASCII word machine, binary headers, the writer, real
// samples and hostile files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "Unit_Conversions.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_UniCode.h"
#include "stl_test_support.h"
#include "test_support.h"

namespace {

// Checks STL loading and writing by comparing exact counts, coordinates, colours, messages and
// stream positions. Small images are built as byte strings, wrapped in a memory stream and passed
// either to the general loader, which detects the kind first, or straight to one of the two
// readers, whose content is then turned into a mesh. Most groups walk a table of cases and print
// the case's text on failure. The tetrahedron below and the cube from the support header are the
// shared shapes; the writer's output is loaded back to close the circle, and a few sample files
// come from disk.
const std::vector<TSTLFacet>& StlTetraFacets() {
  static const std::vector<TSTLFacet> F = [] {
    const auto& P = TetraPoints();
    // The corner order matters beyond the winding: nodes are numbered as they first appear, so
    // P[0], P[2], P[1] become nodes 0, 1 and 2. The unit test further down relies on this when it
    // expects node 2 to be P[1].
    return std::vector<TSTLFacet>{MakeFacet(P[0], P[2], P[1]), MakeFacet(P[0], P[1], P[3]), MakeFacet(P[0], P[3], P[2]),
                                  MakeFacet(P[1], P[2], P[3])};
  }();
  return F;
}

// The message of what Load raises; "" when it does not raise.
std::string ErrorOf(const std::string& Bytes) {
  try {
    LoadBytes(Bytes);
  } catch (const std::exception& E) {
    return E.what();
  }
  // Also reached when the loader returns a null mesh without raising, so "" says nothing about
  // whether a mesh came back.
  return "";
}

// Passes when the 36 facet corners were merged into 8 shared nodes: 8 - 18 + 12 = 2, as for a
// closed body. With an edge of 10 the volume is 10 * 10 * 10 = 1000 and the area 6 * 100 = 600;
// the positive volume also depends on the facets keeping their outward winding.
void ExpectCube(TQGM_BasicMesh& Mesh) {
  ExpectCounts(Mesh, 8, 18, 12);
  ExpectLinked(Mesh);
  EXPECT_TRUE(Mesh.IsOK());
  float Volume = 0, Area = 0;
  Mesh.CalcVolumeAndArea(Volume, Area, nullptr);
  EXPECT_FLOAT_EQ(Volume, 1000.0f);
  EXPECT_FLOAT_EQ(Area, 600.0f);
}

// Pins the borders between the kinds. The cube takes 84 + 50 * 12 = 684 bytes; up to 16 zero bytes
// may follow, while a 17th, or padding that isn't zero, rules out binary. A size that matches the
// count wins over a header starting with "solid", which binary files may carry too.
TEST(STLDetection, BinaryByCountAndSizeElseTextWithSolid) {
  struct Case {
    const char* what;
    std::string bytes;
    std::int32_t kind;
  };
  const std::string Cube = BinarySTL("solid cube", CubeFacets());
  const Case Cases[] = {
      {"84 + 50n bytes with a solid header", Cube, QGM_STL_BINARY},
      {"16 trailing zero bytes", BinarySTL("solid cube", CubeFacets(), 16), QGM_STL_BINARY},
      {"17 trailing zero bytes", BinarySTL("solid cube", CubeFacets(), 17), QGM_STL_UNKNOWN},
      {"16 trailing bytes not all zero", BinarySTL("solid cube", CubeFacets(), 16, 'x'), QGM_STL_UNKNOWN},
      {"17 trailing zero bytes, header text only", BinarySTL("solid x", {}, 17), QGM_STL_ASCII},
      {"empty", "", QGM_STL_UNKNOWN},
      {"short without solid", "facet normal 0 0 1", QGM_STL_UNKNOWN},
      {"short text with SOLID", "SOLID a\nendsolid", QGM_STL_ASCII},
      // What the writer makes of an empty mesh: 84 bytes, count 0.
      {"header only, count 0", BinarySTL("plain header", {}), QGM_STL_BINARY},
      {"count 0xFFFFFFFF", BinarySTL("header", StlTetraFacets(), 0, 0, 0xFFFFFFFF), QGM_STL_UNKNOWN},
      {"count 0xFFFFFFFF over text", BinarySTL("solid x", StlTetraFacets(), 0, 0, 0xFFFFFFFF), QGM_STL_ASCII},
  };
  for (const Case& c : Cases) {
    auto S = MemoryStream(c.bytes);
    // Starting at 3, or at the end of a shorter stream, shows that detection judges the file from
    // its beginning and then puts the caller's position back. The loader needs that, as the same
    // stream is read afterwards.
    S->SetPosition(std::min<std::int64_t>(3, S->Size()));
    EXPECT_EQ(QGM_DetectSTLKind(S.get()), c.kind) << c.what;
    EXPECT_EQ(S->Position(), std::min<std::int64_t>(3, S->Size())) << c.what;
  }
}

TEST(STLAscii, CubeWithMixedCaseEndingRightAfterEndloop) {
  const std::string Text = CubeAscii();
  // These two checks guard the fixture: the text must really stop after the last keyword and
  // contain a number with no digit after its point, or the test would pass without covering either
  // case.
  ASSERT_EQ(Text.substr(Text.size() - 7), "EndLoop");
  ASSERT_NE(Text.find("0.E+000"), std::string::npos);
  const std::string Path = WriteTempFile("cube_ascii.stl", Text);
  auto Mesh = QGM_LoadSTLFile(Path);
  ASSERT_NE(Mesh, nullptr);
  ExpectCube(*Mesh);
  // ASCII STL has no colours, so no information handler is created, unlike the binary facets with
  // attributes tested below.
  EXPECT_EQ(Mesh->GetInformationHandler(), nullptr);
}

// The 200 zero bytes after the closing line must not be taken for a word that breaks the parse.
TEST(STLAscii, EndsolidFollowedByZeroPaddingStillLoads) {
  const std::string Text = CubeAscii() + "\n endfacet\nendsolid cube\n" + std::string(200, '\0');
  auto Mesh = LoadBytes(Text);
  ASSERT_NE(Mesh, nullptr);
  ExpectCube(*Mesh);
}

// Each text holds two solids: the cube with 12 facets, then one loose triangle whose name is the
// first name plus "2". The triangle also carries number forms that must be accepted: a comma after
// 1.5, a leading plus, and 1e-400, which is too small for a double and becomes 0.
TEST(STLAscii, SolidNamesAndFacetsPerSolid) {
  struct Case {
    std::string prefix;
    std::string solidLine;
    std::string name;
  };
  // The literal with \x81 is split before the b because a hex escape takes in every hex digit that
  // follows, so "\x81b" would be a single escape.
  const Case Cases[] = {
      {"", "solid \x80 cube", "\xE2\x82\xAC cube"},  // Windows-1252 euro sign
      {"",
       "solid a\x81"
       "b\xE9",
       "ab\xC3\xA9"},                                          // undefined byte dropped
      {"\xEF\xBB\xBF", "solid \xE2\x82\xAC", "\xE2\x82\xAC"},  // UTF-8 after a byte-order mark
      {"", "SOLID\nname line", "name line"},                   // the name is the next line
  };
  for (const Case& c : Cases) {
    auto S = MemoryStream(c.prefix + CubeAscii(c.solidLine) + "\nendfacet endsolid\n" + c.solidLine +
                          "2\nfacet normal 1 2 3 outer loop vertex 1.5, 0 0 vertex +0 2 0 vertex 0 0 1e-400 endloop\n");
    TAsciiSTL Reader(S.get());
    ASSERT_EQ(Reader.SolidCount(), 2) << c.solidLine;
    EXPECT_EQ(Reader.GetSolid(0)->Name, c.name);
    EXPECT_EQ(Reader.GetSolid(0)->FirstFacet, 0);
    // Solids share one running facet numbering: the cube takes 0 to 11, so the second solid starts
    // at 12 and the total is 13.
    EXPECT_EQ(Reader.GetSolid(1)->FirstFacet, 12);
    EXPECT_EQ(Reader.FacetTotal(), 13);
    EXPECT_EQ(Reader.GetFacets(0).size(), 12u);
    const std::vector<TSTLFacet> Last = Reader.GetFacets(1);
    ASSERT_EQ(Last.size(), 1u);
    EXPECT_EQ(Last[0].Vertex[0][0], 1.5f);
    EXPECT_EQ(Last[0].Vertex[1][1], 2.0f);
    EXPECT_EQ(Last[0].Vertex[2][2], 0.0f);
    EXPECT_EQ(Last[0].Normal[0], 0.0f);  // normals are never read
    EXPECT_THROW(Reader.GetFacets(2), EGeneralException);
    // Builds solid 0 alone and leaves the reader filled. The later call with true and -1 takes
    // both solids, 12 + 1 = 13 faces, and empties the reader, so it has to come last.
    auto Mesh = TQGM_BasicMesh::CreateFromAsciiSTL(&Reader, false, 0, {});
    ExpectCube(*Mesh);
    auto All = TQGM_BasicMesh::CreateFromAsciiSTL(&Reader, true, -1, {});
    EXPECT_EQ(All->GetFaceCount(), 13);
    EXPECT_EQ(Reader.FacetTotal(), 0);
  }
}

// The constructor parses the whole text, so the reports are complete as soon as it returns. Blocks
// start at bytes 0, 16384 and 32768, with one more 0 reported at the beginning. For a text of
// 41000 bytes the list would be 0, 0, 39, 79, since the division drops the fraction.
TEST(STLAscii, ProgressBeforeEveryBlock) {
  // Growing the text past 40000 bytes in steps of one small cube keeps it between 32768 and 49152,
  // so exactly three blocks are needed. Changing the limit means changing the expected list.
  std::string Text = CubeAscii() + "\nendfacet endsolid\n";
  while (Text.size() < 40000) Text += "solid more\n" + CubeAscii() + "\nendfacet endsolid\n";
  auto S = MemoryStream(Text);
  std::vector<std::int32_t> Percents;
  TAsciiSTL Reader(S.get(), [&](std::int32_t P, const std::string& T) {
    Percents.push_back(P);
    EXPECT_EQ(T, "");
  });
  const auto Size = static_cast<std::int64_t>(Text.size());
  EXPECT_EQ(Percents, (std::vector<std::int32_t>{0, 0, static_cast<std::int32_t>(16384 * 100 / Size),
                                                 static_cast<std::int32_t>(32768 * 100 / Size)}));
  EXPECT_EQ(Reader.FacetTotal(), 12 * Reader.SolidCount());
}

// The parser works on words, not lines, which explains "short vertex": after two numbers it takes
// the next word, "vertex", as the third coordinate. Numbers must fit a single, so 1e39 is refused
// although a double could hold it. Each text starts with "solid" so that detection passes it to
// the ASCII reader.
TEST(STLAscii, StructureAndNumberErrorsAreReported) {
  const std::string Loop = "solid s\nfacet normal 0 0 1\nouter loop\n";
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const Case Cases[] = {
      {"missing vertex", Loop + "vertex 0 0 0\nvertex 1 0 0\nendloop\n", "Invalid ASCII STL File"},
      {"short vertex", Loop + "vertex 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n", "\"vertex\" is an invalid float"},
      {"fourth vertex", Loop + "vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 vertex 1 1 1 endloop\n",
       "Invalid ASCII STL File"},
      {"vertex outside a loop", "solid s\n facet vertex 0 0 0\n", "Invalid ASCII STL File"},
      {"loop in a loop", Loop + "outer loop\n", "Invalid ASCII STL File"},
      {"solid in a loop", Loop + "solid t\n", "Invalid ASCII STL File"},
      {"garbage number", Loop + "vertex 1 abc 3\n", "\"abc\" is an invalid float"},
      {"nan", Loop + "vertex nan 0 0\n", "\"nan\" is an invalid float"},
      {"inf", Loop + "vertex 0 -inf 0\n", "\"-inf\" is an invalid float"},
      {"beyond single", Loop + "vertex 0 0 1e39\n", "\"1e39\" is an invalid float"},
      {"beyond double", Loop + "vertex 0 0 1e999\n", "\"1e999\" is an invalid float"},
      {"number with junk", Loop + "vertex 0 0 1.5x\n", "\"1.5x\" is an invalid float"},
      {"a 5 MB word", "solid s\n" + std::string(5 << 20, 'w') + "\n", "Invalid ASCII STL File"},
      {"a word of 1023 bytes", "solid s\n " + std::string(1023, 'w') + " ", "Invalid ASCII STL File"},
      {"a long solid name", "solid " + std::string(2000, 'n') + "\n", "Invalid ASCII STL File"},
  };
  for (const Case& c : Cases) EXPECT_EQ(ErrorOf(c.text), c.error) << c.what;
  // The other side of the length limit: a word of 1022 bytes is accepted and, being no keyword,
  // skipped, while 1023 bytes raise the error in the table above.
  EXPECT_EQ(ErrorOf("solid s\n " + std::string(1022, 'w') + " "), "");
}

// Follows the header words into the mesh: the unit sets the scale and COLOR= supplies the colour
// for facets that ask for the default one.
TEST(STLBinary, HeaderWordsUnitsAndDefaultColour) {
  struct Case {
    std::string header;
    std::uint8_t units;
    bool hasColor;
    float scale;
  };
  std::string ColorHeader = "UNITS=INCH COLOR=";
  // The explicit length makes the four raw bytes independent of their values. Read as a
  // little-endian number, 11 22 33 80 gives 0x80332211.
  ColorHeader += std::string("\x11\x22\x33\x80", 4);
  // 74 blanks and the 6 characters of "COLOR=" fill the 80 header bytes exactly, so what follows
  // is the facet count and must not be read as a colour.
  std::string LateColor(74, ' ');
  LateColor += "COLOR=";  // its four bytes would lie beyond the header
  const Case Cases[] = {
      {"plain", 0, false, 1.0f},
      {"solid x UNITS=MM", 1, false, 1.0f},
      {ColorHeader, 2, true, 25.4f},
      {LateColor, 0, false, 1.0f},
  };
  for (const Case& c : Cases) {
    std::vector<TSTLFacet> Facets = StlTetraFacets();
    // Facets are copied above because the shared tetrahedron must stay unchanged for the other
    // tests.
    Facets[1].Attribute = 0x8000;  // the default colour
    Facets[2].Attribute = 0x7C00;
    auto S = MemoryStream(BinarySTL(c.header, Facets));
    TSTLFile Reader(S.get(), false);
    EXPECT_EQ(Reader.FacetCount, 4u);
    EXPECT_EQ(Reader.Units, c.units);
    EXPECT_EQ(Reader.HasColor, c.hasColor);
    EXPECT_EQ(S->Position(), 0);
    if (c.hasColor) {
      EXPECT_EQ(Reader.Color, 0x80332211u);
    }
    auto Mesh = TQGM_BasicMesh::CreateFromSTLFile(&Reader, {});
    ExpectCounts(*Mesh, 4, 6, 4);
    EXPECT_FLOAT_EQ(Mesh->GetNode(2)->x, c.scale);  // corner (1, 0, 0)
    auto* Colors = static_cast<TQGM_MeshInformation_ColoredNodes*>(Mesh->GetInformation(2));
    ASSERT_NE(Colors, nullptr);
    EXPECT_EQ(Colors->GetColors(0)[0], 0u);
    EXPECT_EQ(Colors->GetColors(1)[0], c.hasColor ? 0x80332211u : 0u);
    // 0x7C00 has bits 10 to 14 set, a five-bit value of 31. Shifted up to eight bits it is 31 * 8
    // = 248, or F8, and lands in bits 16 to 23.
    EXPECT_EQ(Colors->GetColors(2)[2], 0x00F80000u);
  }
}

// A facet with a bad corner is left out and counted, and the rest of the mesh still loads. The
// count arrives as text with the final 100 percent report.
TEST(STLBinary, NonFiniteFacetsAreDroppedAndReported) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  std::vector<TSTLFacet> Facets = {MakeFacet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
                                   MakeFacet({0, 0, 0}, {NaN, 0, 0}, {0, 0, 1})};
  Facets[0].Normal[2] = NaN;  // a NaN normal is never read
  std::vector<std::pair<std::int32_t, std::string>> Reports;
  auto Mesh =
      LoadBytes(BinarySTL("two", Facets), [&](std::int32_t P, const std::string& T) { Reports.emplace_back(P, T); });
  ASSERT_NE(Mesh, nullptr);
  ExpectCounts(*Mesh, 3, 3, 1);
  ASSERT_FALSE(Reports.empty());
  EXPECT_EQ(Reports.back(), std::make_pair(100, std::string("1 facets with non-finite coordinates dropped")));
  for (std::size_t i = 1; i < Reports.size(); ++i) EXPECT_GE(Reports[i].first, Reports[i - 1].first);

  // Finite in the file, beyond the float range once scaled from inches.
  Reports.clear();
  // 2e37 is a valid float, but 2e37 * 25.4 = 5.08e38 exceeds the float maximum of about 3.4e38.
  // The check for finite values therefore has to cover the scaled coordinates, not just those in
  // the file.
  const std::vector<TSTLFacet> Inch = {Facets[0], MakeFacet({0, 0, 0}, {0, 2e37f, 0}, {0, 0, 1})};
  auto Scaled = LoadBytes(BinarySTL("UNITS=INCH", Inch),
                          [&](std::int32_t P, const std::string& T) { Reports.emplace_back(P, T); });
  ASSERT_NE(Scaled, nullptr);
  ExpectCounts(*Scaled, 3, 3, 1);
  EXPECT_FLOAT_EQ(Scaled->GetNode(1)->x, 25.4f);
  ASSERT_FALSE(Reports.empty());
  EXPECT_EQ(Reports.back(), std::make_pair(100, std::string("1 facets with non-finite coordinates dropped")));

  Reports.clear();
  LoadBytes(BinarySTL("one", {Facets[0]}), [&](std::int32_t P, const std::string& T) { Reports.emplace_back(P, T); });
  for (const auto& R : Reports) EXPECT_EQ(R.second, "");
}

// Separates three outcomes: an unrecognised file gives null without an error, a recognised file
// with unusable content raises, and a binary file with count 0 gives a mesh with no nodes or
// faces.
TEST(STLBinary, HostileFilesGiveNullOrAClearError) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  const std::string Cube = BinarySTL("cube", CubeFacets());
  // Three facets are present but the count says 10, so 234 bytes stand where 584 are needed. That
  // rules out binary, and the "solid" header then sends the file to the ASCII reader, which
  // raises.
  std::string CutSolid = BinarySTL("solid part", std::vector<TSTLFacet>(3, TSTLFacet{}), 0, 0, 10);
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // "" for a null mesh
  };
  const Case Cases[] = {
      {"empty", "", ""},
      {"header only: the empty mesh", BinarySTL("header", {}), "empty mesh"},
      {"count 0xFFFFFFFF", BinarySTL("header", StlTetraFacets(), 0, 0, 0xFFFFFFFF), ""},
      {"count below the data", BinarySTL("header", CubeFacets(), 0, 0, 3), ""},
      {"cut short", Cube.substr(0, Cube.size() - 7), ""},
      {"only NaN facets", BinarySTL("nan", {MakeFacet({NaN, 0, 0}, {1, 0, 0}, {0, 1, 0})}),
       "Invalid STL File: no facet with finite coordinates"},
      {"solid over a cut binary body", CutSolid, "Invalid ASCII STL File"},
      {"COLOR= at the header's end", BinarySTL(std::string(76, ' ') + "COLOR", StlTetraFacets()), "not null"},
  };
  for (const Case& c : Cases) {
    std::unique_ptr<TQGM_BasicMesh> Mesh;
    std::string Error;
    try {
      Mesh = LoadBytes(c.bytes);
    } catch (const std::exception& E) {
      Error = E.what();
    }
    // "not null" and "empty mesh" are markers for the expected outcome, not messages; any other
    // text that isn't empty must equal the raised message.
    if (c.error == "not null") {
      EXPECT_NE(Mesh, nullptr) << c.what;
    } else if (c.error == "empty mesh") {
      ASSERT_NE(Mesh, nullptr) << c.what;
      EXPECT_EQ(Mesh->GetNodeCount(), 0) << c.what;
      EXPECT_EQ(Mesh->GetFaceCount(), 0) << c.what;
    } else if (c.error.empty()) {
      EXPECT_EQ(Mesh, nullptr) << c.what;
      EXPECT_EQ(Error, "") << c.what;
    } else {
      EXPECT_EQ(Error, c.error) << c.what;
    }
  }
}

// Uses the reader directly, without detection in front, so its own size check is what refuses
// these. A count of 0xFFFFFFFF needs over 214 billion bytes; computed in 32 bits, 84 + 50 * count
// would wrap round to 34 and could pass as small enough.
TEST(STLBinary, ReaderRefusesSizesThatDoNotMatchTheCount) {
  const std::string Cube = BinarySTL("cube", CubeFacets());
  for (const std::string& Bytes : {Cube.substr(0, Cube.size() - 1), Cube + std::string(17, '\0'), std::string(40, 'x'),
                                   BinarySTL("cube", CubeFacets(), 0, 0, 0xFFFFFFFF)}) {
    try {
      TSTLFile Reader(MemoryStream(Bytes).release(), true);  // owned: freed on failure
      ADD_FAILURE() << "accepted " << Bytes.size() << " bytes";
    } catch (const EGeneralException& E) {
      EXPECT_STREQ(E.what(), "Invalid STL File...");
    }
  }
  // The reader accepts 16 trailing bytes of any value tried here, while detection insists on
  // zeros. The same padding would therefore stop a file in the general loader.
  TSTLFile Padded(MemoryStream(Cube + std::string(16, '\x01')).release(), true);
  EXPECT_EQ(Padded.FacetCount, 12u);
}

// A file that can't be opened raises, in contrast to unrecognised content, which gives null.
TEST(STLBinary, MissingFileRaisesTheOpenError) {
  EXPECT_THROW(QGM_LoadSTLFile(::testing::TempDir() + "no such file.stl"), EFOpenError);
}

// The count in bytes 80 to 83 is brought up to date on finishing, so facets may be added in
// several calls and even after a finish. Each facet adds 50 bytes: three give 84 + 150, four give
// 84 + 200.
TEST(STLWriter, HeaderCountAndRoundTrip) {
  TFastMemoryStream Stream;
  const std::vector<TSTLFacet> Facets = StlTetraFacets();
  {
    TSTLWriter Writer(&Stream, false);
    Writer.WriteFacets(Facets.data(), 3);
    Writer.WriteFacets(Facets.data(), 0);
    EXPECT_EQ(Writer.GetFacetCount(), 3);
    Writer.Finish();
    EXPECT_EQ(Stream.Position(), 84);
    // Reading the bytes back moves the stream from 84 to its end before the next facet is written.
    const std::string Bytes = StreamBytes(Stream);
    ASSERT_EQ(Bytes.size(), 84u + 150u);
    EXPECT_EQ(Bytes.substr(80, 4), std::string("\x03\x00\x00\x00", 4));
    // The header text ends at the first zero byte; the rest of its 80 bytes is padding.
    const std::string Header = Bytes.substr(0, Bytes.find('\0'));
    EXPECT_EQ(Header, std::string("STL File created by lumetra - ") + QGM_STL_WRITER_ADDRESS + " UNITS=MM");
    Writer.WriteFacets(Facets.data() + 3, 1);  // appends after a finish; the destructor finishes again
  }
  const std::string Bytes = StreamBytes(Stream);
  EXPECT_EQ(Bytes.size(), 84u + 200u);
  EXPECT_EQ(Bytes.substr(80, 4), std::string("\x04\x00\x00\x00", 4));
  auto Mesh = LoadBytes(Bytes);
  ASSERT_NE(Mesh, nullptr);
  ExpectCounts(*Mesh, 4, 6, 4);
  EXPECT_TRUE(Mesh->IsOK());
  auto* Owned = new TFastMemoryStream();
  { TSTLWriter Writer(Owned, true); }  // frees the stream it owns (checked by the leak checker)
  // The writer must begin on a stream at its start. One byte already written is enough to trigger
  // the assertion.
  TFastMemoryStream NotAtStart;
  NotAtStart.WriteBuffer("x", 1);
  EXPECT_THROW(TSTLWriter(&NotAtStart, false), EAssertionFailed);
}

// The ok column is the expected IsOK result. In a closed mesh 3 * faces equals 2 * edges, as for
// the sphere with 960 on both sides; holes.stl has 24864 against 25168, so some of its edges lack
// a second face.
struct StlSampleCase {
  const char* file;
  std::int32_t nodes, edges, faces;
  bool ok;
};

class STLSamples : public ::testing::TestWithParam<StlSampleCase> {};

TEST_P(STLSamples, LoadWithTheExpectedCounts) {
  const StlSampleCase& c = GetParam();
  std::vector<std::int32_t> Percents;
  auto Mesh = QGM_LoadSTLFile(testsupport::data_path(c.file),
                              [&](std::int32_t P, const std::string&) { Percents.push_back(P); });
  ASSERT_NE(Mesh, nullptr);
  ExpectCounts(*Mesh, c.nodes, c.edges, c.faces);
  EXPECT_EQ(Mesh->IsOK(), c.ok);
  ExpectLinked(*Mesh);
  ASSERT_FALSE(Percents.empty());
  EXPECT_EQ(Percents.front(), 0);
  // Progress may repeat a value but must not fall, also where loading passes from one stage to the
  // next.
  for (std::size_t i = 1; i < Percents.size(); ++i) EXPECT_GE(Percents[i], Percents[i - 1]);
  EXPECT_EQ(Percents.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(Data, STLSamples,
                         ::testing::Values(StlSampleCase{"bunny.stl", 37706, 113112, 75408, true},
                                           StlSampleCase{"holes.stl", 4291, 12584, 8288, false},
                                           StlSampleCase{"sphere.stl", 162, 480, 320, true}),
                         [](const auto& Info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // extension with its dot is cut off.
                           std::string Name = Info.param.file;
                           return Name.substr(0, Name.find('.'));
                         });

// The same mesh as binary and as ASCII text.
TEST(STLSamplesAscii, TextFormOfTheSphereGivesTheSameMesh) {
  auto Binary = QGM_LoadSTLFile(testsupport::data_path("sphere.stl"));
  ASSERT_NE(Binary, nullptr);
  std::string Text = "solid sphere\n";
  char Line[160];
  // Faces and corners are written in their stored order, so nodes first appear in the same
  // sequence and get the same numbers. The comparison by index at the end depends on that.
  for (std::int32_t f = 0; f < Binary->GetFaceCount(); ++f) {
    Text += " facet normal 0 0 0\n  outer loop\n";
    for (std::int32_t k = 0; k < 3; ++k) {
      const TVector3f P = Corner(Binary->GetFace(f), k);
      // Nine digits after the point make ten significant ones. Nine are enough to restore a float
      // exactly, which is why the positions can be compared without a tolerance.
      std::snprintf(Line, sizeof(Line), "   vertex %.9e %.9e %.9e\n", P[0], P[1], P[2]);
      Text += Line;
    }
    Text += "  endloop\n endfacet\n";
  }
  Text += "endsolid sphere\n";
  auto Ascii = LoadBytes(Text);
  ASSERT_NE(Ascii, nullptr);
  ExpectCounts(*Ascii, 162, 480, 320);
  for (std::int32_t n = 0; n < Ascii->GetNodeCount(); ++n) {
    EXPECT_EQ(QGM_NodePosition(Ascii->GetNode(n)), QGM_NodePosition(Binary->GetNode(n)));
  }
}

}  // namespace
