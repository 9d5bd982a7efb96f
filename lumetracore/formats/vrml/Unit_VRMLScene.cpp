/*
 * Turns VRML text into a tree of nodes by recursive descent over a small character layer. The
 * scene constructor calls ReadNodeBody until the input ends; that method classifies each word and
 * passes it on to CreateNode, ReadFieldValue, ReadSFNode, ReadMFNode or SkipUnknown, and
 * CreateNode calls ReadNodeBody again for the body between braces. All of them share one reader,
 * so each must leave it exactly where its caller goes on: words are read with their terminator
 * left unread, and brackets are stepped over explicitly. The tables of DEF names and prototypes
 * fill up in file order, so an entry affects only the text after it.
 */
#include "Unit_VRMLScene.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "Unit_Assert.h"
#include "Unit_QGM_OBJLoader.h"
#include "Unit_QGM_ReadResultCheck.h"
#include "Unit_VRMLException.h"

namespace {

constexpr const char* kModule = "Unit_VRMLScene";
constexpr std::int32_t kReadBufferSize = 65536;
// Limit handed to the reader for one word, list item or quoted string; a longer one stops there
// with its rest still unread.
constexpr std::int32_t kWordLength = 1024;
constexpr std::int32_t kChunkSize = 4096;
// Longest word SkipBlock compares with the node types of geometry.
constexpr std::size_t kWatchedWordLength = 64;

constexpr const char* kBlanks = "\t\n\r ";
constexpr const char* kLineEnds = "\n\r";
constexpr const char* kWordTerminators = "\t\n\r [{";
// The brace is in this set so that in "0.5}" the number ends before it and ReadNodeBody still sees
// the end of the node.
constexpr const char* kNumberTerminators = "\t\n\r }";
constexpr const char* kItemSeparators = "\t\n\r ,]";

// Whether C (not 0) is one of the characters of Set; inlined on the short
// constant sets (called for every character read).
inline bool IsIn(char c, const char* set) {
  // 0 is what PeekChar gives at the end of the input, so it belongs to no set and loops that test
  // only for a separator stop there.
  if (c == 0) return false;
  for (; *set != 0; ++set)
    if (*set == c) return true;
  return false;
}
bool IsBlank(char c) { return IsIn(c, kBlanks); }

// Cuts every byte below 33 from both ends, control characters included. The unsigned cast keeps
// UTF-8 bytes of 128 and more from counting as negative and being cut.
std::string Trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) < 33) --e;
  return s.substr(b, e - b);
}

bool IsKeyword(const std::string& word) { return word == "ROUTE"; }

// The position in kNames plus one is the enumerator, so the table must keep the order of
// TVRMLNodeKind: "Shape" becomes "shape", found at index 4, which gives 5, vnkShape. Adding a kind
// means changing both lists at the same place.
TVRMLNodeKind KindOf(const std::string& typeName) {
  std::string lower(typeName);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kNames[] = {"transform",     "material", "collision", "group",      "shape",
                                       "switch",        "appearance", "indexedfaceset", "color", "normal",
                                       "coordinate",    "texturecoordinate", "imagetexture"};
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (lower == kNames[i]) return static_cast<TVRMLNodeKind>(i + 1);
  return vnkOther;
}

// Drops one leading plus before parsing, so "+1.5" is parsed as "1.5", while the error message
// quotes the word as it was read.
float ToNumber(const std::string& text) {
  float v = 0;
  std::string_view s(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!ObjParseFloat(s, v)) throw EGeneralException("'" + text + "' is not a valid floating point value");
  return v;
}

std::int32_t ToInteger(const std::string& text) {
  std::int32_t v = 0;
  std::string_view s(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!ObjParseInt32(s, v)) throw EGeneralException("'" + text + "' is not a valid integer value");
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Scene node

TVRMLSceneNode::TVRMLSceneNode(std::string FieldName_, std::string TypeName_)
    : FieldName(std::move(FieldName_)), TypeName(std::move(TypeName_)), Kind(KindOf(TypeName)) {}

TVRMLSceneNode::~TVRMLSceneNode() = default;

// Only the first child of that type is considered: if it is a placeholder without a Reference, the
// placeholder itself comes back and later children are not tried.
TVRMLSceneNode* TVRMLSceneNode::FindChild(const std::string& Type, bool FollowUse) const {
  for (const auto& c : _children) {
    if (c->TypeName != Type) continue;
    return FollowUse && c->Reference != nullptr ? c->Reference : c.get();
  }
  return nullptr;
}

TVRMLSceneField* TVRMLSceneNode::FindField(const std::string& Name) const {
  for (const auto& f : _fields)
    if (f->FieldName == Name) return f.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Character reader

TVRMLSceneReader::TVRMLSceneReader(TBufferedStreamReader* Source, std::int32_t BufferLength)
    : _source(Source), _start(0), _bufferLength(BufferLength) {
  LUM_ASSERT(Source != nullptr, kModule);
  LUM_ASSERT(BufferLength >= 1, kModule);
  // Baseline for Position, which subtracts it and the unread rest of the chunk, so counting starts
  // at 0 for this reader.
  _start = Source->SourceSize();
  _chunk.resize(kChunkSize);
}

// _pending tells whether _char holds a byte already taken from the chunk but not yet consumed. A
// new chunk is fetched only when nothing is pending, so a peeked byte is always found at _chunkPos
// - 1, which ReadListItemInChunk relies on. At the end _pending stays false, and that, not the
// returned 0, is what AtEnd tests.
char TVRMLSceneReader::PeekChar() {
  if (!_pending) {
    if (_chunkPos == _chunkFill) {
      _chunkPos = 0;
      _chunkFill = _source->Read(_chunk.data(), static_cast<std::int32_t>(_chunk.size()));
      // VRML is UTF-8 text: a control byte means some binary file.
      std::size_t at = 0;
      // _chunkPos is 0 here, so Position is the offset of the first byte of the chunk and adding
      // the index gives the offset in the text: index 10 in the second chunk, after a full first
      // one, is reported as 4096 + 10 = 4106.
      if (_chunkFill > 0 &&
          !QGM_IsPlainText({reinterpret_cast<const char*>(_chunk.data()), static_cast<std::size_t>(_chunkFill)}, at))
        throw EGeneralException("Invalid VRML File: binary data at byte " +
                                std::to_string(Position() + static_cast<std::int64_t>(at)));
    }
    if (_chunkPos < _chunkFill) {
      _pending = true;
      _char = static_cast<char>(_chunk[static_cast<std::size_t>(_chunkPos++)]);
    } else {
      _char = 0;
    }
  }
  return _pending ? _char : 0;
}

// Has to peek to find out, so it may fetch a chunk and can throw on binary data.
bool TVRMLSceneReader::AtEnd() {
  PeekChar();
  return !_pending;
}

char TVRMLSceneReader::ReadChar() {
  const char c = PeekChar();
  _pending = false;
  return c;
}

void TVRMLSceneReader::SkipSpaces() {
  while (!AtEnd() && IsBlank(PeekChar())) ReadChar();
}

// The second loop takes the whole run of line ends, so CR LF pairs and empty lines after the
// skipped line go with it.
void TVRMLSceneReader::SkipLine() {
  while (!AtEnd() && !IsIn(PeekChar(), kLineEnds)) ReadChar();
  while (!AtEnd() && IsIn(PeekChar(), kLineEnds)) ReadChar();
}

// Returns the next significant character without taking it, or 0 at the end. Commas are not
// skipped, so callers that allow them must deal with them.
char TVRMLSceneReader::SkipWhiteAndComments() {
  while (!AtEnd()) {
    const char c = PeekChar();
    if (c == '#') {
      SkipLine();
    } else if (IsBlank(c)) {
      ReadChar();
    } else {
      return c;
    }
  }
  return 0;
}

// With KeepTerminator the terminator stays unread, so "Shape{" gives "Shape" and the brace is
// still there for CreateNode. A terminator right at the start gives an empty word and no progress,
// which callers in a loop must handle themselves.
std::string TVRMLSceneReader::Collect(const char* Terminators, bool KeepTerminator, bool Comments) {
  std::string word;
  while (static_cast<std::int32_t>(word.size()) < _bufferLength && !AtEnd()) {
    const char c = PeekChar();
    if (Comments && c == '#') {
      SkipLine();
      continue;
    }
    if (IsIn(c, Terminators)) {
      if (!KeepTerminator) ReadChar();
      break;
    }
    word.push_back(ReadChar());
  }
  return word;
}

std::string TVRMLSceneReader::ReadUntil(const char* Terminators, bool KeepTerminator) {
  return Collect(Terminators, KeepTerminator, true);
}

std::string TVRMLSceneReader::ReadUntilNoComments(const char* Terminators, bool KeepTerminator) {
  return Collect(Terminators, KeepTerminator, false);
}

void TVRMLSceneReader::ReadUntilChar(char Ch) {
  while (!AtEnd()) {
    const char c = ReadChar();
    // Tested before the comment check, so Ch is recognized first; inside a comment it does not
    // count, because the whole line is dropped.
    if (c == Ch) return;
    if (c == '#') SkipLine();
  }
}

// Works on the local index q alone and changes the reader only once the item and the character
// after its separators are known, so returning false at any point leaves ReadListItem free to
// start over from the same place.
bool TVRMLSceneReader::ReadListItemInChunk(char Closer, bool& More, std::string& Item) {
  // The character PeekChar holds is the last one taken from the chunk.
  std::int32_t q = _pending ? _chunkPos - 1 : _chunkPos;
  const auto at = [this](std::int32_t i) { return static_cast<char>(_chunk[static_cast<std::size_t>(i)]); };
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (q < _chunkFill && blank(at(q))) ++q;
  if (q >= _chunkFill || at(q) == '#') return false;
  const std::int32_t first = q;
  while (q < _chunkFill && !blank(at(q)) && at(q) != ',' && at(q) != ']') ++q;
  // Items of the maximum length or more go to the slow path, which stops at the limit and leaves
  // the rest for the next call.
  if (q - first >= _bufferLength) return false;
  const std::int32_t end = q;
  char c = 0;
  for (;;) {
    while (q < _chunkFill && blank(at(q))) ++q;
    // The next character lies in a chunk not fetched yet, so whether the list goes on cannot be
    // decided here.
    if (q >= _chunkFill) return false;
    c = at(q);
    if (c == '#') return false;
    // Separators are swallowed up to the next item or the closer, which is not passed. In "1, 2]"
    // the first call gives "1" with More true and "2" peeked; the second gives "2" with More false
    // and "]" peeked.
    if ((c != ',' && c != ']') || c == Closer) break;
    ++q;
  }
  Item.assign(reinterpret_cast<const char*>(_chunk.data()) + first, static_cast<std::size_t>(end - first));
  // As after the slow path: the character after the item peeked, not taken.
  _chunkPos = q + 1;
  _pending = true;
  _char = c;
  More = c != Closer;
  return true;
}

std::string TVRMLSceneReader::ReadListItem(char Closer, bool& More) {
  // Items lying wholly in the fetched chunk, without comments, are cut out
  // of it in one step; anything else goes character by character.
  std::string fast;
  if (ReadListItemInChunk(Closer, More, fast)) return fast;
  SkipWhiteAndComments();
  std::string item;
  while (static_cast<std::int32_t>(item.size()) < _bufferLength && !AtEnd() && !IsIn(PeekChar(), kItemSeparators))
    item.push_back(ReadChar());
  char c = 0;
  for (;;) {
    c = PeekChar();
    if (c == '#' || IsBlank(c)) c = SkipWhiteAndComments();
    if (!IsIn(c, kItemSeparators) || c == Closer) break;
    ReadChar();
  }
  // At the end of the input c is 0, so More stays true. An unclosed number list is therefore not
  // ended by More but by the empty item the next call returns, which has to fail in ToNumber or
  // ToInteger; a caller that accepts empty items would loop forever.
  More = c != Closer;
  return item;
}

bool TVRMLSceneReader::NextStringInList() {
  for (;;) {
    const char c = PeekChar();
    if (c == ' ') {
      SkipSpaces();
    } else if (c == '"') {
      ReadChar();
      return false;
    } else if (c == '#') {
      SkipLine();
    } else if (c == ',') {
      ReadChar();
    } else if (c == ']') {
      ReadChar();
      return true;
    } else {
      // The 0 of the end of the input also lands here, so a list that stops before its "]" is an
      // error and not a short list.
      throw EVRMLException(kVRMLErrorMultiString);
    }
  }
}

void TVRMLSceneReader::SkipQuotedString() {
  while (!AtEnd()) {
    const char c = ReadChar();
    if (c == '"') return;
    // The byte after a backslash is taken unseen, so an escaped quote does not end the string.
    if (c == '\\' && !AtEnd()) ReadChar();
  }
}

std::string TVRMLSceneReader::ReadQuotedString() {
  std::string text;
  while (static_cast<std::int32_t>(text.size()) < _bufferLength && !AtEnd()) {
    char c = ReadChar();
    if (c == '"') break;
    // The backslash is dropped and the next byte kept as it stands: a\"b becomes a"b, and \n
    // becomes the letter n, not a line end.
    if (c == '\\') {
      if (AtEnd()) break;
      c = ReadChar();
    }
    text.push_back(c);
  }
  return text;
}

// ---------------------------------------------------------------------------
// Scene

namespace {

// Counts one level of node nesting for as long as it lives.
class TNestingGuard {
 public:
  // Level 256 is still accepted, level 257 throws. The count is taken back by hand before the
  // throw because the destructor does not run for an object whose constructor failed.
  explicit TNestingGuard(std::int32_t& depth) : _depth(depth) {
    if (++_depth > kVRMLMaxNesting) {
      --_depth;
      throw EVRMLException(kVRMLErrorNesting, "nodes nested deeper than " + std::to_string(kVRMLMaxNesting) + " levels");
    }
  }
  ~TNestingGuard() { --_depth; }
  // A copy would lower the shared count a second time.
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;

 private:
  std::int32_t& _depth;
};

}  // namespace

TVRMLScene::TVRMLScene(TStream* Stream, const TVRMLGrammar* Grammar, TProgressHandler* Progress)
    : _grammar(Grammar), _progress(Progress) {
  LUM_ASSERT(Stream != nullptr, kModule);
  LUM_ASSERT(Grammar != nullptr, kModule);
  // A UTF-8 byte order mark before the text is skipped.
  const std::int64_t start = Stream->GetPosition();
  unsigned char head[3] = {};
  if (Stream->Read(head, 3) != 3 || head[0] != 0xEF || head[1] != 0xBB || head[2] != 0xBF) Stream->SetPosition(start);
  // Measured after the byte order mark, on the same basis as Position, so the percentages fit the
  // text actually read.
  _streamSize = Stream->GetSize() - Stream->GetPosition();
  // No larger than the text: a small file does not pay for the whole buffer.
  const auto bufferSize = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(_streamSize + 1, 1, static_cast<std::int64_t>(kReadBufferSize)));
  _source = std::make_unique<TBufferedStreamReader>(Stream, bufferSize);
  // The reader keeps a plain pointer to the buffered source, which must therefore exist first and
  // live as long.
  _reader = std::make_unique<TVRMLSceneReader>(_source.get(), kWordLength);
  // ReadNodeBody returns true when it stopped at a "}" and false at the end of the input, so a
  // surplus closing brace at the top level does not cut the scene short.
  while (ReadNodeBody(nullptr, nullptr, std::string())) {
  }
}

TVRMLScene::~TVRMLScene() = default;

// Reports only when the whole percentage changes: position 2048 of 8192 bytes gives 25.
// _lastPercent starts at 0, so 0 itself is not reported at the start.
void TVRMLScene::ReportProgress() {
  if (_progress == nullptr || _streamSize <= 0) return;
  _percent = static_cast<std::int32_t>(_reader->Position() * 100 / _streamSize);
  if (_percent != _lastPercent) {
    _progress->SetProgress(_percent, std::string());
    _lastPercent = _percent;
  }
}

bool TVRMLScene::SkipBlock(char Open, char Close) {
  // Braces inside strings and comments do not count. Words are watched for
  // the node types that carry geometry (and prototypes that do).
  bool geometry = false;
  std::string word;
  const auto endWord = [&] {
    if (word == "Shape" || word == "IndexedFaceSet") geometry = true;
    // Looking up earlier prototypes passes the mark on: when A contains a Shape and the body of B
    // uses A, B counts as carrying geometry too.
    const auto it = _prototypes.find(word);
    if (it != _prototypes.end() && it->second) geometry = true;
    word.clear();
  };
  // The caller has already taken the opening character. Only this one pair is counted, so braces
  // inside a "[...]" block do not matter.
  std::int32_t depth = 1;
  while (depth > 0 && !_reader->AtEnd()) {
    const char c = _reader->ReadChar();
    const bool wordChar = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    // Characters beyond the limit fall through and match no branch below, so an overlong word
    // keeps its first 64 characters until it ends.
    if (wordChar && word.size() < kWatchedWordLength) {
      word.push_back(c);
      continue;
    }
    if (!wordChar) endWord();
    if (c == ' ') {
      _reader->SkipSpaces();
    } else if (c == '#') {
      _reader->SkipLine();
    } else if (c == '"') {
      _reader->SkipQuotedString();
    } else if (c == Open) {
      ++depth;
    } else if (c == Close) {
      --depth;
    }
  }
  // Needed when the input ends in the middle of a word; otherwise the word is already empty, and
  // an empty name is never in _prototypes.
  endWord();
  return geometry;
}

void TVRMLScene::SkipUnknown(const std::string& Word) {
  if (Word == "PROTO" || Word == "EXTERNPROTO") {
    ReadPrototype(Word == "EXTERNPROTO");
    return;
  }
  const auto it = _prototypes.find(Word);
  // Throws here instead of skipping because the mesh would otherwise lose parts without notice; an
  // instance without geometry is skipped like any unknown node.
  if (it != _prototypes.end() && it->second)
    throw EVRMLException(kVRMLErrorPrototype, "an instance of the prototype \"" + Word +
                                                  "\", whose geometry this reader does not expand");
  _reader->ReadUntilChar('{');
  SkipBlock('{', '}');
}

void TVRMLScene::ReadPrototype(bool External) {
  _reader->SkipWhiteAndComments();
  const std::string name = Trimmed(_reader->ReadUntil(kWordTerminators, true));
  // An external definition is never looked at, so it is assumed to carry geometry.
  bool geometry = External;
  if (_reader->SkipWhiteAndComments() == '[') {
    _reader->ReadChar();
    // SkipBlock must stand left of the "||": the other way round, a geometry that is already true
    // would short-circuit the call and leave the interface block unread.
    geometry = SkipBlock('[', ']') || geometry;
  }
  const char c = _reader->SkipWhiteAndComments();
  if (External) {
    // The definition lies in another file, named by a string or a list.
    if (c == '"' || c == '[') _reader->ReadChar();
    if (c == '"') _reader->SkipQuotedString();
    if (c == '[') SkipBlock('[', ']');
  } else if (c == '{') {
    _reader->ReadChar();
    geometry = SkipBlock('{', '}') || geometry;
  }
  if (!name.empty()) _prototypes[name] = geometry;
}

// For "DEF Wheel Transform {" DefName becomes "Wheel" and Word "Transform", with the brace unread.
// For "USE Wheel" UseName becomes "Wheel" and Word stays "USE", which CreateNode tests for. Any
// other word is left alone.
void TVRMLScene::ReadDefUse(std::string& Word, std::string& DefName, std::string& UseName) {
  if (Word == "DEF") {
    _reader->SkipWhiteAndComments();
    DefName = Trimmed(_reader->ReadUntil(kWordTerminators, true));
    _reader->SkipWhiteAndComments();
    Word = Trimmed(_reader->ReadUntil(kWordTerminators, true));
  } else if (Word == "USE") {
    _reader->SkipWhiteAndComments();
    UseName = Trimmed(_reader->ReadUntil(kWordTerminators, true));
  }
}

bool TVRMLScene::ReadNodeBody(TVRMLSceneNode* Parent, const TVRMLGrammarNode* GrammarNode,
                              const std::string& FieldName) {
  ReportProgress();
  bool done = false;
  while (!done && !_reader->AtEnd()) {
    const char c = _reader->PeekChar();
    if (c == '\t' || c == '\n' || c == '\r' || c == ',') {
      _reader->ReadChar();
    } else if (c == ' ') {
      _reader->SkipSpaces();
    } else if (c == '}') {
      done = true;
      _reader->ReadChar();
    } else if (c == '#') {
      // A peeked byte already counts as taken, so position 1 means that this "#" is the very first
      // byte. The header line is read as a word with comment handling off, since that would drop
      // it unseen.
      if (_reader->Position() == 1) {
        // The first byte of the file: the header line.
        const std::string header = _reader->ReadUntilNoComments(kLineEnds, true);
        if (header.find("V1.0") != std::string::npos) throw EVRMLException(kVRMLErrorVersion1);
      } else {
        _reader->SkipLine();
      }
    } else {
      std::string word = Trimmed(_reader->ReadUntil(kWordTerminators, true));
      if (IsKeyword(word)) {
        _reader->SkipLine();
        continue;
      }
      std::string defName, useName;
      ReadDefUse(word, defName, useName);
      // A name that is both a field of the current node and a node type is read as the field. At
      // the top level there is no grammar node, so only node types apply.
      const TVRMLGrammarField* field = GrammarNode != nullptr ? GrammarNode->FindField(word) : nullptr;
      const TVRMLGrammarNode* type = _grammar->FindNode(word);
      if ((type != nullptr && field == nullptr) || !useName.empty()) {
        CreateNode(Parent, FieldName, word, defName, useName, false);
      } else if (field != nullptr && field->FieldType == vftSFNode) {
        // Node values are read here, not in ReadFieldValue, to keep the
        // stack small per level of nesting.
        ReadSFNode(*field, Parent);
      } else if (field != nullptr && field->FieldType == vftMFNode) {
        ReadMFNode(*field, Parent);
      } else if (field != nullptr) {
        std::unique_ptr<TVRMLSceneField> value = ReadFieldValue(*field, Parent);
        // A null value means there is nothing to store, as for an empty list, and the node then
        // simply lacks the field.
        if (value != nullptr && Parent != nullptr) Parent->AddField(std::move(value));
      } else if (word.empty()) {
        // Only "{" or "[" end an empty word here.
        throw EVRMLException(kVRMLErrorNoType, std::string("\"") + _reader->PeekChar() +
                                                   "\" where a node type or field name is expected");
      } else {
        SkipUnknown(word);
      }
    }
  }
  return done;
}

// Attaches the node to its parent, or to the top-level list, before reading its body. Parent and
// DEF table hold the same object: the lists own it through unique_ptr, so plain pointers to it
// stay valid when a list grows. GeometryRule, set only by ReadSFNode, lets a default type of
// "Geometry" give way to the type of the DEF node.
void TVRMLScene::CreateNode(TVRMLSceneNode* Parent, const std::string& FieldName, std::string Word,
                            const std::string& DefName, const std::string& UseName, bool GeometryRule) {
  if (Word == "USE") {
    Word = TVRMLGrammar::DefaultNodeTypeForField(FieldName);
    const auto it = _defNames.find(UseName);
    // A USE outside a node field (at the top) takes the type of its node.
    if (it != _defNames.end() && (Word.empty() || (GeometryRule && Word == "Geometry"))) Word = it->second->TypeName;
  }
  if (Word.empty()) throw EVRMLException(kVRMLErrorNoType, "no node type for \"" + (UseName.empty() ? Word : "USE " + UseName) + "\"");
  auto owned = std::make_unique<TVRMLSceneNode>(FieldName, Word);
  TVRMLSceneNode* node = owned.get();
  if (Parent != nullptr) {
    Parent->AddChild(std::move(owned));
  } else {
    _nodes.push_back(std::move(owned));
  }
  if (!UseName.empty()) {
    const auto it = _defNames.find(UseName);
    // An unknown name is not an error at this point: the placeholder stays in the tree with a null
    // Reference.
    if (it != _defNames.end()) node->Reference = it->second;
    return;
  }
  // Counts only nodes with a body; a USE has returned above and does not nest.
  TNestingGuard guard(_depth);
  _reader->ReadUntilChar('{');
  ReadNodeBody(node, _grammar->FindNode(Word), std::string());
  // Entered only after the body is complete, so a USE inside it cannot find the node that encloses
  // it. References thus point to finished nodes and form no cycles. A later DEF of the same name
  // replaces the entry for the text that follows.
  if (!DefName.empty()) _defNames[DefName] = node;
}

float TVRMLScene::NumberWord() {
  _reader->SkipSpaces();
  return ToNumber(Trimmed(_reader->ReadUntil(kNumberTerminators, true)));
}

std::int32_t TVRMLScene::IntWord(bool Trim) {
  _reader->SkipSpaces();
  const std::string word = _reader->ReadUntil(kBlanks, true);
  return ToInteger(Trim ? Trimmed(word) : word);
}

std::unique_ptr<TVRMLSceneField> TVRMLScene::ReadFieldValue(const TVRMLGrammarField& Field, TVRMLSceneNode* Parent) {
  const std::string& name = Field.Name;
  // The braces matter: a braced list is evaluated from left to right, so the words are read as x,
  // y, z. As arguments in parentheses the calls could run in any order.
  auto vec3 = [this] { return TVector3f{NumberWord(), NumberWord(), NumberWord()}; };
  auto vec2 = [this] { return TVector3f{NumberWord(), NumberWord(), 0.0f}; };
  auto rotation = [this] {
    TVRMLRotation r;
    r.Axis = {NumberWord(), NumberWord(), NumberWord()};
    r.Angle = NumberWord();
    return r;
  };
  switch (Field.FieldType) {
    case vftSFBool: {
      _reader->SkipSpaces();
      std::string word = _reader->ReadUntil(kBlanks, true);
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Compared in lower case; every word other than "true" counts as false.
      return std::make_unique<TVRMLSceneField_SingleBool>(name, word == "true");
    }
    case vftSFInt32:
      return std::make_unique<TVRMLSceneField_SingleInt32>(name, IntWord(true));
    case vftSFFloat:
      return std::make_unique<TVRMLSceneField_SingleFloat>(name, NumberWord());
    case vftSFColor:
      return std::make_unique<TVRMLSceneField_SingleColor>(name, vec3());
    case vftSFVec3f:
      return std::make_unique<TVRMLSceneField_SingleVector3f>(name, vec3());
    case vftSFVec2f:
      return std::make_unique<TVRMLSceneField_SingleVector2f>(name, vec2());
    case vftSFRotation:
      return std::make_unique<TVRMLSceneField_SingleRotation>(name, rotation());
    case vftSFString:
      _reader->SkipSpaces();
      return std::make_unique<TVRMLSceneField_SingleString>(name, Trimmed(_reader->ReadUntil(kBlanks, true)));
    case vftSFImage:
    case vftSFTime:
      return nullptr;
    case vftSFNode:
      ReadSFNode(Field, Parent);
      return nullptr;
    case vftMFNode:
      ReadMFNode(Field, Parent);
      return nullptr;
    case vftMFString: {
      auto field = std::make_unique<TVRMLSceneField_MultiString>(name);
      const char c = _reader->SkipWhiteAndComments();
      if (c == '"') {
        // The quote was only peeked, so this just steps over it to where ReadQuotedString starts.
        _reader->ReadUntilChar('"');
        field->Data.push_back(_reader->ReadQuotedString());
      } else if (c == '[') {
        _reader->ReadUntilChar('[');
        while (!_reader->NextStringInList() && !_reader->AtEnd()) field->Data.push_back(_reader->ReadQuotedString());
      } else {
        throw EVRMLException(kVRMLErrorMultiString);
      }
      return field;
    }
    default:
      break;
  }
  // The other multi-value types.
  const char c = _reader->SkipWhiteAndComments();
  if (c != '[') {
    switch (Field.FieldType) {
      case vftMFColor:
        return std::make_unique<TVRMLSceneField_MultiColor>(name, std::vector<TVector3f>{vec3()});
      case vftMFVec3f:
        return std::make_unique<TVRMLSceneField_MultiVector3f>(name, std::vector<TVector3f>{vec3()});
      case vftMFVec2f:
        return std::make_unique<TVRMLSceneField_MultiVector2f>(name, std::vector<TVector3f>{vec2()});
      case vftMFFloat:
        return std::make_unique<TVRMLSceneField_MultiFloat>(name, std::vector<float>{NumberWord()});
      case vftMFInt32:
        // The braces make a list holding the one value read; with parentheses a 5 would be taken
        // as a size and give five zeros.
        return std::make_unique<TVRMLSceneField_MultiInt32>(name, std::vector<std::int32_t>{IntWord(true)});
      case vftMFRotation:
        return std::make_unique<TVRMLSceneField_MultiRotation>(name, std::vector<TVRMLRotation>{rotation()});
      default:
        LUM_ASSERT(false, kModule);
        return nullptr;
    }
  }
  _reader->ReadUntilChar('[');
  if (_reader->SkipWhiteAndComments() == ']') {
    _reader->ReadChar();
    return nullptr;
  }
  bool more = true;
  auto item = [this, &more] { return _reader->ReadListItem(']', more); };
  auto vectors = [&](std::vector<TVector3f>& list, std::int32_t components) {
    // More is checked only between whole vectors: "[1 2 3, 4 5 6]" gives two. With "[1 2 3 4]" the
    // second vector asks for an item at the "]" and gets an empty word to convert.
    while (more) {
      TVector3f v{0, 0, 0};
      for (std::int32_t k = 0; k < components; ++k) v[static_cast<std::size_t>(k)] = ToNumber(item());
      list.push_back(v);
    }
  };
  // A field of class T filled by fill(T::Data).
  auto make = [&name](auto type, auto&& fill) -> std::unique_ptr<TVRMLSceneField> {
    // The type_identity argument carries only a type into the generic lambda, and its ::type is
    // the field class to create.
    auto f = std::make_unique<typename decltype(type)::type>(name);
    fill(f->Data);
    return f;
  };
  std::unique_ptr<TVRMLSceneField> result;
  switch (Field.FieldType) {
    case vftMFColor:
      result = make(std::type_identity<TVRMLSceneField_MultiColor>(), [&](auto& d) { vectors(d, 3); });
      break;
    case vftMFVec3f:
      result = make(std::type_identity<TVRMLSceneField_MultiVector3f>(), [&](auto& d) { vectors(d, 3); });
      break;
    case vftMFVec2f:
      result = make(std::type_identity<TVRMLSceneField_MultiVector2f>(), [&](auto& d) { vectors(d, 2); });
      break;
    case vftMFFloat:
      result = make(std::type_identity<TVRMLSceneField_MultiFloat>(), [&](auto& d) {
        while (more) d.push_back(ToNumber(item()));
      });
      break;
    case vftMFInt32:
      result = make(std::type_identity<TVRMLSceneField_MultiInt32>(), [&](auto& d) {
        while (more) d.push_back(ToInteger(item()));
      });
      break;
    case vftMFRotation:
      result = make(std::type_identity<TVRMLSceneField_MultiRotation>(), [&](auto& d) {
        while (more) {
          TVRMLRotation r;
          for (float& a : r.Axis) a = ToNumber(item());
          r.Angle = ToNumber(item());
          d.push_back(r);
        }
      });
      break;
    default:
      LUM_ASSERT(false, kModule);
  }
  // ReadListItem leaves the closing bracket peeked, so it is taken here, after the last item.
  _reader->ReadUntilChar(']');
  return result;
}

bool TVRMLScene::ReadNodeWord(std::string& Word) {
  for (;;) {
    Word = Trimmed(_reader->ReadUntil(kWordTerminators, true));
    if (IsKeyword(Word)) {
      _reader->SkipLine();
      continue;
    }
    // A comma standing alone between nodes is read as a word of its own and passed over.
    if (Word == ",") continue;
    if (!Word.empty()) return true;
    const char c = _reader->SkipWhiteAndComments();
    // A node list left open at the end of the input counts as closed.
    if (_reader->AtEnd()) return false;
    // Both characters end a word without being taken, so without this throw the loop would read
    // the same empty word forever.
    if (c == '{' || c == '[')
      throw EVRMLException(kVRMLErrorNoType, std::string("\"") + c + "\" where a node type is expected");
  }
}

void TVRMLScene::ReadSFNode(const TVRMLGrammarField& Field, TVRMLSceneNode* Parent) {
  _reader->SkipSpaces();
  ReportProgress();
  std::string word, defName, useName;
  if (!ReadNodeWord(word)) return;
  ReadDefUse(word, defName, useName);
  // NULL: the field holds no node.
  if (word == "NULL") return;
  if (_grammar->FindNode(word) != nullptr || !useName.empty()) {
    CreateNode(Parent, Field.Name, word, defName, useName, true);
  } else {
    SkipUnknown(word);
  }
}

void TVRMLScene::ReadMFNode(const TVRMLGrammarField& Field, TVRMLSceneNode* Parent) {
  // Without a bracket exactly one node is read and the method returns from inside the loop,
  // leaving any "]" to an enclosing list.
  const bool single = _reader->SkipWhiteAndComments() != '[';
  if (!single) _reader->ReadUntilChar('[');
  while (_reader->SkipWhiteAndComments() != ']' && !_reader->AtEnd()) {
    std::string word, defName, useName;
    if (!ReadNodeWord(word)) break;
    ReadDefUse(word, defName, useName);
    if (word != "NULL") {
      if (_grammar->FindNode(word) != nullptr || !useName.empty()) {
        CreateNode(Parent, Field.Name, word, defName, useName, false);
      } else {
        SkipUnknown(word);
      }
    }
    if (single) return;
  }
  _reader->ReadUntilChar(']');
}
