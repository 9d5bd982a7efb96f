/*
 * Keeps an XML document as a tree of nodes, each owning its children and holding one text and a
 * map of attributes. Loading lets pugixml parse the bytes and Convert copy the result into nodes;
 * saving runs WriteTree over the nodes into one string. Between the two, typed getters and setters
 * turn numbers, flags and vectors into the strings that the nodes store. Walks over whole trees,
 * including copying, comparing and destruction, use explicit stacks instead of recursion.
 */
#include "Unit_XmlNode.h"

#include <pugixml.hpp>

#include <cstdio>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_Conversions.h"

namespace {

constexpr const char* kModule = "Unit_XmlNode";

// Bytes from 0x80 up are accepted undecoded, so names in UTF-8 pass without a check of which
// characters they contain.
bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

void CheckName(const std::string& name) {
  bool ok = !name.empty() && IsNameStart(static_cast<unsigned char>(name[0]));
  for (std::size_t i = 1; ok && i < name.size(); ++i) ok = IsNameChar(static_cast<unsigned char>(name[i]));
  if (!ok) throw EGeneralException("Invalid XML name \"" + name + "\"");
}

// Works on single characters, so the ampersand of an inserted entity is not escaped again: a<b&c
// becomes a&lt;b&amp;c. Quotes need no escape between tags.
void AppendTextEscaped(std::string& out, const std::string& s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

void AppendAttributeEscaped(std::string& out, const std::string& s) {
  for (char c : s) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
}

// Writes N's opening (or its whole element when it has no attributes and no
// children); true when N's children and closing tag are still to come.
bool WriteOpening(const TXMLNode& n, const std::string& prefix, bool separateLines, std::string& out) {
  CheckName(n.Name);
  const bool hasChildren = n.ChildCount() > 0;
  const std::int32_t attrCount = n.Attributes.Count;
  // Text is written in this case only; an element with attributes or children is put out without
  // it.
  if (attrCount == 0 && !hasChildren) {
    out += prefix + "<" + n.Name + ">";
    AppendTextEscaped(out, n.Text);
    out += "</" + n.Name + ">\r\n";
    return false;
  }
  if (attrCount == 0) {
    out += prefix + "<" + n.Name + ">\r\n";
  } else {
    // Two attributes stay on the tag's line even with the option set; from three on, each gets its
    // own line, one tab deeper than the tag.
    const bool ownLines = separateLines && attrCount >= 3;
    out += prefix + "<" + n.Name;
    for (auto* a = n.Attributes.First(); a; a = n.Attributes.Next(a)) {
      CheckName(a->Data.Key);
      out += ownLines ? "\r\n" + prefix + "\t" : std::string(" ");
      out += a->Data.Key + "=\"";
      AppendAttributeEscaped(out, a->Data.Value);
      out += '"';
    }
    out += hasChildren ? ">\r\n" : "/>\r\n";
  }
  return hasChildren;
}

// Depth first with a stack of its own: the depth of a tree is not bounded
// by the thread's stack.
void WriteTree(const TXMLNode& root, bool useIndent, bool separateLines, std::string& out) {
  struct Open {
    const TXMLNode* Node;
    std::size_t Depth;
    std::int32_t Next;
  };
  auto prefixOf = [useIndent](std::size_t depth) { return useIndent ? std::string(depth, '\t') : std::string(); };
  std::vector<Open> open;
  if (WriteOpening(root, prefixOf(0), separateLines, out)) open.push_back({&root, 0, 0});
  while (!open.empty()) {
    // The reference is valid only until the next push, which may move the vector's storage. That
    // is why Next is advanced before the child is opened and top is not used afterwards.
    Open& top = open.back();
    if (top.Next < top.Node->ChildCount()) {
      const TXMLNode* child = top.Node->GetChild(top.Next++);
      // The stack holds exactly the child's open ancestors, so its size is the child's depth: with
      // only the root open, a child gets 1.
      const std::size_t depth = open.size();
      if (WriteOpening(*child, prefixOf(depth), separateLines, out)) open.push_back({child, depth, 0});
    } else {
      out += prefixOf(top.Depth) + "</" + top.Node->Name + ">\r\n";
      open.pop_back();
    }
  }
}

// Copies the element tree below E into N with a stack of its own; a tree
// deeper than kMaxXmlDepth levels is refused.
void Convert(const pugi::xml_node& e, TXMLNode& n, bool attributesAsChildren) {
  struct Pending {
    pugi::xml_node Element;
    TXMLNode* Node;
    std::int32_t Depth;
  };
  std::vector<Pending> pending{{e, &n, 1}};
  while (!pending.empty()) {
    const Pending p = pending.back();
    pending.pop_back();
    p.Node->Name = p.Element.name();
    // Done before the element children are added, so attributes turned into children come first in
    // the list.
    for (const pugi::xml_attribute& a : p.Element.attributes()) {
      if (attributesAsChildren)
        p.Node->AddChild(a.name())->Text = a.value();
      else
        p.Node->SetAttribute(a.name(), a.value());
    }
    for (const pugi::xml_node& c : p.Element.children()) {
      switch (c.type()) {
        case pugi::node_pcdata:
        // A later piece replaces an earlier one: x, then an element, then y leaves y. Line breaks
        // and blanks between elements do no harm, since the parser's defaults drop text that is
        // only white space.
        case pugi::node_cdata: p.Node->Text = c.value(); break;
        case pugi::node_element:
          // The root counts as level 1, so an element at the limit may still hold text but no
          // further element.
          if (p.Depth >= kMaxXmlDepth)
            throw EGeneralException("XML parse error: elements nested deeper than " + std::to_string(kMaxXmlDepth) +
                                    " levels");
          // The child is created now and filled later. Although the stack takes the last child
          // first, the nodes already stand in document order, and their addresses stay valid
          // because the parent's list holds pointers.
          pending.push_back({c, p.Node->AddChild(c.name()), p.Depth + 1});
          break;
        default: break;
      }
    }
  }
}

// Copies Source's name, text and attributes (not its children) into Target.
void CopyOwnData(const TXMLNode& source, TXMLNode& target) {
  target.Name = source.Name;
  target.Text = source.Text;
  for (auto* a = source.Attributes.First(); a; a = source.Attributes.Next(a)) target.SetAttribute(a->Data.Key, a->Data.Value);
}

}  // namespace

// Empty pieces are kept, so 1||3 has three pieces with an empty middle one, while 1|2 has two and
// fails the assertion. The outputs are set one after the other, so a later piece that fails to
// convert leaves the earlier ones changed.
void ParseVector3fString(const std::string& text, float& x, float& y, float& z) {
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == '|')
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  LUM_ASSERT(pieces.size() == 3, kModule);
  x = static_cast<float>(StrToFloat(pieces[0]));
  y = static_cast<float>(StrToFloat(pieces[1]));
  z = static_cast<float>(StrToFloat(pieces[2]));
}

// Frees the subtree level by level, so that its depth does not reach the stack.
TXMLNode::~TXMLNode() {
  std::vector<std::unique_ptr<TXMLNode>> pending = std::move(_children);
  while (!pending.empty()) {
    std::unique_ptr<TXMLNode> n = std::move(pending.back());
    pending.pop_back();
    for (auto& c : n->_children) pending.push_back(std::move(c));
    // With its list empty, the node dies at the end of this pass without starting a walk of its
    // own.
    n->_children.clear();
  }
}

std::unique_ptr<TXMLNode> TXMLNode::CreateCopy(const TXMLNode* source) {
  LUM_ASSERT(source != nullptr, kModule);
  auto n = std::make_unique<TXMLNode>();
  n->Assign(source);
  return n;
}

// Adds to what is here: the node's own children stay and the copies are appended behind them. Name
// and text are replaced.
void TXMLNode::Assign(const TXMLNode* source) {
  LUM_ASSERT(source != nullptr, kModule);
  Name = source->Name;
  Text = source->Text;
  // Copy the source's children first: Source may be this node or one of its
  // descendants. Copies are made with a stack, whatever the depth.
  std::vector<std::unique_ptr<TXMLNode>> copies;
  std::vector<std::pair<const TXMLNode*, TXMLNode*>> pending;
  for (const auto& c : source->_children) {
    copies.push_back(std::make_unique<TXMLNode>());
    pending.emplace_back(c.get(), copies.back().get());
  }
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    CopyOwnData(*from, *to);
    // The new node gets no name yet, because CopyOwnData fills it in when its pair is taken from
    // the stack.
    for (const auto& c : from->_children) pending.emplace_back(c.get(), to->AddChild(std::string()));
  }
  // Attached only after all copying is done, so a source inside this tree does not grow while it
  // is being read.
  for (auto& c : copies) _children.push_back(std::move(c));
  // A node assigned to itself already has these attributes, and inserting into the map being
  // walked is avoided.
  if (source != this)
    for (auto* a = source->Attributes.First(); a; a = source->Attributes.Next(a)) SetAttribute(a->Data.Key, a->Data.Value);
}

// Child order counts, and attributes are compared pair by pair in the map's order. A null or an
// object of another type gives false.
bool TXMLNode::Equals(const TObject* other) const {
  const auto* o = dynamic_cast<const TXMLNode*>(other);
  if (!o) return false;
  std::vector<std::pair<const TXMLNode*, const TXMLNode*>> pending{{this, o}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    // The equal child counts tested here are what allows both lists to be indexed together below.
    if (x->Name != y->Name || x->Text != y->Text || x->ChildCount() != y->ChildCount() ||
        x->Attributes.Count != y->Attributes.Count)
      return false;
    auto* a = x->Attributes.First();
    auto* b = y->Attributes.First();
    for (; a && b; a = x->Attributes.Next(a), b = y->Attributes.Next(b))
      if (a->Data.Key != b->Data.Key || a->Data.Value != b->Data.Value) return false;
    for (std::size_t i = 0; i < x->_children.size(); ++i) pending.emplace_back(x->_children[i].get(), y->_children[i].get());
  }
  return true;
}

TXMLNode* TXMLNode::GetChild(std::int32_t index) const {
  if (index < 0 || index >= ChildCount())
    throw EGeneralException("List index out of bounds (" + std::to_string(index) + ")");
  return _children[static_cast<std::size_t>(index)].get();
}

// The parent owns the node. The returned pointer survives later additions but not ClearChildren or
// the parent's end.
TXMLNode* TXMLNode::AddChild(const std::string& name) {
  _children.push_back(std::make_unique<TXMLNode>(name));
  return _children.back().get();
}

// Searches direct children from the back, so among several of the same name the one added last is
// found.
TXMLNode* TXMLNode::FindChild(const std::string& name, bool raiseIfMissing) const {
  for (auto it = _children.rbegin(); it != _children.rend(); ++it)
    if ((*it)->Name == name) return it->get();
  if (raiseIfMissing) throw EGeneralException("Value " + name + " not found");
  return nullptr;
}

TXMLNode* TXMLNode::FindOrAddChild(const std::string& name) {
  TXMLNode* c = FindChild(name, false);
  return c ? c : AddChild(name);
}

void TXMLNode::ClearChildren() { _children.clear(); }

void TXMLNode::SetAttribute(const std::string& name, const std::string& value) { Attributes.Insert(name, value); }
void TXMLNode::SetAttributeInt(const std::string& name, std::int32_t value) { SetAttribute(name, IntToStr(value)); }
// A negative count of decimals selects the general format; zero and above give a fixed number of
// places.
void TXMLNode::SetAttributeFloat(const std::string& name, double value, std::int32_t decimals) {
  SetAttribute(name, decimals < 0 ? FloatToStr(value) : FloatToStrFixed(value, decimals));
}
void TXMLNode::SetAttributeBool(const std::string& name, bool value) { SetAttribute(name, BoolToStr(value)); }
// Uses the form that ParseVector3fString reads, with two decimals for each part. Finer digits are
// lost, so 1.2345 reads back as 1.23.
void TXMLNode::SetAttributeVector(const std::string& name, float x, float y, float z) {
  char buf[256];
  std::snprintf(buf, sizeof(buf), "%s|%s|%s", FloatToStrFixed(x, 2).c_str(), FloatToStrFixed(y, 2).c_str(),
                FloatToStrFixed(z, 2).c_str());
  SetAttribute(name, buf);
}

bool TXMLNode::HasAttribute(const std::string& name) const {
  // The map's lookup is not const, hence the cast. Only the key matters to the search, so the
  // value is left empty.
  return const_cast<TStringMapRBTree&>(Attributes).FindNode(TStringMap{name, {}}) != nullptr;
}

// Gives an empty string for a missing attribute as well as for an empty one; HasAttribute or
// ReadAttribute tells them apart.
std::string TXMLNode::GetAttribute(const std::string& name) const {
  std::string v;
  const_cast<TStringMapRBTree&>(Attributes).Find(name, v);
  return v;
}

std::string TXMLNode::ReadAttribute(const std::string& name, const std::string& defaultValue) const {
  std::string v;
  return const_cast<TStringMapRBTree&>(Attributes).Find(name, v) ? v : defaultValue;
}

std::int32_t TXMLNode::GetAttributeInt(const std::string& name) const { return StrToInt(GetAttribute(name)); }
// The default stands in only for a missing attribute. One that is present but malformed still goes
// to the conversion.
std::int32_t TXMLNode::ReadAttributeInt(const std::string& name, std::int32_t defaultValue) const {
  return HasAttribute(name) ? GetAttributeInt(name) : defaultValue;
}
double TXMLNode::GetAttributeFloat(const std::string& name) const { return StrToFloat(GetAttribute(name)); }
bool TXMLNode::GetAttributeBool(const std::string& name) const { return StrToBool(GetAttribute(name)); }
bool TXMLNode::ReadAttributeBool(const std::string& name, bool defaultValue) const {
  return HasAttribute(name) ? GetAttributeBool(name) : defaultValue;
}
void TXMLNode::GetAttributeVector(const std::string& name, float& x, float& y, float& z) const {
  ParseVector3fString(GetAttribute(name), x, y, z);
}

// With unique set, the last child of that name is reused and its text replaced; otherwise another
// child of the same name is appended.
void TXMLNode::WriteChildText(const std::string& name, const std::string& text, bool unique) {
  (unique ? FindOrAddChild(name) : AddChild(name))->Text = text;
}
void TXMLNode::WriteChildInt(const std::string& name, std::int32_t value) { FindOrAddChild(name)->Text = IntToStr(value); }
void TXMLNode::WriteChildFloat(const std::string& name, double value) { FindOrAddChild(name)->Text = FloatToStr(value); }
// FindChild raises for a missing child here, so the result is never null.
std::string TXMLNode::GetChildText(const std::string& name) const { return FindChild(name, true)->Text; }
std::string TXMLNode::ReadChildText(const std::string& name, const std::string& defaultValue) const {
  const TXMLNode* c = FindChild(name, false);
  return c ? c->Text : defaultValue;
}
std::int32_t TXMLNode::GetChildInt(const std::string& name) const { return StrToInt(GetChildText(name)); }
// The default travels as text through the same conversion as a stored value, so a present but
// malformed text is not replaced by it.
std::int32_t TXMLNode::ReadChildInt(const std::string& name, std::int32_t defaultValue) const {
  return StrToInt(ReadChildText(name, IntToStr(defaultValue)));
}
double TXMLNode::GetChildFloat(const std::string& name) const { return StrToFloatDef(GetChildText(name), 0.0); }
double TXMLNode::ReadChildFloat(const std::string& name, double defaultValue) const {
  return StrToFloat(ReadChildText(name, FloatToStr(defaultValue)));
}
// Defaults apply at two levels: to all three parts when the child is missing, and to a single part
// when only its X, Y or Z is absent.
void TXMLNode::ReadChildVector(const std::string& name, float& x, float& y, float& z, float defaultX, float defaultY,
                               float defaultZ) const {
  const TXMLNode* c = FindChild(name, false);
  if (!c) {
    x = defaultX;
    y = defaultY;
    z = defaultZ;
    return;
  }
  x = static_cast<float>(c->ReadChildFloat("X", defaultX));
  y = static_cast<float>(c->ReadChildFloat("Y", defaultY));
  z = static_cast<float>(c->ReadChildFloat("Z", defaultZ));
}

TXMLFile::TXMLFile() : Root(std::make_unique<TXMLNode>("root")) {}

std::unique_ptr<TXMLFile> TXMLFile::CreateFromStream(TStream* stream, std::int32_t size, bool useAttributesAsChildren) {
  LUM_ASSERT(stream != nullptr, kModule);
  std::int64_t count = size;
  // Zero means the whole stream from its start. Any other size is read from the current position,
  // and a negative one is refused below.
  if (size == 0) {
    stream->SetPosition(0);
    count = stream->Size();
  }
  if (count < 0) throw EReadError();
  std::vector<char> buffer(static_cast<std::size_t>(count));
  stream->ReadBuffer(buffer.data(), count);
  pugi::xml_document doc;
  // pugixml never processes DTDs or external entities; the defaults expand
  // the standard entities and character references and keep CDATA.
  pugi::xml_parse_result r = doc.load_buffer(buffer.data(), buffer.size(), pugi::parse_default, pugi::encoding_auto);
  // The parser works on its own copy, so the raw bytes are released before the node tree is built
  // beside the parsed document.
  std::vector<char>().swap(buffer);
  if (!r) throw EGeneralException(std::string("XML parse error: ") + r.description() + " at offset " +
                                  std::to_string(r.offset));
  pugi::xml_node element = doc.document_element();
  if (!element) throw EGeneralException("XML parse error: no document element");
  auto file = std::make_unique<TXMLFile>();
  file->UseAttributesAsChildren = useAttributesAsChildren;
  file->AttributesOnSeparateLines = true;
  // Overwrites the placeholder name root with that of the document's own element.
  Convert(element, *file->Root, useAttributesAsChildren);
  return file;
}

// Starts directly with the root element, without an XML declaration. Turning indentation off
// removes the tabs but keeps the line breaks.
std::string TXMLFile::SaveToString(bool useIndent) const {
  std::string out;
  WriteTree(*Root, useIndent, AttributesOnSeparateLines, out);
  return out;
}

void TXMLFile::SaveToStream(TStream* stream, bool useIndent) const {
  LUM_ASSERT(stream != nullptr, kModule);
  // The whole text is built first, so an invalid name raises before anything reaches the stream.
  const std::string text = SaveToString(useIndent);
  stream->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}
