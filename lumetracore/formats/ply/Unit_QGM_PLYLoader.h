// TPlyFileLoader: reads the header of a PLY file into elements and
// properties (TPlyElement, TPlyProperty), classifies every property into a
// kind that tells the mesh import what its value means, and then delivers
// one element record at a time as numbers, for ascii and binary
// little-endian data alike (big-endian is recognised and left to the caller
// to refuse).
//
// Header lines start with one of the format's keywords, matched exactly
// ("obj_info" counts as a comment); any other first token refuses the file
// with "invalid PLY header line" and the line. Unknown elements and
// property names are kept and skipped. The header must end with
// "end_header" within the first 1 MiB. Property
// declarations of vertex and face elements that cannot be used raise fixed
// texts ("Cannot read Facelist", "unknown list type", ...). Only vertex x, y
// and z are coordinates (of any numeric type); other scalars keep their
// declared size, so binary records are decoded by type.
// Errors (EGeneralException): the texts above, negative element counts,
// a header without end_header, records cut short by the end of the file,
// data left after the last declared element (CheckDataEnd),
// negative list counts, values that are not numbers.
// Threads: one loader per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_BufferedStreamReader.h"
#include "Unit_Stream.h"

enum TPlyPropertyKind : std::uint8_t {
  ppkCoordinate = 0,
  ppkVertexColor = 1,
  ppkFaceColor = 2,
  ppkEdgeColor = 3,
  ppkVertexIndexList = 4,
  ppkTexCoordList = 5,
  ppkVertexTexCoord = 6,
  ppkTexNumber = 7,
  ppkOtherValue = 10,
  ppkOtherFaceInteger = 11,
  ppkEdgeVertex = 12,
  ppkOtherEdgeValue = 13,
};

// Decoded scalar type of a property (pvtNone: a name that is no type).
enum TPlyValueType : std::uint8_t {
  pvtNone = 0,
  pvtInt8,
  pvtUInt8,
  pvtInt16,
  pvtUInt16,
  pvtInt32,
  pvtUInt32,
  pvtFloat32,
  pvtFloat64,
};

enum TPlyElementKind : std::uint8_t { pekVertex = 0, pekFace = 1, pekEdge = 2, pekOther = 3 };
enum TPlyFormat : std::uint8_t { pfAscii = 0, pfBinaryLittleEndian = 1, pfBinaryBigEndian = 2 };
// plkUnknown: a header line whose first token is none of the format's
// keywords (ply, format, comment, obj_info, element, property, end_header).
enum TPlyLineKind : std::uint8_t {
  plkOther = 0,
  plkFormat = 1,
  plkComment = 2,
  plkElement = 3,
  plkProperty = 4,
  plkEndHeader = 5,
  plkUnknown = 6
};

struct TPlyProperty {
  std::string Name;
  std::string Type;          // scalar type, or the item type of a list
  std::int32_t Size = 0;     // bytes of a scalar (or list item); 0 for unknown types
  TPlyPropertyKind Kind = ppkCoordinate;
  bool IsList = false;
  std::string CountType;     // lists only
  std::int32_t CountSize = 0;
  std::string ItemType;      // lists only
  // Set when the element is complete: the type of a scalar or list item,
  // and of a list count.
  TPlyValueType ValueType = pvtNone;
  TPlyValueType CountValueType = pvtNone;

  // The count type for 0, the item type for 1.
  const std::string& GetListType(std::int32_t Index) const { return Index == 0 ? CountType : ItemType; }
};

struct TPlyElement {
  std::string Name;
  std::vector<TPlyProperty> Properties;
  std::int64_t RecordSize = 0;  // bytes of a binary record without lists
  std::int32_t Count = 0;
  TPlyElementKind Kind = pekOther;
  std::int32_t FirstListIndex = -1;
  bool HasList = false;

  void ReadVertexProperty(const std::vector<std::string>& Tokens);
  void ReadFaceProperty(const std::vector<std::string>& Tokens);
  void ReadEdgeProperty(const std::vector<std::string>& Tokens);
  // Index of the first property of Kind, or -1.
  std::int32_t IndexOf(TPlyPropertyKind Kind) const;
  std::int32_t IndexOfName(const std::string& Name) const;
};

class TPlyFileLoader {
 public:
  // Stream is required; freed at destruction when OwnsStream.
  TPlyFileLoader(TStream* Stream, bool OwnsStream);
  TPlyFileLoader(const TPlyFileLoader&) = delete;
  TPlyFileLoader& operator=(const TPlyFileLoader&) = delete;
  ~TPlyFileLoader();

  void ReadHeader();
  TPlyLineKind ReadTokens(std::vector<std::string>& Tokens);
  // One record of Element: each scalar one value, each list its count and
  // then its items. Binary data is read from the data start onwards.
  void ReadRecord(const TPlyElement& Element, std::vector<double>& Values);
  // Skips Count records of Element (binary: by their size when it has no
  // list).
  void SkipRecords(const TPlyElement& Element, std::int64_t Count);
  bool EndOfInput() const { return _endOfInput; }
  // After the records of every declared element: raises "PLY data after the
  // last element" when anything but blanks and comment lines (ascii) or any
  // byte (binary) is left.
  void CheckDataEnd();

  TPlyFormat Format() const { return _format; }
  std::int32_t VertexCount() const { return _vertexCount; }
  std::int32_t FaceCount() const { return _faceCount; }
  std::int64_t DataStart() const { return _dataStart; }
  bool HeaderValid() const { return _headerValid; }
  const std::vector<std::unique_ptr<TPlyElement>>& Elements() const { return _elements; }
  const std::vector<std::string>& TextureFiles() const { return _textureFiles; }
  bool VertexColors() const { return _vertexColors; }
  bool FaceColors() const { return _faceColors; }
  // Texture coordinates count only when a "comment TextureFile" line came
  // before their element.
  bool VertexTexCoords() const { return _vertexTexCoords; }
  bool FaceTexCoords() const { return _faceTexCoords; }
  bool VertexTexNumber() const { return _vertexTexNumber; }
  bool FaceTexNumber() const { return _faceTexNumber; }
  // Bytes of the stream after the data start.
  std::int64_t DataSize() const { return _streamSize - _dataStart; }
  // Fewest bytes a record of Element takes (ascii: a digit and a separator
  // per value; binary: the scalars and the list counts).
  std::int64_t MinRecordBytes(const TPlyElement& Element) const;
  // Position of the reading in the stream (for progress).
  std::int64_t StreamPosition() const;

 private:
  static constexpr std::int32_t kBufferSize = 1048576;

  std::string ReadLine(bool SkipLineBreaks);
  std::string ReadContentLine();
  void ReadElement(const std::vector<std::string>& Tokens, std::vector<std::string>& Next, TPlyLineKind& NextKind);
  void CheckHeader();
  double ReadBinaryValue(const std::string& Type, TPlyValueType ValueType, std::int32_t Size);
  // An ascii record whose line lies whole in the buffer, read in place;
  // false (nothing consumed) where the general path must read it.
  bool ReadAsciiRecordInPlace(std::vector<double>& Values);
  void ReadBinaryBytes(void* Buffer, std::int32_t Count);

  TStream* _stream;
  bool _ownsStream;
  // At most kBufferSize, and no larger than the stream's rest (a small
  // file does not pay for a 1 MiB buffer on every read).
  std::int32_t _bufferSize = kBufferSize;
  std::vector<char> _buffer;
  std::int32_t _readPos = kBufferSize;
  std::int32_t _valid = 0;
  std::int64_t _bufferStart = 0;
  bool _endOfInput = false;
  TPlyFormat _format = pfAscii;
  std::int32_t _vertexCount = 0;
  std::int32_t _faceCount = 0;
  std::int64_t _dataStart = -1;
  std::int64_t _streamSize = 0;
  std::vector<std::unique_ptr<TPlyElement>> _elements;
  std::vector<std::string> _textureFiles;
  bool _vertexColors = false, _faceColors = false;
  bool _vertexTexCoords = false, _faceTexCoords = false, _vertexTexNumber = false, _faceTexNumber = false;
  std::unique_ptr<TBufferedStreamReader> _binary;
  std::int64_t _binaryRead = 0;
  bool _headerValid = false;
  std::vector<std::string> _tokens;
};
