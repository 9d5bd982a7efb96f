// The VRML text emitter: indentation, node and list closing, number lists
// and their wrapping, over a memory stream.
#include <gtest/gtest.h>

#include <string>

#include "Unit_Assert.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_VRML.h"

namespace {

// Drives TVRMLWriter over a memory stream and compares the exact text it leaves there. Emit builds
// the writer with the two line options, runs the test's body on it, flushes, and hands the stream
// to Bytes, which rewinds it and copies it out as a string. The options stay off except in the
// test about them, so the other expectations show wrapping by length alone.
std::string Bytes(TStream& Stream) {
  std::string S(static_cast<std::size_t>(Stream.Size()), '\0');
  Stream.SetPosition(0);
  if (!S.empty()) Stream.ReadBuffer(S.data(), static_cast<std::int64_t>(S.size()));
  return S;
}

template <typename TBody>
std::string Emit(bool VectorLines, bool IndexLines, TBody Body) {
  TFastMemoryStream Stream;
  {
    TVRMLWriter W(&Stream, VectorLines, IndexLines);
    Body(W);
    W.Flush();
  }
  return Bytes(Stream);
}

}  // namespace

TEST(VRMLEmitter, HeaderNodesAndLists) {
  const std::string Text = Emit(false, false, [](TVRMLWriter& W) {
    W.WriteHeader();
    W.BeginNode("Shape");
    W.WriteLine("solid FALSE");
    W.BeginList("point");
    W.WriteVector3({1, -2.5f, 0.1f}, true);
    W.EndList();
    W.EndNode();
    EXPECT_EQ(W.GetDepth(), 0);
  });
  // The closing ] and } stand at the depth of what they enclose, not of their opening line, and a
  // blank line follows each.
  EXPECT_EQ(Text,
            "#VRML V2.0 utf8\r\n# Created by lumetra 2020.1\r\n\r\n"
            "Shape {\r\n\tsolid FALSE\r\n\tpoint [\r\n"
            "\t\t1.000000 -2.500000 0.100000 \r\n\t\t]\r\n\r\n"
            "\t}\r\n\r\n");
}

TEST(VRMLEmitter, ListsWrapAfterTheItemPassing80Characters) {
  // 20 ints "10, " of 4 characters: 84 > 80 after the 21st item.
  const std::string Ints = Emit(false, false, [](TVRMLWriter& W) {
    W.BeginList("coordIndex");
    for (int i = 0; i < 25; ++i) W.WriteInt(i == 24 ? -1 : 10, i == 24, true);
    W.EndList();
  });
  std::string Line1 = "\t";
  for (int i = 0; i < 21; ++i) Line1 += "10, ";
  // 21 items make 84 characters, so the leading tab is not counted: with it, 20 items would
  // already make 81 and the line would break one item earlier.
  EXPECT_EQ(Ints, "coordIndex [\r\n" + Line1 + "\r\n\t10, 10, 10, -1 \r\n\t]\r\n\r\n");

  const std::string Pairs = Emit(false, false, [](TVRMLWriter& W) {
    const float UV[2] = {0.5f, 0.25f};
    for (int i = 0; i < 5; ++i) W.WriteVector2(UV, i == 4);
  });
  // "0.500000 0.250000, " is 19 characters: the line ends after 5 items (95).
  std::string Expected;
  for (int i = 0; i < 4; ++i) Expected += "0.500000 0.250000, ";
  EXPECT_EQ(Pairs, Expected + "0.500000 0.250000 \r\n");
}

TEST(VRMLEmitter, VectorAndIndexLineOptions) {
  const std::string Vectors = Emit(true, false, [](TVRMLWriter& W) {
    W.BeginList("point");
    for (int i = 0; i < 4; ++i) W.WriteVector3({0, 0, static_cast<float>(i)}, i == 3);
    W.EndList();
  });
  EXPECT_EQ(Vectors,
            "point [\r\n\t0.000000 0.000000 0.000000, 0.000000 0.000000 1.000000, 0.000000 0.000000 2.000000, \r\n"
            "\t0.000000 0.000000 3.000000 \r\n\t]\r\n\r\n");
  const std::string Faces = Emit(false, true, [](TVRMLWriter& W) {
    for (int f = 0; f < 4; ++f)
      for (int k = 0; k < 4; ++k) W.WriteInt(k == 3 ? -1 : k, k == 3 && f == 3, true);
  });
  // Twelve ints take 39 characters, so this break does not come from the length. Without BeginList
  // there is no indentation.
  EXPECT_EQ(Faces, "0, 1, 2, -1, 0, 1, 2, -1, 0, 1, 2, -1, \r\n0, 1, 2, -1, ");
}

TEST(VRMLEmitter, DeepNestingAndMisuse) {
  const std::string Text = Emit(false, false, [](TVRMLWriter& W) {
    for (int i = 0; i < 17; ++i) W.BeginNode("N");
    W.WriteLine("x");  // depth 17: not indented
    for (int i = 0; i < 17; ++i) W.EndNode();
    // The 17 EndNode calls above bring the depth back to 0, so neither kind of close has anything
    // left to close.
    EXPECT_THROW(W.EndNode(), EAssertionFailed);
    EXPECT_THROW(W.EndList(), EAssertionFailed);
  });
  EXPECT_NE(Text.find("\r\nx\r\n"), std::string::npos);
  // The sixteenth node opens at depth 15 with 15 tabs; nothing deeper gets 16.
  EXPECT_NE(Text.find("\r\n" + std::string(15, '\t') + "N {\r\n"), std::string::npos);
  EXPECT_EQ(Text.find(std::string(16, '\t')), std::string::npos);
  EXPECT_THROW(TVRMLWriter(nullptr, false, false), EAssertionFailed);
}
