/*
 * Keeps a part's history as an ordered list of nodes and converts it to and from XML text wrapped
 * in a small binary form. Writing passes from the information through its nodes into an XML
 * document, whose text is stored behind a fixed header; reading parses that text and rebuilds the
 * nodes through AddNode and SetValue. The stream size comes from a complete write into memory, so
 * size and output share one code path. The factory can create this kind only after the
 * registration function has run.
 */
#include "Unit_QGM_MeshInformation_History.h"

#include "Unit_FastMemoryStream.h"

namespace {
constexpr const char* kModule = "Unit_QGM_MeshInformation_History";
}  // namespace

// The creator ignores the face count it receives, because this information stores nothing per
// face.
bool QGM_RegisterHistoryKind() {
  MeshInformationFactory()->RegisterKind(TQGM_MeshInformation_History::ClassKind(),
                                         [](std::int32_t) { return new TQGM_MeshInformation_History(); });
  return true;
}

// ---------------------------------------------------------------------------
// Node

TQGM_MeshInformation_HistoryNode::TQGM_MeshInformation_HistoryNode(std::string Identifier)
    : _identifier(std::move(Identifier)) {}

// Walks the key list and not the value map, so order and repeats survive. A node with the keys a,
// b, a and the current value a = 2 is copied by setting a = 2, b, a = 2, which gives the same
// three entries.
std::unique_ptr<TQGM_MeshInformation_HistoryNode> TQGM_MeshInformation_HistoryNode::CreateCopy(
    const TQGM_MeshInformation_HistoryNode& Node) {
  auto Copy = std::make_unique<TQGM_MeshInformation_HistoryNode>(Node._identifier);
  for (const std::string& Key : Node._keys) Copy->SetValue(Key, Node.GetValue(Key, false));
  return Copy;
}

const std::string& TQGM_MeshInformation_HistoryNode::GetKey(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < GetKeyCount(), kModule);
  return _keys[static_cast<std::size_t>(Index)];
}

// With RaiseIfMissing false, a missing key and a key stored with an empty value look the same to
// the caller; the raising form tells them apart.
std::string TQGM_MeshInformation_HistoryNode::GetValue(const std::string& Key, bool RaiseIfMissing) const {
  std::string Value;
  if (!_values.Find(Key, Value)) {
    if (RaiseIfMissing) throw EGeneralException("History value not found: " + Key);
    return std::string();
  }
  return Value;
}

// The key list grows on every call, even for a known key, so GetKeyCount counts calls and not
// distinct keys. Map and list must change together: copying and XML output take the keys from the
// list and look the values up in the map.
void TQGM_MeshInformation_HistoryNode::SetValue(const std::string& Key, const std::string& Value) {
  _values.Insert(Key, Value);
  _keys.push_back(Key);
}

void TQGM_MeshInformation_HistoryNode::WriteToXML(TXMLNode* Node) const {
  LUM_ASSERT(Node != nullptr, kModule);
  Node->SetAttribute("identifier", _identifier);
  for (const std::string& Key : _keys) {
    TXMLNode* Item = Node->AddChild("history_item");
    Item->SetAttribute("key", Key);
    Item->SetAttribute("value", GetValue(Key, false));
  }
}

// Adds to what the node already holds and leaves the identifier alone; the information's reader
// passes that to AddNode before it calls this.
void TQGM_MeshInformation_HistoryNode::ReadFromXML(const TXMLNode* Node) {
  LUM_ASSERT(Node != nullptr, kModule);
  for (std::int32_t i = 0; i < Node->ChildCount(); ++i) {
    const TXMLNode* Item = Node->GetChild(i);
    if (Item->Name == "history_item") SetValue(Item->ReadAttribute("key", ""), Item->ReadAttribute("value", ""));
  }
}

// ---------------------------------------------------------------------------
// Information

TQGM_MeshInformation_History::TQGM_MeshInformation_History()
    : TQGM_MeshInformation(new TQGM_MeshInformationContainer_Empty()) {}

TQGM_MeshInformation_HistoryNode* TQGM_MeshInformation_History::GetNode(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < GetNodeCount(), kModule);
  return _nodes[static_cast<std::size_t>(Index)].get();
}

// The list owns the node. The returned pointer survives later additions, because a growing vector
// moves just the owning pointers, but it dangles once ReadFromXML clears the list.
TQGM_MeshInformation_HistoryNode* TQGM_MeshInformation_History::AddNode(const std::string& Identifier) {
  _nodes.push_back(std::make_unique<TQGM_MeshInformation_HistoryNode>(Identifier));
  return _nodes.back().get();
}

void TQGM_MeshInformation_History::WriteToXML(TXMLNode* Node) const {
  LUM_ASSERT(Node != nullptr, kModule);
  Node->Name = "history";
  for (const auto& N : _nodes) N->WriteToXML(Node->AddChild("history_node"));
}

void TQGM_MeshInformation_History::ReadFromXML(const TXMLNode* Node) {
  LUM_ASSERT(Node != nullptr, kModule);
  _nodes.clear();
  for (std::int32_t i = 0; i < Node->ChildCount(); ++i) {
    const TXMLNode* Child = Node->GetChild(i);
    if (Child->Name == "history_node") AddNode(Child->ReadAttribute("identifier", ""))->ReadFromXML(Child);
  }
}

void TQGM_MeshInformation_History::AppendFrom(TQGM_MeshInformation* Source) {
  auto* From = dynamic_cast<TQGM_MeshInformation_History*>(Source);
  // Appending to itself has to stop here: the loop below would push into the vector it is
  // iterating, and a reallocation would invalidate its iterators.
  if (From == nullptr || From == this) return;
  for (const auto& N : From->_nodes) _nodes.push_back(TQGM_MeshInformation_HistoryNode::CreateCopy(*N));
}

void TQGM_MeshInformation_History::SetFaceDefault(std::int32_t) {}

TQGM_MeshInformation* TQGM_MeshInformation_History::CreateEmpty(std::int32_t) {
  return new TQGM_MeshInformation_History();
}

// Builds and discards the whole form, so 300 bytes of XML text give 348. The cost is that of a
// full write.
std::int64_t TQGM_MeshInformation_History::GetStreamSize() {
  TFastMemoryStream Form;
  WriteToStream(&Form);
  return Form.Size();
}

void TQGM_MeshInformation_History::WriteToStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  TXMLFile Document;
  WriteToXML(Document.Root.get());
  const std::string Text = Document.SaveToString(true);
  unsigned char Header[QGM_HISTORY_HEADER_SIZE] = {};
  QGM_PutField<std::uint32_t>(Header, 0, QGM_HISTORY_SIGN);
  QGM_PutField<std::uint32_t>(Header, 4, 1);
  QGM_PutField<std::int64_t>(Header, 8, QGM_HISTORY_HEADER_SIZE);
  QGM_PutField<std::int64_t>(Header, 16, static_cast<std::int64_t>(Text.size()));
  Stream->WriteBuffer(Header, sizeof(Header));
  Stream->WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
}

void TQGM_MeshInformation_History::ReadFromStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  unsigned char Header[QGM_HISTORY_HEADER_SIZE];
  Stream->ReadBuffer(Header, sizeof(Header));
  const std::int64_t Size = QGM_GetField<std::int64_t>(Header, 16);
  // Leaving here keeps the present nodes and has consumed the header alone. Otherwise the nodes
  // are cleared only after the text has been read and parsed.
  if (QGM_GetField<std::uint32_t>(Header, 0) != QGM_HISTORY_SIGN || Size < 1) return;
  const std::unique_ptr<TXMLFile> Document = QGM_ReadXMLBytes(Stream, Size);
  ReadFromXML(Document->Root.get());
}
