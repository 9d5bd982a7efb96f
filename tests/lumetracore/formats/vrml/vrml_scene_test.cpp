// The VRML scene reader: values, skipped parts, DEF/USE and its errors,
// read from memory streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_VRMLException.h"
#include "Unit_VRMLScene.h"

namespace {

// Puts the text in a memory stream and builds a scene from it. Writing leaves the position at the
// end, so without the Seek the reader would start behind the text. The grammar is static and
// outlives the scenes handed out, but the stream ends with this call, so whatever the tests ask of
// a scene later must already have been read by the constructor.
std::unique_ptr<TVRMLScene> ReadScene(const std::string& text) {
  static const TVRMLGrammar_VRML20 grammar;
  TFastMemoryStream stream;
  stream.Write(text.data(), static_cast<std::int32_t>(text.size()));
  stream.Seek(0, 0);
  return std::make_unique<TVRMLScene>(&stream, &grammar, nullptr);
}

// The code of the EVRMLException the text raises; -1 for another error,
// 0 for none.
std::int32_t CodeOf(const std::string& text) {
  try {
    // The scene is dropped at once; what counts is whether building it throws.
    ReadScene(text);
  } catch (const EVRMLException& e) {
    return e.ErrorCode();
  } catch (const std::exception&) {
    // Tests expect -1 where a number or number list cannot be read. An exception not derived from
    // std::exception passes through to the test framework.
    return -1;
  }
  return 0;
}

// Looks in the first top-level node, so the text must yield at least one; the tests check
// NodeCount before calling. The true makes FindChild follow a USE to the node it refers to. The
// pointer belongs to the scene and is valid as long as that lives.
const TVRMLSceneNode* FaceSet(const TVRMLScene& scene) {
  const TVRMLSceneNode* shape = scene.GetNode(0);
  return shape->FindChild("IndexedFaceSet", true);
}

}  // namespace

TEST(VRMLScene, IntegerListsWithAndWithoutBrackets) {
  struct Case {
    const char* value;
    int count;  // -1: no field
  } cases[] = {
      {"[ 0, 1, 2, -1, 2, 3, 0, -1 ]", 8}, {"[0 1 2 -1]", 4}, {"5", 1}, {"[ ]", -1}, {"[ # nothing\n ]", -1},
      {"[0 1 2 -1] # trailing", 4},        {"[\t0\r\n1,2,]", 3},
  };
  for (const Case& c : cases) {
    // The closing braces follow the value on the same line, so in the "# trailing" case the
    // comment swallows them and the text ends inside two open nodes. The Shape is still kept,
    // which the count of 1 below confirms.
    const auto scene = ReadScene(std::string("Shape { geometry IndexedFaceSet { coordIndex ") + c.value + " } }");
    ASSERT_EQ(scene->NodeCount(), 1) << c.value;
    const auto* list = FaceSet(*scene)->FindFieldAs<TVRMLSceneField_MultiInt32>("coordIndex");
    // An empty list leaves no field at all, rather than a field with empty Data.
    if (c.count < 0) {
      EXPECT_EQ(list, nullptr) << c.value;
    } else {
      ASSERT_NE(list, nullptr) << c.value;
      EXPECT_EQ(static_cast<int>(list->Data.size()), c.count) << c.value;
    }
  }
}

// Long lists are read in chunks of the file: items, separators and comments
// that lie across a chunk's end, shifted by a few characters of padding, keep
// their values, in integer and number lists.
TEST(VRMLScene, ListItemsAcrossChunkEndsAndCommentsKeepTheirValues) {
  // The comments hold brackets and commas that must not end the list or split an item; each one
  // closes with a line feed, or it would swallow the next item.
  const char* const separators[] = {", ", " ", "\t", "\r\n", ",", " # note, ] [\n", "  ,  ", ",# c\n  ", "\n#\n,"};
  for (int pad = 0; pad < 5; ++pad) {
    SCOPED_TRACE("padding " + std::to_string(pad));
    std::vector<std::int32_t> ints;
    std::vector<float> coords;
    std::string indexText = "[ # first\n", pointText = "[";
    for (int i = 0; i < 3000; ++i) {
      // Gives -3, 4, 11, -1, 25 and so on: every fourth item is -1, like the end mark of a face,
      // and the items differ in length, so chunk ends fall at varied places within them.
      ints.push_back(i % 4 == 3 ? -1 : i * 7 - 3);
      indexText += std::to_string(ints.back()) + separators[i % std::size(separators)];
      // Multiples of 0.25 up to 732.25 are exact in a float, which lets the check at the end
      // compare with EXPECT_EQ instead of a tolerance.
      coords.push_back(static_cast<float>(i) * 0.25f - 17.5f);
      char number[32];
      // Both formats lose nothing: odd items end in .25 or .75 and need two decimals, even ones
      // are multiples of 0.5 and fit the five digits of "%.4e", as 731.5 gives 7.3150e+02.
      std::snprintf(number, sizeof number, i % 2 ? "%.2f" : "%.4e", static_cast<double>(coords.back()));
      // Steps of 5 through the nine separators visit them all in the order 0, 5, 1, 6, 2, 7, 3, 8,
      // 4, so the number list meets them in another order than the integer list.
      pointText += std::string(number) + separators[(i * 5) % std::size(separators)];
    }
    indexText += "# last\n]";
    pointText += "]";
    const auto scene = ReadScene(std::string(static_cast<std::size_t>(pad), ' ') +
                            "Shape { geometry IndexedFaceSet { coord Coordinate { point " + pointText +
                            " } coordIndex " + indexText + " } }");
    ASSERT_EQ(scene->NodeCount(), 1);
    const auto* list = FaceSet(*scene)->FindFieldAs<TVRMLSceneField_MultiInt32>("coordIndex");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Data, ints);
    const auto* coordinate = FaceSet(*scene)->FindChild("Coordinate", true);
    ASSERT_NE(coordinate, nullptr);
    const auto* points = coordinate->FindFieldAs<TVRMLSceneField_MultiVector3f>("point");
    ASSERT_NE(points, nullptr);
    ASSERT_EQ(points->Data.size(), coords.size() / 3);
    // The flat index splits into point and component: k = 7 is component 1 of point 2.
    for (std::size_t k = 0; k < coords.size(); ++k) EXPECT_EQ(points->Data[k / 3][k % 3], coords[k]) << k;
  }
}

TEST(VRMLScene, SingleValuesAndStrings) {
  const auto scene = ReadScene(
      "#VRML V2.0 utf8\n"
      "Viewpoint { position 0 0 10 }\n"
      "PROTO Thing [ field SFVec3f size 1 1 1 ] { Group { } }\n"
      "ROUTE A.x TO B.y\n"
      "Shape {\n"
      "  appearance Appearance { texture ImageTexture { url [ \"dir\\\\x.png\", \"b.png\" ] } }\n"
      "  geometry IndexedFaceSet { solid TRUE} } }\n"
      "Shape { geometry IndexedFaceSet { solid TRUE convex false ccw FALSE\n"
      "  coord Coordinate { point [ 1 2 3, 4 5 6 ] } } }\n"
      "Transform { rotation 0 0 1 1.5 translation 1 2 3 }\n"
      "}\n");
  // Viewpoint, the PROTO with the Group in its body, and ROUTE leave no nodes, so two Shapes and
  // the Transform remain. The last brace of the text closes nothing and is passed over.
  ASSERT_EQ(scene->NodeCount(), 3);
  const TVRMLSceneNode* first = scene->GetNode(0);
  const auto* url = first->FindChild("Appearance", true)
                        ->FindChild("ImageTexture", true)
                        ->FindFieldAs<TVRMLSceneField_MultiString>("url");
  ASSERT_NE(url, nullptr);
  ASSERT_EQ(url->Data.size(), 2u);
  // The scene text holds two backslashes here and the value one, so the reader resolves the escape
  // inside a quoted string.
  EXPECT_EQ(url->Data[0], "dir\\x.png");
  // "TRUE}" is one word, and not "true"; the brace it took is made up for
  // by one more in the text.
  EXPECT_FALSE(FaceSet(*scene)->FindFieldAs<TVRMLSceneField_SingleBool>("solid")->Data);
  const TVRMLSceneNode* second = scene->GetNode(1)->FindChild("IndexedFaceSet", true);
  // Here a blank follows TRUE, so the word is read alone and gives true, unlike in the first
  // Shape.
  EXPECT_TRUE(second->FindFieldAs<TVRMLSceneField_SingleBool>("solid")->Data);
  EXPECT_FALSE(second->FindFieldAs<TVRMLSceneField_SingleBool>("convex")->Data);
  const auto* points = second->FindChild("Coordinate", true)->FindFieldAs<TVRMLSceneField_MultiVector3f>("point");
  ASSERT_EQ(points->Data.size(), 2u);
  // The extra parentheses keep the preprocessor from taking the commas inside the braces for
  // further macro arguments.
  EXPECT_EQ(points->Data[1], (TVector3f{4, 5, 6}));
  const TVRMLSceneNode* transform = scene->GetNode(2);
  EXPECT_EQ(transform->Kind, vnkTransform);
  // Of the four numbers the last is the angle; the first three give the axis.
  EXPECT_FLOAT_EQ(transform->FindFieldAs<TVRMLSceneField_SingleRotation>("rotation")->Data.Angle, 1.5f);
  EXPECT_EQ(transform->FindFieldAs<TVRMLSceneField_SingleVector3f>("translation")->Data, (TVector3f{1, 2, 3}));
}

TEST(VRMLScene, DefAndUse) {
  const auto scene = ReadScene(
      "Shape { appearance DEF APP Appearance { material Material { } } geometry DEF IFS IndexedFaceSet { } }\n"
      "Shape { appearance USE APP geometry USE IFS }\n"
      "Shape { appearance USE NOWHERE }\n");
  ASSERT_EQ(scene->NodeCount(), 3);
  const TVRMLSceneNode* shared = scene->GetNode(0)->FindChild("Appearance", false);
  const TVRMLSceneNode* second = scene->GetNode(1);
  const TVRMLSceneNode* placeholder = second->FindChild("Appearance", false);
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->Reference, shared);
  EXPECT_EQ(second->FindChild("Appearance", true), shared);
  // geometry USE takes the type of its DEF node.
  EXPECT_NE(second->FindChild("IndexedFaceSet", false), nullptr);
  // A USE of an undefined name is no error: asking to follow it gives the placeholder itself,
  // whose Reference is null, so callers must be ready for that.
  const TVRMLSceneNode* unknown = scene->GetNode(2)->FindChild("Appearance", true);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->Reference, nullptr);
}

TEST(VRMLScene, ErrorCodes) {
  // The rows come in near pairs that mark the borders. A V1.0 header counts at the very start of
  // the text, not after a blank or in a later comment. A text may end inside open nodes, but not
  // inside a number list. A line feed directly after "[" fails in a string list, while a blank
  // before it passes. The row with nan has three items, so it fails for the word and not for the
  // count.
  struct Case {
    std::string text;
    std::int32_t code;
  } cases[] = {
      {"#VRML V1.0 ascii\nSeparator { }", kVRMLErrorVersion1},
      {"#VRML V2.0 utf8\n# a V1.0 note\nGroup { }", 0},
      {" #VRML V1.0 ascii\n", 0},
      {"", 0},
      {"} } # only a comment\n", 0},
      {"Shape { appearance Appearance { texture ImageTexture { url [\n\"a.png\" ] } } }", kVRMLErrorMultiString},
      {"Shape { appearance Appearance { texture ImageTexture { url [ \n\"a.png\" ] } } }", 0},
      {"Shape { appearance Appearance { texture ImageTexture { url a.png } } }", kVRMLErrorMultiString},
      {"Switch { choice [ USE A ] }", kVRMLErrorNoType},
      {"Group { children [ { } ] }", kVRMLErrorNoType},
      {"Shape { geometry [ ] }", kVRMLErrorNoType},
      {"Group { children [ Shape { }", 0},
      {"Group { children", 0},
      {"Shape { geometry IndexedFaceSet { coord Coordinate { point [ 1 2 3,", -1},
      {"Shape { geometry IndexedFaceSet { coord Coordinate { point [ 1 2 ] } } }", -1},
      {"Shape { geometry IndexedFaceSet { coordIndex [ 1 x 2 ] } }", -1},
      {"Shape { geometry IndexedFaceSet { coord Coordinate { point [ 1 nan 2 ] } } }", -1},
      {"Collision { collideTime 0 children [ ] } Group { }", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.text), c.code) << c.text;
}

TEST(VRMLScene, DeepNestingIsRefused) {
  std::string deep;
  // These nodes are never closed. Running out of text inside a node gives 0, so the nesting code
  // can come from the depth alone.
  for (int i = 0; i < 100000; ++i) deep += "Transform { children [ ";
  EXPECT_EQ(CodeOf(deep), kVRMLErrorNesting);
  std::string fine;
  // 250 levels, closed in matching order, must still be accepted; a lower limit would break this
  // half.
  for (int i = 0; i < 250; ++i) fine += "Group { children [ ";
  for (int i = 0; i < 250; ++i) fine += "] } ";
  EXPECT_EQ(CodeOf(fine), 0);
}

TEST(VRMLScene, LongWordsAreReadInPieces) {
  // A 10 MB word: skipped piece by piece, the Group after it is read.
  std::string text(10 * 1024 * 1024, 'a');
  // The braces make the long word an unknown node type with an empty body, so the reader has to
  // skip both to reach the Group.
  text += " {} Group { }";
  const auto scene = ReadScene(text);
  ASSERT_EQ(scene->NodeCount(), 1);
  EXPECT_EQ(scene->GetNode(0)->TypeName, "Group");
}

TEST(VRMLScene, ExceptionTexts) {
  EXPECT_STREQ(EVRMLException(1).what(), "VRML Error: invalid character (multistring)");
  // Codes without a text of their own share one general message. EXPECT_STREQ compares the
  // characters, not the pointers.
  for (std::int32_t code : {0, 2, 3, 5, 6, 8, 10}) EXPECT_STREQ(EVRMLException(code).what(), "VRML import error");
  EXPECT_NE(std::string(EVRMLException(9).what()).find("VRML"), std::string::npos);
}
