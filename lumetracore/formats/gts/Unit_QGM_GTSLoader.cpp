/*
 * Reads a GTS text line by line and hands its numbers out as counts, coordinates and index
 * numbers. ReadHeader, ReadVertex, ReadEdge and ReadFace share one path: ReadContentLine fetches a
 * line through the buffer of ReadLine, SplitLine cuts it into views, and the parts are converted.
 * The loader does not track which record comes next, so the caller reads the header first and then
 * as many records as it counts, in file order.
 */
#include "Unit_QGM_GTSLoader.h"

#include <cmath>
#include <string_view>

#include "Unit_Assert.h"
#include "Unit_Conversions.h"
#include "Unit_Exceptions.h"

namespace {

constexpr const char* kModule = "Unit_QGM_GTSLoader";

// Splits Line into Count numbers at single spaces; Message when a space is
// missing. What follows the last number (the class names other writers put
// on the counts line, a derived class's extra fields) is ignored.
template <std::size_t Count>
void SplitLine(std::string_view line, std::string_view (&parts)[Count], const char* message) {
  for (std::size_t i = 0; i + 1 < Count; ++i) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) throw EGeneralException(message);
    parts[i] = line.substr(0, space);
    line.remove_prefix(space + 1);
  }
  // With nothing behind the number, find_first_of gives npos and substr takes the whole rest; "8
  // 18 12 Name" gives "8", "18" and "12".
  parts[Count - 1] = line.substr(0, line.find_first_of(" \t"));
}

float Coordinate(std::string_view text) {
  const auto value = static_cast<float>(StrToFloat(text));
  // Tested after the narrowing, so a number that turns infinite only as a float is refused too.
  if (!std::isfinite(value)) throw EGeneralException("invalid GTS coordinate");
  return value;
}

}  // namespace

TGtsFileLoader::TGtsFileLoader(TStream* Stream, bool OwnsStream) : _stream(Stream), _ownsStream(OwnsStream) {
  LUM_ASSERT(Stream != nullptr, kModule);
}

TGtsFileLoader::~TGtsFileLoader() {
  if (_ownsStream) delete _stream;
}

std::string TGtsFileLoader::ReadLine(bool SkipLineBreaks) {
  std::string line;
  for (;;) {
    // _readPos starts at kBufferSize, so the first call fills the buffer as well. After a short
    // read it stops at _valid, below kBufferSize, so no further read is tried and the next call
    // reports the end.
    if (_readPos == kBufferSize) {
      _valid = _stream->Read(_buffer, kBufferSize);
      _readPos = 0;
    }
    if (_valid <= 0 || _readPos >= _valid) {
      _endOfInput = true;
      return line;
    }
    if (SkipLineBreaks)
      while (_readPos < _valid && (_buffer[_readPos] == '\r' || _buffer[_readPos] == '\n')) ++_readPos;
    const std::int32_t start = _readPos;
    while (_readPos < _valid && _buffer[_readPos] != '\r' && _buffer[_readPos] != '\n') ++_readPos;
    line.append(_buffer + start, static_cast<std::size_t>(_readPos - start));
    // The line goes on in the next buffer.
    if (_readPos != kBufferSize) return line;
    // Breaks at the start of the next buffer now end this line; skipping them would join two
    // lines.
    SkipLineBreaks = false;
  }
}

std::string TGtsFileLoader::ReadContentLine() {
  std::string line = ReadLine(true);
  while ((line.empty() || line[0] == '#') && !_endOfInput) line = ReadLine(true);
  return line;
}

void TGtsFileLoader::ReadHeader() {
  const std::string line = ReadContentLine();
  // The parts are views into line, which has to stay alive until the conversions are done.
  std::string_view parts[3];
  SplitLine(line, parts, "invalid GTS header");
  _vertexCount = StrToInt(parts[0]);
  _edgeCount = StrToInt(parts[1]);
  _faceCount = StrToInt(parts[2]);
  if (_vertexCount < 0 || _edgeCount < 0 || _faceCount < 0) throw EGeneralException("invalid GTS header");
}

void TGtsFileLoader::ReadVertex(float& X, float& Y, float& Z) {
  const std::string line = ReadContentLine();
  std::string_view parts[3];
  SplitLine(line, parts, "invalid GTS coordinate");
  X = Coordinate(parts[0]);
  Y = Coordinate(parts[1]);
  Z = Coordinate(parts[2]);
}

void TGtsFileLoader::ReadEdge(std::int32_t& A, std::int32_t& B) {
  const std::string line = ReadContentLine();
  std::string_view parts[2];
  SplitLine(line, parts, "invalid GTS index pair");
  A = StrToInt(parts[0]);
  B = StrToInt(parts[1]);
}

void TGtsFileLoader::ReadFace(std::int32_t& E1, std::int32_t& E2, std::int32_t& E3) {
  const std::string line = ReadContentLine();
  std::string_view parts[3];
  SplitLine(line, parts, "invalid GTS index triple");
  E1 = StrToInt(parts[0]);
  E2 = StrToInt(parts[1]);
  E3 = StrToInt(parts[2]);
}
