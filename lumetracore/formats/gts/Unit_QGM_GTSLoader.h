// TGtsFileLoader: splits the lines of a GTS text into the counts line, the
// vertex, edge and face lines.
//
// Lines end with LF, CR LF or CR; empty lines and lines starting with "#"
// are skipped. The numbers of a line are separated by exactly one space and
// the last number ends the line. A line without the expected space raises
// the line kind's text ("invalid GTS header", "invalid GTS coordinate",
// "invalid GTS index pair", "invalid GTS index triple"); a number that does
// not convert raises the conversion error; negative counts and coordinates
// that are not finite are refused as well (EGeneralException).
// The stream is read through a 1 KiB buffer. Threads: one at a time.
#pragma once

#include <cstdint>
#include <string>

#include "Unit_Stream.h"

class TGtsFileLoader {
 public:
  // Stream is required; it is freed at destruction when OwnsStream.
  TGtsFileLoader(TStream* Stream, bool OwnsStream);
  TGtsFileLoader(const TGtsFileLoader&) = delete;
  TGtsFileLoader& operator=(const TGtsFileLoader&) = delete;
  ~TGtsFileLoader();

  std::string ReadLine(bool SkipLineBreaks);
  std::string ReadContentLine();

  void ReadHeader();
  void ReadVertex(float& X, float& Y, float& Z);
  void ReadEdge(std::int32_t& A, std::int32_t& B);
  void ReadFace(std::int32_t& E1, std::int32_t& E2, std::int32_t& E3);

  bool EndOfInput() const { return _endOfInput; }
  std::int32_t VertexCount() const { return _vertexCount; }
  std::int32_t EdgeCount() const { return _edgeCount; }
  std::int32_t FaceCount() const { return _faceCount; }

 private:
  static constexpr std::int32_t kBufferSize = 1024;

  TStream* _stream;
  bool _ownsStream;
  char _buffer[kBufferSize];
  std::int32_t _readPos = kBufferSize;
  std::int32_t _valid = 0;
  bool _endOfInput = false;
  std::int32_t _vertexCount = 0;
  std::int32_t _edgeCount = 0;
  std::int32_t _faceCount = 0;
};
