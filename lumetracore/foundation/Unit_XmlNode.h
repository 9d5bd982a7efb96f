// TXMLNode / TXMLFile: the mesh library's XML element tree and document.
// A node has a name, a text, attributes (kept in name order in a
// TStringMapRBTree) and owned, ordered children. TXMLFile owns one root.
// Writing (SaveToStream) uses the library's fixed layout: CR LF after every
// line, tabs for indentation, no declaration; an element without attributes
// and children is "<n>text</n>", otherwise its text is dropped and it closes
// with "/>" when it has no children; documents read from a stream put three
// or more attributes on separate lines. Element and attribute names are
// checked to be XML names before writing (EGeneralException otherwise).
// Reading parses with pugixml (no DTD processing, no external entities) and
// refuses a document whose elements are nested deeper than kMaxXmlDepth
// levels (EGeneralException). Copying, comparing, writing and freeing walk
// the tree with a stack of their own, so no tree depth exhausts the thread's
// stack.
// Number texts: see Unit_Conversions.h. Thread safety: none; one thread per tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Object.h"
#include "Unit_Stream.h"
#include "Unit_StringMapRBTree.h"

// The deepest element nesting a read document may have (the root is level 1).
constexpr std::int32_t kMaxXmlDepth = 10000;

// Splits Text at every "|"; exactly three pieces (assertion), each a strict float.
void ParseVector3fString(const std::string& text, float& x, float& y, float& z);

class TXMLNode : public TObject {
 public:
  TXMLNode() = default;
  explicit TXMLNode(std::string name) : Name(std::move(name)) {}
  // Deep copy; a null Source is an assertion failure.
  static std::unique_ptr<TXMLNode> CreateCopy(const TXMLNode* source);
  ~TXMLNode() override;

  virtual bool Equals(const TObject* other) const;
  virtual TXMLNode* GetChild(std::int32_t index) const;
  virtual std::int32_t ChildCount() const { return static_cast<std::int32_t>(_children.size()); }

  void Assign(const TXMLNode* source);
  TXMLNode* AddChild(const std::string& name);
  TXMLNode* FindChild(const std::string& name, bool raiseIfMissing) const;
  TXMLNode* FindOrAddChild(const std::string& name);
  void ClearChildren();

  void SetAttribute(const std::string& name, const std::string& value);
  void SetAttributeInt(const std::string& name, std::int32_t value);
  void SetAttributeFloat(const std::string& name, double value, std::int32_t decimals);
  void SetAttributeBool(const std::string& name, bool value);
  void SetAttributeVector(const std::string& name, float x, float y, float z);
  bool HasAttribute(const std::string& name) const;
  std::string GetAttribute(const std::string& name) const;
  std::string ReadAttribute(const std::string& name, const std::string& defaultValue) const;
  std::int32_t GetAttributeInt(const std::string& name) const;
  std::int32_t ReadAttributeInt(const std::string& name, std::int32_t defaultValue) const;
  double GetAttributeFloat(const std::string& name) const;
  bool GetAttributeBool(const std::string& name) const;
  bool ReadAttributeBool(const std::string& name, bool defaultValue) const;
  void GetAttributeVector(const std::string& name, float& x, float& y, float& z) const;

  void WriteChildText(const std::string& name, const std::string& text, bool unique);
  void WriteChildInt(const std::string& name, std::int32_t value);
  void WriteChildFloat(const std::string& name, double value);
  std::string GetChildText(const std::string& name) const;
  std::string ReadChildText(const std::string& name, const std::string& defaultValue) const;
  std::int32_t GetChildInt(const std::string& name) const;
  std::int32_t ReadChildInt(const std::string& name, std::int32_t defaultValue) const;
  double GetChildFloat(const std::string& name) const;
  double ReadChildFloat(const std::string& name, double defaultValue) const;
  void ReadChildVector(const std::string& name, float& x, float& y, float& z, float defaultX, float defaultY,
                       float defaultZ) const;

  std::string Name;
  std::string Text;
  // Attribute name -> value, enumerated in name order.
  TStringMapRBTree Attributes;

 private:
  std::vector<std::unique_ptr<TXMLNode>> _children;
};

class TXMLFile : public TObject {
 public:
  // A document whose root is an empty element named "root".
  TXMLFile();
  // Reads Size bytes from the stream's position (Size 0: the whole stream
  // from its beginning). "Stream read error" when fewer are there; malformed
  // XML raises EGeneralException with the parser's text.
  static std::unique_ptr<TXMLFile> CreateFromStream(TStream* stream, std::int32_t size,
                                                    bool useAttributesAsChildren);
  // Writes the document at the stream's position; a null stream is an assertion failure.
  void SaveToStream(TStream* stream, bool useIndent) const;
  std::string SaveToString(bool useIndent) const;

  std::unique_ptr<TXMLNode> Root;
  bool UseAttributesAsChildren = false;
  bool AttributesOnSeparateLines = false;
};
