// The OBJ tokenizer and the line rule it shares with the material-library
// reader, on text served from memory.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "Unit_BufferedASCIIReader.h"
#include "Unit_Exceptions.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_OBJLoader.h"

namespace {

// Holds the stream that a reader under test points into, so it must outlive that reader. The
// position goes back to 0 because writing moved it to the end.
struct TTextStream {
  explicit TTextStream(const std::string& text) {
    if (!text.empty()) Stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    Stream.SetPosition(0);
  }
  TFastMemoryStream Stream;
};

// A small bufferSize forces lines, and "\r\n" pairs, to be split between two fills. Once ReadLine
// returns false, the reader must also report the end of the data.
std::vector<std::string> Lines(const std::string& text, std::int32_t bufferSize) {
  TTextStream s(text);
  TTextLineBuffer reader(&s.Stream, bufferSize);
  std::vector<std::string> lines;
  std::string line;
  while (reader.ReadLine(line)) lines.push_back(line);
  EXPECT_TRUE(reader.EndOfData());
  return lines;
}

TEST(OBJLineRule, EveryLineEndAndLongLines) {
  // Much longer than the smallest buffer below: 3000 characters take over 400 fills of 7 bytes.
  // Blank lines are missing from the expected lists because ReadLine skips them.
  const std::string longLine(3000, 'x');
  struct TCase {
    std::string Text;
    std::vector<std::string> Expected;
  };
  const std::vector<TCase> cases = {
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb", {"a", "b"}},  // CR only, last line without end
      {"\n\n\r\na\n\n\nb", {"a", "b"}},
      {"", {}},
      {"a\n" + longLine + "\nb", {"a", longLine, "b"}},
      {longLine, {longLine}},
  };
  for (const auto& c : cases)
    for (std::int32_t size : {7, 1024, 1048576}) EXPECT_EQ(Lines(c.Text, size), c.Expected) << size;
}

struct TStatement {
  std::int32_t Kind;
  std::array<float, 3> Point{};
  std::vector<std::int32_t> Vertices, Tex;
  std::string Name;
  bool HasTex = false;
};

// Collects the statements of a text; errors thrown by the loader pass through to the caller.
std::vector<TStatement> Statements(const std::string& text, bool texEnabled) {
  TTextStream s(text);
  TObjFileLoader loader(&s.Stream);
  loader.SetTextureCoordinatesEnabled(texEnabled);
  std::vector<TStatement> out;
  while (!loader.EndOfFile()) {
    TStatement st;
    st.Kind = loader.ReadStatement(st.Point, &st.Vertices, &st.Tex, st.Name);
    st.HasTex = loader.FaceHasTextureIndices();
    // The end may be reported together with the last real statement, which is kept for its
    // non-zero kind. A kind of 0 at the end is dropped, since it may just mean that nothing was
    // left to read.
    if (!loader.EndOfFile() || st.Kind != 0) out.push_back(st);
  }
  return out;
}

TEST(OBJTokenizer, StatementKindsAndValues) {
  const auto st = Statements(
      "# comment\n\nv 1 2.5 -3e2 7\nvt 0.25 0.75\nvn 0 0 1\ng group\no object\ns 1\n"
      "mtllib \"my lib.mtl\"\nusemtl red stuff\nf 1 2 3\n",
      false);
  // The comment and the blank line yield no statement, which leaves nine.
  ASSERT_EQ(st.size(), 9u);
  EXPECT_EQ(st[0].Kind, oskVertex);
  // The fourth number of the "v" line is ignored.
  EXPECT_EQ(st[0].Point, (std::array<float, 3>{1, 2.5f, -300}));
  EXPECT_EQ(st[1].Kind, oskTexCoord);
  EXPECT_EQ(st[1].Point, (std::array<float, 3>{0.25f, 0.75f, 0}));
  for (int i = 2; i < 6; ++i) EXPECT_EQ(st[static_cast<std::size_t>(i)].Kind, oskOther) << i;
  EXPECT_EQ(st[6].Kind, oskMaterialLibrary);
  EXPECT_EQ(st[6].Name, "my lib.mtl");
  EXPECT_EQ(st[7].Kind, oskUseMaterial);
  EXPECT_EQ(st[7].Name, "red stuff");
  EXPECT_EQ(st[8].Kind, oskFace);
  EXPECT_EQ(st[8].Vertices, (std::vector<std::int32_t>{0, 1, 2}));
}

TEST(OBJTokenizer, FaceTokenForms) {
  struct TCase {
    const char* Face;
    bool TexSeen, Enabled;
    std::vector<std::int32_t> Vertices, Tex;
  };
  // Indices come back one lower than written, so 3 becomes 2 and -1 becomes -2; negative ones are
  // not yet resolved against the vertex count. Texture indices are filled only when enabled and
  // after a "vt" line, and "3//7" has none to give.
  const std::vector<TCase> cases = {
      {"f 3//7 1//1", true, true, {2, 0}, {}},
      {"f 3/5/7 1/2/3", true, true, {2, 0}, {4, 1}},
      {"f 3/5 1/2", false, true, {2, 0}, {}},  // no "vt" yet
      {"f 3/5 1/2", true, false, {2, 0}, {}},  // not enabled
      {"f 3 1", true, true, {2, 0}, {2, 0}},   // the vertex serves as its own
      {"f -1 -3", false, false, {-2, -4}, {}},
      {"f  4   5  ", false, false, {3, 4}, {}},
  };
  for (const auto& c : cases) {
    // One vertex is enough although the faces name up to 5: the tokenizer does not check indices
    // against the vertices read.
    const std::string text = std::string("v 0 0 0\n") + (c.TexSeen ? "vt 0 0\n" : "") + c.Face + "\n";
    const auto st = Statements(text, c.Enabled);
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st.back().Kind, oskFace) << c.Face;
    EXPECT_EQ(st.back().Vertices, c.Vertices) << c.Face;
    EXPECT_EQ(st.back().Tex, c.Tex) << c.Face;
    EXPECT_EQ(st.back().HasTex, !c.Tex.empty()) << c.Face;
  }
}

TEST(OBJTokenizer, ErrorsNameTheLine) {
  struct TCase {
    std::string Text;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"v 0 0 0\n# c\n\n\nf 1\n", "wavefront parse error in line 3"},  // blank lines do not count
      {"v 0 0\n", "wavefront parse error in line 1"},
      {"vt 1\n", "wavefront parse error in line 1"},
      {"v 1,0 0 0\n", "invalid OBJ"},
      {"v nan 0 0\n", "invalid OBJ"},
      {"v 0 inf 0\n", "invalid OBJ"},
      {"v 0 0 1e999\n", "invalid OBJ"},
      {"v 0\t0 0\n", "invalid OBJ"},
      {"f 1 99999999999999999999\n", "invalid OBJ"},
      {"f 1 2147483648\n", "invalid OBJ"},
      {"f 1 -2147483648\n", "invalid OBJ"},
      {"f 1 x\n", "invalid OBJ"},
      {"v 0 0 0\nvt 0 0\nf 3/ 1/1\n", "invalid OBJ"},
  };
  for (const auto& c : cases) {
    try {
      Statements(c.Text, true);
      // Reached only when nothing was thrown; without it a text that is wrongly accepted would
      // pass unnoticed.
      ADD_FAILURE() << "no error for " << c.Text;
    } catch (const EGeneralException& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.Text;
    }
  }
}

}  // namespace
