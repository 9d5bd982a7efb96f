// The VRML 2.0 scene: a file read into a tree of nodes with typed field
// values, driven by a TVRMLGrammar.
//
// TVRMLSceneReader is the character layer: one byte of look-ahead over a
// buffered source, blanks and "#" comments, words, list items and quoted
// strings of at most BufferLength characters (longer ones come in pieces).
// TVRMLScene reads the whole stream in its constructor (after a UTF-8 byte
// order mark, which is skipped): node types and fields the grammar lacks
// (Viewpoint, WorldInfo, ...) are skipped with their "{...}" block, whose
// braces inside strings and comments do not count; ROUTE lines are skipped;
// PROTO and EXTERNPROTO declarations are skipped whole and remembered; DEF
// names are kept and USE gives a placeholder node whose Reference is the
// DEF node (none when the name is unknown; a USE at the top takes its
// node's type). Multi-value fields take one value without brackets; an
// empty list leaves the field absent. Characters are bytes (UTF-8 passes
// through).
//
// Errors (the scene is not built): EVRMLException 1 (bad string list), 8 (a
// node type missing where a node is expected, also "{" or "[" there or
// where a node or field name is expected), 9 (a "#VRML V1.0" header), 10
// (nodes nested deeper than kVRMLMaxNesting), 12 (an instance of a PROTO
// whose body or interface names Shape or IndexedFaceSet, or of an
// EXTERNPROTO: its geometry would be lost);
// EGeneralException for numbers that do not convert (an unclosed number list
// ends that way) and stream errors. The end of the input closes open bodies
// and node lists. Memory: the tree plus a 64 KiB buffer; no unbounded word.
// Progress (optional): whole percents of the source position at every node.
// Cost: linear in the file. Threads: one scene per thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Unit_BufferedStreamReader.h"
#include "Unit_Progress.h"
#include "Unit_Stream.h"
#include "Unit_VRMLGrammar.h"
#include "Unit_VRMLSceneFields.h"

// Deep enough for real scenes, shallow enough for small thread stacks.
constexpr std::int32_t kVRMLMaxNesting = 256;

enum TVRMLNodeKind : std::int32_t {
  vnkOther = 0,
  vnkTransform,
  vnkMaterial,
  vnkCollision,
  vnkGroup,
  vnkShape,
  vnkSwitch,
  vnkAppearance,
  vnkIndexedFaceSet,
  vnkColor,
  vnkNormal,
  vnkCoordinate,
  vnkTextureCoordinate,
  vnkImageTexture
};

class TVRMLSceneNode {
 public:
  // The kind comes from TypeName in lower case.
  TVRMLSceneNode(std::string FieldName, std::string TypeName);
  ~TVRMLSceneNode();
  TVRMLSceneNode(const TVRMLSceneNode&) = delete;
  TVRMLSceneNode& operator=(const TVRMLSceneNode&) = delete;

  // Index outside the list: std::out_of_range.
  TVRMLSceneNode* GetChild(std::int32_t Index) const { return _children.at(static_cast<std::size_t>(Index)).get(); }
  std::int32_t ChildCount() const { return static_cast<std::int32_t>(_children.size()); }
  TVRMLSceneField* GetField(std::int32_t Index) const { return _fields.at(static_cast<std::size_t>(Index)).get(); }
  std::int32_t FieldCount() const { return static_cast<std::int32_t>(_fields.size()); }
  // First child of that type; with FollowUse a placeholder gives its DEF
  // node (itself when it has none). Null when no child matches.
  TVRMLSceneNode* FindChild(const std::string& TypeName, bool FollowUse) const;
  // First field of that name; null when absent.
  TVRMLSceneField* FindField(const std::string& Name) const;
  // First field of that name when it is of class T, else null.
  template <class T>
  const T* FindFieldAs(const std::string& Name) const {
    return dynamic_cast<const T*>(FindField(Name));
  }

  void AddChild(std::unique_ptr<TVRMLSceneNode> Child) { _children.push_back(std::move(Child)); }
  void AddField(std::unique_ptr<TVRMLSceneField> Field) { _fields.push_back(std::move(Field)); }

  std::string FieldName;
  std::string TypeName;
  TVRMLSceneNode* Reference = nullptr;
  TVRMLNodeKind Kind;

 private:
  std::vector<std::unique_ptr<TVRMLSceneNode>> _children;
  std::vector<std::unique_ptr<TVRMLSceneField>> _fields;
};

class TVRMLSceneReader {
 public:
  // Source required (not owned), BufferLength >= 1 (assertions).
  TVRMLSceneReader(TBufferedStreamReader* Source, std::int32_t BufferLength);

  bool AtEnd();
  // 0 at the end of the input.
  char PeekChar();
  char ReadChar();
  void SkipSpaces();
  void SkipLine();
  char SkipWhiteAndComments();
  // Terminators: a zero-terminated set of characters.
  std::string ReadUntil(const char* Terminators, bool KeepTerminator);
  std::string ReadUntilNoComments(const char* Terminators, bool KeepTerminator);
  // Steps past the next Ch (or to the end), dropping what lies before.
  void ReadUntilChar(char Ch);
  std::string ReadListItem(char Closer, bool& More);
  // True at the closing "]"; false after the opening quote of a string.
  bool NextStringInList();
  std::string ReadQuotedString();
  // After the opening quote: steps past the closing one (or to the end).
  void SkipQuotedString();
  // Bytes taken from the source so far.
  std::int64_t Position() const { return _source->SourceSize() - _start - (_chunkFill - _chunkPos); }

 private:
  std::string Collect(const char* Terminators, bool KeepTerminator, bool Comments);
  // ReadListItem on the fetched chunk alone: false, nothing taken, when the
  // item, the separators after it or the next character reach its end, or
  // a comment or an item of BufferLength characters comes first.
  bool ReadListItemInChunk(char Closer, bool& More, std::string& Item);

  TBufferedStreamReader* _source;
  std::int64_t _start;
  bool _pending = false;
  char _char = 0;
  std::int32_t _bufferLength;
  // Bytes fetched from the source in chunks, handed out one by one.
  std::vector<unsigned char> _chunk;
  std::int32_t _chunkPos = 0;
  std::int32_t _chunkFill = 0;
};

class TVRMLScene {
 public:
  // Stream and Grammar required (assertions), not owned; Progress optional.
  TVRMLScene(TStream* Stream, const TVRMLGrammar* Grammar, TProgressHandler* Progress);
  ~TVRMLScene();
  TVRMLScene(const TVRMLScene&) = delete;
  TVRMLScene& operator=(const TVRMLScene&) = delete;

  TVRMLSceneNode* GetNode(std::int32_t Index) const { return _nodes.at(static_cast<std::size_t>(Index)).get(); }
  std::int32_t NodeCount() const { return static_cast<std::int32_t>(_nodes.size()); }

 private:
  bool ReadNodeBody(TVRMLSceneNode* Parent, const TVRMLGrammarNode* GrammarNode, const std::string& FieldName);
  std::unique_ptr<TVRMLSceneField> ReadFieldValue(const TVRMLGrammarField& Field, TVRMLSceneNode* Parent);
  void ReadSFNode(const TVRMLGrammarField& Field, TVRMLSceneNode* Parent);
  void ReadMFNode(const TVRMLGrammarField& Field, TVRMLSceneNode* Parent);
  bool ReadNodeWord(std::string& Word);
  void ReadDefUse(std::string& Word, std::string& DefName, std::string& UseName);
  void CreateNode(TVRMLSceneNode* Parent, const std::string& FieldName, std::string Word, const std::string& DefName,
                  const std::string& UseName, bool GeometryRule);
  // After the opening Open: steps past the matching Close (or to the end);
  // true when a word there names a node type that carries geometry.
  bool SkipBlock(char Open, char Close);
  // A node type or field the grammar lacks, a PROTO or EXTERNPROTO.
  void SkipUnknown(const std::string& Word);
  void ReadPrototype(bool External);
  void ReportProgress();
  float NumberWord();
  std::int32_t IntWord(bool Trim);

  std::unique_ptr<TBufferedStreamReader> _source;
  std::unique_ptr<TVRMLSceneReader> _reader;
  std::vector<std::unique_ptr<TVRMLSceneNode>> _nodes;
  const TVRMLGrammar* _grammar;
  std::int64_t _streamSize = 0;
  std::map<std::string, TVRMLSceneNode*> _defNames;
  // Prototype names; true when its instances would carry geometry.
  std::map<std::string, bool> _prototypes;
  TProgressHandler* _progress;
  std::int32_t _percent = 0;
  std::int32_t _lastPercent = 0;
  std::int32_t _depth = 0;
};
