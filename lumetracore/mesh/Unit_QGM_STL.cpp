/*
 * Turns STL streams into meshes and writes the binary form. Loading first classifies the stream,
 * then builds one of two readers: the binary one keeps only header facts and leaves the facets in
 * the stream, the text one parses everything at once into facet blocks. A mesh constructor then
 * feeds the reader's facets to a TMeshBuilder, builds the mesh and has it checked for a valid
 * face. Both readers also tell whether this library wrote the file, which decides how corners
 * merge. The writer puts down a header with a zero count and fills the count in when it finishes.
 */
#include "Unit_QGM_STL.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "Unit_Assert.h"
#include "Unit_Conversions.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_ReadResultCheck.h"
#include "Unit_UniCode.h"

const char* const QGM_STL_WRITER_ADDRESS = "https://lumetra.example.org";
const char* const QGM_STL_EXACT_WORD = "lumetra-exact";

namespace {
constexpr const char* kModule = "Unit_QGM_STL";
constexpr std::int64_t kHeaderSize = 80;
constexpr std::int64_t kFacetOffset = 84;
// Facet records go to and from the stream as raw memory, so TSTLFacet has to occupy exactly these
// 50 bytes, in the file's field order and byte order.
constexpr std::int64_t kFacetSize = 50;
constexpr std::int64_t kChunkFacets = 65536;
constexpr const char* kInvalidAscii = "Invalid ASCII STL File";
// The library's length unit factor (millimetres); nothing changes it.
constexpr float kUnitFactor = 1.0f;
constexpr float kInch = 25.4f;

std::uint32_t ReadUInt32(const unsigned char* Bytes) {
  return static_cast<std::uint32_t>(Bytes[0]) | (static_cast<std::uint32_t>(Bytes[1]) << 8) |
         (static_cast<std::uint32_t>(Bytes[2]) << 16) | (static_cast<std::uint32_t>(Bytes[3]) << 24);
}

char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

bool IsKeyword(std::string_view Word, std::string_view Keyword) {
  if (Word.size() != Keyword.size()) return false;
  for (std::size_t i = 0; i < Word.size(); ++i) {
    if (LowerAscii(Word[i]) != Keyword[i]) return false;
  }
  return true;
}

// A word the stream cut short: a proper beginning of an STL keyword.
bool IsCutKeyword(std::string_view Word) {
  static constexpr std::string_view kKeywords[] = {"solid",  "facet",   "normal",   "outer",   "loop",
                                                   "vertex", "endloop", "endfacet", "endsolid"};
  for (const std::string_view Keyword : kKeywords) {
    if (Word.size() >= Keyword.size()) continue;
    bool Prefix = true;
    for (std::size_t i = 0; i < Word.size() && Prefix; ++i) Prefix = LowerAscii(Word[i]) == Keyword[i];
    if (Prefix) return true;
  }
  return false;
}

// Windows-1252 bytes 0x80..0x9F as code points; 0 where the code page
// leaves the byte undefined.
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Handles code points up to 0xFFFF, which covers all that Windows-1252 maps to. Code 0x20AC takes
// the last branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
void AppendUtf8(std::string& Out, std::uint32_t Code) {
  if (Code < 0x80) {
    Out.push_back(static_cast<char>(Code));
  } else if (Code < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | (Code >> 6)));
    Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xE0 | (Code >> 12)));
    Out.push_back(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
  }
}

std::string Cp1252ToUtf8(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (const char C : Text) {
    const auto B = static_cast<unsigned char>(C);
    if (B == 0) continue;
    if (B < 0x80) {
      Out.push_back(C);
    } else if (B < 0xA0) {
      if (kCp1252High[B - 0x80] != 0) AppendUtf8(Out, kCp1252High[B - 0x80]);
    } else {
      AppendUtf8(Out, B);
    }
  }
  return Out;
}

[[noreturn]] void NotAFloat(std::string_view Word) {
  throw EConvertError("\"" + std::string(Word) + "\" is an invalid float");
}

// A coordinate word: "0.E..." and the empty word are 0; a trailing comma and
// a leading plus are dropped; the value must be a finite single.
float ParseCoordinate(std::string_view Word) {
  if (Word.empty()) return 0.0f;
  if (Word.size() >= 3 && Word[0] == '0' && Word[1] == '.' && (Word[2] == 'E' || Word[2] == 'e')) return 0.0f;
  std::string_view Text = Word;
  if (Text.back() == ',') Text.remove_suffix(1);
  // std::from_chars takes a minus but no plus, so one plus is removed. "+-5" keeps its plus and is
  // therefore refused, not read as -5.
  if (Text.size() > 1 && Text.front() == '+' && Text[1] != '-') Text.remove_prefix(1);
  const char* End = Text.data() + Text.size();
  double Value = 0.0;
  auto Result = std::from_chars(Text.data(), End, Value);
  // from_chars reports overflow and underflow with the same code and leaves Value untouched. Where
  // long double has the wider range, the second parse tells them apart: 1e-400 narrows to 0, 1e400
  // to infinity, which the finite test refuses.
  if (Result.ec == std::errc::result_out_of_range) {
    long double Wide = 0.0L;
    Result = std::from_chars(Text.data(), End, Wide);
    Value = static_cast<double>(Wide);
  }
  if (Result.ec != std::errc() || Result.ptr != End) NotAFloat(Word);
  const auto Single = static_cast<float>(Value);
  // Catches the words nan and inf, which from_chars accepts, and values such as 1e39 that fit a
  // double but not a single.
  if (!std::isfinite(Single)) NotAFloat(Word);
  return Single;
}

// Blanks end words: tab, line feed, carriage return, space; NUL too.
struct TBlankTable {
  bool Blank[256] = {};
  constexpr TBlankTable() { Blank[0] = Blank[9] = Blank[10] = Blank[13] = Blank[32] = true; }
};
constexpr TBlankTable kBlanks;
}  // namespace

// The word machine of the ASCII reader; words may straddle blocks.
class TAsciiSTLParser {
 public:
  explicit TAsciiSTLParser(TAsciiSTL& Target) : _target(Target) {}

  void SetUtf8(bool Utf8) { _utf8 = Utf8; }

  // Consumes one block; _word and the flags carry over to the next call. A word that ends inside
  // the block with nothing pending is passed on as a view, without a copy. Others collect in
  // _word, so "ver" at the end of one block and "tex" at the start of the next still make one
  // keyword.
  void Feed(const unsigned char* P, std::size_t N) {
    std::size_t i = 0;
    while (i < N) {
      if (_readingName) {
        std::size_t j = i;
        while (j < N && P[j] != '\r' && P[j] != '\n') ++j;
        Append(P + i, j - i);
        if (j == N) return;
        EndName();
        _word.push_back(static_cast<char>(P[j]));
        i = j + 1;
        continue;
      }
      if (kBlanks.Blank[P[i]]) {
        if (P[i] == 0) _sawNul = true;
        if (!_word.empty()) {
          Word(_word);
          _word.clear();
        }
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < N && !kBlanks.Blank[P[j]]) ++j;
      if (j < N && _word.empty()) {
        if (j - i > TAsciiSTL::kMaxWord) throw EGeneralException(kInvalidAscii);
        if (P[j] == 0) _sawNul = true;
        Word(std::string_view(reinterpret_cast<const char*>(P + i), j - i));
        i = j + 1;
        continue;
      }
      Append(P + i, j - i);
      i = j;
    }
  }

  // The stream's end: a pending name or word counts as ended.
  void Finish() {
    bool CutWord = false;
    if (_readingName) {
      EndName();
    } else if (!_word.empty()) {
      // After "endsolid" the words belong to a name, so a solid called "face" is not taken for a
      // cut "facet".
      CutWord = !_afterEnd && IsCutKeyword(_word);
      Word(_word);
    }
    _word.clear();
    // Text in a two-byte encoding falls apart into single letters at its NUL bytes and matches no
    // keyword; without this test it would pass as an empty file.
    if (_sawNul && _target.FacetTotal() == 0) throw EGeneralException(kInvalidAscii);
    // A file cut inside a facet would lose it silently; a missing
    // "endfacet" or "endsolid" after a complete vertex loop is accepted.
    if (_inLoop || _facetOpen) throw EGeneralException(std::string(kInvalidAscii) + ": the file ends inside a facet");
    if (CutWord) throw EGeneralException(std::string(kInvalidAscii) + ": the file ends inside a keyword");
    // _afterEnd turns false again at the next "solid", so the flag describes the last solid of the
    // file.
    _target._noEndsolid = _target.FacetTotal() > 0 && !_afterEnd;
  }

 private:
  void Append(const unsigned char* P, std::size_t N) {
    if (_word.size() + N > TAsciiSTL::kMaxWord) throw EGeneralException(kInvalidAscii);
    _word.append(reinterpret_cast<const char*>(P), N);
  }

  void EndName() {
    std::string Name = _utf8 ? _word : Cp1252ToUtf8(_word);
    if (_utf8) Name.erase(std::remove(Name.begin(), Name.end(), '\0'), Name.end());
    _target._solids.push_back(std::make_unique<TAsciiSTLSolid>(std::move(Name), _target.FacetTotal()));
    _readingName = false;
  }

  // The order of the tests matters. "solid" and "loop" come before the coordinates, so inside a
  // loop they are structure errors. After "vertex" the next three words are taken as coordinates
  // before any later keyword is tried, so "vertex 1 2 endloop" fails with a conversion error on
  // "endloop". Words that no branch takes are ignored, among them "outer" and the numbers of a
  // normal.
  void Word(std::string_view W) {
    if (IsKeyword(W, "solid")) {
      if (_inLoop) throw EGeneralException(kInvalidAscii);
      _readingName = true;
      _afterEnd = false;
    } else if (!_inLoop && IsKeyword(W, "endsolid")) {
      _afterEnd = true;
    } else if (_afterEnd && !_inLoop && W == QGM_STL_EXACT_WORD) {
      // "endsolid <name> lumetra-exact": this library's ASCII writer.
      _target._writtenByThisLibrary = true;
    } else if (IsKeyword(W, "loop")) {
      if (_inLoop) throw EGeneralException(kInvalidAscii);
      _inLoop = true;
      // Restarting at -1 keeps words before the first "vertex" from being read as coordinates.
      _vertex = -1;
    } else if (_inLoop && _vertex >= 0 && _vertex <= 2 && _coordinate <= 2) {
      _facet.Vertex[_vertex][_coordinate] = ParseCoordinate(W);
      ++_coordinate;
    } else if (IsKeyword(W, "vertex")) {
      ++_vertex;
      _coordinate = 0;
      if (!_inLoop || _vertex > 2) throw EGeneralException(kInvalidAscii);
    } else if (IsKeyword(W, "endloop")) {
      if (!_inLoop || _vertex != 2 || _coordinate != 3) throw EGeneralException(kInvalidAscii);
      _inLoop = false;
      _facetOpen = false;
      _target.AddFacet(_facet);
    } else if (IsKeyword(W, "facet")) {
      _facetOpen = true;
    } else if (IsKeyword(W, "endfacet")) {
      _facetOpen = false;
    }
  }

  TAsciiSTL& _target;
  TSTLFacet _facet{};
  std::string _word;
  bool _inLoop = false;
  bool _facetOpen = false;  // after "facet", before its vertex loop ended
  bool _readingName = false;
  bool _afterEnd = false;  // words after "endsolid", before the next "solid"
  bool _utf8 = false;
  bool _sawNul = false;
  std::int32_t _vertex = -1;
  std::int32_t _coordinate = 0;
};

// ---------------------------------------------------------------------------
// Detection

std::int32_t QGM_DetectSTLKind(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  const std::int64_t Saved = Stream->Position();
  std::int32_t Kind = QGM_STL_UNKNOWN;
  const std::int64_t Size = Stream->Size();
  if (Size >= kFacetOffset) {
    unsigned char Count[4];
    Stream->SetPosition(kHeaderSize);
    Stream->ReadBuffer(Count, 4);
    // Read as signed: a count with the top bit set turns negative, Expected drops below the 84
    // bytes already required and the stream cannot pass as binary.
    const auto N = static_cast<std::int32_t>(ReadUInt32(Count));
    const std::int64_t Expected = kFacetOffset + kFacetSize * static_cast<std::int64_t>(N);
    if (Size == Expected) {
      Kind = QGM_STL_BINARY;
    } else if (Size > Expected && Size - Expected <= 16) {
      // With one facet Expected is 134, so a stream of 140 bytes has 6 left over; the other 10
      // bytes of Tail stay zero and do not affect the test.
      unsigned char Tail[16] = {};
      Stream->SetPosition(Expected);
      Stream->ReadBuffer(Tail, Size - Expected);
      if (std::all_of(std::begin(Tail), std::end(Tail), [](unsigned char B) { return B == 0; })) {
        Kind = QGM_STL_BINARY;
      }
    }
  }
  if (Kind != QGM_STL_BINARY) {
    // Zero-filled and longer than the read, so Head stays terminated. A short stream leaves zeros
    // behind, and the test below has to accept them.
    char Head[257] = {};
    Stream->SetPosition(0);
    Stream->Read(Head, 255);
    bool Text = true;
    for (std::size_t i = 0; i < 256 && Text; ++i) {
      const auto B = static_cast<unsigned char>(Head[i]);
      Text = B == 0 || B == 9 || B == 10 || B == 13 || B >= 32;
    }
    if (Text) {
      std::string Lower(Head);
      std::transform(Lower.begin(), Lower.end(), Lower.begin(), LowerAscii);
      if (Lower.find("solid") != std::string::npos) Kind = QGM_STL_ASCII;
    }
  }
  Stream->SetPosition(Saved);
  return Kind;
}

// ---------------------------------------------------------------------------
// Binary header

TSTLFile::TSTLFile(TStream* Stream, bool OwnsStream) : _stream(Stream), _ownsStream(OwnsStream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  try {
    const std::int64_t Size = Stream->Size();
    unsigned char Count[4] = {};
    if (Size >= kFacetOffset) {
      Stream->SetPosition(kHeaderSize);
      Stream->ReadBuffer(Count, 4);
    }
    FacetCount = ReadUInt32(Count);
    const std::int64_t Expected = kFacetOffset + kFacetSize * static_cast<std::int64_t>(FacetCount);
    if (Size < kFacetOffset || Size < Expected || Size > Expected + 16) throw EGeneralException("Invalid STL File...");
    unsigned char Header[kHeaderSize];
    Stream->SetPosition(0);
    Stream->ReadBuffer(Header, kHeaderSize);
    const std::string_view Text(reinterpret_cast<const char*>(Header),
                                static_cast<std::size_t>(std::find(Header, Header + kHeaderSize, 0) - Header));
    WrittenByThisLibrary = Text.rfind("STL File created by lumetra", 0) == 0;
    if (Text.find("UNITS=INCH") != std::string_view::npos) {
      Units = 2;
    } else if (Text.find("UNITS=MM") != std::string_view::npos) {
      Units = 1;
    }
    const std::size_t At = Text.find("COLOR=");
    // The colour takes the four bytes after the word, so "COLOR=" may start at byte 70 at the
    // latest. They are read from Header, not Text, since a zero colour byte ends Text early.
    if (At != std::string_view::npos && At + 6 + 4 <= static_cast<std::size_t>(kHeaderSize)) {
      HasColor = true;
      Color = ReadUInt32(Header + At + 6);
    }
    Stream->SetPosition(0);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so an owned stream is
    // freed here.
    if (_ownsStream) delete _stream;
    _stream = nullptr;
    throw;
  }
}

TSTLFile::~TSTLFile() {
  if (_ownsStream) delete _stream;
}

// ---------------------------------------------------------------------------
// ASCII reader

TAsciiSTL::TAsciiSTL(TStream* Stream, const TProgressEvent& Progress) {
  LUM_ASSERT(Stream != nullptr, kModule);
  Stream->SetPosition(0);
  const std::int64_t Size = Stream->Size();
  if (Progress) Progress(0, std::string());
  TAsciiSTLParser Parser(*this);
  std::vector<unsigned char> Block(kBlockSize);
  bool First = true;
  for (;;) {
    if (Progress && Size > 0) Progress(static_cast<std::int32_t>(Stream->Position() * 100 / Size), std::string());
    const std::int32_t Got = Stream->Read(Block.data(), kBlockSize);
    std::size_t Skip = 0;
    if (First) {
      First = false;
      // The mark counts only at the start of the stream. Its three bytes are kept from the parser,
      // where they would stick to the first word and hide "solid".
      const bool Bom = Got >= 3 && Block[0] == 0xEF && Block[1] == 0xBB && Block[2] == 0xBF;
      Parser.SetUtf8(Bom);
      if (Bom) Skip = 3;
    }
    if (Got > 0) Parser.Feed(Block.data() + Skip, static_cast<std::size_t>(Got) - Skip);
    // A short read is taken as the end. When the size is a multiple of 16384, one more read
    // returns nothing and ends the loop.
    if (Got < kBlockSize) break;
  }
  Parser.Finish();
}

// Facets live in blocks of 512 that are not reallocated, so references handed out by Facet stay
// valid until Clear. A new block is needed at totals 0, 512, 1024 and so on.
void TAsciiSTL::AddFacet(const TSTLFacet& F) {
  if (_total == INT32_MAX) throw EGeneralException(kInvalidAscii);
  if (_total == static_cast<std::int32_t>(_blocks.size()) * kFacetsPerBlock) {
    _blocks.emplace_back(new TSTLFacet[kFacetsPerBlock]);
  }
  _blocks.back()[_total % kFacetsPerBlock] = F;
  ++_total;
}

// Drops the facets only; solids and flags remain. GetFacets then returns an empty list for a valid
// solid, because it limits both ends to _total.
void TAsciiSTL::Clear() {
  _blocks.clear();
  _total = 0;
}

std::vector<TSTLFacet> TAsciiSTL::GetFacets(std::int32_t Solid) const {
  std::int32_t First = 0;
  std::int32_t Last = _total;
  if (Solid >= 0) {
    if (Solid >= SolidCount()) throw EGeneralException("invalid array index");
    // A solid runs from its own first facet to that of the next solid, the last one to the end.
    // With 20 facets and solids starting at 0 and 12, solid 0 gets 0 to 11 and solid 1 gets 12 to
    // 19.
    First = std::min(_total, _solids[static_cast<std::size_t>(Solid)]->FirstFacet);
    if (Solid + 1 < SolidCount()) Last = std::min(Last, _solids[static_cast<std::size_t>(Solid) + 1]->FirstFacet);
  }
  std::vector<TSTLFacet> Facets;
  Facets.reserve(static_cast<std::size_t>(std::max(0, Last - First)));
  for (std::int32_t i = First; i < Last; ++i) Facets.push_back(Facet(i));
  return Facets;
}

TAsciiSTLSolid* TAsciiSTL::GetSolid(std::int32_t Index) const {
  if (Index < 0 || Index >= SolidCount()) throw EGeneralException("invalid array index");
  return _solids[static_cast<std::size_t>(Index)].get();
}

// ---------------------------------------------------------------------------
// Writer

TSTLWriter::TSTLWriter(TStream* Stream, bool OwnsStream) : _stream(Stream), _ownsStream(OwnsStream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  try {
    LUM_ASSERT(Stream->Position() == 0, kModule);
    // The beginning must stay what TSTLFile looks for, or files written here would no longer be
    // read back with exact merging.
    const std::string Text = std::string("STL File created by lumetra - ") + QGM_STL_WRITER_ADDRESS + " UNITS=MM";
    LUM_ASSERT(Text.size() <= static_cast<std::size_t>(kHeaderSize), kModule);
    unsigned char Header[kFacetOffset] = {};
    std::memcpy(Header, Text.data(), Text.size());
    Stream->WriteBuffer(Header, kFacetOffset);
  } catch (...) {
    if (_ownsStream) delete _stream;
    throw;
  }
}

TSTLWriter::~TSTLWriter() {
  if (!_finished) {
    try {
      Finish();
    } catch (...) {
      // A destructor cannot report; Finish is the call that does.
    }
  }
  if (_ownsStream) delete _stream;
}

void TSTLWriter::WriteFacets(const TSTLFacet* Facets, std::int32_t N) {
  if (N <= 0) return;
  LUM_ASSERT(Facets != nullptr, kModule);
  if (N > INT32_MAX - _facetCount) throw EGeneralException("STL writer: too many facets");
  // Finish left the position at byte 84, where the first facet lies. Writing has to go on behind
  // the last one instead: after 3 facets, at 84 + 150 = 234.
  if (_finished) _stream->SetPosition(kFacetOffset + static_cast<std::int64_t>(_facetCount) * kFacetSize);
  _facetCount += N;
  _finished = false;
  _stream->WriteBuffer(Facets, static_cast<std::int64_t>(N) * kFacetSize);
}

// May be called again after further facets: it rewrites only the four count bytes, lowest first,
// the order ReadUInt32 expects.
void TSTLWriter::Finish() {
  const std::uint32_t Count = static_cast<std::uint32_t>(_facetCount);
  const unsigned char Bytes[4] = {static_cast<unsigned char>(Count), static_cast<unsigned char>(Count >> 8),
                                  static_cast<unsigned char>(Count >> 16), static_cast<unsigned char>(Count >> 24)};
  _stream->SetPosition(kHeaderSize);
  _stream->WriteBuffer(Bytes, 4);
  _finished = true;
}

// ---------------------------------------------------------------------------
// Basic mesh constructors

std::unique_ptr<TQGM_BasicMesh> TQGM_BasicMesh::CreateFromSTLFile(TSTLFile* Reader, const TProgressEvent& Progress) {
  LUM_ASSERT(Reader != nullptr && Reader->GetStream() != nullptr, kModule);
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  TMeshBuilder Builder;
  if (Reader->HasColor) Builder.SetDefaultColor(static_cast<std::int32_t>(Reader->Color));
  // This library's files hold exact positions: distinct corners stay apart
  // however close they lie.
  Builder.SetExactMerge(Reader->WrittenByThisLibrary);
  // Corners are checked as they will lie in the mesh, after the unit scale.
  Builder.SetFiniteScale(Reader->Units == 2 ? kInch : Reader->Units == 0 ? kUnitFactor : 1.0f);
  TProgressHandler Handler = Progress ? TProgressHandler(Progress) : TProgressHandler();
  const std::int64_t Count = Reader->FacetCount;
  if (Count > 0) {
    TStream* Stream = Reader->GetStream();
    std::vector<TSTLFacet> Buffer(static_cast<std::size_t>(std::min(Count, kChunkFacets)));
    // Rounds up: 70000 facets make 2 chunks, one of 65536 and one of 4464.
    const std::int64_t Chunks = (Count + kChunkFacets - 1) / kChunkFacets;
    const TProgressEvent Report = [&Handler](std::int32_t Percent, const std::string& Text) {
      Handler.SetProgress(Percent, Text);
    };
    Builder.Reserve(Count);
    Stream->SetPosition(kFacetOffset);
    for (std::int64_t i = 0; i < Chunks; ++i) {
      const std::int64_t N = std::min(Count - i * kChunkFacets, kChunkFacets);
      Handler.PushInterval(static_cast<float>((i + 1) * 100 / Chunks));
      Stream->ReadBuffer(Buffer.data(), N * kFacetSize);
      Builder.AddSTLFacets(Buffer.data(), N, Report);
      Handler.PopInterval();
    }
  }
  // Tested before the mesh is built and checked, since QGM_CheckReadResult would blame a missing
  // area instead.
  if (Builder.NonFiniteCount() > 0 && Builder.GetFaceCount() == 0) {
    throw EGeneralException("Invalid STL File: no facet with finite coordinates");
  }
  // The factor chosen here must agree with the one given to SetFiniteScale above, or corners would
  // be tested at another size than the one they get in the mesh.
  if (Reader->Units == 2) {
    const TMMatrix Scaling = TMMatrix::CreateScaling(kInch, kInch, kInch);
    Builder.BuildMesh(Mesh.get(), &Scaling);
  } else if (Reader->Units == 0 && kUnitFactor != 1.0f) {
    const TMMatrix Scaling = TMMatrix::CreateScaling(kUnitFactor, kUnitFactor, kUnitFactor);
    Builder.BuildMesh(Mesh.get(), &Scaling);
  } else {
    Builder.BuildMesh(Mesh.get(), nullptr);
  }
  // Each facet record carries its own three corners, so Count facets stand for 3 * Count vertices.
  // Dropped facets are counted as well; a file with no facet passes as the empty mesh.
  QGM_CheckReadResult(*Mesh, {3 * Count, Count}, "STL");
  Reader->NonFiniteFacets = Builder.NonFiniteCount();
  if (Builder.NonFiniteCount() > 0) {
    Handler.SetProgress(100, IntToStr(Builder.NonFiniteCount()) + " facets with non-finite coordinates dropped");
  }
  return Mesh;
}

std::unique_ptr<TQGM_BasicMesh> TQGM_BasicMesh::CreateFromAsciiSTL(TAsciiSTL* Reader, bool Clear, std::int32_t Solid,
                                                                   const TProgressEvent& Progress) {
  LUM_ASSERT(Reader != nullptr, kModule);
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  TMeshBuilder Builder;
  Builder.SetExactMerge(Reader->WrittenByThisLibrary());
  std::int64_t Facets = 0;
  if (Solid < 0) {
    Facets = Reader->FacetTotal();
    // All facets straight from the reader's blocks, without a copy.
    Builder.Reserve(Reader->FacetTotal());
    Builder.AddSTLFacetsFrom(
        [Reader](std::int64_t I) -> const TSTLFacet& { return Reader->Facet(static_cast<std::int32_t>(I)); },
        Reader->FacetTotal(), Progress);
    // The builder has taken in the facets by now; releasing the reader's blocks before BuildMesh
    // keeps the peak memory lower.
    if (Clear) Reader->Clear();
  } else {
    std::vector<TSTLFacet> Solids = Reader->GetFacets(Solid);
    if (Clear) Reader->Clear();
    Facets = static_cast<std::int64_t>(Solids.size());
    Builder.Reserve(Facets);
    Builder.AddSTLFacets(Solids.data(), Facets, Progress);
  }
  if (kUnitFactor != 1.0f) {
    const TMMatrix Scaling = TMMatrix::CreateScaling(kUnitFactor, kUnitFactor, kUnitFactor);
    Builder.BuildMesh(Mesh.get(), &Scaling);
  } else {
    Builder.BuildMesh(Mesh.get(), nullptr);
  }
  QGM_CheckReadResult(*Mesh, {3 * Facets, Facets}, "ASCII STL");
  return Mesh;
}

// ---------------------------------------------------------------------------
// Loading

std::unique_ptr<TQGM_BasicMesh> QGM_LoadSTLStream(TStream* Stream, const TProgressEvent& Progress,
                                                  std::int64_t* NonFiniteFacets, bool* NoEndsolid) {
  LUM_ASSERT(Stream != nullptr, kModule);
  // Both results are set first, so they are defined even when the content is unknown or a reader
  // throws.
  if (NonFiniteFacets != nullptr) *NonFiniteFacets = 0;
  if (NoEndsolid != nullptr) *NoEndsolid = false;
  switch (QGM_DetectSTLKind(Stream)) {
    case QGM_STL_ASCII: {
      Stream->SetPosition(0);
      // No progress is passed to the parse; the caller's reports come from making the mesh.
      TAsciiSTL Reader(Stream);
      if (NoEndsolid != nullptr) *NoEndsolid = Reader.NoEndsolid();
      return TQGM_BasicMesh::CreateFromAsciiSTL(&Reader, true, -1, Progress);
    }
    case QGM_STL_BINARY: {
      TSTLFile Reader(Stream, false);
      auto Mesh = TQGM_BasicMesh::CreateFromSTLFile(&Reader, Progress);
      if (NonFiniteFacets != nullptr) *NonFiniteFacets = Reader.NonFiniteFacets;
      return Mesh;
    }
    default:
      return nullptr;
  }
}

std::unique_ptr<TQGM_BasicMesh> QGM_LoadSTLFile(const std::string& FileName, const TProgressEvent& Progress,
                                                std::int64_t* NonFiniteFacets, bool* NoEndsolid) {
  TUniCodeFileStream Stream(FileName, fmOpenRead);
  return QGM_LoadSTLStream(&Stream, Progress, NonFiniteFacets, NoEndsolid);
}
