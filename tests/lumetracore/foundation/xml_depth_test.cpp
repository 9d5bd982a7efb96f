// Deeply nested XML: a read document deeper than kMaxXmlDepth is refused
// with the library's general error, and trees of any depth are copied,
// compared, written and freed without exhausting the thread's stack.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Unit_Exceptions.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_XmlNode.h"

namespace {

std::string Nested(std::int32_t depth) {
  std::string text;
  text.reserve(static_cast<std::size_t>(depth) * 7);
  for (std::int32_t i = 0; i < depth; ++i) text += "<a>";
  for (std::int32_t i = 0; i < depth; ++i) text += "</a>";
  return text;
}

std::unique_ptr<TXMLFile> Read(const std::string& text) {
  TFastMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  stream.SetPosition(0);
  return TXMLFile::CreateFromStream(&stream, 0, false);
}

std::int32_t DepthOf(const TXMLNode* n) {
  std::int32_t depth = 1;
  for (; n->ChildCount() > 0; n = n->GetChild(0)) ++depth;
  return depth;
}

TEST(XmlDepth, DocumentsDeeperThanTheLimitAreRefused) {
  for (const std::int32_t depth : {kMaxXmlDepth + 1, 30000, 1000000}) {
    SCOPED_TRACE(depth);
    try {
      Read(Nested(depth));
      ADD_FAILURE() << "read";
    } catch (const EGeneralException& e) {
      EXPECT_STREQ(e.what(), "XML parse error: elements nested deeper than 10000 levels");
    }
  }
}

TEST(XmlDepth, ADocumentAtTheLimitReadsCopiesWritesAndReadsBack) {
  std::unique_ptr<TXMLFile> document = Read(Nested(kMaxXmlDepth));
  ASSERT_EQ(DepthOf(document->Root.get()), kMaxXmlDepth);
  std::unique_ptr<TXMLNode> copy = TXMLNode::CreateCopy(document->Root.get());
  EXPECT_TRUE(copy->Equals(document->Root.get()));
  std::unique_ptr<TXMLFile> back = Read(document->SaveToString(false));
  EXPECT_TRUE(back->Root->Equals(document->Root.get()));
}

// A tree built in code has no depth limit: copy, compare, write and free it.
TEST(XmlDepth, AVeryDeepTreeBuiltInCodeIsCopiedComparedWrittenAndFreed) {
  constexpr std::int32_t kDepth = 200000;
  auto root = std::make_unique<TXMLNode>("a");
  TXMLNode* n = root.get();
  for (std::int32_t i = 1; i < kDepth; ++i) n = n->AddChild("a");
  n->Text = "leaf";
  std::unique_ptr<TXMLNode> copy = TXMLNode::CreateCopy(root.get());
  EXPECT_EQ(DepthOf(copy.get()), kDepth);
  EXPECT_TRUE(copy->Equals(root.get()));
  n->Text = "other";
  EXPECT_FALSE(copy->Equals(root.get()));
  TXMLFile file;
  file.Root = std::move(root);
  const std::string text = file.SaveToString(false);
  EXPECT_EQ(text.rfind("<a>\r\n<a>\r\n", 0), 0u);
  EXPECT_NE(text.find("<a>other</a>\r\n</a>\r\n"), std::string::npos);
  EXPECT_EQ(text.size(), static_cast<std::size_t>(kDepth - 1) * 11 + 14);
}

}  // namespace
