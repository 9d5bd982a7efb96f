// Line readers of the text mesh formats.
//
// TTextLineBuffer is the one line rule of the readers: the source is read in
// pieces of a fixed buffer size; CR, LF and CR LF end a line; runs of line
// ends are skipped, so empty lines are never returned; a line longer than
// the buffer is returned whole; the last line needs no line end.
// TBufferedASCIIReader reads with a 1 MiB buffer (material libraries).
//
// Input: the stream is required (not owned; it must outlive the reader).
// Errors: stream errors pass through. Memory: the buffer plus the longest
// line. Thread safety: none; one thread per reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Unit_Stream.h"

class TTextLineBuffer {
 public:
  TTextLineBuffer(TStream* stream, std::int32_t bufferSize);

  // The next non-empty line without its line end; false (and an empty
  // line) once the data is used up.
  bool ReadLine(std::string& line);
  bool EndOfData() const { return fEnd; }

 private:
  bool Fill();

  TStream* fStream;
  std::vector<char> fBuffer;
  std::int32_t fPos = 0;
  std::int32_t fCount = 0;
  bool fEnd = false;
};

class TBufferedASCIIReader {
 public:
  static constexpr std::int32_t kBufferSize = 1048576;
  explicit TBufferedASCIIReader(TStream* stream) : fLines(stream, kBufferSize) {}
  bool ReadLine(std::string& line) { return fLines.ReadLine(line); }
  bool EndOfData() const { return fLines.EndOfData(); }

 private:
  TTextLineBuffer fLines;
};
