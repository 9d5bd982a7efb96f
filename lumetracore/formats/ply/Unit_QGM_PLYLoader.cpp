/*
 * Parses a PLY header into a list of elements and then hands out the data one record at a time as
 * a flat row of doubles, with each list given as its count followed by its items. ReadHeader must
 * run first: it sets the format, the start of the data and the colour and texture flags.
 * ReadRecord and SkipRecords then consume the records strictly in declared order, since neither
 * searches for an element, and CheckDataEnd comes last. Ascii data continues in the line buffer
 * that served the header, while binary data goes through a separate buffered reader opened at the
 * data start on first use.
 */
#include "Unit_QGM_PLYLoader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "Unit_Assert.h"
#include "Unit_Conversions.h"
#include "Unit_Exceptions.h"

namespace {

constexpr const char* kModule = "Unit_QGM_PLYLoader";

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The header line of Tokens, shortened, for a refusal that names it.
std::string HeaderLineText(const std::vector<std::string>& Tokens) {
  std::string line;
  for (const std::string& t : Tokens) line += (line.empty() ? "" : " ") + t;
  // Limits the quoted text to 80 characters plus the dots, however long the line is.
  if (line.size() > 80) line = line.substr(0, 80) + "...";
  return line;
}

bool OneOf(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (s == n) return true;
  return false;
}

// Bytes of a PLY scalar type, 0 for names that are no type.
std::int32_t TypeSize(const std::string& type) {
  // A size of 0 is not refused here. ReadBinaryValue throws once it has to read a value of such a
  // type, while ascii values are parsed without their sizes.
  if (OneOf(type, {"char", "uchar", "int8", "uint8"})) return 1;
  if (OneOf(type, {"short", "ushort", "int16", "uint16"})) return 2;
  if (OneOf(type, {"int", "uint", "int32", "uint32", "float", "float32"})) return 4;
  if (OneOf(type, {"double", "float64"})) return 8;
  return 0;
}

// Knows the same names as TypeSize, and the two must be changed together: a name with a size but
// no value type would be read and then decoded as 0.
TPlyValueType ValueTypeOf(const std::string& type) {
  if (OneOf(type, {"uchar", "uint8"})) return pvtUInt8;
  if (OneOf(type, {"char", "int8"})) return pvtInt8;
  if (OneOf(type, {"ushort", "uint16"})) return pvtUInt16;
  if (OneOf(type, {"short", "int16"})) return pvtInt16;
  if (OneOf(type, {"uint", "uint32"})) return pvtUInt32;
  if (OneOf(type, {"int", "int32"})) return pvtInt32;
  if (OneOf(type, {"float", "float32"})) return pvtFloat32;
  if (OneOf(type, {"double", "float64"})) return pvtFloat64;
  return pvtNone;
}

static_assert(std::endian::native == std::endian::little, "binary PLY values are decoded in place");

// The T stored little-endian at B.
template <class T>
double Load(const unsigned char* b) {
  T v;
  // Copied and not read through a cast pointer, because values lie at any byte offset and may be
  // unaligned.
  std::memcpy(&v, b, sizeof v);
  return static_cast<double>(v);
}

// A little-endian value of Type at B.
double DecodeValue(const unsigned char* b, TPlyValueType type) {
  // A double holds each 32-bit integer exactly, so counts and vertex indices lose nothing on the
  // way.
  switch (type) {
    case pvtUInt8: return b[0];
    // The cast restores the sign of the raw byte: 255 is read as -1.
    case pvtInt8: return static_cast<std::int8_t>(b[0]);
    case pvtUInt16: return Load<std::uint16_t>(b);
    case pvtInt16: return Load<std::int16_t>(b);
    case pvtUInt32: return Load<std::uint32_t>(b);
    case pvtInt32: return Load<std::int32_t>(b);
    case pvtFloat32: return Load<float>(b);
    case pvtFloat64: return Load<double>(b);
    default: return 0;
  }
}

bool IsIntegerType(const std::string& type) {
  return TypeSize(type) > 0 && !OneOf(type, {"float", "float32", "double", "float64"});
}

// Splits a "property <type> <name>" line: "property float x" gives type float, name x and size 4.
// Missing words leave blank fields and a size of 0 instead of an error.
TPlyProperty Scalar(const std::vector<std::string>& tokens) {
  TPlyProperty p;
  p.Type = tokens.size() > 1 ? tokens[1] : std::string();
  p.Name = tokens.size() > 2 ? tokens[2] : std::string();
  p.Size = TypeSize(p.Type);
  return p;
}

}  // namespace

// Sorts a property by type and name. Coordinates may have any known type, but texture coordinates
// must be float and colours unsigned bytes; a float "red" is an ordinary value, and the vertices
// then count as uncoloured. Unrecognised properties are kept as well, because the order of
// Properties determines where each value stands in a record.
void TPlyElement::ReadVertexProperty(const std::vector<std::string>& Tokens) {
  TPlyProperty p = Scalar(Tokens);
  const bool isFloat = OneOf(p.Type, {"float", "float32"});
  if (OneOf(p.Name, {"x", "y", "z"}) && p.Size > 0)
    p.Kind = ppkCoordinate;
  else if (isFloat && OneOf(p.Name, {"texture_u", "u", "s", "texture_v", "v", "t"}))
    p.Kind = ppkVertexTexCoord;
  else if (OneOf(p.Type, {"uchar", "uint8"}) && OneOf(p.Name, {"red", "green", "blue"}))
    p.Kind = ppkVertexColor;
  else if (p.Type == "int" && p.Name == "texnumber")
    p.Kind = ppkTexNumber;
  else
    p.Kind = ppkOtherValue;
  Properties.push_back(p);
}

// Sorts a face property. Unlike unknown scalars, which are kept as other values, a list with an
// unfamiliar name is refused.
void TPlyElement::ReadFaceProperty(const std::vector<std::string>& Tokens) {
  if (Tokens.size() > 1 && Tokens[1] == "list") {
    TPlyProperty p;
    p.IsList = true;
    p.CountType = Tokens.size() > 2 ? Tokens[2] : std::string();
    p.ItemType = Tokens.size() > 3 ? Tokens[3] : std::string();
    p.Type = p.ItemType;
    p.Name = Tokens.back();
    p.CountSize = TypeSize(p.CountType);
    p.Size = TypeSize(p.ItemType);
    if (OneOf(p.Name, {"vertex_index", "vertex_indices"})) {
      if (!((p.CountType == "uchar" || Contains(p.CountType, "int")) && Contains(p.ItemType, "int")))
        throw EGeneralException("Cannot read Facelist");
      p.Kind = ppkVertexIndexList;
    } else if (p.Name == "texcoord") {
      // Float items need a uchar count; float32 items go with any integer count type.
      if (!((p.CountType == "uchar" && p.ItemType == "float") || p.ItemType == "float32"))
        throw EGeneralException("Cannot read texture coordinates");
      p.Kind = ppkTexCoordList;
    } else {
      throw EGeneralException("Cannot read List");
    }
    // The name tests above accept whatever contains "int", such as "int64", which TypeSize does
    // not know. Without a count size the length of a binary record could not be found, so it is
    // refused already in the header.
    if (p.CountSize == 0 || !IsIntegerType(p.CountType)) throw EGeneralException("unknown list type");
    Properties.push_back(p);
    return;
  }
  TPlyProperty p = Scalar(Tokens);
  if (OneOf(p.Type, {"uchar", "char", "uint8"}))
    p.Kind = OneOf(p.Name, {"red", "green", "blue"}) ? ppkFaceColor : ppkOtherValue;
  else if (OneOf(p.Type, {"int", "int32"}))
    p.Kind = p.Name == "texnumber" ? ppkTexNumber : ppkOtherFaceInteger;
  else
    p.Kind = IsIntegerType(p.Type) ? ppkOtherFaceInteger : ppkOtherValue;
  Properties.push_back(p);
}

void TPlyElement::ReadEdgeProperty(const std::vector<std::string>& Tokens) {
  TPlyProperty p = Scalar(Tokens);
  if (Tokens.size() > 1 && Tokens[1] == "list") {
    // Edge lists are never read: the element is skipped as a whole.
    p.IsList = true;
    p.CountType = Tokens.size() > 2 ? Tokens[2] : std::string();
    p.ItemType = Tokens.size() > 3 ? Tokens[3] : std::string();
    p.Name = Tokens.back();
    // The sizes matter even for a skipped element: in binary data SkipRecords has to read each
    // list count to find the next record.
    p.CountSize = TypeSize(p.CountType);
    p.Size = TypeSize(p.ItemType);
    p.Kind = ppkOtherEdgeValue;
  } else if (Contains(p.Type, "int")) {
    p.Kind = Contains(p.Name, "vertex") ? ppkEdgeVertex : ppkOtherEdgeValue;
  } else if (OneOf(p.Type, {"uchar", "char"}) && OneOf(p.Name, {"red", "green", "blue"})) {
    p.Kind = ppkEdgeColor;
  } else {
    p.Kind = ppkOtherEdgeValue;
  }
  Properties.push_back(p);
}

// Gives the first property of the kind, or -1. The result indexes Properties, not the values of a
// record, where lists shift the positions.
std::int32_t TPlyElement::IndexOf(TPlyPropertyKind Kind) const {
  for (std::size_t i = 0; i < Properties.size(); ++i)
    if (Properties[i].Kind == Kind) return static_cast<std::int32_t>(i);
  return -1;
}

std::int32_t TPlyElement::IndexOfName(const std::string& Name) const {
  for (std::size_t i = 0; i < Properties.size(); ++i)
    if (Properties[i].Name == Name) return static_cast<std::int32_t>(i);
  return -1;
}

TPlyFileLoader::TPlyFileLoader(TStream* Stream, bool OwnsStream) : _stream(Stream), _ownsStream(OwnsStream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  // One byte more than the stream (the header is read from its start): the
  // buffer is never filled up by a file that fits, so the line rule reads it
  // as with the full buffer.
  const std::int64_t size = std::max<std::int64_t>(Stream->Size(), 0);
  _bufferSize = static_cast<std::int32_t>(std::min<std::int64_t>(size + 1, kBufferSize));
  _buffer.resize(static_cast<std::size_t>(_bufferSize));
  // Marks the buffer as used up, so the first ReadLine fills it.
  _readPos = _bufferSize;
}

TPlyFileLoader::~TPlyFileLoader() {
  if (_ownsStream) delete _stream;
}

// Returns the text up to the next CR or LF and leaves the break itself unread; a call with
// SkipLineBreaks passes over it. A line that crosses the end of the buffer is put together over
// several rounds of the loop.
std::string TPlyFileLoader::ReadLine(bool SkipLineBreaks) {
  std::string line;
  for (;;) {
    if (_readPos == _bufferSize) {
      // Taken before the read, so it is the stream offset of the buffer's first byte;
      // StreamPosition and the data start are computed from it.
      _bufferStart = _stream->Position();
      _valid = _stream->Read(_buffer.data(), _bufferSize);
      _readPos = 0;
    }
    // A read that did not fill the buffer was the last one, so reaching its end means the end of
    // the input.
    if (_valid <= 0 || _readPos >= _valid) {
      _endOfInput = true;
      return line;
    }
    if (SkipLineBreaks)
      while (_readPos < _valid && (_buffer[_readPos] == '\r' || _buffer[_readPos] == '\n')) ++_readPos;
    const std::int32_t start = _readPos;
    const char* from = _buffer.data() + start;
    const void* end = std::memchr(from, '\n', static_cast<std::size_t>(_valid - start));
    std::int32_t stop = end == nullptr ? _valid : static_cast<std::int32_t>(static_cast<const char*>(end) - _buffer.data());
    // Searched only up to the LF found above, so the line ends at whichever comes first. CR LF, LF
    // and a single CR all end a line.
    const void* cr = std::memchr(from, '\r', static_cast<std::size_t>(stop - start));
    if (cr != nullptr) stop = static_cast<std::int32_t>(static_cast<const char*>(cr) - _buffer.data());
    _readPos = stop;
    line.append(from, static_cast<std::size_t>(stop - start));
    // Stopping exactly at the end of the buffer means that no break was found and the line may go
    // on in the next block.
    if (_readPos != _bufferSize) return line;
    // A break at the start of the next block now ends this line and must not be skipped: with "12"
    // at the end of one block and LF "34" in the next, skipping would return "1234".
    SkipLineBreaks = false;
  }
}

std::string TPlyFileLoader::ReadContentLine() {
  for (;;) {
    std::string line = ReadLine(true);
    std::size_t b = 0, e = line.size();
    while (b < e && static_cast<unsigned char>(line[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(line[e - 1]) <= 32) --e;
    line = line.substr(b, e - b);
    // Blank lines and lines starting with "#" are passed over. An empty result therefore means
    // that the input has ended, which ReadTokens passes on as an empty token list.
    if ((!line.empty() && line[0] != '#') || _endOfInput) return line;
  }
}

// Splits the next content line at blanks and names its kind. Runs of blanks give no empty tokens,
// and tabs inside a line do not separate. Ascii records use it too and ignore the kind.
TPlyLineKind TPlyFileLoader::ReadTokens(std::vector<std::string>& Tokens) {
  Tokens.clear();
  const std::string line = ReadContentLine();
  std::size_t p = 0;
  while (p < line.size()) {
    const std::size_t space = std::min(line.find(' ', p), line.size());
    if (space > p) Tokens.push_back(line.substr(p, space - p));
    p = space + 1;
  }
  if (Tokens.empty()) return plkOther;
  const std::string& t = Tokens[0];
  if (t == "format") return plkFormat;
  if (t == "element") return plkElement;
  if (t == "property") return plkProperty;
  if (t == "end_header") return plkEndHeader;
  if (t == "comment" || t == "obj_info") return plkComment;
  if (t == "ply") return plkOther;
  return plkUnknown;
}

// Reads one element and its property lines. The line that ends them has been consumed by then, so
// it is handed back in Next and NextKind for the caller to process.
void TPlyFileLoader::ReadElement(const std::vector<std::string>& Tokens, std::vector<std::string>& Next,
                                 TPlyLineKind& NextKind) {
  auto element = std::make_unique<TPlyElement>();
  element->Name = Tokens.size() > 1 ? Tokens[1] : std::string();
  element->Count = StrToInt(Tokens.size() > 2 ? Tokens[2] : std::string());
  if (element->Count < 0) throw EGeneralException("negative PLY element count");
  // Substring tests, so the order decides for names that fit twice: "face_vertex" is taken as a
  // vertex element.
  if (Contains(element->Name, "vertex"))
    element->Kind = pekVertex;
  else if (Contains(element->Name, "face"))
    element->Kind = pekFace;
  else if (Contains(element->Name, "edge"))
    element->Kind = pekEdge;
  // One vertex and one face element: the reader keeps the first of each,
  // while the colour and texture flags would come from the last. The same
  // element declared again is refused; another element whose name merely
  // contains "vertex" or "face" (say "vertex_normals") is skipped as unknown.
  if (element->Kind == pekVertex || element->Kind == pekFace) {
    for (const auto& e : _elements) {
      if (e->Kind != element->Kind) continue;
      if (e->Name == element->Name)
        throw EGeneralException("invalid PLY header line \"" + HeaderLineText(Tokens) + "\": second " +
                                (element->Kind == pekVertex ? "vertex" : "face") + " element");
      element->Kind = pekOther;
      break;
    }
  }
  // Comes after the check for repeats, so an element turned into pekOther does not overwrite the
  // count.
  if (element->Kind == pekVertex) _vertexCount = element->Count;
  if (element->Kind == pekFace) _faceCount = element->Count;
  for (;;) {
    NextKind = ReadTokens(Next);
    if (NextKind != plkProperty) break;
    switch (element->Kind) {
      case pekVertex: element->ReadVertexProperty(Next); break;
      case pekFace: element->ReadFaceProperty(Next); break;
      case pekEdge: element->ReadEdgeProperty(Next); break;
      default: {
        // Not classified, but kept so that binary records can be skipped.
        TPlyProperty p = Scalar(Next);
        if (Next.size() > 1 && Next[1] == "list") {
          p.IsList = true;
          p.CountType = Next.size() > 2 ? Next[2] : std::string();
          p.CountSize = TypeSize(p.CountType);
          p.ItemType = Next.size() > 3 ? Next[3] : std::string();
          p.Size = TypeSize(p.ItemType);
        }
        p.Kind = ppkOtherValue;
        element->Properties.push_back(p);
      }
    }
  }
  if (element->Kind == pekFace) {
    element->FirstListIndex = std::max(element->IndexOf(ppkVertexIndexList), -1);
  }
  const auto countOf = [&](TPlyPropertyKind k) {
    std::int32_t n = 0;
    for (const TPlyProperty& p : element->Properties) n += p.Kind == k ? 1 : 0;
    return n;
  };
  if (element->Kind == pekVertex) {
    const std::int32_t colors = countOf(ppkVertexColor);
    // Colours come as all three channels or none; two or four colour properties are refused.
    if (colors > 0 && colors != 3) throw EGeneralException("incomplete colorinformation in nodes found");
    _vertexColors = colors == 3;
    if (countOf(ppkTexNumber) > 1) throw EGeneralException("More than one texnumber property in vertex found");
    _vertexTexNumber = countOf(ppkTexNumber) == 1;
    // _textureFiles is looked at now, so the flag is set only if a TextureFile comment came before
    // this element in the header.
    _vertexTexCoords = countOf(ppkVertexTexCoord) > 0 && !_textureFiles.empty();
  } else if (element->Kind == pekFace) {
    const std::int32_t colors = countOf(ppkFaceColor);
    if (colors > 0 && colors != 3) throw EGeneralException("incomplete colorinformation in facelist found");
    _faceColors = colors == 3;
    if (countOf(ppkTexNumber) > 1) throw EGeneralException("More than one texnumber property in face found");
    _faceTexNumber = countOf(ppkTexNumber) == 1;
    _faceTexCoords = countOf(ppkTexCoordList) > 0 && !_textureFiles.empty();
  }
  // Resolved once per property, so that reading a record does not compare type names for each
  // value.
  for (TPlyProperty& p : element->Properties) {
    p.ValueType = ValueTypeOf(p.IsList ? p.ItemType : p.Type);
    p.CountValueType = p.IsList ? ValueTypeOf(p.CountType) : pvtNone;
  }
  for (const TPlyProperty& p : element->Properties) {
    // RecordSize adds up the scalars alone: three floats give 12. It is the full record length
    // only while HasList is false, and SkipRecords relies on that.
    if (p.IsList) element->HasList = true;
    else element->RecordSize += p.Size;
  }
  _elements.push_back(std::move(element));
}

// Reads the header from the start of the stream up to end_header. It returns with the data start
// set and throws if that line is not found.
void TPlyFileLoader::ReadHeader() {
  _stream->SetPosition(0);
  _streamSize = _stream->Size();
  std::vector<std::string> tokens;
  TPlyLineKind kind = ReadTokens(tokens);
  // The last line may arrive together with the end of the input, so tokens already read are still
  // processed.
  while (!_endOfInput || !tokens.empty()) {
    // Everything up to end_header must lie in the first buffer.
    if (_bufferStart != 0) break;
    switch (kind) {
      case plkFormat: {
        const std::string f = tokens.size() > 1 ? tokens[1] : std::string();
        if (Contains(f, "ascii")) _format = pfAscii;
        else if (Contains(f, "binary_little_endian")) _format = pfBinaryLittleEndian;
        else if (Contains(f, "binary_big_endian")) _format = pfBinaryBigEndian;
        else throw EGeneralException("Error reading format");
        break;
      }
      case plkComment:
        if (tokens.size() > 2 && tokens[1] == "TextureFile") _textureFiles.push_back(tokens[2]);
        break;
      case plkElement: {
        std::vector<std::string> next;
        ReadElement(tokens, next, kind);
        tokens.swap(next);
        // Reading another line here would lose the one ReadElement handed back.
        continue;  // the line that ended the element is handled next
      }
      case plkEndHeader: {
        std::int32_t p = _readPos;
        // Takes one line break and no more, because binary data may itself begin with a byte 10 or
        // 13. After "end_header" and LF, a first data byte of 13 stays part of the data.
        if (p < _valid && _buffer[p] == '\r') ++p;
        if (p < _valid && _buffer[p] == '\n') ++p;
        _dataStart = _bufferStart + p;
        CheckHeader();
        return;
      }
      case plkUnknown: {
        throw EGeneralException("invalid PLY header line \"" + HeaderLineText(tokens) + "\"");
      }
      default:
        break;
    }
    if (_endOfInput) break;
    kind = ReadTokens(tokens);
  }
  throw EGeneralException("PLY header without end_header");
}

void TPlyFileLoader::CheckHeader() {
  bool faces = false;
  // -1 stands for no vertex element yet, so just the first one is counted. The outcome is stored
  // and not thrown; the caller asks HeaderValid.
  std::int32_t coordinates = -1;
  for (const auto& e : _elements) {
    if (e->Kind == pekFace) faces = true;
    if (e->Kind == pekVertex && coordinates < 0) {
      coordinates = 0;
      for (const TPlyProperty& p : e->Properties) coordinates += p.Kind == ppkCoordinate ? 1 : 0;
    }
  }
  _headerValid = faces && coordinates == 3;
}

std::int64_t TPlyFileLoader::MinRecordBytes(const TPlyElement& Element) const {
  // The least an ascii value takes is a digit and a separator, so x, y, z need 6 bytes. A list
  // counts as one value, since it may be empty.
  if (_format == pfAscii) return std::max<std::int64_t>(2 * static_cast<std::int64_t>(Element.Properties.size()), 1);
  std::int64_t bytes = Element.RecordSize;
  for (const TPlyProperty& p : Element.Properties) bytes += p.IsList ? p.CountSize : 0;
  // At least 1, so that an element without properties cannot declare more records than the data
  // has bytes.
  return std::max<std::int64_t>(bytes, 1);
}

std::int64_t TPlyFileLoader::StreamPosition() const {
  if (_binary != nullptr) return _dataStart + _binaryRead;
  return _bufferStart + _readPos;
}

// Source of all binary data. The line buffer has read past the header, so the first call moves the
// stream back to the data start before the reader is made. A short read throws, and the bytes are
// counted for StreamPosition.
void TPlyFileLoader::ReadBinaryBytes(void* Buffer, std::int32_t Count) {
  if (_binary == nullptr) {
    _stream->SetPosition(_dataStart);
    _binary = std::make_unique<TBufferedStreamReader>(_stream, _bufferSize);
  }
  if (_binary->Read(Buffer, Count) != Count) throw EGeneralException("PLY data ends inside a record");
  _binaryRead += Count;
}

double TPlyFileLoader::ReadBinaryValue(const std::string& Type, TPlyValueType ValueType, std::int32_t Size) {
  unsigned char b[8] = {};
  // Checked before reading, as a size of 0 would consume nothing and yield a made-up 0. The known
  // sizes go up to 8, which the array holds.
  if (Size == 0) throw EGeneralException("unknown PLY property type \"" + Type + "\"");
  ReadBinaryBytes(b, Size);
  return DecodeValue(b, ValueType);
}

// Fast path that parses a line straight from the buffer without making strings. On false, _readPos
// is unmoved and Values is empty, so ReadRecord can read the same line again the slower way.
bool TPlyFileLoader::ReadAsciiRecordInPlace(std::vector<double>& Values) {
  // The line as ReadContentLine would give it: leading line breaks skipped,
  // up to the first '\r' or '\n', trimmed of characters up to ' '.
  std::int32_t p = _readPos;
  if (p >= _valid) return false;
  while (p < _valid && (_buffer[p] == '\r' || _buffer[p] == '\n')) ++p;
  const char* data = _buffer.data();
  const void* newline = std::memchr(data + p, '\n', static_cast<std::size_t>(_valid - p));
  // The line may continue in the next block or be the last one without a break; ReadLine handles
  // both.
  if (newline == nullptr) return false;
  std::int32_t stop = static_cast<std::int32_t>(static_cast<const char*>(newline) - data);
  const void* cr = std::memchr(data + p, '\r', static_cast<std::size_t>(stop - p));
  if (cr != nullptr) stop = static_cast<std::int32_t>(static_cast<const char*>(cr) - data);
  const char* b = data + p;
  const char* e = data + stop;
  while (b < e && static_cast<unsigned char>(*b) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(e[-1]) <= 32) --e;
  if (b == e || *b == '#') return false;
  // Tokens split at ' '; each must be a number whole.
  while (b < e) {
    if (*b == ' ') {
      ++b;
      continue;
    }
    const char* end = static_cast<const char*>(std::memchr(b, ' ', static_cast<std::size_t>(e - b)));
    if (end == nullptr) end = e;
    double v = 0;
    const auto r = std::from_chars(b, end, v);
    // from_chars does not take a leading plus sign, for example, so "+1.5" ends here and is left
    // to the other path.
    if (r.ec != std::errc() || r.ptr != end) {
      Values.clear();
      return false;
    }
    Values.push_back(v);
    b = end;
  }
  // Stops on the line break, as ReadLine does, so both paths can alternate from record to record.
  _readPos = stop;
  return true;
}

// Replaces Values with one record. A face "3 0 1 2" gives the four values 3, 0, 1, 2; where a
// later property stands depends on the counts before it.
void TPlyFileLoader::ReadRecord(const TPlyElement& Element, std::vector<double>& Values) {
  Values.clear();
  if (_format != pfAscii) {
    for (const TPlyProperty& p : Element.Properties) {
      if (!p.IsList) {
        Values.push_back(ReadBinaryValue(p.Type, p.ValueType, p.Size));
        continue;
      }
      if (p.CountSize == 0) throw EGeneralException("unknown list type");
      const double n = ReadBinaryValue(p.CountType, p.CountValueType, p.CountSize);
      if (n < 0) throw EGeneralException("negative PLY list count");
      Values.push_back(n);
      const auto count = static_cast<std::int64_t>(n);
      // An empty list needs no item type, so the test for an unknown one comes after this.
      if (count == 0) continue;
      if (p.Size == 0) throw EGeneralException("unknown PLY property type \"" + p.ItemType + "\"");
      // Items in pieces of up to 32, each piece one read.
      unsigned char items[32 * 8];
      // A list of 70 items is read as 32, 32 and 6. Values grows only as data arrives, so a huge
      // count fails at the end of the data and not in one large allocation.
      for (std::int64_t k = 0; k < count;) {
        const auto piece = static_cast<std::int32_t>(std::min<std::int64_t>(count - k, 32));
        ReadBinaryBytes(items, piece * p.Size);
        for (std::int32_t j = 0; j < piece; ++j) Values.push_back(DecodeValue(items + j * p.Size, p.ValueType));
        k += piece;
      }
    }
    return;
  }
  if (!ReadAsciiRecordInPlace(Values)) {
    ReadTokens(_tokens);
    if (_tokens.empty()) throw EGeneralException("PLY data ends inside a record");
    for (const std::string& t : _tokens) {
      double v = 0;
      const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      // StrToFloat gets the tokens that from_chars did not take whole.
      if (r.ec != std::errc() || r.ptr != t.data() + t.size()) v = StrToFloat(t);
      Values.push_back(v);
    }
  }
  // The record must hold every scalar and every list it declares.
  std::size_t at = 0;
  // Walks the properties over the values. For one list, "3 0 1 2" moves at by 3 and then 1 to 4,
  // which matches the four values; "3 0 1" also reaches 4 but holds three values and is refused.
  // Surplus values at the end of a line are accepted.
  for (const TPlyProperty& p : Element.Properties) {
    if (at >= Values.size()) throw EGeneralException("PLY record too short");
    if (p.IsList) {
      // Tested before the conversion, so that a negative or oversized count cannot move at out of
      // range.
      if (Values[at] < 0 || Values[at] > static_cast<double>(Values.size())) throw EGeneralException("invalid PLY list count");
      at += static_cast<std::size_t>(Values[at]);
    }
    ++at;
  }
  if (at > Values.size()) throw EGeneralException("PLY record too short");
}

// Reads past Count records so that the next element starts at the right place. Ascii goes line by
// line, binary records of fixed length go in blocks, and binary records with lists must be decoded
// one by one, as their length depends on the counts.
void TPlyFileLoader::SkipRecords(const TPlyElement& Element, std::int64_t Count) {
  std::vector<double> values;
  if (_format == pfAscii) {
    for (std::int64_t i = 0; i < Count; ++i) ReadRecord(Element, values);
    return;
  }
  if (!Element.HasList) {
    std::vector<unsigned char> scratch(65536);
    std::int64_t left = Element.RecordSize * Count;
    // Compared with the data size first, so a count that cannot fit fails before any reading.
    if (left > DataSize()) throw EGeneralException("PLY data ends inside a record");
    while (left > 0) {
      const auto piece = static_cast<std::int32_t>(std::min<std::int64_t>(left, 65536));
      ReadBinaryBytes(scratch.data(), piece);
      left -= piece;
    }
    return;
  }
  for (std::int64_t i = 0; i < Count; ++i) ReadRecord(Element, values);
}

void TPlyFileLoader::CheckDataEnd() {
  bool left = false;
  if (_format == pfAscii) {
    left = !ReadContentLine().empty();
  } else if (_binary != nullptr) {
    unsigned char byte = 0;
    // The reader is open, so trying for one more byte shows whether something is left.
    left = _binary->Read(&byte, 1) != 0;
  } else {
    // No binary byte has been read, for example when the counts are 0, so whatever follows the
    // header is surplus.
    left = _streamSize > _dataStart;
  }
  if (left) throw EGeneralException("PLY data after the last element");
}
