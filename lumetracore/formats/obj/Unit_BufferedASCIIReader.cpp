/*
 * Cuts a byte stream into lines: ReadLine skips leftover line ends, then gathers text up to the
 * next CR or LF, and Fill loads the next piece whenever the buffer is used up.
 */
#include "Unit_BufferedASCIIReader.h"

#include <cstring>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_BufferedASCIIReader";
}

TTextLineBuffer::TTextLineBuffer(TStream* stream, std::int32_t bufferSize)
    : fStream(stream), fBuffer(static_cast<std::size_t>(bufferSize)) {
  LUM_ASSERT(stream != nullptr && bufferSize > 0, kModule);
}

// Makes bytes available at the position; false at the end of the data.
bool TTextLineBuffer::Fill() {
  if (fPos < fCount) return true;
  if (fEnd) return false;
  fCount = fStream->Read(fBuffer.data(), static_cast<std::int32_t>(fBuffer.size()));
  fPos = 0;
  if (fCount <= 0) {
    fCount = 0;
    fEnd = true;
    return false;
  }
  return true;
}

bool TTextLineBuffer::ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    if (!Fill()) return false;
    const char c = fBuffer[static_cast<std::size_t>(fPos)];
    if (c != '\r' && c != '\n') break;
    ++fPos;
  }
  for (;;) {
    const char* start = fBuffer.data() + fPos;
    const std::size_t avail = static_cast<std::size_t>(fCount - fPos);
    const char* cr = static_cast<const char*>(std::memchr(start, '\r', avail));
    // The search for LF ends at the CR already found, so a hit is the earlier of the two and needs
    // no comparison.
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', cr != nullptr ? static_cast<std::size_t>(cr - start) : avail));
    const char* stop = lf != nullptr ? lf : cr;
    if (stop != nullptr) {
      line.append(start, static_cast<std::size_t>(stop - start));
      // The line end itself stays in the buffer; the next call skips it, so CR LF counts once even
      // when split between two reads.
      fPos += static_cast<std::int32_t>(stop - start);
      return true;
    }
    line.append(start, avail);
    fPos = fCount;
    if (!Fill()) return true;
  }
}
