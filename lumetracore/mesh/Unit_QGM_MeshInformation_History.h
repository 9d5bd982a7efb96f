// TQGM_MeshInformation_History: the history of a part (information kind 12)
// as a list of nodes, each an identifier with keys and values, in order.
//
// No per-face data: the container is a TQGM_MeshInformationContainer_Empty
// and every per-face operation does nothing. A node keeps its keys in the
// order they were set (a key set again is listed again, with its latest
// value). Stream form: a 48-byte header (sign 0x0024E097, version 1, the
// XML offset 48 (int64), the XML size (int64), zeros), then the XML text
// "history" / "history_node" (identifier) / "history_item" (key, value).
// Reading replaces all nodes; a form with another sign or without text is
// skipped. The stored XML size is not trusted: the text is read in pieces
// and a short read raises EGeneralException.
//
// Registered for kind 12 by QGM_RegisterHistoryKind (called at library
// start). Threads: one thread at a time per information.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_QGM_MeshInformation.h"
#include "Unit_StringMapRBTree.h"
#include "Unit_XmlNode.h"

constexpr std::uint32_t QGM_HISTORY_SIGN = 0x0024E097u;
constexpr std::uint32_t QGM_HISTORY_HEADER_SIZE = 48;

// A container that never holds records.
class TQGM_MeshInformationContainer_Empty : public TQGM_MeshInformationContainer {};

class TQGM_MeshInformation_HistoryNode : public TObject {
 public:
  explicit TQGM_MeshInformation_HistoryNode(std::string Identifier);
  // The identifier and, key by key in Node's order, its current values.
  static std::unique_ptr<TQGM_MeshInformation_HistoryNode> CreateCopy(const TQGM_MeshInformation_HistoryNode& Node);

  const std::string& GetIdentifier() const { return _identifier; }
  std::int32_t GetKeyCount() const { return static_cast<std::int32_t>(_keys.size()); }
  // Index in 0..count - 1 (asserted).
  const std::string& GetKey(std::int32_t Index) const;
  // Empty when Key has no value; with RaiseIfMissing the call raises
  // "History value not found: " + Key instead.
  std::string GetValue(const std::string& Key, bool RaiseIfMissing) const;
  void SetValue(const std::string& Key, const std::string& Value);
  void WriteToXML(TXMLNode* Node) const;
  // Sets the value of every "history_item" child, in order.
  void ReadFromXML(const TXMLNode* Node);

 private:
  std::string _identifier;
  std::vector<std::string> _keys;
  mutable TStringMapRBTree _values;
};

class TQGM_MeshInformation_History : public TQGM_MeshInformation {
 public:
  static constexpr std::int32_t ClassKind() { return 12; }
  TQGM_MeshInformation_History();

  std::int32_t GetNodeCount() const { return static_cast<std::int32_t>(_nodes.size()); }
  // Index in 0..count - 1 (asserted).
  TQGM_MeshInformation_HistoryNode* GetNode(std::int32_t Index) const;
  TQGM_MeshInformation_HistoryNode* AddNode(const std::string& Identifier);
  // Names Node "history" and adds one "history_node" per node.
  void WriteToXML(TXMLNode* Node) const;
  // Replaces the nodes by the "history_node" children of Node.
  void ReadFromXML(const TXMLNode* Node);

  // Appends copies of a history Source's nodes; other kinds change nothing.
  void AppendFrom(TQGM_MeshInformation* Source) override;
  void SetFaceDefault(std::int32_t Face) override;
  std::int32_t GetKind() const override { return ClassKind(); }
  TQGM_MeshInformation* CreateEmpty(std::int32_t FaceCount) override;
  std::int64_t GetStreamSize() override;
  void WriteToStream(TStream* Stream) override;
  void ReadFromStream(TStream* Stream) override;

 private:
  std::vector<std::unique_ptr<TQGM_MeshInformation_HistoryNode>> _nodes;
};

bool QGM_RegisterHistoryKind();
